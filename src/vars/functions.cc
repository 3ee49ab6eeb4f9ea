// The function table: recognising a call in the text being expanded,
// splitting its arguments, dispatching it, and the text functions.
#include "vars/functions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/escapes.h"
#include "base/hash_table.h"
#include "base/settings.h"
#include "base/strcache.h"
#include "base/util.h"
#include "vars/expand.h"
#include "vars/functions_control.h"

namespace {

// ---------------------------------------------------------------------------
// Word lists.

// Collects the output words of a function: one space between words, none
// before the first or after the last.
struct word_joiner {
  std::string& out;
  // Tracks the words added through this joiner, not the state of `out`, which may already hold
  // earlier text of the expansion; no space goes between that text and the first word.
  bool first = true;
  // An empty word still takes its place: after "a", adding "" and then "b" gives "a  b" with two
  // spaces. A caller that wants an empty result dropped has to skip the call, as
  // substitute_pattern does.
  void add(std::string_view word) {
    if (!first) out += ' ';
    out.append(word.data(), word.size());
    first = false;
  }
};

// The view points into the text being walked and holds no copy, so that text must outlive it
// unchanged. When no word is left the result is false and `word` keeps its former value.
bool next_word_view(const char** cursor, std::string_view& word) {
  size_t length = 0;
  const char* start = next_word(cursor, &length);
  if (!start) return false;
  word = std::string_view(start, length);
  return true;
}

// The pointer is taken by value, so counting does not move a cursor of the caller's;
// builtin_filter can count its words first and walk them afterwards.
size_t count_words(const char* text) {
  size_t n = 0;
  std::string_view word;
  while (next_word_view(&text, word)) ++n;
  return n;
}

bool view_matches_pattern(std::string_view pattern_prefix, std::string_view pattern_suffix,
                          std::string_view word) {
  // The length test keeps prefix and suffix from sharing bytes: "ab%ba" needs four, so "aba" does
  // not match although it starts with "ab" and ends with "ba". It also keeps both substr positions
  // within the word.
  return word.size() >= pattern_prefix.size() + pattern_suffix.size() &&
         word.substr(0, pattern_prefix.size()) == pattern_prefix &&
         word.substr(word.size() - pattern_suffix.size()) == pattern_suffix;
}

// ---------------------------------------------------------------------------
// Number arguments.

// A signed 64-bit argument of word and wordlist.
int64_t parse_number_argument(const char* argument, const char* message) {
  const source_loc* where = function_error_location();
  const char* start = skip_white(argument);
  const char* end = start + strlen(start);
  while (end > start && is_white(end[-1])) --end;
  // Blank text gets a message of its own; the later checks quote the argument, and here there
  // would be nothing to see.
  if (start == end) report_fatal(where, "%s: empty value", message);
  const char* p = start;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // A sign with no digit after it is malformed, not zero.
  if (p == end) report_fatal(where, "%s: '%s'", message, argument);
  // The negative range reaches one further than the positive, so the magnitude is gathered
  // unsigned against a limit chosen by the sign: 9223372036854775808 fits after '-' but not
  // without it.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t value = 0;
  bool overflow = false;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') report_fatal(where, "%s: '%s'", message, argument);
    unsigned digit = unsigned(*p - '0');
    // Asks whether value * 10 + digit would pass the limit without computing it. For a positive
    // number ending in 7, (limit - 7) / 10 is 922337203685477580, so that value may still take the
    // 7, while an 8 lowers the bound by one and counts as overflow.
    if (value > (limit - digit) / 10)
      overflow = true;  // keep checking: a stray byte later is the worse fault
    else
      value = value * 10 + digit;
  }
  if (overflow) report_fatal(where, "%s: '%s' out of range", message, argument);
  // The magnitude of INT64_MIN has no positive int64_t counterpart, so it is returned directly
  // instead of being converted and negated.
  if (negative) return value == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(value);
  return int64_t(value);
}

// An intcmp operand: a sign and its significant digits, of any length.
struct big_integer {
  int sign = 0;  // -1, 0, 1
  // Borrowed from the string given to parse_big_integer, which has to stay alive and unchanged
  // while the number is used.
  std::string_view digits;  // no leading zeros; empty for zero
};

// Leaves the digits as text, so there is no range to overflow. "-007" becomes sign -1 with digits
// "7"; "-0" and "000" both become sign 0 with no digits, so the two compare equal.
big_integer parse_big_integer(const std::string& text, const char* message) {
  const source_loc* where = function_error_location();
  const char* p = skip_white(text.c_str());
  if (!*p) report_fatal(where, "%s: empty value", message);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* first_digit = p;
  while (*p == '0') ++p;
  const char* significant = p;
  while (*p >= '0' && *p <= '9') ++p;
  // Measured from before the zeros were skipped, so "0" counts as having a digit while "+" alone
  // does not. White space may follow the digits, anything else is an error.
  if (p == first_digit || *skip_white(p) != '\0')
    report_fatal(where, "%s: '%s'", message, text.c_str());
  big_integer n;
  n.digits = std::string_view(significant, size_t(p - significant));
  n.sign = n.digits.empty() ? 0 : negative ? -1 : 1;
  return n;
}

