// The platform seam on POSIX systems: dynamic loading through dlopen.
#include "platform/platform.h"

#include <dlfcn.h>

namespace {

struct load_state {
  os_library* program_module = nullptr;
  // The base address of the executable, for telling its own exports from
  // those of the libraries it uses.
  const void* program_base = nullptr;
};
load_state loading;

void* handle_of(os_library* library) { return reinterpret_cast<void*>(library); }

}  // namespace

os_library* os_open_program_module() {
  if (!loading.program_module) {
    void* handle = dlopen(nullptr, RTLD_NOW);
    if (!handle) return nullptr;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&os_open_program_module), &info))
      loading.program_base = info.dli_fbase;
    loading.program_module = reinterpret_cast<os_library*>(handle);
  }
  return loading.program_module;
}

os_library* os_open_library(const char* path) {
  // Each extension keeps its symbols to itself: two libraries may well
  // define functions of the same name.  Unresolved references show at once.
  return reinterpret_cast<os_library*>(dlopen(path, RTLD_NOW | RTLD_LOCAL));
}

void* os_find_symbol(os_library* library, const char* name) {
  dlerror();
  void* symbol = dlsym(handle_of(library), name);
  if (symbol && library == loading.program_module && loading.program_base) {
    // The main program's handle also searches the libraries it was linked
    // with; a symbol from one of those is not the program's own.
    Dl_info info;
    if (!dladdr(symbol, &info) || info.dli_fbase != loading.program_base) return nullptr;
  }
  return symbol;
}

int os_close_library(os_library* library) { return dlclose(handle_of(library)) == 0 ? 0 : -1; }

bool os_load_error_text(std::string& text) {
  const char* error = dlerror();
  if (!error) return false;
  text = error;
  return true;
}
