// The page's deployed folder as the browser host sees it: files inside it
// and nothing else, and a small built-in page when no page was deployed.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::webhost {

// Far above what the page needs; a bigger file would be read whole into
// memory while every other client waits.
inline constexpr std::uint64_t kMaxPageFileBytes = 8 * 1024 * 1024;

struct PageFile {
  enum class Status {
    Served,    // `content` holds the file
    NotFound,  // nothing that may be served
    TooLarge,  // a regular file over kMaxPageFileBytes
  };
  Status status = Status::NotFound;
  std::string content;
};

// How the path below the folder is walked: by the kernel in one call where
// it can do so without following a link, else one component at a time.
enum class PathWalk { Kernel, Components };

// The content of `relative` (as pagePath gives it) inside `root`, when it
// names a regular file reached without following a link at any step below
// `root` (the folder itself may be reached through one) and without any
// segment that begins with a dot. Directories, FIFOs, links and files of
// other kinds are not found; opening never waits for a writer.
PageFile readPageFile(const std::string& root, const std::string& relative, PathWalk walk = PathWalk::Kernel);

// The page served at "/" when the folder holds no index.html: it connects
// with the token from its address and shows what arrives, so the host can
// be used and tested without the real page. Its script and style carry
// `nonce`, which the response's content security policy names.
std::string placeholderPage(const std::string& nonce);

}  // namespace korvel::webhost