int compare_big_integers(const big_integer& a, const big_integer& b) {
  // Differing signs settle the order alone; below this line both numbers have the same sign, and
  // two zeros meet as empty digit strings.
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  int magnitude = 0;
  // Without leading zeros the longer number has the greater magnitude, and at equal length byte
  // order is numeric order. For -12 and -9 the magnitude says greater, and the negative sign turns
  // that into less.
  if (a.digits.size() != b.digits.size())
    magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
  else
    magnitude = a.digits.compare(b.digits) < 0 ? -1 : a.digits == b.digits ? 0 : 1;
  return a.sign < 0 ? -magnitude : magnitude;
}

// ---------------------------------------------------------------------------
// The text functions.

void builtin_subst(std::string& out, char** a, const char*) {
  // The text to change is the last argument, after the pattern and its replacement. The final
  // false makes it replace inside words too.
  substitute_text(out, a[2], a[0], a[1], strlen(a[0]), strlen(a[1]), false);
}

void builtin_patsubst(std::string& out, char** a, const char*) {
  // The search also removes escapes from the text in place, so both arguments go through it before
  // substitute_pattern reads them. The pointers passed on stand one past the '%', which is the
  // form that function expects.
  char* pattern_percent = find_unescaped_percent(a[0]);
  char* replacement_percent = find_unescaped_percent(a[1]);
  substitute_pattern(out, a[2], a[0], a[1], pattern_percent ? pattern_percent + 1 : nullptr,
                     replacement_percent ? replacement_percent + 1 : nullptr);
}

void builtin_strip(std::string& out, char** a, const char*) {
  word_joiner words{out};
  const char* cursor = a[0];
  std::string_view word;
  while (next_word_view(&cursor, word)) words.add(word);
}

void builtin_findstring(std::string& out, char** a, const char*) {
  // An empty search string is found in any text but appends nothing, so the result is the same as
  // for no match.
  if (strstr(a[1], a[0])) out += a[0];
}

void builtin_filter(std::string& out, char** a, const char* name) {
  const bool keep_matches = name[6] == '\0';  // "filter" rather than "filter-out"
  struct percent_pattern {
    std::string_view prefix, suffix;
  };
  // The views in both lists point into a[0], whose words are terminated in place below; the
  // caller's argument buffer is therefore changed by the call.
  std::vector<percent_pattern> percent_patterns;
  std::vector<std::string_view> literal_patterns;
  // Each pattern word is cut out in place so its escapes can be removed.
  char* p = a[0];
  for (;;) {
    while (is_white(*p)) ++p;
    if (!*p) break;
    char* word = p;
    while (*p && !is_white(*p)) ++p;
    // Worked out before the terminator is written: afterwards *p would read as the end of the text
    // and the loop would stop after the first pattern.
    char* next = *p ? p + 1 : p;
    *p = '\0';
    // Must run before the views are made, since removing escapes can shorten the word. A word
    // whose '%' are all escaped comes back null and is compared literally.
    char* percent = find_unescaped_percent(word);
    if (percent)
      percent_patterns.push_back({std::string_view(word, size_t(percent - word)),
                                  std::string_view(percent + 1)});
    else
      literal_patterns.push_back(std::string_view(word));
    p = next;
  }

  // With many literal patterns and words, a hash set of the patterns saves
  // comparing every word with each of them.
  std::unordered_set<std::string_view> literal_set;
  bool use_set = false;
  if (literal_patterns.size() >= 2) {
    size_t words = count_words(a[1]);
    // Two patterns against five words reach 10 and use the set; against four words they make 8 and
    // are compared directly. The choice affects cost, not the result, and patterns with '%' are
    // tried in either case.
    if (words * literal_patterns.size() >= 10) {
      literal_set.insert(literal_patterns.begin(), literal_patterns.end());
      use_set = true;
    }
  }

  word_joiner result{out};
  const char* cursor = a[1];
  std::string_view word;
  while (next_word_view(&cursor, word)) {
    bool matched = false;
    if (use_set) {
      matched = literal_set.count(word) != 0;
    } else {
      for (std::string_view literal : literal_patterns)
        if (literal == word) {
          matched = true;
          break;
        }
    }
    for (size_t i = 0; !matched && i < percent_patterns.size(); ++i)
      matched = view_matches_pattern(percent_patterns[i].prefix, percent_patterns[i].suffix, word);
    // One test serves both functions: filter keeps the words that matched, filter-out those that
    // did not. The kept words stay in their order, duplicates included.
    if (matched == keep_matches) result.add(word);
  }
}

