// Where Korvel keeps its data: KORVEL_HOME when set, else the per-user
// folder of the platform.
#pragma once

#include <string>

namespace korvel {

struct HomeFolder {
  std::u16string dir;
  bool given = false;  // came from KORVEL_HOME
};

HomeFolder decideHomeFolder();
// The folder used when KORVEL_HOME is not set.
std::u16string defaultHomeFolder();

}  // namespace korvel
