// A library put into the system folder of the suite's Wine prefix for as
// long as the object lives, the way another vendor's installer puts it there.
#pragma once

#include <filesystem>

namespace korvel::wine {

class SystemLibrary {
 public:
  // Copies `library` into the system folder under its own file name.
  explicit SystemLibrary(const std::filesystem::path& library);
  // Removes it again; every program that loaded it must have ended.
  ~SystemLibrary();
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path installed_;
  bool ok_ = false;
};

}  // namespace korvel::wine
