#include <string>

#include "placeholder_page.h"
#include "shell/webhost/page_files.h"

namespace korvel::webhost {

const std::string& placeholderPage() {
  static const std::string page = kPlaceholderPageHtml;
  return page;
}

}  // namespace korvel::webhost