// Orders like the signed first bytes, then the whole words byte by byte.
bool sort_before(std::string_view a, std::string_view b) {
  // Reading the first byte needs both words to be nonempty. Bytes from 0x80 up are negative here,
  // so a word starting with 0xC3 (-61) sorts before one starting with 'A' (65).
  signed char x = static_cast<signed char>(a[0]);
  signed char y = static_cast<signed char>(b[0]);
  if (x != y) return x < y;
  // The remaining comparison treats bytes as unsigned, so the signed order applies to the first
  // byte alone.
  return a.compare(b) < 0;
}

void builtin_sort(std::string& out, char** a, const char*) {
  std::vector<std::string_view> words;
  const char* cursor = a[0];
  std::string_view word;
  while (next_word_view(&cursor, word)) words.push_back(word);
  std::sort(words.begin(), words.end(), sort_before);
  // std::unique drops only neighbouring duplicates, so it depends on the sort having brought equal
  // words together.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  word_joiner result{out};
  for (std::string_view w : words) result.add(w);
}

void builtin_words(std::string& out, char** a, const char*) {
  char number[32];
  snprintf(number, sizeof number, "%u", static_cast<unsigned>(count_words(a[0])));
  out += number;
}

void builtin_firstword(std::string& out, char** a, const char*) {
  const char* cursor = a[0];
  std::string_view word;
  if (next_word_view(&cursor, word)) out.append(word.data(), word.size());
}

void builtin_lastword(std::string& out, char** a, const char*) {
  const char* cursor = a[0];
  std::string_view word, last;
  while (next_word_view(&cursor, word)) last = word;
  // With no words `last` is still the empty view, and nothing is appended.
  out.append(last.data(), last.size());
}

void builtin_word(std::string& out, char** a, const char*) {
  int64_t n = parse_number_argument(a[0], "invalid first argument to 'word' function");
  if (n <= 0)
    report_fatal(function_error_location(),
                 "first argument to 'word' function must be greater than 0");
  const char* cursor = a[1];
  std::string_view word;
  // Counts down to the wanted word: for 2 and "a b c", "a" leaves 1 and "b" leaves 0, so "b" is
  // appended. A number beyond the last word yields nothing.
  while (next_word_view(&cursor, word))
    if (--n == 0) {
      out.append(word.data(), word.size());
      return;
    }
}

void builtin_wordlist(std::string& out, char** a, const char*) {
  static const char first_message[] = "invalid first argument to 'wordlist' function";
  static const char second_message[] = "invalid second argument to 'wordlist' function";
  int64_t first = parse_number_argument(a[0], first_message);
  // Both numbers are parsed before either range is checked, so a malformed second argument is
  // reported ahead of a first one that is zero or negative.
  int64_t last = parse_number_argument(a[1], second_message);
  char number[32];
  if (first <= 0) {
    snprintf(number, sizeof number, "%lld", static_cast<long long>(first));
    report_fatal(function_error_location(), "%s: '%s'", first_message, number);
  }
  if (last < 0) {
    snprintf(number, sizeof number, "%lld", static_cast<long long>(last));
    report_fatal(function_error_location(), "%s: '%s'", second_message, number);
  }
  // Also covers a last of 0, which is allowed but lies below any valid first.
  if (last < first) return;
  const char* cursor = a[2];
  std::string_view word;
  const char* start = nullptr;
  const char* stop = nullptr;
  // Marks a stretch of the original text instead of joining words, so the white space between them
  // survives: 1 and 2 on "a  b c" give "a  b". A last beyond the end stops at the final word; a
  // first beyond it leaves `start` null and the result empty.
  for (int64_t i = 1; i <= last && next_word_view(&cursor, word); ++i) {
    if (i == first) start = word.data();
    if (start) stop = word.data() + word.size();
  }
  if (start) out.append(start, size_t(stop - start));
}

void builtin_join(std::string& out, char** a, const char*) {
  word_joiner result{out};
  const char* left = a[0];
  const char* right = a[1];
  for (;;) {
    // Fresh empty views in each round let the longer list go on alone once the other runs out: "a
    // b c" with "1 2" gives "a1 b2 c".
    std::string_view x, y;
    bool has_x = next_word_view(&left, x);
    bool has_y = next_word_view(&right, y);
    if (!has_x && !has_y) break;
    std::string pair(x);
    pair.append(y.data(), y.size());
    result.add(pair);
  }
}

