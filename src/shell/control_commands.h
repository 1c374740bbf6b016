// The commands of korvelctl, the command-line client that drives a running
// Korvel through its command file and reads its status file.
#pragma once

#include <string>
#include <vector>

namespace korvel {

struct ControlRequest {
  enum class Kind { Help, Status, Command, Invalid } kind = Kind::Invalid;
  bool json = false;       // status: print the file as it is
  std::u16string command;  // Command: one line of the command file, without the line feed
  std::string message;     // Invalid: what is wrong, for the user
};

// Turns the words after the program name (and after any --status PATH) into
// a request.
ControlRequest parseControlArguments(const std::vector<std::string>& args);

// The usage text listing every command.
std::string controlUsage();

// The status document as a readable table; an explanation when the text is
// not a status document.
std::string formatStatusTable(const std::u16string& statusJson);

}  // namespace korvel
