// The platform seam on Windows: dynamic loading through LoadLibrary.
#include "platform/platform.h"

#include <windows.h>

#include <string>

namespace {

// The last failure's system error code; 0 when there is none.
DWORD load_error_code = 0;

HMODULE module_of(os_library* library) { return reinterpret_cast<HMODULE>(library); }

}  // namespace

// GetModuleHandleA with a null name gives the program's own executable and adds no reference to
// it.
os_library* os_open_program_module() {
  HMODULE module = GetModuleHandleA(nullptr);
  if (!module) load_error_code = GetLastError();
  return reinterpret_cast<os_library*>(module);
}

os_library* os_open_library(const char* path) {
  std::string native = path;
  // LoadLibraryA needs backslashes in a path, so "lib/a.dll" is loaded as "lib\a.dll".
  for (char& c : native)
    if (c == '/') c = '\\';
  HMODULE module = LoadLibraryA(native.c_str());
  if (!module) load_error_code = GetLastError();
  return reinterpret_cast<os_library*>(module);
}

void* os_find_symbol(os_library* library, const char* name) {
  if (!library) {
    // No system call has failed here, so a code is stored by hand for os_load_error_text to
    // report.
    load_error_code = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(module_of(library), name);
  if (!symbol) load_error_code = GetLastError();
  return reinterpret_cast<void*>(symbol);
}

int os_close_library(os_library* library) {
  if (!library) {
    load_error_code = ERROR_INVALID_PARAMETER;
    return -1;
  }
  if (FreeLibrary(module_of(library))) return 0;
  load_error_code = GetLastError();
  return -1;
}

// Hands out the last failure once: the code is cleared on reading, so a second call returns false
// and leaves text alone. A later success does not clear it.
bool os_load_error_text(std::string& text) {
  if (load_error_code == 0) return false;
  DWORD code = load_error_code;
  load_error_code = 0;
  char buffer[1024];
  // System messages may contain inserts such as %1; no arguments are passed for them, so they must
  // be left unexpanded.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, buffer, sizeof buffer, nullptr);
  if (length == 0) {
    // Without a system text the number itself is shown, as in "Error code 126".
    snprintf(buffer, sizeof buffer, "Error code %lu", static_cast<unsigned long>(code));
    text = buffer;
    return true;
  }
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n')) --length;
  text.assign(buffer, length);
  return true;
}
