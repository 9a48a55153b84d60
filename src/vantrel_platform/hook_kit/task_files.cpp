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

namespace {

int Digit(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The number after optional blanks at `c` (hexadecimal with an optional "0x" when `base` is 16);
// false when there is none. `*end` is left behind it.
bool ParseNumber(const char* c, int base, uint64_t* out, const char** end) {
  while (*c == ' ' || *c == '\t') ++c;
  if (base == 16 && c[0] == '0' && c[1] == 'x') c += 2;
  if (Digit(*c, base) < 0) return false;
  uint64_t v = 0;
  for (; Digit(*c, base) >= 0; ++c) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(Digit(*c, base));
  *out = v;
  *end = c;
  return true;
}

// The number after `key` in a status file; false when the key is missing.
bool StatusField(const char* status, const char* key, int base, uint64_t* out) {
  const char* line = std::strstr(status, key);
  const char* end = nullptr;
  return line && ParseNumber(line + std::strlen(key), base, out, &end);
}

}  // namespace

uint64_t BlockedSignals(long tid) {
  char buffer[4096];
  if (!ReadTaskFile(tid, "status", buffer, sizeof buffer)) return 0;  // gone: nothing to wait for either
  uint64_t mask = 0;
  return StatusField(buffer, "SigBlk:", 16, &mask) ? mask : 0;
}

char TaskState(long tid) {
  char buffer[512];
  if (!ReadTaskFile(tid, "stat", buffer, sizeof buffer)) return 0;
  const char* paren = std::strrchr(buffer, ')');  // the thread's name may hold ')'
  if (!paren || paren[1] != ' ' || !paren[2]) return 0;
  return paren[2];
}

bool ReadSleepPoint(long tid, SleepPoint* out) {
  // "running" while the thread runs or waits for a processor; else the call number, its six
  // arguments, the stack pointer and the resume point, or "-1 sp pc" outside a system call.
  char line[256];
  if (!ReadTaskFile(tid, "syscall", line, sizeof line)) return false;
  SleepPoint p;
  const char* c = line;
  const bool outside = c[0] == '-' && c[1] == '1';
  uint64_t value = 0;
  if (outside) {
    p.call = -1;
    c += 2;
  } else if (ParseNumber(c, 10, &value, &c)) {
    p.call = static_cast<long>(value);
    for (int arg = 0; arg < 6; ++arg) {
      if (!ParseNumber(c, 16, &value, &c)) return false;
      if (arg == 0) p.arg0 = value;
    }
  } else {
    return false;
  }
  uint64_t sp = 0, pc = 0;
  if (!ParseNumber(c, 16, &sp, &c) || !ParseNumber(c, 16, &pc, &c) || pc == 0) return false;
  p.sp = static_cast<uintptr_t>(sp);
  p.pc = static_cast<uintptr_t>(pc);
  char status[4096];
  if (!ReadTaskFile(tid, "status", status, sizeof status)) return false;
  uint64_t voluntary = 0, nonvoluntary = 0;
  const char* state = std::strstr(status, "\nState:");
  if (!state || !StatusField(status, "\nvoluntary_ctxt_switches:", 10, &voluntary) ||
      !StatusField(status, "\nnonvoluntary_ctxt_switches:", 10, &nonvoluntary)) {
    return false;
  }
  for (state += 7; *state == ' ' || *state == '\t';) ++state;
  p.state = *state;
  if (p.state == 'R' || p.state == 0) return false;
  p.switches = voluntary + nonvoluntary;
  *out = p;
  return true;
}

}  // namespace vantrel::hook_kit::detail
