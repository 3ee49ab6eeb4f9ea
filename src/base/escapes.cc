// Finding a character in makefile text that no backslash escapes.
#include "base/escapes.h"

#include <cstddef>
#include <cstring>

#include "base/util.h"

namespace {

// The finders copy the text down over the backslashes they remove as the
// scan goes (`w` writes, `r` reads), so each byte moves at most twice and a
// line full of escapes costs no more than a plain one.
struct escape_scan {
  char* text;
  char* w;
  char* r;

  // Copies the bytes up to `to` down to the write position.
  void copy_to(char* to) {
    size_t n = size_t(to - r);
    if (w != r) memmove(w, r, n);
    w += n;
    r = to;
  }
  // At a candidate character at `r`: applies the backslash rule to the run
  // just written; true when the character was escaped (and is copied on).
  bool escaped_here() {
    size_t k = 0;
    while (w - k > text && w[-1 - std::ptrdiff_t(k)] == '\\') ++k;
    w -= k - k / 2;
    if (k % 2 == 1) {
      *w++ = *r++;
      return true;
    }
    return false;
  }
  // Closes the gap for good: the rest of the text follows the write position.
  char* finish() {
    if (w != r) memmove(w, r, strlen(r) + 1);
    return w;
  }
};

}  // namespace

char* find_unquoted_char(char* text, char c) {
  if (c == '\0') return nullptr;
  escape_scan scan{text, text, text};
  for (;;) {
    char* hit = strchr(scan.r, c);
    if (hit == nullptr) {
      scan.finish();
      return nullptr;
    }
    scan.copy_to(hit);
    if (!scan.escaped_here()) return scan.finish();
  }
}

char* find_unquoted_class(char* text, uint16_t mask) {
  uint16_t stop = mask | class_end;
  escape_scan scan{text, text, text};
  for (;;) {
    char* p = scan.r;
    while (!char_in_class(*p, stop)) ++p;
    scan.copy_to(p);
    if (*p == '\0') {
      scan.finish();
      return nullptr;
    }
    if ((mask & class_dollar) && *p == '$') {
      char* after = skip_reference(p);
      if (after == nullptr) {
        scan.finish();
        return nullptr;
      }
      scan.copy_to(after);
      continue;
    }
    if (!scan.escaped_here()) return scan.finish();
  }
}
