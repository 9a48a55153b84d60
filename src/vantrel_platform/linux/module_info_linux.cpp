#include "vantrel/platform/module_info.h"

#include <dlfcn.h>
#include <link.h>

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

}  // namespace vantrel::platform
