// Opening folders, files and web pages in the user's own applications through the desktop's
// opener (xdg-open), started with an argument vector: never through a shell.
#pragma once

#include <filesystem>
#include <string>

#include "vantrel/platform/process_spawner.h"

namespace vantrel::gui {

// Result codes of the shell's open call: 32 and below are failures.
inline constexpr int kShellNoAssociation = 31;
inline constexpr int kShellFileNotFound = 2;

// Opens an existing file or folder. A missing path or an opener that cannot be started logs
// "Failed to open path: {}, Error {}: {}" at error level and returns false.
bool OpenPath(const std::filesystem::path& path,
              platform::ProcessSpawner& spawner = platform::SystemProcessSpawner());

// Opens an http:// or https:// address in the user's browser. Any other scheme, a control
// character or an over-long text is refused like a failed start: "Failed to open URL: {}, Error
// {}: {}" at error level, false.
bool OpenUrl(const std::string& url, platform::ProcessSpawner& spawner = platform::SystemProcessSpawner());

// Shows the folder holding `path` (the desktop's opener cannot select an item in it). Nothing for
// an empty path; a failure is logged as by OpenPath.
void RevealInExplorer(const std::string& path,
                      platform::ProcessSpawner& spawner = platform::SystemProcessSpawner());

// The text of a shell result code; "Unknown ShellExecute error" for codes not in the table.
std::string ShellExecuteErrorText(int code);

// The shell result code standing for a failed start of the opener with this errno.
int ShellResultFromErrno(int error);

}  // namespace vantrel::gui