// Serves two table rows; the name from the entry that was called tells which side of each word the
// fixed text goes on.
void builtin_addfix(std::string& out, char** a, const char* name) {
  const bool prefix = name[3] == 'p';  // "addprefix" rather than "addsuffix"
  std::string_view fix(a[0]);
  word_joiner result{out};
  const char* cursor = a[1];
  std::string_view word;
  while (next_word_view(&cursor, word)) {
    std::string item = prefix ? std::string(fix) + std::string(word) : std::string(word) + std::string(fix);
    result.add(item);
  }
}

// Position of a word's last directory separator, or npos.
size_t last_separator(std::string_view word) {
  // A backslash separates directories only under traits with drive letters; elsewhere it is an
  // ordinary character of the name.
  bool backslash = function_name_traits().drive_letters;
  for (size_t i = word.size(); i-- > 0;)
    if (word[i] == '/' || (backslash && word[i] == '\\')) return i;
  return std::string_view::npos;
}

bool has_drive(std::string_view word) {
  // Looks at the colon in second place only and does not check what precedes it.
  return function_name_traits().drive_letters && word.size() >= 2 && word[1] == ':';
}

// Serves the rows "dir" and "basename", told apart by the first letter. Each input word gives one
// output word, so the result lines up with the input list.
void builtin_dir_or_basename(std::string& out, char** a, const char* name) {
  const bool dir = name[0] == 'd';
  word_joiner result{out};
  const char* cursor = a[0];
  std::string_view word;
  while (next_word_view(&cursor, word)) {
    size_t slash = last_separator(word);
    if (dir) {
      // The separator stays with the directory: "src/a.c" gives "src/". A drive without a
      // separator, as in "c:a", gives "c:", and a bare name gives "./".
      if (slash != std::string_view::npos)
        result.add(word.substr(0, slash + 1));
      else if (has_drive(word))
        result.add(word.substr(0, 2));
      else
        result.add("./");
    } else {
      size_t dot = word.rfind('.');
      // A dot in a directory name is no suffix: in "src.d/a" the dot at 3 comes before the slash
      // at 5, so basename keeps the whole word.
      bool has_suffix = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
      result.add(has_suffix ? word.substr(0, dot) : word);
    }
  }
}

// Serves the rows "notdir" and "suffix", told apart by the first letter.
void builtin_notdir_or_suffix(std::string& out, char** a, const char* name) {
  const bool notdir = name[0] == 'n';
  word_joiner result{out};
  const char* cursor = a[0];
  std::string_view word;
  while (next_word_view(&cursor, word)) {
    size_t slash = last_separator(word);
    if (notdir) {
      // A word ending in a separator still takes its (empty) place.
      if (slash != std::string_view::npos)
        result.add(word.substr(slash + 1));
      else if (has_drive(word))
        result.add(word.substr(2));
      else
        result.add(word);
    } else {
      size_t dot = word.rfind('.');
      // Words without a suffix add nothing, so the result may be shorter than the input: "a.c b
      // d.h" gives ".c .h".
      if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        result.add(word.substr(dot));
    }
  }
}

void builtin_intcmp(std::string& out, const std::string_view* a, unsigned count, const char*) {
  // The operands are held in named strings because x and y below keep views into them; parsing a
  // temporary would leave those views dangling.
  std::string left = expand_view(a[0]);
  std::string right = expand_view(a[1]);
  big_integer x = parse_big_integer(left, "non-numeric first argument to 'intcmp' function");
  big_integer y = parse_big_integer(right, "non-numeric second argument to 'intcmp' function");
  int order = compare_big_integers(x, y);
  // Without result parts the function returns the number itself when both are equal, in normal
  // form: "+007" and "7" give "7". Unequal numbers give nothing.
  if (count < 3) {
    if (order != 0) return;
    if (x.sign == 0) {
      out += '0';
      return;
    }
    if (x.sign < 0) out += '-';
    out.append(x.digits.data(), x.digits.size());
    return;
  }
  // Only the chosen part is expanded, so side effects in the others do not happen. With four
  // arguments the last serves both equal and greater; with three, anything but less yields
  // nothing.
  const std::string_view* part = nullptr;
  if (order < 0)
    part = &a[2];
  else if (order == 0)
    part = count > 3 ? &a[3] : nullptr;
  else
    part = count > 4 ? &a[4] : count > 3 ? &a[3] : nullptr;
  if (part) expand_into(out, part->data(), part->size());
}

struct builtin_row {
  const char* name;
  uint8_t min_args;
  // Zero means no upper limit. Otherwise the last permitted argument takes in the remaining
  // commas.
  uint8_t max_args;
  // Consulted for functions that receive finished texts; a lazy one gets the unexpanded spans
  // whatever this says.
  bool expand_args;
  builtin_function implementation;
  lazy_builtin_function lazy_implementation = nullptr;
};

