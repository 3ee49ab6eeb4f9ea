// The program's own glob and fnmatch.  See glob_match.h.

#include "platform/glob_match.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int fnmatch_no_match = 1;

// The classes of the "C" locale, spelled out so that no locale can change
// what a pattern means.
bool in_class(const char* name, size_t length, unsigned char c, bool& known) {
  auto is = [&](const char* candidate) {
    return std::strlen(candidate) == length && std::memcmp(name, candidate, length) == 0;
  };
  bool upper = c >= 'A' && c <= 'Z';
  bool lower = c >= 'a' && c <= 'z';
  bool digit = c >= '0' && c <= '9';
  bool alpha = upper || lower;
  bool graph = c > 0x20 && c < 0x7f;
  known = true;
  if (is("alpha")) return alpha;
  if (is("digit")) return digit;
  if (is("alnum")) return alpha || digit;
  if (is("upper")) return upper;
  if (is("lower")) return lower;
  if (is("space")) return c == ' ' || (c >= '\t' && c <= '\r');
  if (is("blank")) return c == ' ' || c == '\t';
  if (is("punct")) return graph && !alpha && !digit;
  if (is("print")) return graph || c == ' ';
  if (is("graph")) return graph;
  if (is("cntrl")) return c < 0x20 || c == 0x7f;
  if (is("xdigit")) return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

enum bracket_outcome {
  bracket_match,
  bracket_no_match,
  bracket_unterminated,  // no closing ']': the '[' is an ordinary character
  bracket_invalid,       // an unknown class or collating element: no match here
};

// One element of a bracket expression: a character, or a class.
struct bracket_element {
  bool is_class;
  bool is_equivalence;  // "[=c=]": a character that cannot start a range
  bool is_collating;    // "[.c.]"
  unsigned char character;
  const char* class_name;
  size_t class_length;
};

// Reads the element at *p, moving *p past it; bracket_match means that one
// was read.  Once the character has matched, the rest of the expression is
// only skipped, and class names and the length of collating symbols are no
// longer checked (equivalence classes still are): that is the C library's
// behaviour, and the order of the checks decides which patterns are errors.
// At the end of a range only a collating symbol is recognised.  A "[:" or
// "[=" without its closer is an ordinary '['.
bracket_outcome read_element(const char** p, int flags, bool range_end, bool skipping,
                             bracket_element& element) {
  const char* q = *p;
  element = bracket_element{false, false, false, 0, nullptr, 0};
  if (q[0] == '[' && q[1] == ':' && !range_end) {
    const char* body = q + 2;
    const char* close = body;
    // Only a run of the letters 'a' to 'y' can name a class; a name with a
    // 'z' or any other character makes the '[' an ordinary one.  (No class
    // has a 'z' in its name, and this is where the C library draws the line.)
    while (*close >= 'a' && *close < 'z') ++close;
    if (close[0] == ':' && close[1] == ']') {
      *p = close + 2;
      element.is_class = true;
      element.class_name = body;
      element.class_length = static_cast<size_t>(close - body);
      bool known;
      in_class(body, element.class_length, 0, known);
      return known || skipping ? bracket_match : bracket_invalid;
    }
  } else if (q[0] == '[' && q[1] == '.') {
    const char* body = q + 2;
    const char* close = std::strstr(body, ".]");
    if (close == nullptr) return bracket_invalid;
    *p = close + 2;
    // Collating symbols of the "C" locale are single characters.
    if (close - body != 1 && !skipping) return bracket_invalid;
    element.is_collating = true;
    element.character = static_cast<unsigned char>(*body);
    return bracket_match;
  } else if (q[0] == '[' && q[1] == '=' && !range_end) {
    // Only the exact form "[=c=]" is an equivalence class; skipping, any
    // other form fails the expression, otherwise it is an ordinary '['.
    if (q[2] != '\0' && q[3] == '=' && q[4] == ']') {
      *p = q + 5;
      element.is_equivalence = true;
      element.character = static_cast<unsigned char>(q[2]);
      return bracket_match;
    }
    if (skipping) return bracket_invalid;
  }
  if (q[0] == '\\' && !(flags & os_fnmatch_noescape)) ++q;
  if (*q == '\0') return bracket_unterminated;
  element.character = static_cast<unsigned char>(*q);
  *p = q + 1;
  return bracket_match;
}

// Matches the character c against the bracket expression whose '[' is at
// `open`; on a match or a mismatch *end is set after the closing ']'.
bracket_outcome match_bracket(const char* open, unsigned char c, int flags, const char** end) {
  const char* p = open + 1;
  bool negate = false;
  if (*p == '!' || *p == '^') {
    negate = true;
    ++p;
  }
  bool matched = false;
  for (bool first = true;; first = false) {
    if (*p == '\0') return bracket_unterminated;
    if (*p == ']' && !first) {
      ++p;
      break;
    }
    bracket_element low;
    bracket_outcome outcome = read_element(&p, flags, false, matched, low);
    if (outcome != bracket_match) return outcome;
    if (low.is_class) {
      bool known;
      if (in_class(low.class_name, low.class_length, c, known)) matched = true;
      continue;
    }
    // Once matched, ranges are no longer told apart from characters.  A
    // range cut short by the end of the pattern is no ordinary '[' either.
    if (!matched && !low.is_equivalence && p[0] == '-' && p[1] == '\0') return bracket_invalid;
    if (!matched && !low.is_equivalence && p[0] == '-' && p[1] != ']') {
      ++p;
      bracket_element high;
      outcome = read_element(&p, flags, true, matched, high);
      if (outcome != bracket_match) return outcome;
      if (low.character <= c && c <= high.character) matched = true;
      continue;
    }
    // A collating symbol just before a closing "-]" is dropped: the C
    // library's reading, kept so that both builds agree.
    if (low.is_collating && p[0] == '-' && p[1] == ']') continue;
    if (low.character == c) matched = true;
  }
  *end = p;
  return matched != negate ? bracket_match : bracket_no_match;
}

// Whether the character at s is a period that only a period may match.
bool leading_period(const char* s, const char* start, int flags) {
  if (*s != '.' || !(flags & os_fnmatch_period)) return false;
  return s == start || ((flags & os_fnmatch_pathname) && s[-1] == '/');
}

}  // namespace

