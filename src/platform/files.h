// Whole files, the way Korvel uses them: read in one go while others may be
// writing, replaced atomically, tested, deleted, copied once and folders made.
// Paths are UTF-16 text. The folder of a file Korvel writes may be shared
// with other users (a status file in /tmp): nothing there is followed or
// trusted that another user could have put in Korvel's way.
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
  // All bytes of a regular file that this user owns, opened without
  // following a link and without waiting for a writer (a FIFO); nothing for
  // anything else at the path, or when it cannot be read. For files that
  // another user may have put there, such as the command file.
  virtual std::optional<std::string> readOwnFile(const std::u16string& path) = 0;
  // Creates or truncates the file and writes the bytes, then flushes them to
  // stable storage before closing. False when any of it fails.
  virtual bool writeDurable(const std::u16string& path, std::string_view bytes) = 0;
  // Replaces the file as a whole: the bytes go to a new temporary file
  // beside it (a random name ending in ".tmp", created exclusively, so never
  // through a link or into anything already there, and readable by this user
  // alone), are flushed to stable storage, and the temporary file is moved
  // over `path`, durably. False when any of it fails; the temporary file is
  // then removed and `path` is untouched.
  virtual bool replaceDurable(const std::u16string& path, std::string_view bytes) = 0;
  // Whether anything exists at the path (its attributes can be read).
  virtual bool exists(const std::u16string& path) = 0;
  virtual bool remove(const std::u16string& path) = 0;
  // Copies a file, refusing to overwrite an existing target.
  virtual bool copyIfAbsent(const std::u16string& from, const std::u16string& to) = 0;
  // Creates one folder; false when it could not be made (it may exist).
  virtual bool createFolder(const std::u16string& path) = 0;
  // Whether users other than this one (and the administrator) can create or
  // replace files in the folder that holds `path`. False where the platform
  // cannot tell.
  virtual bool folderOpenToOthers(const std::u16string& path) = 0;
};

template <>
FileSystem& realFacility<FileSystem>();

inline FileSystem& files() { return facility<FileSystem>(); }

// The folder separator of the platform, for building paths.
extern const char16_t kPathSeparator;

}  // namespace korvel::platform
