// Variable assignment.
#include "vars/assignment.h"

#include <cstring>
#include <string>

#include "base/util.h"
#include "driver/makeflags.h"
#include "job/command.h"
#include "platform/platform.h"
#include "vars/expand.h"
#include "vars/shell_function.h"

// Recognises assignment text, applies it to the variable store and reads the modifier words that
// may precede it. parse_assignment scans for the operator, stepping over $(...) and ${...} so that
// an = inside a reference does not count; it fills out only on success, with pointers into the
// text. try_assignment expands the name found and passes the raw value to apply_assignment, which
// works out the stored value by flavor, then updates flags and the state tied to MAKEFLAGS, SHELL
// and .RECIPEPREFIX. parse_statement_modifiers uses the same scan to find where the modifiers end.
const char* parse_assignment(const char* text, parsed_assignment& out) {
  const char* p = skip_white(text);
  const char* name = p;
  const char* name_end = nullptr;  // where a blank run began
  int flavor = flavor_invalid;
  const char* after = nullptr;
  while (!after) {
    char c = *p;
    if (c == '\0' || c == '#') return nullptr;
    if (is_blank(c)) {
      if (!name_end) name_end = p;
      while (is_white(*p)) ++p;
      continue;
    }
    // Operators are tested before the second-word check, so blanks may precede them: CFLAGS += -O2
    // gives a name length of 6 and the value -O2.
    if (c == '=') {
      flavor = flavor_recursive;
      after = p + 1;
    } else if (c == ':') {
      if (p[1] == '=') {
        flavor = flavor_simple;
        after = p + 2;
      } else if (p[1] == ':' && p[2] == '=') {
        flavor = flavor_simple;
        after = p + 3;
      } else if (p[1] == ':' && p[2] == ':' && p[3] == '=') {
        flavor = flavor_immediate;
        after = p + 4;
      } else {
        return nullptr;
      }
    } else if ((c == '+' || c == '?' || c == '!') && p[1] == '=') {
      flavor = c == '+' ? flavor_append : c == '?' ? flavor_conditional : flavor_shell;
      after = p + 2;
    } else if (name_end) {
      return nullptr;  // a second word before any operator
    } else if (c == '$') {
      // A lone $ at the end stops here, since the two-byte step below would pass the terminator.
      if (p[1] == '\0') return nullptr;
      if (p[1] == '(' || p[1] == '{') {
        char open = p[1], close = open == '(' ? ')' : '}';
        int depth = 1;
        p += 2;
        // Only brackets of the opening kind are counted, so $(a{b) closes at its first ). An
        // unclosed reference runs to the terminator, where the outer loop returns null.
        while (*p && depth) {
          if (*p == open) ++depth;
          else if (*p == close) --depth;
          ++p;
        }
      } else {
        p += 2;
      }
      continue;
    } else {
      ++p;
      continue;
    }
    if (!name_end) name_end = p;
  }
  out.name = name;
  out.name_length = static_cast<size_t>(name_end - name);
  out.flavor = flavor;
  out.value = skip_white(after);
  return after;
}

