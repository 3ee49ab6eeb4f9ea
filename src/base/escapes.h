// Finding a character in makefile text that no backslash escapes.
#pragma once

#include <cstdint>

// Skips a variable reference at `dollar`; returns the byte after it, or
// null when the reference runs to the end of the text.
template <typename Char>
Char* skip_reference(Char* dollar) {
  char open = dollar[1];
  if (open == '\0') return nullptr;
  if (open != '(' && open != '{') return dollar + 2;
  char close = open == '(' ? ')' : '}';
  int depth = 0;
  for (Char* q = dollar + 1; *q != '\0'; ++q) {
    if (*q == open) {
      ++depth;
    } else if (*q == close && --depth == 0) {
      return q + 1;
    }
  }
  return nullptr;
}

// The first `c` that no odd run of backslashes escapes, or null.  The text
// is rewritten in place as it is scanned: each escaping backslash before a
// candidate goes (a pair becomes one), up to the character found.
char* find_unquoted_char(char* text, char c);
// The same for the first byte of the classes in `mask` (or the end); with
// class_dollar in the mask, variable references are skipped whole.
char* find_unquoted_class(char* text, uint16_t mask);
inline char* find_unescaped_percent(char* text) { return find_unquoted_char(text, '%'); }
