// Loadable extensions and the interface exported to them.
#include "read/load.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "read/read.h"
#include "rules/files.h"
#include "vars/assignment.h"
#include "vars/expand.h"
#include "vars/functions.h"
#include "vars/variables.h"

#define QEL_BUILDING_PROGRAM
#include "zunmake.h"

namespace {

// A library opened by load, newest first.  A null handle means it was
// unloaded so that its file could be rebuilt.
struct loaded_object {
  loaded_object* next;
  std::string name;
  os_library* handle;
  // The functions its setup added, so that unloading can disable them.
  std::vector<std::pair<std::string, added_function>> functions;
};

struct extension_state {
  loaded_object* loaded_objects = nullptr;
  // The library whose setup function is running, if any.
  loaded_object* object_in_setup = nullptr;
  // The program's own symbols, opened on the first load.
  os_library* global_symbol_handle = nullptr;
};
extension_state extensions;

std::string take_load_error() {
  std::string text;
  if (!os_load_error_text(text)) text = "unknown error";
  return text;
}

using setup_function = int (*)(const qel_source_loc*);

// The setup function, and in *object the record of the library it was
// found in (null when the program itself provides it).
setup_function open_extension_object(const source_loc& where, bool tolerate_failure,
                                     const char* file, const char* symbol,
                                     loaded_object** object) {
  *object = nullptr;
  if (!extensions.global_symbol_handle) {
    extensions.global_symbol_handle = os_open_program_module();
    if (!extensions.global_symbol_handle)
      report_fatal(&where, "Failed to open global symbol table: %s", take_load_error().c_str());
  }
  // A setup function the program itself provides needs no library.
  if (void* own = os_find_symbol(extensions.global_symbol_handle, symbol))
    return reinterpret_cast<setup_function>(own);

  os_library* handle = nullptr;
  // A bare name is looked for in the working directory first, not only
  // where the system keeps its libraries.
  if (!strchr(file, '/') && !strchr(file, '\\')) {
    std::string local = std::string("./") + file;
    handle = os_open_library(local.c_str());
  }
  if (!handle) handle = os_open_library(file);
  if (!handle) {
    std::string text = take_load_error();
    if (!tolerate_failure)
      report_error(&where, "%s", text.c_str());
    else
      report_debug(debug_basic, 0, "%s\n", text.c_str());
    return nullptr;
  }
  report_debug(debug_verbose, 0, "Loaded shared object %s\n", file);

  void* setup = os_find_symbol(handle, symbol);
  if (!setup)
    report_fatal(&where, "Failed to load symbol %s from %s: %s", symbol, file,
                 take_load_error().c_str());
  extensions.loaded_objects = new loaded_object{extensions.loaded_objects, file, handle, {}};
  *object = extensions.loaded_objects;
  return reinterpret_cast<setup_function>(setup);
}

bool is_symbol_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_';
}

}  // namespace

std::string derived_setup_symbol(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char* end = base;
  while (is_symbol_char(*end)) ++end;
  return std::string(base, end) + "_qel_setup";
}

int load_extension(const source_loc& where, const char** name, bool tolerate_failure) {
  std::string file = *name;
  std::string symbol;
  // "file(symbol)": the first ')' after the '(' must end the name.
  size_t open = file.find('(');
  if (open != std::string::npos && file.find(')', open) == file.size() - 1) {
    symbol = file.substr(open + 1, file.size() - open - 2);
    if (symbol.empty()) report_fatal(&where, "Empty symbol name for load: %s", *name);
    file.resize(open);
  }
  const char* interned = strcache_intern(file.c_str());
  *name = interned;
  file_entry* entry = find_file_entry(interned);
  if (entry && (entry->flags & file_is_loaded)) return -1;

  if (symbol.empty()) symbol = derived_setup_symbol(file.c_str());
  report_debug(debug_verbose, 0, "Loading symbol %s from %s\n", symbol.c_str(), interned);

  loaded_object* object;
  setup_function setup =
      open_extension_object(where, tolerate_failure, interned, symbol.c_str(), &object);
  if (!setup) return 0;
  qel_source_loc loc{where.file, where.line, where.offset};
  loaded_object* saved = extensions.object_in_setup;
  extensions.object_in_setup = object;
  int result = setup(&loc);
  extensions.object_in_setup = saved;
  if (result) {
    source_loc nowhere{};
    apply_assignment(&nowhere, ".LOADED", 7, interned, origin_file, flavor_append_unexpanded,
                     false);
  }
  // Any non-zero answer of the setup is success; -1 would read as "loaded
  // before" and keep the library from being remade.
  return result ? 1 : 0;
}

int unload_extension(const char* name) {
  for (loaded_object* object = extensions.loaded_objects; object; object = object->next) {
    if (!object->handle || object->name != name) continue;
    report_debug(debug_verbose, 0, "Unloading shared object %s\n", name);
    if (os_close_library(object->handle) != 0) {
      report_error(nullptr, "dlclose: %s: %s", name, take_load_error().c_str());
      return 1;
    }
    object->handle = nullptr;
    for (const auto& [function, implementation] : object->functions)
      mark_added_function_unloaded(function.c_str(), implementation);
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The interface exported to extensions.

extern "C" {

QEL_API void qel_add_function(const char* name, qel_function func, unsigned int min_args,
                              unsigned int max_args, unsigned int flags) {
  add_function_definition(name, min_args, max_args, flags, func);
  if (extensions.object_in_setup) extensions.object_in_setup->functions.emplace_back(name, func);
}

QEL_API char* qel_alloc(unsigned int size) {
  return static_cast<char*>(checked_alloc(size));
}

QEL_API void qel_eval(const char* buffer, const qel_source_loc* loc) {
  // The reader cuts the text it reads; the caller's stays as it was.
  std::string text = buffer;
  if (!loc) {
    read_text_as_makefile(text.data(), nullptr);
    return;
  }
  source_loc where;
  where.file = loc->file ? strcache_intern(loc->file) : nullptr;
  where.line = loc->line;
  where.offset = 0;
  read_text_as_makefile(text.data(), &where);
}

QEL_API char* qel_expand(const char* text) {
  std::string expanded = expand_text(text);
  char* copy = static_cast<char*>(checked_alloc(expanded.size() + 1));
  memcpy(copy, expanded.c_str(), expanded.size() + 1);
  return copy;
}

QEL_API void qel_free(void* block) { free(block); }

}  // extern "C"
