// A library preloaded into a child to wrap dlsym, as some profilers and sandboxes do. For the
// lookup of the next "__cxa_throw" it answers as a badly placed wrapper may: with the first
// definition of the process (the throw hook itself) when DLSYM_WRAPPER_MODE is "self", with
// nothing when it is "null". Every other lookup is forwarded.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

extern "C" void* dlsym(void* handle, const char* name) {
  using Dlsym = void* (*)(void*, const char*);
  static Dlsym real = [] {
    void* found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (found == nullptr) found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    return reinterpret_cast<Dlsym>(found);
  }();
  const char* mode = std::getenv("DLSYM_WRAPPER_MODE");
  if (handle == RTLD_NEXT && mode != nullptr && std::strcmp(name, "__cxa_throw") == 0) {
    if (std::strcmp(mode, "null") == 0) return nullptr;
    if (std::strcmp(mode, "self") == 0) return real(RTLD_DEFAULT, name);
  }
  return real(handle, name);
}