// The usual single-backtrack matcher: only the most recent '*' is ever
// extended.  That is enough even with os_fnmatch_pathname, because a '*' may
// not run over a '/', so an earlier '*' could never reach further than the
// later one already does.
int fnmatch_pattern(const char* pattern, const char* name, int flags) {
  const bool pathname = (flags & os_fnmatch_pathname) != 0;
  const char* p = pattern;
  const char* s = name;
  const char* star_pattern = nullptr;  // the pattern after the latest '*'
  const char* star_name = nullptr;     // where that '*' stopped matching
  for (;;) {
    bool step_matched = false;
    if (*p == '\0') {
      if (*s == '\0') return 0;
    } else if (*p == '*') {
      if (leading_period(s, name, flags)) return fnmatch_no_match;
      while (*p == '*') ++p;
      star_pattern = p;
      star_name = s;
      continue;
    } else if (*p == '?') {
      if (leading_period(s, name, flags)) return fnmatch_no_match;
      if (*s != '\0' && !(pathname && *s == '/')) {
        ++p;
        ++s;
        step_matched = true;
      }
    } else if (*p == '[') {
      if (leading_period(s, name, flags)) return fnmatch_no_match;
      const char* end = nullptr;
      bracket_outcome outcome = bracket_no_match;
      if (*s != '\0' && !(pathname && *s == '/'))
        outcome = match_bracket(p, static_cast<unsigned char>(*s), flags, &end);
      if (outcome == bracket_match) {
        p = end;
        ++s;
        step_matched = true;
      } else if (outcome == bracket_unterminated && *s == '[') {
        ++p;
        ++s;
        step_matched = true;
      }
    } else {
      const char* literal = p;
      if (*p == '\\' && !(flags & os_fnmatch_noescape)) {
        // A pattern ending in an escaping backslash matches nothing.
        if (p[1] == '\0') return fnmatch_no_match;
        ++literal;
      }
      if (*s == *literal) {
        p = literal + 1;
        ++s;
        step_matched = true;
      }
    }
    if (step_matched) continue;
    // Extend the latest '*' by one character and try again from there.
    if (star_pattern == nullptr || *star_name == '\0' || (pathname && *star_name == '/'))
      return fnmatch_no_match;
    ++star_name;
    p = star_pattern;
    s = star_name;
  }
}

