#include "task_files.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace vantrel::hook_kit::detail {

bool ReadTaskFile(long tid, const char* name, char* buffer, size_t size) {
  char path[64] = "/proc/self/task/";
  size_t n = std::strlen(path);
  char digits[24];
  int count = 0;
  for (long v = tid; v > 0 && count < 20; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
  while (count > 0) path[n++] = digits[--count];
  path[n++] = '/';
  std::memcpy(path + n, name, std::strlen(name) + 1);
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  size_t used = 0;
  for (;;) {
    const long got = syscall(SYS_read, fd, buffer + used, size - 1 - used);
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == size - 1) break;
  }
  syscall(SYS_close, fd);
  buffer[used] = '\0';
  return true;
}

uint64_t BlockedSignals(long tid) {
  char buffer[4096];
  if (!ReadTaskFile(tid, "status", buffer, sizeof buffer)) return 0;  // gone: nothing to wait for either
  const char* line = std::strstr(buffer, "SigBlk:");
  if (!line) return 0;
  uint64_t mask = 0;
  for (const char* c = line + 7; *c; ++c) {
    if (*c == ' ' || *c == '\t') continue;
    const int digit = (*c >= '0' && *c <= '9') ? *c - '0' : (*c >= 'a' && *c <= 'f') ? *c - 'a' + 10 : -1;
    if (digit < 0) break;
    mask = (mask << 4) | static_cast<uint64_t>(digit);
  }
  return mask;
}

char TaskState(long tid) {
  char buffer[512];
  if (!ReadTaskFile(tid, "stat", buffer, sizeof buffer)) return 0;
  const char* paren = std::strrchr(buffer, ')');  // the thread's name may hold ')'
  if (!paren || paren[1] != ' ' || !paren[2]) return 0;
  return paren[2];
}

}  // namespace vantrel::hook_kit::detail
