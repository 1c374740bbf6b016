// The page's deployed folder as the browser host sees it: files inside it
// and nothing else, and a small built-in page when no page was deployed.
#pragma once

#include <optional>
#include <string>

namespace korvel::webhost {

// The content of `relative` (as pagePath gives it) inside `root`, when it
// names a regular file whose real path, after every link is followed, is
// still inside the real path of `root`. Nothing for directories, missing
// files, links that lead out of the folder and unreadable files.
std::optional<std::string> readPageFile(const std::string& root, const std::string& relative);

// The page served at "/" when the folder holds no index.html: it connects
// with the token from its address and shows what arrives, so the host can
// be used and tested without the real page.
const std::string& placeholderPage();

}  // namespace korvel::webhost
