#include "platform/paths.h"

#include <gtest/gtest.h>

#include "sim/sim_paths.h"

namespace korvel::platform {
namespace {

// A program installed below a deep folder has a path beyond MAX_PATH; cut
// short, its folder would be lost and the page searched for elsewhere.
TEST(ExecutablePath, OfAnyLengthIsReadWhole) {
  for (const std::size_t length : {12u, 259u, 260u, 261u, 600u, 32767u}) {
    sim::ScopedPaths paths;
    const std::u16string path = u"C:\\" + std::u16string(length - 3, u'k');
    paths.paths.setExecutable(path);
    EXPECT_EQ(executablePathOfAnyLength(), path) << length;
  }
  sim::ScopedPaths unreadable;
  EXPECT_EQ(executablePathOfAnyLength(), std::nullopt);
}

}  // namespace
}  // namespace korvel::platform
