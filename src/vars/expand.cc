// The expansion engine.
#include "vars/expand.h"

#include <cstring>

#include "base/escapes.h"
#include "base/settings.h"
#include "base/util.h"
#include "platform/platform.h"
#include "vars/functions.h"

expansion_state expansion;

namespace {

// Names that are often referenced while undefined on purpose.
const char* const quietly_undefined[] = {
    "MAKECMDGOALS",   "MAKE_RESTARTS",           "MAKE_TERMOUT",     "MAKE_TERMERR",
    "MAKEOVERRIDES",  ".DEFAULT",                "-*-command-variables-*-",
    "-*-eval-flags-*-", "VPATH",                 "GPATH",
};

const source_loc* fatal_location() {
  return expansion.error_location ? expansion.error_location : expansion.message_location;
}

// A guarded expansion is written escaped: the escape byte of the text itself
// is doubled, and a guarded ';' is the escape byte followed by this one.
constexpr char guard_escape = '\x01';
constexpr char guarded_semicolon_code = ',';

// Appends plain bytes in the escaped form.
void append_escaped(std::string& out, const char* p, size_t n) {
  if (!memchr(p, guard_escape, n)) {
    out.append(p, n);
    return;
  }
  for (const char* end = p + n; p < end; ++p) {
    if (*p == guard_escape) out += guard_escape;
    out += *p;
  }
}

// Appends plain bytes to an expansion: escaped while a guard is alive.
void append_plain(std::string& out, const char* p, size_t n) {
  if (expansion.semicolons_guarded)
    append_escaped(out, p, n);
  else
    out.append(p, n);
}

// Guards the ';' of out[start...]; `plain` when that part is not escaped
// yet (a function's result), else it is escaped text whose ';' came from
// makefile text inside a variable holding function results.
void guard_semicolons_from(std::string& out, size_t start, bool plain) {
  const char* stops = plain ? ";\x01" : ";";
  size_t at = out.find_first_of(stops, start);
  if (at == std::string::npos) return;
  std::string rest;
  rest.reserve(out.size() - at + 8);
  for (size_t i = at; i < out.size(); ++i) {
    char c = out[i];
    if (c == ';') {
      rest += guard_escape;
      rest += guarded_semicolon_code;
    } else if (c == guard_escape) {
      rest += c;
      if (plain) {
        rest += c;
      } else if (i + 1 < out.size()) {
        rest += out[++i];  // an escape pair is copied whole
      }
    } else {
      rest += c;
    }
  }
  out.resize(at);
  out += rest;
}

// Escaped text back to plain, with each guarded ';' written as `mark`.
std::string unescape_guarded(const std::string& text, char mark) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == guard_escape && i + 1 < text.size()) {
      c = text[++i] == guarded_semicolon_code ? mark : text[i];
    }
    out += c;
  }
  return out;
}
}  // namespace

semicolon_guard::semicolon_guard() : saved(expansion.semicolons_guarded) {
  expansion.semicolons_guarded = true;
}
semicolon_guard::~semicolon_guard() { expansion.semicolons_guarded = saved; }

void restore_guarded_semicolons(std::string& text) {
  if (text.find(guard_escape) == std::string::npos) return;
  text = unescape_guarded(text, ';');
}