namespace {

// Whether a part of a pattern has an unescaped '*', '?' or '['.
bool has_wildcard(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size())
      ++i;
    else if (c == '*' || c == '?' || c == '[')
      return true;
  }
  return false;
}

std::string unescape(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    result += text[i];
  }
  return result;
}

bool is_directory(const os_glob_hooks& hooks, const std::string& path) {
  os_file_status status;
  return hooks.stat(path.c_str(), status) && status.type == os_file_directory;
}

// Matches one last component against the names of a directory.  A component
// without wildcards or escapes is only looked for, not listed.
void glob_in_directory(const std::string& component, const std::string& directory,
                       const std::string& prefix, const os_glob_hooks& hooks,
                       std::vector<std::string>& found) {
  if (!has_wildcard(component) && component.find('\\') == std::string::npos) {
    std::string path = prefix + component;
    os_file_status status;
    if (hooks.stat(path.c_str(), status)) found.push_back(path);
    return;
  }
  void* listing = hooks.open_dir(directory.c_str());
  if (listing == nullptr) return;
  uint8_t type;
  while (const char* name = hooks.read_dir(listing, &type))
    if (fnmatch_pattern(component.c_str(), name, os_fnmatch_period) == 0)
      found.push_back(prefix + name);
  hooks.close_dir(listing);
}

void glob_into(const std::string& pattern, const os_glob_hooks& hooks,
               std::vector<std::string>& found) {
  if (pattern.empty()) return;

  // "pattern/" matches the directories that "pattern" matches, each with
  // the slashes as written.
  if (pattern.back() == '/') {
    size_t run = pattern.find_last_not_of('/');
    if (run == std::string::npos) {
      if (is_directory(hooks, pattern)) found.push_back(pattern);
      return;
    }
    std::vector<std::string> candidates;
    glob_into(pattern.substr(0, run + 1), hooks, candidates);
    for (const std::string& candidate : candidates)
      if (is_directory(hooks, candidate)) found.push_back(candidate + pattern.substr(run + 1));
    return;
  }

  size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) {
    glob_in_directory(pattern, ".", "", hooks, found);
    return;
  }
  std::string component = pattern.substr(slash + 1);
  std::string directory_part = slash == 0 ? "/" : pattern.substr(0, slash);
  auto prefix_of = [](const std::string& directory) {
    return directory == "/" ? directory : directory + "/";
  };
  if (!has_wildcard(directory_part)) {
    std::string directory = unescape(directory_part);
    // "C:/x*" lists the root of drive C, not the drive's current directory
    // that "C:" alone names on systems with drive letters.
    bool drive = directory.size() == 2 && directory[1] == ':' &&
                 ((directory[0] >= 'A' && directory[0] <= 'Z') ||
                  (directory[0] >= 'a' && directory[0] <= 'z'));
    glob_in_directory(component, drive ? directory + "/" : directory, prefix_of(directory), hooks,
                      found);
    return;
  }
  std::vector<std::string> directories;
  glob_into(directory_part, hooks, directories);
  for (const std::string& directory : directories)
    glob_in_directory(component, directory, prefix_of(directory), hooks, found);
}

}  // namespace

os_glob_result glob_pattern(const char* pattern, const os_glob_hooks& hooks,
                            std::vector<std::string>& matches) {
  // An escaped slash still separates components.
  std::string text;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '\\' && p[1] == '/') continue;
    text += *p;
    if (p[0] == '\\' && p[1] != '\0') text += *++p;
  }
  std::vector<std::string> found;
  glob_into(text, hooks, found);
  if (found.empty()) return os_glob_no_match;
  // Byte order, as the C library sorts in the "C" locale.
  std::sort(found.begin(), found.end());
  matches.insert(matches.end(), found.begin(), found.end());
  return os_glob_matched;
}
