#include "vantrel/gui/shell_helpers.h"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "vantrel/common/logger.h"

namespace vantrel::gui {
namespace {

constexpr const char* kOpener = "xdg-open";
// Longer addresses are not links the program shows.
constexpr size_t kUrlMaxLength = 8192;

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The text as logged: control characters would forge log lines.
std::string Loggable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (IsControl(c)) c = '?';
  }
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsWebAddress(std::string_view url) {
  if (url.size() > kUrlMaxLength) return false;
  for (char c : url) {
    if (IsControl(c) || c == ' ') return false;
  }
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (StartsWithNoCase(url, scheme) && url.size() > scheme.size()) return true;
  }
  return false;
}

void LogOpenFailure(std::string_view what, std::string_view target, int code) {
  GetLogger()->error("Failed to open {}: {}, Error {}: {}", what, Loggable(target), code, ShellExecuteErrorText(code));
}

// Shell result code of starting the opener on `target`: above 32 when it started.
int StartOpener(const std::string& target, platform::ProcessSpawner& spawner) {
  const int error = spawner.Spawn({kOpener, target});
  return error == 0 ? 33 : ShellResultFromErrno(error);
}

}  // namespace

std::string ShellExecuteErrorText(int code) {
  switch (code) {
    case 0: return "Out of memory or resources";
    case 2: return "File not found";
    case 3: return "Path not found";
    case 5: return "Access denied";
    case 8: return "Out of memory";
    case 26: return "Sharing violation";
    case 27: return "Association incomplete";
    case 28: return "DDE timeout";
    case 29: return "DDE failure";
    case 30: return "DDE busy";
    case 31: return "No application associated with the file type";
    case 32: return "DLL not found";
    default: return "Unknown ShellExecute error";
  }
}

int ShellResultFromErrno(int error) {
  switch (error) {
    case ENOENT: return kShellNoAssociation;  // no opener installed
    case EACCES:
    case EPERM: return 5;
    case ENOMEM: return 8;
    default: return 0;
  }
}

bool OpenPath(const std::filesystem::path& path, platform::ProcessSpawner& spawner) {
  std::error_code error;
  // An absolute path never starts with '-', so the opener cannot take it for an option.
  const std::filesystem::path absolute = path.empty() ? path : std::filesystem::absolute(path, error);
  int code = kShellFileNotFound;
  if (!absolute.empty() && !error && std::filesystem::exists(absolute, error)) {
    code = StartOpener(absolute.string(), spawner);
  }
  if (code <= 32) {
    LogOpenFailure("path", path.string(), code);
    return false;
  }
  return true;
}

bool OpenUrl(const std::string& url, platform::ProcessSpawner& spawner) {
  const int code = IsWebAddress(url) ? StartOpener(url, spawner) : kShellNoAssociation;
  if (code <= 32) {
    LogOpenFailure("URL", url, code);
    return false;
  }
  return true;
}

void RevealInExplorer(const std::string& path, platform::ProcessSpawner& spawner) {
  if (path.empty()) return;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  OpenPath(error ? std::filesystem::path(path) : absolute.parent_path(), spawner);
}

}  // namespace vantrel::gui