// The order is the table's fill order, which fixes the slots the entries
// take.
const builtin_row builtin_rows[] = {
    {"abspath", 0, 1, true, builtin_path},
    {"addprefix", 2, 2, true, builtin_addfix},
    {"addsuffix", 2, 2, true, builtin_addfix},
    {"basename", 0, 1, true, builtin_dir_or_basename},
    {"dir", 0, 1, true, builtin_dir_or_basename},
    {"notdir", 0, 1, true, builtin_notdir_or_suffix},
    {"subst", 3, 3, true, builtin_subst},
    {"suffix", 0, 1, true, builtin_notdir_or_suffix},
    {"filter", 2, 2, true, builtin_filter},
    {"filter-out", 2, 2, true, builtin_filter},
    {"findstring", 2, 2, true, builtin_findstring},
    {"firstword", 0, 1, true, builtin_firstword},
    {"flavor", 0, 1, true, builtin_flavor},
    {"join", 2, 2, true, builtin_join},
    {"lastword", 0, 1, true, builtin_lastword},
    {"patsubst", 3, 3, true, builtin_patsubst},
    {"realpath", 0, 1, true, builtin_path},
    {"shell", 0, 1, true, builtin_shell},
    {"sort", 0, 1, true, builtin_sort},
    {"strip", 0, 1, true, builtin_strip},
    {"wildcard", 0, 1, true, builtin_wildcard},
    {"word", 2, 2, true, builtin_word},
    {"wordlist", 3, 3, true, builtin_wordlist},
    {"words", 0, 1, true, builtin_words},
    {"origin", 0, 1, true, builtin_origin},
    {"foreach", 3, 3, false, nullptr, builtin_foreach},
    {"let", 3, 3, false, nullptr, builtin_let},
    {"call", 1, 0, true, builtin_call},
    {"info", 0, 1, true, builtin_diagnostic},
    {"error", 0, 1, true, builtin_diagnostic},
    {"warning", 0, 1, true, builtin_diagnostic},
    {"intcmp", 2, 5, false, nullptr, builtin_intcmp},
    {"if", 2, 3, false, nullptr, builtin_if},
    {"or", 1, 0, false, nullptr, builtin_or},
    {"and", 1, 0, false, nullptr, builtin_and},
    {"value", 0, 1, true, builtin_value},
    {"eval", 0, 1, true, builtin_eval},
    {"file", 1, 2, true, builtin_file},
};

constexpr size_t builtin_count = sizeof builtin_rows / sizeof builtin_rows[0];

// The function table and what init_function_table starts it from.
struct function_table_state {
  hash_table function_table;
  // The table holds pointers to these elements, so they have to stay where they are while it is in
  // use.
  function_entry builtin_entries[builtin_count];  // one per row, in the table
  // Added entries that a later definition of the same name replaced: each
  // stays allocated (and reachable) until the table starts over, since it
  // may be the one running right now.  Never destroyed, so it still holds
  // them when leaks are looked for at exit.
  std::vector<function_entry*>* replaced_functions = nullptr;
  const platform_traits* name_traits_override = nullptr;  // see use_function_name_traits
};
function_table_state functions;

bool is_builtin_entry(const function_entry* entry) {
  // std::less gives a total order over pointers even when they belong to different objects, which
  // the plain operators do not promise for a heap entry compared with this array.
  std::less<const function_entry*> before;
  return !before(entry, functions.builtin_entries) &&
         before(entry, functions.builtin_entries + builtin_count);
}

const function_entry* lookup_function(const char* name, size_t length) {
  // Longer names cannot be in the table, and the key's length field would
  // wrap around.
  if (length == 0 || length > 255 || !functions.function_table.slots) return nullptr;
  function_entry key{};
  // Only the name and its length are filled in, since those are what the table's hashing and
  // comparison work on. The name need not be terminated: it usually points into the middle of the
  // text being expanded.
  key.name = name;
  key.name_length = static_cast<uint8_t>(length);
  return static_cast<const function_entry*>(hash_table_find(functions.function_table, &key));
}

[[noreturn]] void report_unterminated_call(const function_entry* entry, char closer) {
  report_fatal(function_error_location(), "unterminated call to function '%s': missing '%c'",
               entry->name, closer);
}

}  // namespace

const source_loc* function_error_location() {
  // The variable being expanded is the more precise place; the message location stands in when
  // there is none. Both may be null.
  return expansion.error_location ? expansion.error_location : expansion.message_location;
}

void use_function_name_traits(const platform_traits* traits) {
  // Only the pointer is kept, so the traits must live until another call replaces them. Null goes
  // back to the host's, and so does init_function_table, which resets the whole state.
  functions.name_traits_override = traits;
}

