// Opening the maker's web pages: https only.
#include "vantrel/common/logger.h"
#include "vantrel/gui/web_addresses.h"

namespace vantrel::gui {

bool OpenSecureWebPage(const std::function<bool(const std::string&)>& open, const std::string& url) {
  if (url.rfind("https://", 0) != 0) {
    GetLogger()->error("Refusing to open a web page that is not https: {}", url);
    return false;
  }
  return open ? open(url) : false;
}

}  // namespace vantrel::gui
