// A host function the kit can decode and relocate but never patch: the installation says so
// and never claims the connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/temp_app_data.h"
#include "vantrel_driver/openvr_hooks.h"

namespace vantrel::openvr_hooks {
namespace {

// Four functions (`mov eax, 0; ret`, then int3 padding) in pages mapped executable and shared
// from a descriptor opened read-only: no mprotect can ever make them writable, for root too.
class UnpatchableCode {
 public:
  static constexpr size_t kSize = 4096;
  UnpatchableCode() {
    std::vector<uint8_t> code(kSize, 0xCC);
    for (size_t f = 0; f < 4; ++f) {
      const uint8_t body[] = {0xB8, 0, 0, 0, 0, 0xC3};
      std::copy(std::begin(body), std::end(body), code.begin() + static_cast<long>(f * 64));
    }
    const int fd = memfd_create("unpatchable", 0);
    if (fd < 0 || write(fd, code.data(), code.size()) != static_cast<ssize_t>(code.size())) return;
    const int read_only = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
    close(fd);
    if (read_only < 0) return;
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_EXEC, MAP_SHARED, read_only, 0);
    close(read_only);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(mapped);
    for (size_t f = 0; f < 4; ++f) vtable_[f] = base_ + f * 64;
  }
  ~UnpatchableCode() {
    if (base_) munmap(base_, kSize);
  }
  bool Ready() const { return base_ != nullptr; }
  // An interface object whose four slots are these functions.
  void* Object() { return &object_; }

 private:
  uint8_t* base_ = nullptr;
  void* vtable_[4] = {};
  struct {
    void* const* vtable;
  } object_{vtable_};
};

TEST(Unpatchable, InputHooksThatCannotBeEnabledAreRefusedAndNotClaimed) {
  test_support::TempAppData app_data;
  UnpatchableCode code;
  if (!code.Ready()) GTEST_SKIP() << "no executable shared mapping here";
  const size_t log_start = test_support::TempAppData::ReadAppLog().size();
  {
    OpenVRHooks hooks;
    hooks.OnInterfaceFound(code.Object(), nullptr, vr::IVRDriverInput_Version, nullptr, false);
    EXPECT_TRUE(hooks.InputHooksInstalled()) << "tried once, not again";
  }
  const std::string log = test_support::TempAppData::ReadAppLog().substr(log_start);
  for (const char* name : {"Boolean Initialization at offset 0", "Scalar Initialization at offset 2",
                           "Boolean Update at offset 1", "Scalar Update at offset 3"}) {
    EXPECT_NE(log.find(std::string("Failed to connect to ") + name), std::string::npos) << name << "\n" << log;
  }
  EXPECT_EQ(log.find("Connected to Input System"), std::string::npos) << log;
}

}  // namespace
}  // namespace vantrel::openvr_hooks
