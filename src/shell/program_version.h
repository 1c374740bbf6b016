// "--version" of the command-line programs: the project's version number,
// the same one the Windows program, its installer and the zip carry.
#pragma once

#include <string>
#include <vector>

namespace korvel {

// True when the first argument is "--version".
bool asksForVersion(const std::vector<std::string>& args);

// "<program> <version>\n".
std::string versionLine(const std::string& program);

}  // namespace korvel
