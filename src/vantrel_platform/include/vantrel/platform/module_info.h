// Which loaded module holds a given code address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::platform {

// True when `code_address` lies in the main program rather than in a shared library loaded
// into it. Looked up with dladdr; does not change any reference count.
bool IsAddressInMainProgram(const void* code_address);

// File name of the module holding `code_address` as the loader knows it; empty if unknown.
std::string ModuleFileName(const void* code_address);

// The running program's own file (/proc/self/exe); nullopt when it cannot be read or does not
// fit PATH_MAX.
std::optional<std::filesystem::path> ExecutablePath();

}  // namespace vantrel::platform
