// The built-in functions that steer expansion (if, or, and, foreach, let,
// call, value, eval), inspect variables (origin, flavor), speak (info,
// warning, error) and touch the file system (shell, file, wildcard,
// abspath, realpath).
#include "vars/functions_control.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/settings.h"
#include "base/util.h"
#include "platform/platform.h"
#include "read/read.h"
#include "rules/names.h"
#include "vars/expand.h"
#include "vars/functions.h"
#include "vars/shell_function.h"
#include "vars/variables.h"

namespace {

// Bits 8 to 22 of a variable's flags. builtin_call sets them all while it expands a variable, so
// that the variable may be expanded again inside itself, and clears them afterwards.
constexpr uint32_t reentry_allowance_mask = 0x7fffu << 8;

// The text with white space at both ends cut off.
std::string_view stripped(std::string_view text) {
  // The result is a view into the caller's text, not a copy. Text that is all white space moves
  // `start` up to `end`, so the second loop stops at once and the view is empty.
  size_t start = 0, end = text.size();
  while (start < end && is_white(text[start])) ++start;
  while (end > start && is_white(text[end - 1])) --end;
  return text.substr(start, end - start);
}

// Defines a variable of a scope the way the loop and call functions do.
void define_in_scope(var_set* scope, std::string_view name, std::string_view value) {
  // The value goes to set_variable as a C string, but the view may be one word in the middle of a
  // longer list. The copy gives it an end; the name needs none, since its length is passed.
  std::string copy(value);
  var_entry* v = set_variable(name.data(), name.size(), copy.c_str(), origin_automatic, false,
                              scope, nullptr);
  v->flavor = flavor_simple;
}

// Whether `v` is still in some set of the current chain: the text a
// variable expands to can undefine the variable itself.
bool variable_still_defined(const var_entry* v, const std::string& name) {
  // Only the address of `v` is compared, and nothing is read through it, because the entry may be
  // gone by now. For the same reason `name` has to be a copy made before the expansion.
  for (var_set_chain* c = variable_store.current_chain; c; c = c->next)
    if (find_variable_in_set(name.data(), name.size(), c->set) == v) return true;
  return false;
}

// Removes one final newline (with a carriage return before it) from what
// was appended after `start`.
void drop_final_newline(std::string& out, size_t start) {
  // Comparing with `start` protects text that was in `out` before the call. An appended "a\r\n"
  // becomes "a", while "a\n\n" keeps its first newline.
  if (out.size() > start && out.back() == '\n') {
    out.pop_back();
    if (out.size() > start && out.back() == '\r') out.pop_back();
  }
}

FILE* open_retrying(const char* name, const char* mode) {
  FILE* f;
  do {
    // Cleared on each try so that an old EINTR cannot cause another round. After a null result
    // errno still holds the reason, which builtin_file reads.
    errno = 0;
    f = fopen(name, mode);
  } while (!f && errno == EINTR);
  return f;
}

// Call this directly after the failed operation: the reason is taken from the system's last error,
// which a call in between could replace.
[[noreturn]] void fatal_file_error(const char* operation, const std::string& name) {
  std::string reason = os_error_text(os_last_error());
  report_fatal(expansion.message_location, "%s: %s: %s", operation, name.c_str(), reason.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Conditionals.

void builtin_if(std::string& out, const std::string_view* a, unsigned count, const char*) {
  // White space is cut before expansion, not after it, so a condition that expands to a single
  // space counts as true. Only the chosen branch is expanded, so the other has no side effects. At
  // least two arguments must come; a false condition without a third appends nothing.
  std::string_view condition = stripped(a[0]);
  bool chosen = !condition.empty() && !expand_view(condition).empty();
  if (chosen)
    expand_into(out, a[1].data(), a[1].size());
  else if (count > 2)
    expand_into(out, a[2].data(), a[2].size());
}

void builtin_or(std::string& out, const std::string_view* a, unsigned count, const char*) {
  // Expansion stops at the first argument that gives text. With an empty first argument and "b" as
  // the second, the result is "b" and a third is never expanded.
  for (unsigned i = 0; i < count; ++i) {
    std::string value = expand_view(stripped(a[i]));
    if (!value.empty()) {
      out += value;
      return;
    }
  }
}

void builtin_and(std::string& out, const std::string_view* a, unsigned count, const char*) {
  // Overwritten on each pass, so what reaches `out` is the value of the last argument alone, and
  // only when no argument was empty.
  std::string value;
  for (unsigned i = 0; i < count; ++i) {
    std::string_view text = stripped(a[i]);
    if (text.empty()) return;
    value = expand_view(text);
    if (value.empty()) return;
  }
  out += value;
}

// ---------------------------------------------------------------------------
// Loops and calls.

void builtin_foreach(std::string& out, const std::string_view* a, unsigned, const char*) {
  // The name and the list are expanded once, before the new scope opens, so both see the outer
  // variables, even an outer one named like the loop variable. These strings must outlive the
  // loop, since the name and the words point into them.
  std::string variable = expand_view(a[0]);
  std::string list = expand_view(a[1]);
  const char* cursor = variable.c_str();
  size_t name_length = 0;
  const char* name = next_word(&cursor, &name_length);
  // An empty name still needs a real pointer: the store copies and hashes it.
  std::string_view loop_name = name ? std::string_view(name, name_length) : std::string_view("", 0);

  open_variable_scope();
  var_set* scope = variable_store.current_chain->set;
  define_in_scope(scope, loop_name, "");
  const size_t before = out.size();
  bool any = false;
  cursor = list.c_str();
  size_t length = 0;
  while (const char* word = next_word(&cursor, &length)) {
    define_in_scope(scope, loop_name, std::string_view(word, length));
    // The body is still unexpanded text, so each pass expands it afresh with the current word.
    expand_into(out, a[2].data(), a[2].size());
    out += ' ';
    any = true;
  }
  // Every pass adds a space, so the last one is surplus: "a.o b.o " becomes "a.o b.o". Passes that
  // expand to nothing still leave their separators, so two of them give one space.
  if (any && out.size() > before) out.pop_back();
  close_variable_scope();
}

void builtin_let(std::string& out, const std::string_view* a, unsigned, const char*) {
  std::string names = expand_view(a[0]);
  std::string list = expand_view(a[1]);
  // Views into `names`, which therefore has to stay unchanged until the body is expanded.
  std::vector<std::string_view> variables;
  const char* cursor = names.c_str();
  size_t length = 0;
  while (const char* name = next_word(&cursor, &length)) variables.emplace_back(name, length);

  open_variable_scope();
  var_set* scope = variable_store.current_chain->set;
  cursor = list.c_str();
  // With names "a b" and list "1 2 3", a gets "1" and b gets "2 3". White space at the end of the
  // list stays in the last value. Without names the body is still expanded.
  for (size_t i = 0; i < variables.size(); ++i) {
    if (i + 1 == variables.size()) {
      // The last name takes the rest of the list as it stands.
      define_in_scope(scope, variables[i], skip_white(cursor));
      break;
    }
    const char* word = next_word(&cursor, &length);
    // When the list runs out, the name is defined as empty; left undefined, it would show the
    // value of an outer variable.
    define_in_scope(scope, variables[i], word ? std::string_view(word, length) : "");
  }
  expand_into(out, a[2].data(), a[2].size());
  close_variable_scope();
}

void builtin_call(std::string& out, char** a, const char*) {
  char* name = const_cast<char*>(skip_white(a[0]));
  // The argument is cut in place after its first word, so the lookups below and the variable "0"
  // see the name without trailing white space.
  char* name_end = const_cast<char*>(end_of_word(name));
  *name_end = '\0';
  size_t name_length = size_t(name_end - name);
  if (name_length == 0) return;
  unsigned argc = 0;
  while (a[argc]) ++argc;

  // The function table is asked first, so a function wins over a variable of the same name. Its
  // arguments start after the name, hence the shift by one; no scope is opened and no numbered
  // variables are set.
  if (const function_entry* f = find_function_entry(name)) {
    invoke_function(out, argc - 1, a + 1, f);
    return;
  }
  var_entry* v = find_variable(name, name_length);
  if (!v) {
    report_undefined_reference(name, name_length);
    return;
  }
  if (!*v->value) return;

  open_variable_scope();
  var_set* scope = variable_store.current_chain->set;
  char number[32];
  // A nested call with fewer arguments must hide the outer call's numbers. If the outer call
  // defined 0 to 3 and the inner one brings a name and one argument, `defined` is 4, and 2 and 3
  // become empty instead of showing the outer values.
  unsigned defined = std::max(argc, expansion.call_argument_depth);
  for (unsigned i = 0; i < defined; ++i) {
    snprintf(number, sizeof number, "%u", i);
    define_in_scope(scope, number, i == 0 ? name : i < argc ? a[i] : "");
  }
  const unsigned saved_depth = expansion.call_argument_depth;
  expansion.call_argument_depth = defined;

  // The variable found is the one expanded; the body may call it again.
  std::string saved_name(v->name, v->name_length);
  v->flags |= reentry_allowance_mask;
  if (v->flags & var_recursive)
    out += expand_variable_value(v, nullptr);
  else
    out += v->value;
  // The body may have undefined the variable, so the flags are touched only if the same entry is
  // still found in the chain.
  if (variable_still_defined(v, saved_name)) v->flags &= ~reentry_allowance_mask;

  expansion.call_argument_depth = saved_depth;
  close_variable_scope();
}

void builtin_value(std::string& out, char** a, const char*) {
  // The value is appended as stored, with its references unexpanded. An undefined name adds
  // nothing.
  var_entry* v = find_variable(a[0], strlen(a[0]));
  if (v) out += v->value;
}

void builtin_eval(std::string& out, char** a, const char*) { read_text_as_makefile(a[0], nullptr); }

// ---------------------------------------------------------------------------
// Variable inspection and diagnostics.

void builtin_origin(std::string& out, char** a, const char*) {
  var_entry* v = find_variable(a[0], strlen(a[0]));
  out += v ? origin_text_for_function(v->origin) : "undefined";
}

void builtin_flavor(std::string& out, char** a, const char*) {
  var_entry* v = find_variable(a[0], strlen(a[0]));
  out += !v ? "undefined" : (v->flags & var_recursive) ? "recursive" : "simple";
}

void builtin_diagnostic(std::string& out, char** a, const char* name) {
  // The first letter of the name tells error, warning and info apart. None of them appends to
  // `out`. The error case needs no break because report_fatal does not return, and the "%s" format
  // keeps percent signs in the message from being read as conversions.
  switch (name[0]) {
    case 'e':
      report_fatal(expansion.message_location, "%s", a[0]);
    case 'w':
      report_error(expansion.message_location, "%s", a[0]);
      break;
    default: {
      std::string line(a[0]);
      line += '\n';
      write_text(stream_output, line.c_str());
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Commands and files.

void builtin_shell(std::string& out, char** a, const char*) { run_shell_command(out, a[0], true); }

void builtin_file(std::string& out, char** a, const char*) {
  const char* operation = a[0];
  const char* p = operation;
  enum { file_write, file_append, file_read } mode;
  // The two-character operator has to be tested first; otherwise ">>log" would be taken as a write
  // to a file named ">log".
  if (p[0] == '>' && p[1] == '>') {
    mode = file_append;
    p += 2;
  } else if (p[0] == '>') {
    mode = file_write;
    ++p;
  } else if (p[0] == '<') {
    mode = file_read;
    ++p;
  } else {
    report_fatal(function_error_location(), "file: invalid file operation: %s", operation);
  }
  size_t length = 0;
  const char* word = next_word(&p, &length);
  if (!word) report_fatal(function_error_location(), "file: missing filename");
  const std::string name(word, length);

  if (mode != file_read) {
    FILE* f = open_retrying(name.c_str(), mode == file_append ? "a" : "w");
    if (!f) fatal_file_error("open", name);
    ++run.command_count;
    // Without a second argument the file is only opened, which creates it and, for ">", empties
    // it. An empty second argument writes a lone newline.
    if (const char* text = a[1]) {
      size_t n = strlen(text);
      bool ok = fwrite(text, 1, n, f) == n;
      // Adds a newline only where the text lacks one. Testing `n == 0` first keeps the index from
      // going below zero.
      if (ok && (n == 0 || text[n - 1] != '\n')) ok = fputc('\n', f) != EOF;
      if (!ok) fatal_file_error("write", name);
    }
    // Buffered text may reach the disk only now, so a failed write can first show up here.
    if (fclose(f) != 0) fatal_file_error("close", name);
    return;
  }

  if (a[1]) report_fatal(function_error_location(), "file: too many arguments");
  FILE* f = open_retrying(name.c_str(), "r");
  if (!f) {
    // A file that does not exist reads as empty text, with a note only in verbose debugging; other
    // failures to open are fatal.
    if (errno == ENOENT) {
      if (debug_enabled(debug_verbose)) {
        std::string reason = os_error_text(ENOENT);
        printf("file: Failed to open '%s': %s\n", name.c_str(), reason.c_str());
        fflush(stdout);
      }
      return;
    }
    fatal_file_error("open", name);
  }
  const size_t start = out.size();
  char block[1024];
  for (;;) {
    size_t n = fread(block, 1, sizeof block, f);
    out.append(block, n);
    // A full block means there may be more. A short one is either the end of the file or an error,
    // and ferror tells which. After an interrupted read the error mark is cleared and reading goes
    // on; the bytes that came are already in `out`.
    if (n == sizeof block) continue;
    if (!ferror(f)) break;
    if (errno != EINTR) fatal_file_error("read", name);
    clearerr(f);
  }
  if (fclose(f) != 0) fatal_file_error("close", name);
  drop_final_newline(out, start);
}

// ---------------------------------------------------------------------------
// Names on disk.

void builtin_wildcard(std::string& out, char** a, const char*) {
  char* cursor = a[0];
  // The names come back as the patterns wrote them, "./" included, so that
  // a list filtered against its own wildcard result matches itself.
  name_seq* names = split_names(&cursor, sizeof(name_seq), 0, nullptr,
                                split_existing_only | split_keep_dot_slash);
  bool first = true;
  for (name_seq* n = names; n; n = n->next) {
    if (!first) out += ' ';
    out += n->name;
    first = false;
  }
  // The names have been copied into `out`, so the list can go.
  free_name_seq(names);
}

void builtin_path(std::string& out, char** a, const char* name) {
  const bool must_exist = name[0] == 'r';  // realpath
  const platform_traits& traits = function_name_traits();
  bool first = true;
  std::string result;
  const char* cursor = a[0];
  size_t length = 0;
  while (const char* word = next_word(&cursor, &length)) {
    if (must_exist && traits.symbolic_links) {
      // Links are resolved as the system's own realpath does.
      std::string name(word, length);
      // A relative word is joined to the message directory; when there is none, the word is left
      // out.
      if (name[0] != '/') {
        if (!run.message_directory) continue;
        name = std::string(run.message_directory) + "/" + name;
      }
      if (!os_real_path(name.c_str(), result)) continue;
    } else {
      if (!absolute_name(result, std::string_view(word, length), run.message_directory, traits))
        continue;
      os_file_status status;
      // The absolute name is worked out from the text, so realpath still has to ask whether the
      // file exists; abspath keeps names that do not.
      if (must_exist && !os_stat(result.c_str(), status)) continue;
    }
    // The space goes before a kept name, so dropped words leave no gap: if only the second of
    // three words fails, the result is two names with one space between them.
    if (!first) out += ' ';
    out += result;
    first = false;
  }
}
