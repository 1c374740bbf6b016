#include "bridge/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvel {
namespace {

// A name listed twice would leave its second row unreachable, and a row
// that runs nowhere would make its command vanish without a word.
TEST(CommandTable, EveryNameOnceAndEveryCommandRunsSomewhere) {
  std::set<std::u16string> names;
  for (const CommandRow& row : commandTable()) {
    EXPECT_TRUE(names.insert(std::u16string(row.name)).second)
        << "twice: " << std::string(row.name.begin(), row.name.end());
    EXPECT_TRUE(row.main != nullptr || row.worker != nullptr) << std::string(row.name.begin(), row.name.end());
    EXPECT_EQ(findCommand(row.name), &row);
  }
  EXPECT_EQ(findCommand(u"Quit"), nullptr);
}

}  // namespace
}  // namespace korvel
