/*
 * Answers a version request: only the first argument counts, and the version is compiled in.
 */
#include "shell/program_version.h"

#include "korvel_version.h"

namespace korvel {

bool asksForVersion(const std::vector<std::string>& args) { return !args.empty() && args[0] == "--version"; }

std::string versionLine(const std::string& program) { return program + " " KORVEL_VERSION "\n"; }

}  // namespace korvel
