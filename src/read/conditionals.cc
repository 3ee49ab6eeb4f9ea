// Conditionals and define blocks.
#include "read/conditionals.h"

#include <cstring>
#include <string>

#include "base/util.h"
#include "read/read.h"
#include "vars/assignment.h"
#include "vars/expand.h"
#include "vars/variables.h"

// Decides which makefile lines are read and which are skipped, and collects define blocks into
// variables. handle_conditional works on the stack that current_conditionals points to: an opening
// directive pushes a level, else changes the state of the innermost one and endif pops it. Lines
// are skipped while at least one level is in a state other than branch_taken, so nesting needs no
// search through the stack. read_define_block pulls its own lines from the source, so conditional
// directives inside a define are stored as text and not acted on.
conditionals_state conditionals;

namespace {

enum conditional_kind {
  conditional_none,
  conditional_ifdef,
  conditional_ifndef,
  conditional_ifeq,
  conditional_ifneq,
  conditional_else,
  conditional_endif,
};

struct keyword {
  const char* text;
  conditional_kind kind;
};

// Entries must stay in the order of conditional_kind, without gaps: handle_conditional finds the
// keyword text at index kind - 1.
constexpr keyword conditional_keywords[] = {
    {"ifdef", conditional_ifdef}, {"ifndef", conditional_ifndef}, {"ifeq", conditional_ifeq},
    {"ifneq", conditional_ifneq}, {"else", conditional_else},     {"endif", conditional_endif},
};

// The word is not null-terminated, so its length must match first; "if" or "ifeqx" therefore
// matches nothing.
conditional_kind classify(const char* word, size_t length) {
  for (const keyword& k : conditional_keywords)
    if (strlen(k.text) == length && memcmp(k.text, word, length) == 0) return k.kind;
  return conditional_none;
}

// The only place that changes levels_skipping, so states must be changed through here. The count
// moves only when a level enters or leaves branch_taken; going from branch_not_yet to branch_done
// leaves it alone.
void set_state(conditional_stack& stack, size_t level, uint8_t state) {
  uint8_t& slot = stack.branch_state[level];
  if ((slot != branch_taken) != (state != branch_taken))
    stack.levels_skipping += state != branch_taken ? 1 : -1;
  slot = state;
}

void push_level(conditional_stack& stack) {
  stack.branch_state.push_back(branch_taken);
  stack.seen_else.push_back(0);
}

// Goes back to branch_taken before the pop, so that a skipped level gives up its share of
// levels_skipping. Without that, lines after the endif would stay skipped.
void pop_level(conditional_stack& stack) {
  set_state(stack, stack.branch_state.size() - 1, branch_taken);
  stack.branch_state.pop_back();
  stack.seen_else.pop_back();
}

int skipping_result(const conditional_stack& stack) { return stack.levels_skipping ? 1 : 0; }

// The two arguments of ifeq/ifneq, as spans of the line.  False for a
// syntax error; `after` is left just past the second argument.
bool split_comparison(const char* p, const char* span[4], const char** after) {
  if (*p == '(' || *p == ',') {
    const char* first = ++p;
    // Commas inside nested parentheses do not separate: in "($(call f,a),b)" the first argument is
    // "$(call f,a)".
    int depth = 0;
    for (; *p; ++p) {
      if (*p == '(')
        ++depth;
      else if (*p == ')')
        --depth;
      else if (*p == ',' && depth <= 0)
        break;
    }
    if (*p != ',') return false;
    // Only the blanks around the comma are dropped. "( a , b )" gives " a" and "b ", so the outer
    // blanks take part in the comparison.
    const char* first_end = p;
    while (first_end > first && is_blank(first_end[-1])) --first_end;
    const char* second = skip_white(p + 1);
    depth = 0;
    for (p = second; *p; ++p) {
      if (*p == '(') {
        ++depth;
      } else if (*p == ')') {
        if (depth == 0) break;
        --depth;
      }
    }
    if (*p != ')') return false;
    span[0] = first;
    span[1] = first_end;
    span[2] = second;
    span[3] = p;
    *after = p + 1;
    return true;
  }
  if (*p != '"' && *p != '\'') return false;
  char quote = *p;
  const char* first = p + 1;
  const char* first_end = strchr(first, quote);
  if (!first_end) return false;
  p = skip_white(first_end + 1);
  const char* second;
  const char* second_end;
  if (*p == '"' || *p == '\'') {
    second = p + 1;
    second_end = strchr(second, *p);
    if (!second_end) return false;
    *after = second_end + 1;
  } else if (*p == ')') {
    second = second_end = p;
    *after = p + 1;
  } else {
    return false;
  }
  span[0] = first;
  span[1] = first_end;
  span[2] = second;
  span[3] = second_end;
  return true;
}

// The condition of a new level: 1 when it holds, 0 when not, -1 for a
// syntax error.
int evaluate(conditional_kind kind, const char* keyword_text, const char* args,
             const source_loc* where) {
  if (kind == conditional_ifdef || kind == conditional_ifndef) {
    if (!*args) return -1;
    std::string name = expand_text(args);
    const char* start = skip_white(name.c_str());
    const char* end = end_of_word(start);
    // Checked after expansion: a reference that expands to two words is a syntax error, even
    // though the directive shows only one.
    if (*skip_white(end)) return -1;
    var_entry* v = find_variable(start, static_cast<size_t>(end - start));
    // A variable with an empty value counts as undefined. The value is tested unexpanded, so one
    // holding only a reference to an empty variable still counts as defined.
    bool defined = v && *v->value;
    return defined == (kind == conditional_ifdef) ? 1 : 0;
  }
  const char* span[4];
  const char* after;
  if (!split_comparison(args, span, &after)) return -1;
  if (*skip_white(after))
    report_error(where, "extraneous text after '%s' directive", keyword_text);
  // Expansion comes after the split, so commas, quotes and parentheses that come from variable
  // values cannot move the argument boundaries.
  std::string first = expand_span(span[0], span[1]);
  std::string second = expand_span(span[2], span[3]);
  return (first == second) == (kind == conditional_ifeq) ? 1 : 0;
}

}  // namespace

