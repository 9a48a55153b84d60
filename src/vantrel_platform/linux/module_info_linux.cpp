/*
 * Answers questions about loaded code through the dynamic loader and /proc: whether an address
 * lies in the main executable, which module file contains an address, and where the running
 * executable lives. Each returns false, an empty string or nullopt when the lookup fails.
 */
#include "vantrel/platform/module_info.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>

#include <array>

namespace vantrel::platform {

bool IsAddressInMainProgram(const void* code_address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(code_address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
    return false;
  }
  // The main program is the first link map entry and carries an empty name.
  return map->l_name == nullptr || map->l_name[0] == '\0';
}

std::string ModuleFileName(const void* code_address) {
  Dl_info info{};
  if (dladdr(code_address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

std::optional<std::filesystem::path> ExecutablePath() {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator, hence the explicit length. A length equal to the buffer size may
  // mean the path was truncated, so it counts as a failure.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(length)));
}

}  // namespace vantrel::platform
