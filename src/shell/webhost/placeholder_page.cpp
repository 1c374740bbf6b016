/*
 * Builds the built-in page from a copy of its HTML constant, with the nonce written into the style
 * and script tags.
 */
#include <string>
#include <string_view>

#include "placeholder_page.h"
#include "shell/webhost/page_files.h"

namespace korvel::webhost {

namespace {

// Every `<tag>` of the page as `<tag nonce="NONCE">`.
void addNonce(std::string& page, std::string_view tag, const std::string& nonce) {
  std::string plain(1, '<');
  plain.append(tag).append(1, '>');
  std::string with(1, '<');
  with.append(tag).append(" nonce=\"").append(nonce).append("\">");
  // The search goes on behind the inserted tag. Only the bare form of a tag matches, so one that
  // already has attributes gets no nonce.
  for (std::size_t at = page.find(plain); at != std::string::npos; at = page.find(plain, at + with.size())) {
    page.replace(at, plain.size(), with);
  }
}

}  // namespace

std::string placeholderPage(const std::string& nonce) {
  std::string page = kPlaceholderPageHtml;
  addNonce(page, "style", nonce);
  addNonce(page, "script", nonce);
  return page;
}

}  // namespace korvel::webhost
