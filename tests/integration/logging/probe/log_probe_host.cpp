// Loads the probe library and logs through it: `log_probe_host <library> <message>`.
// Exits 0 when the library saw itself as a library, 2 when it did not, 3 on a load failure.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 3;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  using LogFn = int (*)(const char*);
  auto log = reinterpret_cast<LogFn>(dlsym(library, "vantrel_probe_log"));
  if (log == nullptr) return 3;
  return log(argv[2]) == 0 ? 0 : 2;
}
