// Whole files, the way Korvel uses them: read in one go while others may be
// writing, replaced atomically, tested, deleted, copied once and folders made.
// Paths are UTF-16 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/seam.h"

namespace korvel::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // All bytes of the file, opened shared with other readers and writers;
  // nothing when it cannot be opened or read.
  virtual std::optional<std::string> readAll(const std::u16string& path) = 0;
  // Creates or truncates the file and writes the bytes, then flushes them to
  // stable storage before closing. False when any of it fails.
  virtual bool writeDurable(const std::u16string& path, std::string_view bytes) = 0;
  // Moves a file over another, replacing it, and makes the move itself
  // durable (write-through on Windows, a sync of the folder on POSIX).
  virtual bool moveReplace(const std::u16string& from, const std::u16string& to) = 0;
  // Whether anything exists at the path (its attributes can be read).
  virtual bool exists(const std::u16string& path) = 0;
  virtual bool remove(const std::u16string& path) = 0;
  // Copies a file, refusing to overwrite an existing target.
  virtual bool copyIfAbsent(const std::u16string& from, const std::u16string& to) = 0;
  // Creates one folder; false when it could not be made (it may exist).
  virtual bool createFolder(const std::u16string& path) = 0;
};

template <>
FileSystem& realFacility<FileSystem>();

inline FileSystem& files() { return facility<FileSystem>(); }

// The folder separator of the platform, for building paths.
extern const char16_t kPathSeparator;

}  // namespace korvel::platform