namespace {

// Stops guarding for work whose result is plain text, as a function's own
// work or a computed variable name is.
struct guard_suspended {
  bool saved = expansion.semicolons_guarded;
  guard_suspended() { expansion.semicolons_guarded = false; }
  ~guard_suspended() { expansion.semicolons_guarded = saved; }
};

// A byte that occurs in neither the plain text of `value` (given escaped
// or plain) nor the reference text, to stand for guarded ';' while a
// substitution works on plain text; ';' itself (which leaves them
// unguarded) when every byte is taken.
char unused_byte(const std::string& value, bool escaped, const char* reference, size_t length) {
  bool used[256] = {};
  for (size_t i = 0; i < value.size(); ++i) {
    if (escaped && value[i] == guard_escape && i + 1 < value.size()) {
      if (value[++i] == guarded_semicolon_code) continue;
    }
    used[static_cast<unsigned char>(value[i])] = true;
  }
  for (size_t i = 0; i < length; ++i) used[static_cast<unsigned char>(reference[i])] = true;
  for (int c = 2; c < 256; ++c)
    if (!used[c] && !is_white(static_cast<char>(c)) && c != '%' && c != '\\' && c != ';')
      return static_cast<char>(c);
  return ';';
}

// Appends plain text whose `mark` bytes are guarded ';', escaped.
void append_marked(std::string& out, const std::string& plain, char mark) {
  for (char c : plain) {
    if (c == mark && mark != ';') {
      out += guard_escape;
      out += guarded_semicolon_code;
    } else {
      if (c == guard_escape) out += guard_escape;
      out += c;
    }
  }
}

// Replaces the words of a plain value as the reference N:V=R says.
void substitute_value(std::string& out, const std::string& value, const char* name,
                      size_t length) {
  const char* colon = static_cast<const char*>(memchr(name, ':', length));
  const char* equals = static_cast<const char*>(memchr(colon, '=', name + length - colon));
  // "%" + V and "%" + R, so a V without its own '%' matches word endings.
  std::string pattern(1, '%');
  pattern.append(colon + 1, equals);
  std::string replacement(1, '%');
  replacement.append(equals + 1, name + length);
  char* p = find_unescaped_percent(&pattern[1]);
  if (p) {
    pattern.resize(strlen(pattern.c_str()));
    char* r = find_unescaped_percent(&replacement[1]);
    replacement.resize(strlen(replacement.c_str()));
    const char* pat = pattern.c_str() + 1;
    const char* rep = replacement.c_str() + 1;
    const char* pp = pat + (p - (&pattern[1])) + 1;
    const char* rp = r ? rep + (r - (&replacement[1])) + 1 : nullptr;
    substitute_pattern(out, value.c_str(), pat, rep, pp, rp);
  } else {
    pattern.resize(strlen(pattern.c_str()));
    substitute_pattern(out, value.c_str(), pattern.c_str(), replacement.c_str(),
                       pattern.c_str() + 1, replacement.c_str() + 1);
  }
}

// The value of a substitution reference N:V=R.
void substitution_reference(std::string& out, const char* name, size_t length) {
  const char* colon = static_cast<const char*>(memchr(name, ':', length));
  var_entry* v = find_variable(name, static_cast<size_t>(colon - name));
  if (!v) {
    report_undefined_reference(name, static_cast<size_t>(colon - name));
    return;
  }
  if (!*v->value) return;
  std::string value =
      (v->flags & var_recursive) ? expand_variable_value(v, nullptr) : std::string(v->value);
  if (expansion.semicolons_guarded) {
    // The substitution works on plain text; guarded ';' of the value stand
    // meanwhile as a byte that occurs nowhere in the value or the reference.
    const bool escaped = (v->flags & var_recursive) != 0;
    const char mark = unused_byte(value, escaped, name, length);
    if (escaped) value = unescape_guarded(value, mark);
    std::string plain;
    {
      guard_suspended plain_work;
      substitute_value(plain, value, name, length);
    }
    append_marked(out, plain, mark);
    return;
  }
  substitute_value(out, value, name, length);
}

// Produces the inherited value of `name` down a chain, for target appends.
bool collect_inherited_value(std::string& out, const char* name, size_t length,
                             var_set_chain* chain, bool private_visible) {
  for (var_set_chain* c = chain; c; c = c->next) {
    bool visible_here = private_visible;
    private_visible = private_visible && !c->next_is_parent;
    var_entry* v = find_variable_in_set(name, length, c->set);
    if (!v || ((v->flags & var_private) && !visible_here)) continue;
    size_t before = out.size();
    if (v->flags & var_append) collect_inherited_value(out, name, length, c->next, private_visible);
    if (out.size() != before) out += ' ';
    if (v->flags & var_recursive) {
      std::string value = v->value;
      expand_into(out, value.c_str());
    } else {
      append_plain(out, v->value, strlen(v->value));
    }
    return true;
  }
  return false;
}

}  // namespace

void report_undefined_reference(const char* name, size_t length) {
  if (!switches.warn_undefined_switch) return;
  for (const char* q : quietly_undefined)
    if (strlen(q) == length && memcmp(q, name, length) == 0) return;
  report_error(expansion.message_location, "warning: undefined variable '%.*s'",
               static_cast<int>(length), name);
}

void insert_variable_value(std::string& out, const char* name, size_t length) {
  var_entry* v = find_variable(name, length);
  if (!v) {
    report_undefined_reference(name, length);
    return;
  }
  if (!*v->value && !(v->flags & var_append)) return;
  const size_t start = out.size();
  if (v->flags & var_recursive)
    out += expand_variable_value(v, nullptr);
  else
    append_plain(out, v->value, strlen(v->value));
  if (v->flags & var_function_text) {
    ++expansion.function_text_count;
    if (expansion.semicolons_guarded) guard_semicolons_from(out, start, false);
  }
}

