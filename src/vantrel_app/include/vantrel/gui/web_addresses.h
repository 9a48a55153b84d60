// Addresses of the web pages the window opens in the user's browser.
#pragma once

namespace vantrel::gui {

inline constexpr const char* kDriverDownloadUrl = "https://vantrel.app/download";
inline constexpr const char* kSensorWebUiUrl = "http://vantrel.local/";
inline constexpr const char* kBugReportUrl = "https://vantrel.app/support/bug-report";
inline constexpr const char* kCommunityChatUrl = "https://vantrel.app/community";
inline constexpr const char* kContactUrl = "https://vantrel.app/support/contact";

}  // namespace vantrel::gui
