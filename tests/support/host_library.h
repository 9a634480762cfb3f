// Loading Vantorix.Cef.Host as a host application does (dlopen), for tests and
// benchmarks. Header-only: the benchmarks use it without the test support library.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "host/vantorix_host.h"

namespace vtrx_test {

struct HostLibrary {
  void* handle = nullptr;
  int (*engine_init)(const char*, const char*, void*, int, int, int) = nullptr;
  void (*engine_shutdown)() = nullptr;
  int (*engine_state)() = nullptr;
  const char* (*engine_last_error)() = nullptr;
  const char* (*engine_version)() = nullptr;
  int (*convert)(const char*, const char*, const char*, const char*, const char*) = nullptr;
  int (*convert_async)(int64_t, const char*, const char*, const char*, const char*, const char*,
                       vtrx_completion_callback, void*) = nullptr;
  int (*cancel)(int64_t) = nullptr;

  // Loads the library and resolves the eight functions; false with *error set when
  // something is missing. The library stays loaded for the life of the process.
  bool Load(const std::string& path, std::string* error) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      *error = dlerror();
      return false;
    }
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      if (!fn) {
        ok = false;
        *error += std::string("missing ") + name + "; ";
      }
    };
    get(engine_init, "vtrx_engine_init");
    get(engine_shutdown, "vtrx_engine_shutdown");
    get(engine_state, "vtrx_engine_state");
    get(engine_last_error, "vtrx_engine_last_error");
    get(engine_version, "vtrx_engine_version");
    get(convert, "vtrx_convert");
    get(convert_async, "vtrx_convert_async");
    get(cancel, "vtrx_cancel");
    return ok;
  }
};

// The directory of a file path ("." when it has none).
inline std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace vtrx_test