std::string expand_variable_value(var_entry* v, var_set_chain* scope,
                                  const char* in_place_of_value) {
  if ((v->flags & var_in_expansion) && expansion.shell_environment_depth > 0) {
    if (debug_enabled(debug_verbose)) {
      printf("%s:%lu: not recursively expanding %s to export to shell function\n",
             v->defined_at.file ? v->defined_at.file : "", v->defined_at.line, v->name);
      fflush(stdout);
    }
    const char* value = os_getenv(v->name);
    std::string result;
    if (value) append_plain(result, value, strlen(value));
    return result;
  }
  const source_loc* saved_error = expansion.error_location;
  bool set_message = false;
  if (v->defined_at.file) expansion.error_location = &v->defined_at;
  if (!expansion.message_location) {
    expansion.message_location = &v->defined_at;
    set_message = true;
  }
  if (v->flags & var_in_expansion) {
    uint32_t allowance = (v->flags >> 8) & 0x7fff;
    if (allowance == 0)
      report_fatal(fatal_location(), "Recursive variable '%s' references itself (eventually)",
                   v->name);
    v->flags = (v->flags & ~(0x7fffu << 8)) | ((allowance - 1) << 8);
  }
  var_set_chain* saved_chain = variable_store.current_chain;
  if (scope) variable_store.current_chain = scope;
  uint32_t was_in_expansion = v->flags & var_in_expansion;
  v->flags |= var_in_expansion;
  std::string result;
  if ((v->flags & var_append) && !in_place_of_value) {
    result = expand_appended_value(v);
  } else {
    // The value may be replaced while it expands.
    std::string value = in_place_of_value ? in_place_of_value : v->value;
    expand_into(result, value.c_str(), value.size());
  }
  v->flags = (v->flags & ~var_in_expansion) | was_in_expansion;
  variable_store.current_chain = saved_chain;
  if (set_message) expansion.message_location = nullptr;
  expansion.error_location = saved_error;
  return result;
}

std::string expand_appended_value(var_entry* v) {
  std::string out;
  var_set_chain* chain = variable_store.current_chain;
  if (!chain) return out;
  var_entry* own = find_variable_in_set(v->name, v->name_length, chain->set);
  bool private_visible = !chain->next_is_parent;
  if (own) {
    if (own->flags & var_append)
      collect_inherited_value(out, v->name, v->name_length, chain->next, private_visible);
    if (!out.empty()) out += ' ';
    if (own->flags & var_recursive) {
      std::string value = own->value;
      expand_into(out, value.c_str());
    } else {
      append_plain(out, own->value, strlen(own->value));
    }
  } else {
    collect_inherited_value(out, v->name, v->name_length, chain->next, private_visible);
  }
  return out;
}

namespace {

struct expansion_depth_guard {
  expansion_depth_guard() {
    if (++expansion.expansion_depth > expansion.max_expansion_depth)
      report_fatal(fatal_location(),
                   "expansion nested more than %u levels deep (endless recursion?)",
                   expansion.max_expansion_depth);
  }
  ~expansion_depth_guard() { --expansion.expansion_depth; }
};
}  // namespace