const platform_traits& function_name_traits() {
  return functions.name_traits_override ? *functions.name_traits_override : host_traits();
}

void init_function_table() {
  // Starting over (tests do) drops the functions added since; no call runs
  // meanwhile.
  if (functions.function_table.slots) {
    hash_table_for_each(functions.function_table, [](void* item) {
      function_entry* entry = static_cast<function_entry*>(item);
      // Built-in entries are elements of `functions` itself and were not allocated one by one, so
      // only added ones are deleted.
      if (!is_builtin_entry(entry)) delete entry;
    });
    hash_table_free(functions.function_table, false);
  }
  if (functions.replaced_functions) {
    // This list can hold built-ins as well, because an added function may take over a built-in's
    // name; those again must not be deleted.
    for (function_entry* entry : *functions.replaced_functions)
      if (!is_builtin_entry(entry)) delete entry;
    delete functions.replaced_functions;
  }
  // Clears the pointers to everything freed above, and has to come before the table is filled,
  // since the assignment overwrites the entries too.
  functions = function_table_state{};
  hash_table_init(functions.function_table, 76, hash_record_name<function_entry>, hash_no_step,
                  compare_record_names<function_entry>);
  for (size_t i = 0; i < builtin_count; ++i) {
    const builtin_row& row = builtin_rows[i];
    function_entry& entry = functions.builtin_entries[i];
    entry.builtin = row.implementation;
    entry.lazy = row.lazy_implementation;
    entry.name = strcache_intern(row.name);
    entry.name_length = static_cast<uint8_t>(strlen(row.name));
    entry.min_args = row.min_args;
    entry.max_args = row.max_args;
    entry.expand_args = row.expand_args;
    hash_table_insert(functions.function_table, &entry);
  }
}

// Accepts a name followed by white space or the end of the text, so "word 2" finds "word" while
// "word:2" finds nothing. An empty name is turned down by lookup_function.
const function_entry* find_function_entry(const char* name) {
  const char* end = name;
  while (char_in_class(*end, class_name_char)) ++end;
  if (*end != '\0' && !is_white(*end)) return nullptr;
  return lookup_function(name, size_t(end - name));
}

namespace {

// Whether a call with `argc` arguments runs at all; its errors are fatal.
bool function_may_run(unsigned argc, const function_entry* entry) {
  if (argc < entry->min_args)
    report_fatal(function_error_location(),
                 "insufficient number of arguments (%u) to function '%s'", argc, entry->name);
  // Text being expanded always supplies at least one argument, if an empty one, so a count of zero
  // can only come from a direct invoke_function.
  if (argc == 0 && !entry->returns_text) return false;
  if (entry->library_unloaded)
    report_fatal(function_error_location(),
                 "function '%s' cannot be called while its library is remade", entry->name);
  if (!entry->builtin && !entry->lazy && !entry->added)
    report_fatal(function_error_location(), "unimplemented on this platform: function '%s'",
                 entry->name);
  // Counted before the function runs, and for added functions on each call, since
  // add_function_definition marks them all as changing files.
  if (entry->changes_files) ++run.command_count;
  return true;
}

}  // namespace

