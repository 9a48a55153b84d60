// Addresses of the web pages the window opens in the user's browser.
#pragma once

#include <functional>
#include <string>

namespace vantrel::gui {

inline constexpr const char* kDriverDownloadUrl = "https://vantrel.app/download";
inline constexpr const char* kSensorWebUiUrl = "http://vantrel.local/";
inline constexpr const char* kBugReportUrl = "https://vantrel.app/support/bug-report";
inline constexpr const char* kCommunityChatUrl = "https://vantrel.app/community";
inline constexpr const char* kContactUrl = "https://vantrel.app/support/contact";

// Opens one of the maker's web pages with `open`. Only https addresses are opened; any other is
// logged at error level and refused. (The sensor's own web interface is plain http on the local
// network and goes to OpenUrl directly.)
bool OpenSecureWebPage(const std::function<bool(const std::string&)>& open, const std::string& url);

}  // namespace vantrel::gui
