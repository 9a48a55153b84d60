// Small drawing helpers the pages share: the separator with a title (Dear ImGui 1.86 has no
// SeparatorText), red buttons, the warning red, centred button rows, and opening the maker's
// web pages.
#pragma once

#include <functional>
#include <string>

#include <imgui.h>

namespace vantrel::gui {

// Warning texts.
inline const ImVec4 kWarningRed(1.0f, 0.1f, 0.1f, 1.0f);

// A title followed by a horizontal line to the right edge of the content region.
void SeparatorText(const char* label);

// A button in the three red colours of destructive actions.
bool RedButton(const char* label, ImVec2 size);

// Sets the cursor x to half of (available width - (item spacing + totalWidth)) before a row of
// two buttons.
void CenterButtonRow(float totalWidth);

// Opens one of the maker's web pages with `open`. Only https addresses are opened; any other is
// logged at error level and refused.
bool OpenSecureWebPage(const std::function<bool(const std::string&)>& open, const std::string& url);

}  // namespace vantrel::gui