// Returns false with `out` and `*closer` untouched when the bracket holds no call, and expand_into
// then reads it as a variable reference. Once a function name is recognised the result is true
// even if the function adds nothing, and `*closer` tells the caller where to go on.
bool call_function_if_any(std::string& out, const char* bracket, const char* end,
                          const char** closer) {
  const char open = *bracket;
  const char close = open == '(' ? ')' : '}';
  const char* name = bracket + 1;
  const char* p = name;
  while (p < end && char_in_class(*p, class_name_char)) ++p;
  // "$(info)" names a variable: a call needs white space (or the end) after
  // the name.
  if (p == name || (p < end && !is_white(*p))) return false;
  const function_entry* entry = lookup_function(name, size_t(p - name));
  if (!entry) return false;

  while (p < end && is_white(*p)) ++p;
  // From here on the text is known to be a call, so running out of it is fatal and no longer a
  // reason to try a variable.
  if (p >= end) report_unterminated_call(entry, close);

  // Only the call's own kind of bracket nests; the other kind is text.
  std::vector<std::string_view> spans;
  const char* argument_start = p;
  const char* q = p;
  // The limit counts the argument now being gathered: subst takes three, so in "$(subst a,b,c,d)"
  // two spans are stored when the third comma comes, 2 + 1 < 3 fails, and the last argument is
  // "c,d".
  auto splits_at = [&] { return entry->max_args == 0 || spans.size() + 1 < entry->max_args; };
  if (const bracket_table* table = bracket_table_for(bracket)) {
    const uint32_t at = uint32_t(bracket - table->begin);
    const uint32_t closer = table->closer[at];
    // The table may cover text beyond `end`, so a closer recorded there does not belong to this
    // call and counts as missing.
    if (closer == no_offset || table->begin + closer >= end) report_unterminated_call(entry, close);
    q = table->begin + closer;
    const std::vector<uint32_t>& commas = table->comma[open == '(' ? 0 : 1];
    // The table links the commas like a list: the bracket's own offset leads to its first comma
    // and each comma's offset to the next. Commas inside nested brackets of the same kind are not
    // on this chain.
    for (uint32_t c = commas[at]; c != no_offset && splits_at(); c = commas[c]) {
      const char* comma = table->begin + c;
      if (comma < p) continue;
      spans.emplace_back(argument_start, size_t(comma - argument_start));
      argument_start = comma + 1;
    }
  } else {
    // The short-text way to the same spans: a closer at depth 0 ends the call, and commas split
    // only at that depth.
    int depth = 0;
    for (; q < end; ++q) {
      if (*q == open) {
        ++depth;
      } else if (*q == close) {
        if (depth == 0) break;
        --depth;
      } else if (*q == ',' && depth == 0 && splits_at()) {
        spans.emplace_back(argument_start, size_t(q - argument_start));
        argument_start = q + 1;
      }
    }
    if (q >= end) report_unterminated_call(entry, close);
  }
  // Whatever follows the last split is an argument too, even when empty, so there is at least one
  // span.
  spans.emplace_back(argument_start, size_t(q - argument_start));

  *closer = q;
  if (entry->lazy) {
    // The function expands its arguments itself, where they stand.
    nested_text_scope scope(p, q);
    // This path does not pass through invoke_function, so the checks and the command count happen
    // here.
    if (function_may_run(static_cast<unsigned>(spans.size()), entry))
      entry->lazy(out, spans.data(), static_cast<unsigned>(spans.size()), entry->name);
    return true;
  }
  std::vector<std::string> texts;
  texts.reserve(spans.size());
  if (entry->expand_args) {
    // The arguments expand where they stand: the text being expanded stays
    // as it is until the expansion is done with it.
    nested_text_scope scope(p, q);
    for (std::string_view span : spans) {
      // Arguments expand from left to right, each into a string of its own, so a ',' produced by
      // an expansion does not split the argument again.
      texts.emplace_back();
      expand_into(texts.back(), span.data(), span.size());
    }
  } else {
    for (std::string_view span : spans) texts.emplace_back(span);
  }
  std::vector<char*> arguments;
  arguments.reserve(texts.size() + 1);
  // Pointers are taken once all the strings are in place. They are writable, which functions such
  // as builtin_filter rely on, and `texts` owns them until the call returns.
  for (std::string& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);

  invoke_function(out, static_cast<unsigned>(texts.size()), arguments.data(), entry);
  return true;
}

void invoke_function(std::string& out, unsigned argc, char** arguments,
                     const function_entry* entry) {
  if (!function_may_run(argc, entry)) return;
  if (entry->lazy) {
    // A lazy function reached this way expands the texts it is given, even if the caller has
    // already expanded them.
    std::vector<std::string_view> views(arguments, arguments + argc);
    entry->lazy(out, views.data(), argc, entry->name);
    return;
  }
  if (entry->builtin) {
    entry->builtin(out, arguments, entry->name);
    return;
  }
  // An added function hands over a buffer that is released here with free, so it has to come from
  // malloc or its kin; null means no text.
  char* result = entry->added(entry->name, argc, arguments);
  if (result) {
    out += result;
    free(result);
  }
}

void add_function_definition(const char* name, unsigned min_args, unsigned max_args,
                             unsigned flags, added_function implementation) {
  const source_loc* where = expansion.message_location;
  if (!name || !*name) report_fatal(where, "Empty function name");
  size_t length = 0;
  while (char_in_class(name[length], class_name_char)) ++length;
  if (name[0] == '.' || name[length] != '\0') report_fatal(where, "Invalid function name: %s", name);
  // The length is stored in eight bits, and lookup_function refuses anything over 255 for the same
  // reason.
  if (length >= 256) report_fatal(where, "Function name too long: %s", name);
  if (min_args >= 256)
    report_fatal(where, "Invalid minimum argument count (%u) for function %s", min_args, name);
  if (max_args >= 256 || (max_args != 0 && max_args < min_args))
    report_fatal(where, "Invalid maximum argument count (%u) for function %s", max_args, name);

  // Entries live until the table starts over: a replaced one may still be
  // running.
  function_entry* entry = new function_entry{};
  entry->added = implementation;
  entry->name = strcache_intern(name);
  entry->name_length = static_cast<uint8_t>(length);
  entry->min_args = static_cast<uint8_t>(min_args);
  entry->max_args = static_cast<uint8_t>(max_args);
  // Bit 0 of the flags turns expansion off: the function then receives its arguments as written,
  // though still split at commas.
  entry->expand_args = (flags & 1) == 0;
  entry->returns_text = true;
  entry->changes_files = true;
  // Inserting hands back the entry that had this name before. It goes on the replaced list,
  // because the call in progress may still read its name and fields.
  if (void* old = hash_table_insert(functions.function_table, entry)) {
    if (!functions.replaced_functions)
      functions.replaced_functions = new std::vector<function_entry*>;
    functions.replaced_functions->push_back(static_cast<function_entry*>(old));
  }
}

