// Name sequences.  See names.h.
#include "rules/names.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/escapes.h"
#include "base/settings.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "rules/archive.h"
#include "rules/archive_names.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "vars/expand.h"

namespace {

// Where find_unquoted_class would stop, without changing the text; the end
// of the text when it would find nothing.  The member-list look-ahead uses
// it so that escapes are removed once, when the word is really taken.
const char* peek_unquoted_class(const char* text, uint16_t mask) {
  uint16_t scan = mask | class_end;
  const char* p = text;
  for (;;) {
    while (!char_in_class(*p, scan)) ++p;
    if (*p == '\0') return p;
    if ((mask & class_dollar) && *p == '$') {
      p = skip_reference(p);
      if (p == nullptr) return text + strlen(text);
      continue;
    }
    const char* run = p;
    while (run > text && run[-1] == '\\') --run;
    if ((p - run) % 2 == 0) return p;
    ++p;
  }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:/..." and "C:\..." keep their colon even when ':' ends words.
bool starts_with_drive(const char* word) {
  return is_ascii_letter(word[0]) && word[1] == ':' && (word[2] == '/' || word[2] == '\\');
}

// Whether a word ending in ')' follows before the end of the list, so that
// a word like lib(a opens a member list.
bool member_list_closes(const char* p, uint16_t stop_classes, uint16_t word_end_mask) {
  for (;;) {
    while (is_white(*p)) ++p;
    if (*p == '\0' || char_in_class(*p, stop_classes)) return false;
    const char* from = starts_with_drive(p) ? p + 2 : p;
    const char* end = peek_unquoted_class(from, word_end_mask);
    if (end[-1] == ')') return true;
    p = end;
  }
}

// Builds the list's elements in order and carries a pending .WAIT over to
// the next element made.
struct list_builder {
  size_t element_size;
  uint32_t flags;
  const char* prefix;
  name_seq* head = nullptr;
  name_seq** tail = &head;
  bool wait_pending = false;

  const char* make_name(std::string_view name) const {
    if (!prefix) {
      if (flags & split_no_intern) return checked_strndup(name.data(), name.size());
      return strcache_intern_len(name.data(), name.size());
    }
    std::string full = prefix;
    full += name;
    if (flags & split_no_intern) return checked_strdup(full.c_str());
    return strcache_intern_len(full.data(), full.size());
  }

  void append(name_seq* element) {
    if (wait_pending && element_size >= sizeof(dep_link))
      reinterpret_cast<dep_link*>(element)->flags |= dep_wait_before;
    wait_pending = false;
    *tail = element;
    while (*tail) tail = &(*tail)->next;
  }

  void append_name(std::string_view name) {
    auto* element = static_cast<name_seq*>(checked_zero_alloc(element_size));
    element->name = make_name(name);
    append(element);
  }
};

// Step 10-11 for one name: '~', the archive form and wildcards.
void expand_and_append(list_builder& out, const std::string& written) {
  std::string name = written;
  if (name[0] == '~') {
    if (char* home = expand_tilde(name.c_str())) {
      name = home;
      free(home);
    }
  }

  std::string member;
  bool has_member = false;
  if (!(out.flags & split_no_archive) && looks_like_archive_member(name.c_str())) {
    std::string archive;
    ar_parse_name(name.c_str(), archive, member);
    name = archive;
    has_member = true;
  }

  std::vector<std::string> results;
  if ((out.flags & split_existing_only) || name.find_first_of("?*[") != std::string::npos) {
    if (!glob_through_cache(name.c_str(), results)) {
      if (out.flags & split_existing_only) return;
      results.assign(1, name);
    }
  } else {
    results.assign(1, name);
  }

  for (const std::string& result : results) {
    if (!has_member) {
      out.append_name(result);
      continue;
    }
    name_seq* members = expand_archive_pattern(result.c_str(), member.c_str(), out.element_size);
    if (members == nullptr) {
      out.append_name(result + "(" + member + ")");
      continue;
    }
    if (out.prefix != nullptr || (out.flags & split_no_intern))
      for (name_seq* m = members; m; m = m->next) m->name = out.make_name(m->name);
    out.append(members);
  }
}

}  // namespace

const char* find_percent_interned(const char** name) {
  const char* percent = strchr(*name, '%');
  if (percent == nullptr) return nullptr;
  if (percent == *name || percent[-1] != '\\') return percent;

  std::string copy = *name;
  char* found = find_unquoted_char(copy.data(), '%');
  const char* interned = strcache_intern(copy.c_str());
  *name = interned;
  return found ? interned + (found - copy.data()) : nullptr;
}

char* expand_tilde(const char* name) {
  if (name[0] != '~' || (name[1] != '\0' && name[1] != '/')) return nullptr;

  // $(HOME) may well be undefined; that is no reason to warn.
  int saved_warn = switches.warn_undefined_switch;
  switches.warn_undefined_switch = 0;
  std::string home = expand_text("$(HOME)");
  switches.warn_undefined_switch = saved_warn;

  if (home.empty()) {
    const char* from_environment = os_getenv("HOME");
    if (from_environment == nullptr) return nullptr;
    home = from_environment;
  }
  home += name + 1;
  return checked_strdup(home.c_str());
}

void free_name_seq(name_seq* list) {
  while (list) {
    name_seq* next = list->next;
    free(list);
    list = next;
  }
}

namespace {

// The bytes that take a word the long way through the splitter: escapes
// and references, the archive and member-list parentheses, '~', the
// wildcards, the colon of a drive letter, and white space that is not a
// blank (it does not end a word, though it is skipped between words).
// '{' and '}' go with '(' and ')': they matter only inside references,
// which take the long way already.
constexpr bool is_name_special(unsigned char c) {
  switch (c) {
    case '\\': case '$': case '(': case ')': case '{': case '}': case '~':
    case '*': case '?': case '[': case ':': case '\n': case '\v': case '\f': case '\r':
      return true;
    default:
      return false;
  }
}

// What a byte may be to a plain word: nothing (most bytes), the end of the
// word when the call's stop classes hold it, or special.
enum : uint8_t { name_byte_may_end = 1, name_byte_special = 2 };
// The classes a word may end at.  A caller stopping at other classes
// (letters, digits, dots, separators) is served by the long way alone.
constexpr uint16_t word_end_classes = uint16_t(~(class_name_char | class_dot | class_dir_separator));

struct name_byte_table {
  uint8_t kind[256];
};
constexpr name_byte_table make_name_byte_table() {
  name_byte_table table{};
  for (int c = 0; c < 256; ++c) {
    if (character_class_map.bits[c] & word_end_classes) table.kind[c] |= name_byte_may_end;
    if (is_name_special(static_cast<unsigned char>(c))) table.kind[c] |= name_byte_special;
  }
  return table;
}
constexpr name_byte_table name_bytes = make_name_byte_table();

// The end of a plain word starting at `word`, or null when a byte of it
// takes the long way.
char* plain_word_end(char* word, uint16_t word_end_mask) {
  for (char* p = word;; ++p) {
    const uint8_t kind = name_bytes.kind[static_cast<unsigned char>(*p)];
    if (kind == 0) continue;
    if (char_in_class(*p, word_end_mask)) return p;
    if (kind & name_byte_special) return nullptr;
  }
}

}  // namespace

name_seq* split_names(char** cursor, size_t element_size, uint16_t stop_classes,
                      const char* prefix, uint32_t flags) {
  uint16_t word_end_mask = stop_classes | class_end;
  if (!(flags & split_blanks_inside)) word_end_mask |= class_blank;
  // Every word is expanded as a wildcard when only existing names count.
  const bool plain_words_allowed =
      !(flags & split_existing_only) && !(stop_classes & ~word_end_classes);

  list_builder out{element_size, flags, prefix};
  // "archive(" while the words are members of a list such as lib(a b c).
  std::string list_head;
  char* p = *cursor;
  // True for the .WAIT marker (noted for the next name); else the word
  // loses its leading "./" unless asked to keep it.
  auto wait_marker_or_trimmed = [&](std::string_view& w) {
    if ((flags & split_wait_markers) && w == ".WAIT") {
      out.wait_pending = true;
      return true;
    }
    if (!(flags & split_keep_dot_slash)) {
      while (w.size() > 2 && w[0] == '.' && w[1] == '/') {
        w.remove_prefix(2);
        while (!w.empty() && w[0] == '/') w.remove_prefix(1);
      }
      if (w.empty()) w = "./";
    }
    return false;
  };

  for (;;) {
    while (is_white(*p)) ++p;
    if (*p == '\0' || char_in_class(*p, stop_classes)) break;

    char* word = p;
    if (plain_words_allowed && list_head.empty() && !starts_with_drive(word)) {
      // A word without a byte the long way acts on is taken as it stands,
      // with what the long way would still do to it: the .WAIT marker and
      // the leading "./" go.
      if (char* end = plain_word_end(word, word_end_mask)) {
        p = end;
        std::string_view w(word, size_t(end - word));
        if (wait_marker_or_trimmed(w)) continue;
        out.append_name(w);
        continue;
      }
    }
    char* end = find_unquoted_class(starts_with_drive(word) ? word + 2 : word, word_end_mask);
    if (end == nullptr) end = word + strlen(word);
    p = end;
    std::string_view w(word, size_t(end - word));
    if (wait_marker_or_trimmed(w)) continue;

    std::string name;
    if (flags & split_no_archive) {
      name = w;
    } else {
      if (list_head.empty()) {
        size_t open = w.find('(');
        if (open != std::string_view::npos && w.front() != '(' && w.back() != ')' &&
            member_list_closes(p, stop_classes, word_end_mask)) {
          list_head = w.substr(0, open + 1);
          w.remove_prefix(open + 1);
          // "lib( a )": the first member is the next word.
          if (w.empty()) continue;
        }
      }
      if (list_head.empty()) {
        name = w;
      } else if (w.back() == ')') {
        // The last member closes the list; a lone ")" names nothing.
        bool lone_paren = w.size() == 1;
        name = list_head;
        name += w;
        list_head.clear();
        if (lone_paren) continue;
      } else {
        name = list_head;
        name += w;
        name += ')';
      }
    }

    if (flags & split_no_glob)
      out.append_name(name);
    else
      expand_and_append(out, name);
  }

  *cursor = p;
  return out.head;
}
