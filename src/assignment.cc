// Variable assignment.
#include "assignment.h"

#include <cstring>
#include <string>

#include "util.h"

// Splits text such as "a := b" into name, operator and value, and stores the result.
// try_assignment runs parse_assignment, which copies nothing: the name and value in `out` point
// into the caller's text. apply_assignment then hands the pieces to set_variable. A null from the
// parser means the text is no assignment, and `out` is untouched.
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
        // A colon that starts no operator settles the matter: "a: b = c" is no assignment despite
        // the later '='.
        return nullptr;
      }
    } else if ((c == '+' || c == '?' || c == '!') && p[1] == '=') {
      flavor = c == '+' ? flavor_append : c == '?' ? flavor_conditional : flavor_shell;
      after = p + 2;
    } else if (name_end) {
      return nullptr;  // a second word before any operator
    } else if (c == '$') {
      if (p[1] == '\0') return nullptr;
      if (p[1] == '(' || p[1] == '{') {
        char open = p[1], close = open == '(' ? ')' : '}';
        int depth = 1;
        // Skips the reference whole, so that blanks and operators inside it stay in the name:
        // "$(a:b=c) = d" names "$(a:b=c)". An unclosed one stops at the NUL, and the next pass
        // returns null.
        p += 2;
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
    // Without a blank before the operator, `p` still stands on it and ends the name. For "=b" that
    // gives length 0, which try_assignment makes fatal.
    if (!name_end) name_end = p;
  }
  out.name = name;
  out.name_length = static_cast<size_t>(name_end - name);
  out.flavor = flavor;
  out.value = skip_white(after);
  return after;
}

var_entry* apply_assignment(const source_loc* where, const char* name, size_t name_length,
                            const char* text, int origin, int flavor, bool target_specific) {
  var_set* set = target_specific ? current_chain->set : nullptr;
  // The expansion engine gives := and friends their meaning; until it is in
  // place every value is stored as written.
  bool recursive = flavor != flavor_simple;
  return set_variable(name, name_length, text, origin, recursive, set, where);
}

var_entry* try_assignment(const source_loc* where, const char* text, int origin,
                          bool target_specific) {
  parsed_assignment a;
  if (!parse_assignment(text, a)) return nullptr;
  if (a.name_length == 0) report_fatal(where, "empty variable name");
  return apply_assignment(where, a.name, a.name_length, a.value, origin, a.flavor,
                          target_specific);
}
