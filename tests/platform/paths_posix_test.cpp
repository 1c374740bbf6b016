#include "platform/paths.h"

#include <gtest/gtest.h>

#include "sim/sim_environment.h"

namespace korvel::platform {
namespace {

TEST(PosixPaths, ConfigFolderFollowsTheXdgRules) {
  struct Case {
    const char* label;
    std::optional<std::u16string> xdg, home;
    std::optional<std::u16string> folder;
  } cases[] = {
      {"XDG_CONFIG_HOME wins", u"/x/conf", u"/home/u", u"/x/conf"},
      {"a relative one is ignored", u"conf", u"/home/u", u"/home/u/.config"},
      {"an empty one is ignored", u"", u"/home/u/", u"/home/u/.config"},
      {"only HOME", std::nullopt, u"/home/u", u"/home/u/.config"},
      {"HOME is the root", std::nullopt, u"/", u"/.config"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"a relative HOME", std::nullopt, u"home", std::nullopt},
  };
  for (const auto& c : cases) {
    sim::ScopedEnvironment env;
    if (c.xdg) env.env.set(u"XDG_CONFIG_HOME", *c.xdg);
    if (c.home) env.env.set(u"HOME", *c.home);
    EXPECT_EQ(realFacility<Paths>().roamingAppData(), c.folder) << c.label;
  }
}

}  // namespace
}  // namespace korvel::platform
