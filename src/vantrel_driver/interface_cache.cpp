/*
 * Keeps one interface pointer per known version string, fetched from the host's driver context on
 * first request and dropped when Reset installs a new context. A version maps to its slot in
 * kVersions, and an unknown version never reaches the host.
 */
#include "vantrel_driver/interface_cache.h"

#include <cstring>

namespace vantrel::openvr_hooks {

int InterfaceCache::IndexOf(const char* version) {
  if (version == nullptr) return -1;
  for (size_t i = 0; i < kVersions.size(); ++i) {
    if (std::strcmp(kVersions[i], version) == 0) return static_cast<int>(i);
  }
  return -1;
}

void InterfaceCache::Reset(vr::IVRDriverContext* context) {
  std::lock_guard lock(mutex_);
  context_ = context;
  entries_.fill(nullptr);
}

vr::IVRDriverContext* InterfaceCache::Context() {
  std::lock_guard lock(mutex_);
  return context_;
}

void* InterfaceCache::Cached(const char* version) {
  const int index = IndexOf(version);
  if (index < 0) return nullptr;
  std::lock_guard lock(mutex_);
  return entries_[index];
}

void* InterfaceCache::Get(const char* version, vr::EVRInitError* error) {
  const int index = IndexOf(version);
  vr::IVRDriverContext* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (index >= 0 && entries_[index] != nullptr) return entries_[index];
    context = context_;
  }
  // An unknown version, or no context yet, reports InterfaceNotFound without asking the host.
  if (index < 0 || context == nullptr) {
    if (error != nullptr) *error = vr::VRInitError_Init_InterfaceNotFound;
    return nullptr;
  }
  vr::EVRInitError local = vr::VRInitError_None;
  // The host is asked with the mutex released, so a call that comes back into the cache cannot
  // block on this non-recursive mutex.
  void* found = context->GetGenericInterface(kVersions[index], &local);
  if (error != nullptr) *error = local;
  // A null result is not cached, so the next Get asks the host again.
  if (found == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  // A Reset while fetching belongs to a newer context: do not store an old context's pointer.
  if (context_ == context) entries_[index] = found;
  return found;
}

InterfaceCache& GetInterfaceCache() {
  static InterfaceCache cache;
  return cache;
}

}  // namespace vantrel::openvr_hooks
