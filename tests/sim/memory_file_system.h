// Files kept in memory, with switches that make reading or writing a path
// fail the way a locked or unwritable file does.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/files.h"

namespace korvel::sim {

class MemoryFileSystem final : public platform::FileSystem {
 public:
  std::optional<std::string> readAll(const std::u16string& path) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (unreadable_.count(path) != 0) return std::nullopt;
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  // Every file here is the user's own regular file.
  std::optional<std::string> readOwnFile(const std::u16string& path) override { return readAll(path); }
  bool writeDurable(const std::u16string& path, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (unwritable_.count(path) != 0) return false;
    files_[path] = std::string(bytes);
    return true;
  }
  // Fails when the target cannot be written (on Windows, one that another
  // program holds open) or when `path` + ".tmp" is marked unwritable, which
  // stands for a folder where no temporary file can be made.
  bool replaceDurable(const std::u16string& path, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (unwritable_.count(path) != 0 || unwritable_.count(path + u".tmp") != 0) return false;
    files_[path] = std::string(bytes);
    return true;
  }
  bool exists(const std::u16string& path) override {
    std::lock_guard lock(mutex_);
    ++existsCalls_;
    return files_.count(path) != 0 || folders_.count(path) != 0;
  }
  bool remove(const std::u16string& path) override {
    std::lock_guard lock(mutex_);
    return files_.erase(path) != 0;
  }
  bool copyIfAbsent(const std::u16string& from, const std::u16string& to) override {
    std::lock_guard lock(mutex_);
    auto it = files_.find(from);
    if (it == files_.end() || files_.count(to) != 0) return false;
    files_[to] = it->second;
    return true;
  }
  bool createFolder(const std::u16string& path) override {
    std::lock_guard lock(mutex_);
    return folders_.insert(path).second;
  }
  bool folderOpenToOthers(const std::u16string&) override { return false; }

  void put(const std::u16string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  std::optional<std::string> get(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  bool has(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    return files_.count(path) != 0;
  }
  std::size_t fileCount() {
    std::lock_guard lock(mutex_);
    return files_.size();
  }
  void setUnreadable(const std::u16string& path, bool on) {
    std::lock_guard lock(mutex_);
    if (on)
      unreadable_.insert(path);
    else
      unreadable_.erase(path);
  }
  void setUnwritable(const std::u16string& path, bool on) {
    std::lock_guard lock(mutex_);
    if (on)
      unwritable_.insert(path);
    else
      unwritable_.erase(path);
  }
  int existsCalls() {
    std::lock_guard lock(mutex_);
    return existsCalls_;
  }

 private:
  std::mutex mutex_;
  std::map<std::u16string, std::string> files_;
  std::set<std::u16string> folders_;
  std::set<std::u16string> unreadable_;
  std::set<std::u16string> unwritable_;
  int reads_ = 0;
  int existsCalls_ = 0;
};

// Installs a MemoryFileSystem for the life of the object.
class ScopedMemoryFiles {
 public:
  ScopedMemoryFiles() : scope_(fs) {}
  MemoryFileSystem fs;

 private:
  platform::ScopedFacility<platform::FileSystem> scope_;
};

}  // namespace korvel::sim