int handle_conditional(const char* line, size_t word_length, const source_loc* where) {
  conditional_kind kind = classify(line, word_length);
  if (kind == conditional_none) return -2;
  conditional_stack& stack = *conditionals.current_conditionals;
  const char* keyword_text = conditional_keywords[kind - 1].text;
  const char* args = skip_white(line + word_length);

  if (kind == conditional_endif) {
    if (*args) report_error(where, "extraneous text after '%s' directive", "endif");
    if (stack.branch_state.empty()) report_fatal(where, "extraneous '%s'", "endif");
    pop_level(stack);
    return skipping_result(stack);
  }

  if (kind == conditional_else) {
    if (stack.branch_state.empty()) report_fatal(where, "extraneous '%s'", "else");
    size_t level = stack.branch_state.size() - 1;
    if (stack.seen_else[level]) report_fatal(where, "only one 'else' per conditional");
    uint8_t state = stack.branch_state[level];
    // Must come before the nested directive is handled, because that one is evaluated only if no
    // level is skipping. After a false ifeq the state goes from 1 to 0 and the nested condition is
    // tested; after a true one it goes from 0 to 2 and the test is skipped.
    set_state(stack, level, state == branch_taken ? branch_done
                            : state == branch_not_yet ? branch_taken
                                                      : branch_done);
    if (!*args) {
      // Set only for a plain else, so a chain may hold several "else ifeq" branches before its
      // final else.
      stack.seen_else[level] = 1;
      return skipping_result(stack);
    }
    // "else ifeq ...": the nested condition decides this level's branch.
    const char* word_end = end_of_word(args);
    size_t length = static_cast<size_t>(word_end - args);
    conditional_kind nested = classify(args, length);
    // A nested else or endif must not reach the recursive call, where it would act on this same
    // level.
    if (nested == conditional_else || nested == conditional_endif ||
        handle_conditional(args, length, where) < 0) {
      report_error(where, "extraneous text after '%s' directive", "else");
    } else {
      // The recursive call left its own level on top. Its result is copied down unless this level
      // is already done, and the extra level is then popped, so one endif closes the whole chain.
      if (stack.branch_state[level] < branch_done)
        set_state(stack, level, stack.branch_state[level + 1]);
      pop_level(stack);
    }
    return skipping_result(stack);
  }

  bool enclosing_skipping = stack.levels_skipping > 0;
  push_level(stack);
  size_t level = stack.branch_state.size() - 1;
  // A later else may turn this level to branch_taken, but the enclosing level still counts as
  // skipping, so its lines stay skipped.
  if (enclosing_skipping) {
    // Never evaluated, so nothing in it is expanded.
    set_state(stack, level, branch_not_yet);
    return 1;
  }
  int holds = evaluate(kind, keyword_text, args, where);
  if (holds < 0) {
    // The caller either stops or, after "else", treats the rest as
    // extraneous text: either way this level must not stay open.
    pop_level(stack);
    return -1;
  }
  set_state(stack, level, holds ? branch_taken : branch_not_yet);
  return skipping_result(stack);
}

var_entry* read_define_block(const char* text, int origin, line_source& source) {
  // Copied so that errors about the whole block, such as a missing endef, name the define line
  // even after further lines are read.
  source_loc where = source.loc;
  parsed_assignment parsed;
  const char* name_start = text;
  size_t name_length = strlen(text);
  // Used when the define line has no assignment operator; the whole text is then the name.
  int flavor = flavor_recursive;
  if (parse_assignment(text, parsed)) {
    flavor = parsed.flavor;
    name_start = parsed.name;
    name_length = parsed.name_length;
    if (*parsed.value) report_error(&where, "extraneous text after 'define' directive");
  }
  std::string expanded = expand_span(name_start, name_start + name_length);
  const char* name = skip_white(expanded.c_str());
  size_t length = strlen(name);
  while (length > 0 && is_blank(name[length - 1])) --length;
  if (length == 0) report_fatal(&where, "empty variable name");
  std::string name_text(name, length);

  std::string value;
  int level = 1;
  for (;;) {
    if (read_logical_line(source) < 0)
      report_fatal(&where, "missing 'endef', unterminated 'define'");
    char* line = source.line_start;
    if (strchr(line, '\n')) fold_continuations(line);
    // A line starting with the recipe prefix is always body text, even if it reads "endef".
    if (*line != variable_store.current_recipe_prefix) {
      const char* p = skip_white(line);
      if (strncmp(p, "define", 6) == 0 && (p[6] == '\0' || is_blank(p[6]))) {
        // Inner define and endef lines are kept in the value; only the endef that brings the level
        // to 0 is left out.
        ++level;
      } else if (strncmp(p, "endef", 5) == 0 && (p[5] == '\0' || is_blank(p[5]))) {
        const char* after = skip_white(p + 5);
        if (*after && *after != '#')
          report_error(&source.loc, "extraneous text after 'endef' directive");
        if (--level == 0) break;
      }
    }
    value += line;
    value += '\n';
  }
  // The newline before endef is not part of the value: lines "a" and "b" give "a\nb". An empty
  // block gives an empty value.
  if (!value.empty()) value.pop_back();
  return apply_assignment(&where, name_text.c_str(), name_text.size(), value.c_str(), origin,
                          flavor, false);
}