void expand_into(std::string& out, const char* text, size_t length) {
  expansion_depth_guard guard;
  if (length == std::string::npos) length = strlen(text);
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    const char* dollar = static_cast<const char*>(memchr(p, '$', end - p));
    if (!dollar) {
      append_plain(out, p, end - p);
      return;
    }
    append_plain(out, p, dollar - p);
    p = dollar + 1;
    if (p == end || *p == '\0') {
      out += '$';  // a text ending in a single '$' keeps it
      return;
    }
    char c = *p;
    if (c == '$') {
      out += '$';
      ++p;
      continue;
    }
    if (c != '(' && c != '{') {
      insert_variable_value(out, p, 1);
      ++p;
      continue;
    }
    const char* closer_at = nullptr;
    const size_t call_start = out.size();
    bool called;
    {
      // A function's own work (its arguments, a loop body) sees plain text;
      // only what it hands back is guarded.
      const bool guarded = expansion.semicolons_guarded;
      {
        guard_suspended plain_work;
        called = call_function_if_any(out, p, end, &closer_at);
      }
      if (called) {
        ++expansion.function_text_count;
        if (guarded) guard_semicolons_from(out, call_start, true);
      }
    }
    if (called) {
      p = closer_at + 1;
      continue;
    }
    const char open = c;
    const char close = c == '(' ? ')' : '}';
    const char* name = p + 1;
    // A name without references ends at the first closer.
    const char* stop = name;
    while (stop < end && *stop != close && *stop != '$') ++stop;
    if (stop == end) report_fatal(fatal_location(), "unterminated variable reference");
    const char* name_end = stop;
    std::string expanded_name;
    bool use_expanded = false;
    bool stop_after = false;
    if (*stop == '$') {
      // The name holds references: it ends at the closer of its own kind
      // that matches the bracket.
      const char* q = nullptr;
      if (const bracket_table* table = bracket_table_for(p)) {
        uint32_t at = table->closer[size_t(p - table->begin)];
        if (at != no_offset && table->begin + at < end) q = table->begin + at;
      } else {
        int depth = 0;
        for (const char* r = name; r < end; ++r) {
          if (*r == open) {
            ++depth;
          } else if (*r == close && --depth < 0) {
            q = r;
            break;
          }
        }
      }
      if (q) {
        name_end = q;
        // A computed name is looked up as plain text.  It expands where it
        // stands: the text being expanded stays as it is meanwhile.
        guard_suspended plain_name;
        nested_text_scope scope(name, q);
        expand_into(expanded_name, name, size_t(q - name));
        use_expanded = true;
      } else {
        if (!memchr(stop, close, size_t(end - stop)))
          report_fatal(fatal_location(), "unterminated variable reference");
        stop_after = true;  // the reference never closes: the rest is dropped
      }
    }
    const char* n = use_expanded ? expanded_name.data() : name;
    size_t n_length = use_expanded ? expanded_name.size() : static_cast<size_t>(name_end - name);
    const char* colon = static_cast<const char*>(memchr(n, ':', n_length));
    if (colon && memchr(colon, '=', n + n_length - colon))
      substitution_reference(out, n, n_length);
    else
      insert_variable_value(out, n, n_length);
    if (stop_after) return;
    p = name_end + 1;
  }
}

std::string expand_text(const char* text) {
  std::string out;
  expand_into(out, text);
  return out;
}

std::string expand_span(const char* start, const char* end) {
  std::string out;
  if (start < end) {
    // The span is copied so the source may change while it expands.
    std::string copy(start, end);
    expand_into(out, copy.c_str(), copy.size());
  }
  return out;
}

namespace {

constexpr size_t bracket_table_threshold = 4096;

void fill_bracket_table(bracket_table& t, const char* begin, const char* end) {
  const size_t n = size_t(end - begin);
  t.begin = begin;
  t.end = end;
  t.closer.assign(n, no_offset);
  struct open_bracket {
    uint32_t at;
    uint32_t last_comma;
  };
  std::vector<open_bracket> open[2];
  for (int k = 0; k < 2; ++k) t.comma[k].assign(n, no_offset);
  for (uint32_t i = 0; i < n; ++i) {
    const char c = begin[i];
    for (int k = 0; k < 2; ++k) {
      std::vector<open_bracket>& stack = open[k];
      if (c == (k == 0 ? '(' : '{')) {
        stack.push_back({i, no_offset});
      } else if (c == (k == 0 ? ')' : '}')) {
        if (stack.empty()) continue;
        t.closer[stack.back().at] = i;
        stack.pop_back();
      } else if (c == ',' && !stack.empty()) {
        open_bracket& top = stack.back();
        t.comma[k][top.last_comma == no_offset ? top.at : top.last_comma] = i;
        top.last_comma = i;
      }
    }
  }
}

}  // namespace

nested_text_scope::nested_text_scope(const char* b, const char* e)
    : begin(b), end(e), outer(expansion.innermost_text), outer_table(nullptr) {
  expansion.innermost_text = this;
}

nested_text_scope::~nested_text_scope() {
  expansion.innermost_text = outer;
  if (table) expansion.active_bracket_table = outer_table;
}

const bracket_table* bracket_table_for(const char* bracket) {
  if (expansion.active_bracket_table && expansion.active_bracket_table->covers(bracket))
    return expansion.active_bracket_table;
  nested_text_scope* around = expansion.innermost_text;
  if (!around || around->table || bracket < around->begin || bracket >= around->end) return nullptr;
  const size_t length = size_t(around->end - around->begin);
  if (length < bracket_table_threshold || length >= no_offset) return nullptr;
  around->table = std::make_unique<bracket_table>();
  fill_bracket_table(*around->table, around->begin, around->end);
  around->outer_table = expansion.active_bracket_table;
  expansion.active_bracket_table = around->table.get();
  return expansion.active_bracket_table;
}

std::string expand_view(std::string_view text) {
  std::string out;
  expand_into(out, text.data(), text.size());
  return out;
}