// While result is null, a value still has to be stored. A branch that sets it early has kept an
// existing entry or grown it in place, so the storing steps are skipped, but the flag updates at
// the end still run on it.
var_entry* apply_assignment(const source_loc* where, const char* name, size_t name_length,
                            const char* text, int origin, int flavor, bool target_specific) {
  var_set* set = target_specific ? variable_store.current_chain->set : nullptr;
  std::string value;
  bool append_bit = false;
  bool made_conditional = false;
  var_entry* result = nullptr;
  // Whether the new value holds function results (see var_function_text);
  // an appended value keeps what the old one held.
  const unsigned long calls_before = expansion.function_text_count;
  bool from_functions = false;
  bool keep_function_text = false;
  switch (flavor) {
    case flavor_simple:
      value = expand_text(text);
      break;
    case flavor_recursive:
      value = text;
      break;
    case flavor_immediate: {
      std::string expanded = expand_text(text);
      // Each $ is doubled because this flavor is stored as recursive: an expansion yielding a$b is
      // kept as a$$b, and expanding that later gives a$b again.
      for (char c : expanded) {
        if (c == '$') value += '$';
        value += c;
      }
      break;
    }
    case flavor_conditional:
      // The whole chain is searched, so any visible definition, even an empty one, blocks the
      // assignment.
      result = find_variable(name, name_length);
      if (!result) {
        value = text;
        flavor = flavor_recursive;
        made_conditional = true;
      }
      break;
    case flavor_shell: {
      std::string command = expand_text(text);
      run_shell_command(value, command.c_str(), false);
      from_functions = true;
      flavor = flavor_recursive;
      break;
    }
    case flavor_append:
    case flavor_append_unexpanded: {
      // For a target only its own set is searched. A variable defined further out is not joined
      // here; the new text is stored alone with var_append set.
      var_entry* found = target_specific ? find_variable_in_set(name, name_length, set)
                                         : find_variable(name, name_length);
      if (target_specific && found) append_bit = (found->flags & var_append) != 0;
      if (!found) {
        flavor = flavor_recursive;
        value = text;
        if (target_specific) append_bit = true;
        break;
      }
      std::string addition;
      if (found->flags & var_recursive) {
        flavor = flavor_recursive;
        addition = text;
      } else {
        addition = flavor == flavor_append ? expand_text(text) : std::string(text);
        flavor = flavor_simple;
      }
      // With nothing to add, the entry keeps its value and origin and gains no trailing blank.
      if (addition.empty()) {
        result = found;
        break;
      }
      keep_function_text = (found->flags & var_function_text) != 0;
      // The usual append grows the value where it is.  MAKEFLAGS is cut
      // first, and a Windows SHELL is checked, below.
      const bool makeflags = name_length == 9 && memcmp(name, "MAKEFLAGS", 9) == 0;
      const bool checked_shell =
          host_traits().drive_letters && name_length == 5 && memcmp(name, "SHELL", 5) == 0;
      // Growing in place needs the entry to live in the set being written. One found elsewhere in
      // the chain is copied and joined below, then stored in the destination set.
      if (!makeflags && !checked_shell &&
          find_variable_in_set(name, name_length, set ? set : &variable_store.global_variables) ==
              found) {
        result = append_to_variable(found, addition.data(), addition.size(), origin,
                                    flavor == flavor_recursive, where);
        // The value grew in place: it holds function results when either
        // part did.
        if (expansion.function_text_count != calls_before) result->flags |= var_function_text;
        break;
      }
      std::string old = found->value;
      // With an old value of "k -- A=1" and an addition of "-s", the cut leaves "k" and the joined
      // value is "k -s".
      if (name_length == 9 && memcmp(name, "MAKEFLAGS", 9) == 0) {
        size_t cut = old.find(" -- ");
        if (cut != std::string::npos) old.resize(cut);
      }
      value = old.empty() ? addition : old + " " + addition;
      break;
    }
    default:
      abort();
  }
  // A variable found and left as it was keeps what its value holds.
  const bool value_assigned = !result;
  // On Windows a SHELL assignment chooses the shell recipes run with; on
  // POSIX hosts SHELL is taken as written.
  if (!result && host_traits().drive_letters && name_length == 5 && memcmp(name, "SHELL", 5) == 0 &&
      (origin == origin_file || origin == origin_command_line || origin == origin_override)) {
    bool recursive = flavor == flavor_recursive;
    // The value is tried as written, then expanded. The first case stores shells.default_shell,
    // the second the unexpanded text. If neither is accepted, a visible SHELL is kept; with none,
    // result stays null and the value is stored below.
    if (find_and_set_shell(value.c_str())) {
      result = set_variable(name, name_length, shells.default_shell.c_str(), origin, recursive, set, where);
      shells.no_default_shell = false;
    } else {
      std::string expanded = expand_text(value.c_str());
      if (find_and_set_shell(expanded.c_str())) {
        result = set_variable(name, name_length, value.c_str(), origin, recursive, set, where);
        shells.no_default_shell = false;
      } else {
        result = find_variable(name, name_length);
      }
    }
  }
  if (!result) {
    bool recursive = flavor == flavor_recursive || flavor == flavor_immediate;
    result = set_variable(name, name_length, value.c_str(), origin, recursive, set, where);
  }
  result->flags = (result->flags & ~(var_append | var_conditional)) |
                  (append_bit ? uint32_t{var_append} : 0u) | (made_conditional ? uint32_t{var_conditional} : 0u);
  if (value_assigned) {
    if (from_functions || keep_function_text || expansion.function_text_count != calls_before)
      result->flags |= var_function_text;
    else
      result->flags &= ~uint32_t{var_function_text};
  }
  if ((result->flags & var_special) && result->name_length == 9 &&
      memcmp(result->name, "MAKEFLAGS", 9) == 0)
    refresh_makeflags(origin);
  // Only the first byte of the value counts, and an empty value brings back the tab.
  if ((result->flags & var_special) && result->name_length == 13 &&
      memcmp(result->name, ".RECIPEPREFIX", 13) == 0)
    variable_store.current_recipe_prefix = result->value[0] ? result->value[0] : '\t';
  return result;
}

var_entry* try_assignment(const source_loc* where, const char* text, int origin,
                          bool target_specific) {
  parsed_assignment a;
  if (!parse_assignment(text, a)) return nullptr;
  // The name may itself hold references: with A set to foo, $(A)_x names foo_x.
  std::string name = expand_span(a.name, a.name + a.name_length);
  if (name.empty()) report_fatal(where, "empty variable name");
  return apply_assignment(where, name.c_str(), name.size(), a.value, origin, a.flavor,
                          target_specific);
}

// The caller must test modifier_assignment to know what the returned pointer means. Without it the
// pointer is the start of the line, though modifiers already read stay recorded: export FOO
// returns the whole line with export_state 1.
char* parse_statement_modifiers(char* line, bool target_specific, statement_modifiers& out) {
  out = statement_modifiers{};
  char* p = const_cast<char*>(skip_white(line));
  if (!*p) return line;
  parsed_assignment a;
  // Tried before any word is taken as a modifier, so export = 1 assigns a variable named export.
  if (parse_assignment(p, a)) {
    out.flags |= modifier_assignment;
    return p;
  }
  for (;;) {
    const char* word_end = end_of_word(p);
    size_t length = static_cast<size_t>(word_end - p);
    auto is = [&](const char* w) { return length == strlen(w) && memcmp(p, w, length) == 0; };
    if (is("export")) {
      out.export_state = 1;
    } else if (is("unexport")) {
      out.export_state = 2;
    } else if (is("override")) {
      out.flags |= modifier_override;
    } else if (is("private")) {
      out.flags |= modifier_private;
    } else {
      if (target_specific) return line;
      if (is("define"))
        out.flags |= modifier_define | modifier_assignment;
      else if (is("undefine"))
        out.flags |= modifier_undefine | modifier_assignment;
      else
        return line;
      return const_cast<char*>(skip_white(word_end));
    }
    p = const_cast<char*>(skip_white(word_end));
    if (!*p) return line;
    // Tried again after each modifier: override private X = 1 returns here at X with flags 0x19.
    if (parse_assignment(p, a)) {
      out.flags |= modifier_assignment;
      return p;
    }
  }
}
