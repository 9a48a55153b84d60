// Small drawing helpers the pages share: the text separator, red (destructive)
// buttons, centred button rows, fixed-width modal popups centred on the main viewport, and the
// hint under a refused name, the support page links.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>

#include "vantrel/data_manager/device_data_manager.h"
#include "vantrel/data_manager/sync_state.h"

namespace vantrel::gui::widgets {

// The text, then a separator line over the rest of the row (Dear ImGui 1.86 has no
// SeparatorText).
void TextSeparator(const char* text);

// A button in the destructive colours.
bool RedButton(const char* label, const ImVec2& size = ImVec2(0.0f, 0.0f));

// Moves the cursor so that buttons of `total_width` in all (spacing between them not included)
// stand centred: x = (available width - (item spacing + total width)) / 2.
void CenterButtons(float total_width);

// A centred row of a red confirm button and a plain cancel button, each `width` wide. 1 when
// the first was pressed, 2 for the second, else 0; either press closes the current popup.
int ConfirmRow(const char* yes, const char* no, float width);
// One centred button of `width` that closes the current popup; true when pressed.
bool CloseButton(const char* label, float width);

// BeginPopupModal of a popup that opens centred on the main viewport, `width` wide with its
// height fitted to its content. EndPopup only when it returns true.
bool BeginFixedModal(const char* name, float width);

// Warning texts.
inline const ImVec4 kWarningRed(1.0f, 0.1f, 0.1f, 1.0f);

// Emphasised text on the style's `background` colour: white, unless that background is light
// (the Light theme), where white would vanish: then the style's Text colour.
ImVec4 WhiteOn(ImGuiCol background);

// Text centred in the available width.
void CenteredLine(const char* text);

// "Open Vantrel Discord" and "Contact Support Team", `size` each with a spacing between; each
// opens its page through OpenSecureWebPage with `openUrl`.
void SupportLinkButtons(const std::function<bool(const std::string&)>& openUrl, const ImVec2& size);

// The curves and profiles pages' shared parts; `what` is "curve" or "profile", `tag` the
// buttons' ID suffix ("crv", "prf").
// The status line of the edited record's state; `save_label` is the Save button's label.
void SyncStatusLine(data_manager::SyncState state, const char* what, const char* save_label);
// The body of "Delete Curve?" / "Delete Profile?": with more than one entry the confirmation
// naming it, else the refusal with an OK button. True when the user confirmed.
// `refusal`: why the delete cannot be done now (shown with an OK button in place of the question).
bool DeletePopupBody(const char* what, const char* tag, const std::string& name, bool more_than_one, float s,
                     const char* refusal = nullptr);
// The body of "Reset Curve?" / "Reset Profile?". True when the user confirmed.
bool ResetPopupBody(const char* tag, const std::string& name, float s);
// "<name> has unsaved changes", two spacings, `line`, two spacings, `question` with the name.
void UnsavedChangesText(const std::string& name, const char* line, const char* question);

// The hint shown under a name field holding a text the data manager would refuse (a ',' or a
// line break, data_manager::IsCommandSafeText).
inline constexpr const char* kNameHint = "Names cannot contain commas or line breaks.";
// Under a new name that the file would hold as another entry's (data_manager::IsWrittenNameTaken).
inline constexpr const char* kTakenNameHint = "Another entry already has this name (names keep 14 characters).";
// A hint in red.
void RefusedTextHint(const char* hint = kNameHint);

// The line for a sensor file (`file`, e.g. "Curves.txt") whose set cannot be loaded or whose last
// save failed: names the file and what the user can do, in red. Nothing when the file is fine.
void FileProblemLine(data_manager::DeviceDataManager& dm, const char* file);
// The text of that line, empty when the file is fine.
std::string FileProblemText(data_manager::DeviceDataManager::FileProblem problem, const char* file,
                            const std::string& why = {});

}  // namespace vantrel::gui::widgets