void mark_added_function_unloaded(const char* name, added_function implementation) {
  const function_entry* found = lookup_function(name, strlen(name));
  // The implementation is compared so that a function of the same name defined since by someone
  // else stays callable.
  if (found && found->added == implementation)
    const_cast<function_entry*>(found)->library_unloaded = true;
}

void substitute_text(std::string& out, const char* text, const char* from, const char* to,
                     size_t from_length, size_t to_length, bool by_word) {
  std::string_view whole(text);
  if (from_length == 0) {
    // An empty pattern matches no word; subst appends its replacement.
    out.append(whole.data(), whole.size());
    if (!by_word) out.append(to, to_length);
    return;
  }
  std::string_view needle(from, from_length);
  size_t position = 0;
  for (;;) {
    // The search runs over the original text only, so replacements are not searched again and
    // matches do not overlap: "aa" to "b" turns "aaa" into "ba".
    size_t hit = whole.find(needle, position);
    if (hit == std::string_view::npos) break;
    if (by_word) {
      size_t after = hit + from_length;
      bool starts_word = hit == 0 || is_white(whole[hit - 1]);
      bool ends_word = after == whole.size() || is_white(whole[after]);
      if (!starts_word || !ends_word) {
        // A whole-word occurrence may still begin inside this one.
        out.append(whole.data() + position, hit + 1 - position);
        // Moves one byte on, not past the match. For "a" in "ab a", the hit at 0 does not end a
        // word, so "a" is copied and the search resumes at 1, finding the whole word at 3.
        position = hit + 1;
        continue;
      }
    }
    out.append(whole.data() + position, hit - position);
    out.append(to, to_length);
    position = hit + from_length;
  }
  out.append(whole.data() + position, whole.size() - position);
}

void substitute_pattern(std::string& out, const char* text, const char* pattern,
                        const char* replacement, const char* pattern_percent,
                        const char* replacement_percent) {
  // Without a '%' whole words are swapped inside the text and its spacing stays. The pattern path
  // below rebuilds the list with single spaces.
  if (!pattern_percent) {
    substitute_text(out, text, pattern, replacement, strlen(pattern), strlen(replacement), true);
    return;
  }
  // pattern_percent stands one past the '%', so the prefix is one byte shorter than the distance
  // to it: for "src/%.c" it is "src/" and the suffix ".c".
  std::string_view prefix(pattern, size_t(pattern_percent - 1 - pattern));
  std::string_view suffix(pattern_percent);
  std::string_view replacement_prefix, replacement_suffix;
  if (replacement_percent) {
    replacement_prefix = std::string_view(replacement, size_t(replacement_percent - 1 - replacement));
    replacement_suffix = std::string_view(replacement_percent);
  } else {
    // With no '%' in the replacement, a matching word becomes this text as a whole and its middle
    // part is dropped.
    replacement_prefix = std::string_view(replacement);
  }

  word_joiner result{out};
  std::string piece;
  const char* cursor = text;
  std::string_view word;
  while (next_word_view(&cursor, word)) {
    if (!view_matches_pattern(prefix, suffix, word)) {
      result.add(word);
      continue;
    }
    piece.assign(replacement_prefix.data(), replacement_prefix.size());
    if (replacement_percent) {
      // The middle part is what '%' matched: "src/foo.c" has 9 bytes, less 4 and 2 leaves the 3 of
      // "foo". The match test above ensures the length cannot wrap below zero.
      piece.append(word.substr(prefix.size(), word.size() - prefix.size() - suffix.size()));
      piece.append(replacement_suffix.data(), replacement_suffix.size());
    }
    // A word replaced by nothing leaves no separator behind.
    if (!piece.empty()) result.add(piece);
  }
}

bool word_matches_pattern(const char* pattern, const char* percent, const char* word) {
  // Here `percent` points at the '%' itself, unlike the pointers substitute_pattern takes; null
  // asks for an exact comparison.
  if (!percent) return strcmp(pattern, word) == 0;
  return view_matches_pattern(std::string_view(pattern, size_t(percent - pattern)),
                              std::string_view(percent + 1), std::string_view(word));
}
