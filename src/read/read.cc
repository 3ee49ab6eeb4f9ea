// Reading makefiles: which ones, where they are, their lines, and what each
// logical line says.
#include "read/read.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/escapes.h"
#include "base/strcache.h"
#include "base/util.h"
#include "job/interrupt.h"
#include "platform/platform.h"
#include "read/conditionals.h"
#include "read/load.h"
#include "read/rules.h"
#include "rules/dircache.h"
#include "rules/names.h"
#include "rules/vpath.h"
#include "vars/assignment.h"
#include "vars/expand.h"
#include "vars/variables.h"

reader_state reading;

namespace {

const char* const default_makefile_names[] = {"ZUNmakefile", "makefile", "Makefile",
                                              "makefile.mak"};
const char* const standard_include_directories[] = {".", "/usr/zun/include",
                                                    "/usr/local/include", "/usr/include"};

constexpr size_t initial_line_buffer = 200;
// Makefiles open at once (each include nests one more).  A makefile that
// includes itself would otherwise recurse until the stack runs out where
// descriptors are plentiful; past this depth the open fails as it does
// where they are not.
constexpr unsigned max_open_makefiles = 500;
// A continued line keeps at least this much room before the next read.
constexpr size_t continuation_room = 80;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_absolute_name(const char* name) {
  if (name[0] == '/' || name[0] == '\\') return true;
  return host_traits().drive_letters && is_letter(name[0]) && name[1] == ':';
}

void grow_line_buffer(line_source& source) {
  source.size *= 2;
  source.buffer = static_cast<char*>(checked_realloc(source.buffer, source.size));
}

// What one read asks of the system when the file's size is not known (a
// device, a pipe): the buffer size the C library gives a file.  A regular
// file is read in one piece up to the largest block, in such blocks beyond
// it, so that an open makefile holds at most one block however deep the
// includes go.
constexpr size_t default_read_block = 4096;
constexpr size_t largest_read_block = 64 * 1024;

size_t read_block_size(const line_source& source) {
  if (source.ahead_block) return source.ahead_block;
  if (source.file_size == 0) return default_read_block;
  // One byte more than the file held: a file that grew since it was opened
  // is read on.
  return source.file_size < largest_read_block ? size_t(source.file_size) + 1
                                               : largest_read_block;
}

// Whether every byte the file held when it was opened has been read, while
// nothing could have written to it: a command, a $(file) write or a
// library's set-up may have appended to the makefile being read, and what
// they appended is read as ever.
bool read_to_known_end(const line_source& source) {
  return source.file_size != 0 && source.file_read == source.file_size &&
         source.changes_when_opened == run.command_count &&
         source.loads_when_opened == reading.extension_loads;
}

// Reads the next block into source.ahead; false at the end of the file.
// The end is kept: a terminal that reported it once is not read again.
bool read_block(line_source& source) {
  if (source.at_end) return false;
  if (read_to_known_end(source)) {
    source.at_end = true;
    return false;
  }
  const size_t block = read_block_size(source);
  if (source.ahead_size < block) {
    source.ahead.reset(new char[block]);
    source.ahead_size = block;
  }
  long got = os_read(source.fd, source.ahead.get(), block);
  if (got < 0) fatal_system_error(source.loc.file ? source.loc.file : "");
  source.ahead_start = 0;
  source.ahead_end = static_cast<size_t>(got);
  source.file_read += static_cast<uint64_t>(got);
  if (got == 0) source.at_end = true;
  return got > 0;
}

// Copies the next piece of the file into `into`: up to room - 1 bytes,
// through the first newline, fewer at the end of the file.  Returns the
// count, 0 at the end; `into` is NUL-terminated after it.  These are the
// pieces fgets gave the reader, sized by the line buffer's room whatever
// the blocks read: a NUL byte drops the rest of its piece, so the pieces
// decide what a NUL cuts and how long each line of /dev/zero is.
size_t take_piece(line_source& source, char* into, size_t room) {
  const size_t limit = room - 1;
  size_t taken = 0;
  while (taken < limit) {
    if (source.ahead_start == source.ahead_end && !read_block(source)) break;
    const char* from = source.ahead.get() + source.ahead_start;
    size_t span = source.ahead_end - source.ahead_start;
    if (span > limit - taken) span = limit - taken;
    const char* newline = static_cast<const char*>(memchr(from, '\n', span));
    if (newline) span = static_cast<size_t>(newline - from) + 1;
    memcpy(into + taken, from, span);
    taken += span;
    source.ahead_start += span;
    if (newline) break;
  }
  into[taken] = '\0';
  return taken;
}

// The usual case in one step: the rest of a physical line lies in the block
// and holds no NUL byte.  It is copied to the buffer at `used` as the
// pieces would have brought it, and the buffer grows as it would have grown
// for them, since its size decides what a NUL byte cuts later on.  Returns
// the bytes taken, 0 when the line has to come piece by piece.
size_t take_whole_line(line_source& source, size_t used) {
  const char* from = source.ahead.get() + source.ahead_start;
  const size_t span = source.ahead_end - source.ahead_start;
  const char* newline = span ? static_cast<const char*>(memchr(from, '\n', span)) : nullptr;
  if (!newline) return 0;
  const size_t length = static_cast<size_t>(newline - from) + 1;
  if (memchr(from, '\0', length - 1)) return 0;
  size_t at = used;
  for (size_t left = length;;) {
    if (source.size - at < continuation_room) grow_line_buffer(source);
    const size_t room = source.size - at - 1;
    if (left <= room) break;
    at += room;
    left -= room;
  }
  memcpy(source.buffer + used, from, length);
  source.ahead_start += length;
  return length;
}

// The buffer holds the logical line read so far and nothing else: every
// piece of a physical line is appended after it, so the work per line
// follows the bytes of that line, however large the buffer once grew.
long read_file_line(line_source& source) {
  size_t used = 0;  // bytes of the logical line in the buffer
  long lines = 0;
  for (;;) {
    if (source.ahead_start == source.ahead_end) read_block(source);
    size_t length = take_whole_line(source, used);
    size_t consumed = length;
    if (length == 0) {
      // Grow only when the room is really short: a piece cut short by a
      // NUL byte must not double the buffer, or a binary file would
      // exhaust memory.
      if (source.size - used < continuation_room) grow_line_buffer(source);
      consumed = take_piece(source, source.buffer + used, source.size - used);
      if (consumed == 0) break;
    }
    source.bytes_read += consumed;
    if (source.not_regular && source.bytes_read > max_unsized_makefile)
      report_fatal(&source.loc, "not a regular file, and larger than %llu bytes",
                   static_cast<unsigned long long>(max_unsized_makefile));
    if (length == 0) {
      char* chunk = source.buffer + used;
      length = consumed;
      if (const void* nul = memchr(chunk, '\0', consumed)) {
        // A NUL byte: the line ends there, so that what follows does not
        // run into the next line.  One warning per file (a device of NUL
        // bytes would give endless ones).
        length = static_cast<size_t>(static_cast<const char*>(nul) - chunk);
        if (!source.nul_warned)
          report_error(&source.loc, "warning: NUL character seen; rest of line ignored");
        source.nul_warned = true;
        chunk[length] = '\n';
        chunk[length + 1] = '\0';
        length += 1;
      }
    }
    used += length;
    char* end = source.buffer + used;
    if (end[-1] != '\n') continue;  // the piece filled the room, or the file ended
    ++lines;
    // Makefiles written on Windows end their lines in CR LF; the line
    // ends the same way on every system.
    if (used >= 2 && end[-2] == '\r') {
      end[-2] = '\n';
      end[-1] = '\0';
      --used;
      --end;
    }
    size_t backslashes = 0;
    for (char* b = end - 1; b > source.buffer && b[-1] == '\\'; --b) ++backslashes;
    if (backslashes % 2 == 0) {
      end[-1] = '\0';
      source.line_start = source.buffer;
      return lines;
    }
    // Continued: the backslash and newline stay; the next physical line
    // is read after them.
  }
  if (used == 0) return -1;
  source.buffer[used] = '\0';
  source.line_start = source.buffer;
  return source.buffer[used - 1] == '\n' ? lines : lines + 1;
}

long read_text_line(line_source& source) {
  char* start = source.read_pos;
  if (!start || !*start) return -1;
  char* p = start;
  for (;;) {
    char* newline = strchr(p, '\n');
    if (!newline) {
      source.read_pos = start + strlen(start);
      break;
    }
    size_t backslashes = 0;
    for (char* b = newline; b > start && b[-1] == '\\'; --b) ++backslashes;
    if (backslashes % 2 == 0) {
      *newline = '\0';
      source.read_pos = newline + 1;
      break;
    }
    p = newline + 1;
  }
  source.line_start = start;
  return 0;
}

// Opens for reading in one call, not inherited by the recipes' processes;
// interrupted opens are retried.  Binary: line ends are handled by the line
// reader alike on every system.
int open_makefile(const char* path) { return os_open_existing(path, false); }

void check_open_error(int error) {
  if (error == ENOMEM || error == ENFILE || error == EMFILE)
    report_fatal(expansion.message_location, "%s", os_error_text(error).c_str());
}

void append_to_variable(const char* name, const char* text, int flavor, int origin) {
  source_loc nowhere{};
  apply_assignment(&nowhere, name, strlen(name), text, origin, flavor, false);
}

// A directory for the include search: tilde-expanded, existing, without
// trailing slashes.
void add_include_directory(std::vector<const char*>& list, const char* given) {
  std::string name = given;
  if (name[0] == '~') {
    if (char* expanded = expand_tilde(given)) {
      name = expanded;
      free(expanded);
    }
  }
  os_file_status status;
  if (!os_stat(name.c_str(), status) || status.type != os_file_directory) return;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.size() > reading.longest_include_directory)
    reading.longest_include_directory = name.size();
  list.push_back(strcache_intern(name.c_str()));
}

// The state of one run of the statement reader.
struct statement_reader {
  statement_reader(line_source& s, bool may_set) : source(s), may_set_default_goal(may_set) {}

  line_source& source;
  bool may_set_default_goal;
  pending_rule rule;
  bool no_targets_state = false;  // recipe lines after a rule without targets
  bool ignoring = false;
  bool in_ignored_define = false;
  std::string scratch;

  void finish_pending_rule() {
    if (rule.targets) record_rule(rule);
    rule.reset();
    no_targets_state = false;
  }
};

void export_directive(statement_reader& reader, bool do_export, const char* rest) {
  reader.finish_pending_rule();
  if (!*rest) {
    variable_store.export_all_variables = do_export;
    return;
  }
  std::string names = expand_text(rest);
  const char* cursor = names.c_str();
  size_t length;
  while (const char* word = next_word(&cursor, &length)) {
    var_entry* v = find_variable(word, length);
    if (!v)
      v = set_variable(word, length, "", origin_file, false, &variable_store.global_variables,
                       &reader.source.loc);
    v->export_state = do_export ? export_yes : export_no;
  }
}

void vpath_line(statement_reader& reader, const char* rest) {
  reader.finish_pending_rule();
  std::string text = expand_text(rest);
  const char* cursor = text.c_str();
  size_t length;
  const char* word = next_word(&cursor, &length);
  if (!word) {
    vpath_directive(nullptr, nullptr);
    return;
  }
  std::string pattern(word, length);
  const char* directories = skip_white(cursor);
  vpath_directive(pattern.c_str(), *directories ? directories : nullptr);
}

// The names of an include or load line; null when it expands to nothing.
name_seq* directive_names(const char* rest, std::string& text) {
  text = expand_text(rest);
  if (text.empty()) return nullptr;
  char* cursor = text.data();
  return split_names(&cursor, sizeof(name_seq), 0, nullptr, split_no_archive);
}

void include_directive(statement_reader& reader, bool dont_care, const char* rest) {
  reader.finish_pending_rule();
  std::string text;
  name_seq* names = directive_names(rest, text);
  if (!names) return;
  uint32_t flags = read_included | read_no_tilde;
  if (dont_care) flags |= read_dont_care;
  if (!reader.may_set_default_goal) flags |= read_no_default_goal;
  source_loc named_at = reader.source.loc;
  // An included makefile cannot close the conditionals of its includer.
  conditional_stack fresh;
  conditional_stack* saved = conditionals.current_conditionals;
  conditionals.current_conditionals = &fresh;
  for (name_seq* n = names; n; n = n->next) {
    makefile_record* record = read_makefile(n->name, flags);
    record->named_at = named_at;
  }
  conditionals.current_conditionals = saved;
  free_name_seq(names);
}

void load_directive(statement_reader& reader, bool no_error, const char* rest) {
  reader.finish_pending_rule();
  std::string text;
  name_seq* names = directive_names(rest, text);
  source_loc named_at = reader.source.loc;
  for (name_seq* n = names; n; n = n->next) {
    const char* name = n->name;
    ++reading.extension_loads;
    int result = load_extension(named_at, &name, no_error);
    if (result == 0 && !no_error) report_fatal(&named_at, "%s: failed to load", name);
    file_entry* f = find_file_entry(name);
    if (!f) f = add_file_entry(name);
    f->flags = (f->flags | file_is_loaded) & ~file_is_unloaded;
    // A library that failed to load is still a makefile: a rule may build
    // it, and the restart that follows loads it.  After -load, one that
    // neither exists nor can be made is no error; nor is one that the
    // system found in its library directories rather than under its name.
    if (result != -1) {
      makefile_record* record =
          static_cast<makefile_record*>(checked_zero_alloc(sizeof(makefile_record)));
      record->file = f;
      record->named_at = named_at;
      os_file_status status;
      if (no_error || !os_stat(name, status)) record->read_flags = read_dont_care;
      record->next = reading.makefile_list;
      reading.makefile_list = record;
    }
  }
  free_name_seq(names);
}

void undefine_statement(const source_loc& where, const char* rest, int origin) {
  std::string name = expand_text(rest);
  const char* start = skip_white(name.c_str());
  size_t length = strlen(start);
  while (length > 0 && is_blank(start[length - 1])) --length;
  if (length == 0) report_fatal(&where, "empty variable name");
  remove_variable(start, length, origin, &variable_store.global_variables);
}

bool word_is(const char* word, size_t length, const char* keyword) {
  return strlen(keyword) == length && memcmp(word, keyword, length) == 0;
}

}  // namespace

long read_logical_line(line_source& source) {
  source.loc.line += source.line_count;
  source.line_count = 0;
  long count = source.fd >= 0 ? read_file_line(source) : read_text_line(source);
  if (count > 0) source.line_count = static_cast<unsigned long>(count);
  return count;
}

void read_statements(line_source& source, bool may_set_default_goal) {
  statement_reader reader{source, may_set_default_goal};
  pending_rule& rule = reader.rule;

  for (;;) {
    check_interrupt();
    if (read_logical_line(source) < 0) break;
    char* line = source.line_start;

    if (source.loc.line == 1 && strncmp(line, "\xEF\xBB\xBF", 3) == 0) {
      line += 3;
      if (debug_enabled(debug_basic)) {
        if (source.loc.file)
          printf("Skipping UTF-8 BOM in makefile '%s'\n", source.loc.file);
        else
          printf("Skipping UTF-8 BOM in makefile buffer\n");
        fflush(stdout);
      }
    }
    if (!*line) continue;

    plain_rule_line plain;
    if (!reader.ignoring && !reader.in_ignored_define &&
        *line != variable_store.current_recipe_prefix && is_plain_rule_line(line, plain)) {
      reader.finish_pending_rule();
      reader.no_targets_state =
          parse_plain_rule_line(line, plain, source.loc, may_set_default_goal, rule);
      continue;
    }

    if (*line == variable_store.current_recipe_prefix) {
      if (reader.no_targets_state) continue;
      if (rule.targets) {
        if (reader.ignoring) continue;
        if (rule.recipe.empty()) rule.recipe_first_line = source.loc.line;
        rule.recipe += line + 1;
        rule.recipe += '\n';
        continue;
      }
      // No rule yet: an ordinary statement that happens to be indented.
    }

    reader.scratch.assign(line);
    char* text = reader.scratch.data();
    if (strchr(text, '\n')) fold_continuations(text);  // most lines have nothing to fold
    if (char* comment = find_unquoted_class(text, class_comment | class_dollar)) *comment = '\0';
    text = const_cast<char*>(skip_white(text));

    statement_modifiers modifiers;
    char* assignment = parse_statement_modifiers(text, false, modifiers);
    if (modifiers.flags & modifier_assignment) {
      if (reader.ignoring) {
        if (modifiers.flags & modifier_define) reader.in_ignored_define = true;
        continue;
      }
      reader.finish_pending_rule();
      int origin = (modifiers.flags & modifier_override) ? origin_override : origin_file;
      var_entry* v = nullptr;
      if (modifiers.flags & modifier_undefine)
        undefine_statement(source.loc, assignment, origin);
      else if (modifiers.flags & modifier_define)
        v = read_define_block(assignment, origin, source);
      else
        v = try_assignment(&source.loc, assignment, origin, false);
      if (v) {
        if (modifiers.export_state == 1) v->export_state = export_yes;
        if (modifiers.export_state == 2) v->export_state = export_no;
        if (modifiers.flags & modifier_private) v->flags |= var_private;
      }
      continue;
    }

    if (!*text) continue;
    const char* word_end = end_of_word(text);
    size_t word_length = static_cast<size_t>(word_end - text);
    const char* rest = skip_white(word_end);

    if (reader.in_ignored_define) {
      if (word_is(text, word_length, "endef") && (!*rest || *rest == '#'))
        reader.in_ignored_define = false;
      continue;
    }

    int conditional = handle_conditional(text, word_length, &source.loc);
    if (conditional != -2) {
      if (conditional == -1) report_fatal(&source.loc, "invalid syntax in conditional");
      reader.ignoring = conditional == 1;
      continue;
    }
    if (reader.ignoring) continue;

    if (word_is(text, word_length, "export") || word_is(text, word_length, "unexport")) {
      export_directive(reader, text[0] == 'e', rest);
      continue;
    }
    if (word_is(text, word_length, "vpath")) {
      vpath_line(reader, rest);
      continue;
    }
    if (word_is(text, word_length, "include")) {
      include_directive(reader, false, rest);
      continue;
    }
    if (word_is(text, word_length, "-include") || word_is(text, word_length, "sinclude")) {
      include_directive(reader, true, rest);
      continue;
    }
    if (word_is(text, word_length, "load") || word_is(text, word_length, "-load")) {
      load_directive(reader, text[0] == '-', rest);
      continue;
    }

    if (*line == variable_store.current_recipe_prefix)
      report_fatal(&source.loc, "recipe commences before first target");
    reader.finish_pending_rule();
    reader.no_targets_state = parse_rule_line(line, source.loc, may_set_default_goal, rule);
  }

  const conditional_stack* stack = conditionals.current_conditionals;
  if (stack && !stack->branch_state.empty())
    report_fatal(&source.loc, "missing 'endif'");
  reader.finish_pending_rule();
}

makefile_record* read_makefile(const char* name, uint32_t flags) {
  makefile_record* record =
      static_cast<makefile_record*>(checked_zero_alloc(sizeof(makefile_record)));
  record->next = reading.makefile_list;
  reading.makefile_list = record;

  if (debug_enabled(debug_verbose)) {
    printf("Reading makefile '%s'", name);
    if (flags & read_no_default_goal) printf(" (no default goal)");
    if (flags & read_included) printf(" (search path)");
    if (flags & read_dont_care) printf(" (don't care)");
    if (flags & read_no_tilde) printf(" (no ~ expansion)");
    puts("...");
    fflush(stdout);
  }

  std::string given = name;
  if (!(flags & read_no_tilde) && given[0] == '~') {
    if (char* expanded = expand_tilde(name)) {
      given = expanded;
      free(expanded);
    }
  }

  if (reading.open_makefiles >= max_open_makefiles) check_open_error(EMFILE);
  int fd = open_makefile(given.c_str());
  int error = fd >= 0 ? 0 : errno;
  check_open_error(error);
  std::string path = given;
  if (fd < 0 && error == ENOENT && (flags & read_included) &&
      !reading.include_search_dirs.empty() && !is_absolute_name(given.c_str())) {
    for (const char* directory : reading.include_search_dirs) {
      std::string candidate = std::string(directory) + "/" + given;
      fd = open_makefile(candidate.c_str());
      int e = fd >= 0 ? 0 : errno;
      check_open_error(e);
      if (fd >= 0 || e != ENOENT) {
        path = candidate;
        error = e;
        break;
      }
    }
  }

  const char* interned = strcache_intern(path.c_str());
  file_entry* entry = find_file_entry(interned);
  if (!entry) entry = add_file_entry(interned);
  record->file = entry;
  record->read_flags = flags;
  record->read_error = error;
  entry->flags |= file_mentioned_explicitly;

  if (fd < 0) {
    entry->known_mtime = file_time_nonexistent;
    os_set_last_error(error);
    return record;
  }

  if (entry->known_mtime == file_time_nonexistent) entry->known_mtime = file_time_unknown;
  append_to_variable("MAKEFILE_LIST", entry->name, flavor_append_unexpanded, origin_file);

  line_source source{};
  source.size = initial_line_buffer;
  source.buffer = static_cast<char*>(checked_alloc(source.size));
  source.fd = fd;
  source.loc.file = strcache_intern(given.c_str());
  source.loc.line = 1;
  os_file_status status;
  uint64_t size = 0;
  source.not_regular = !os_fstat(fd, status, size) || status.type != os_file_regular;
  if (!source.not_regular) {
    source.file_size = size;
    source.changes_when_opened = run.command_count;
    source.loads_when_opened = reading.extension_loads;
    record->opened_name = interned;
    record->opened_mtime_seconds = status.mtime_seconds;
    record->opened_mtime_nanoseconds = status.mtime_nanoseconds;
    record->changes_when_opened = run.command_count;
    record->loads_when_opened = reading.extension_loads;
  }

  const source_loc* saved_location = expansion.message_location;
  expansion.message_location = &source.loc;
  {
    // Closed however the reading ends: a fatal error leaves through an
    // exception in the fuzz targets, which read on afterwards.
    struct open_makefile {
      line_source& source;
      ~open_makefile() {
        --reading.open_makefiles;
        os_close(source.fd);
        free(source.buffer);
      }
    } guard{source};
    ++reading.open_makefiles;
    read_statements(source, !(flags & read_no_default_goal));
  }
  expansion.message_location = saved_location;
  os_set_last_error(0);
  return record;
}

bool makefile_status_as_read(const makefile_record* record, int64_t& seconds,
                             int32_t& nanoseconds) {
  if (!record->opened_name || resolve_file(record->file)->name != record->opened_name ||
      record->changes_when_opened != run.command_count ||
      record->loads_when_opened != reading.extension_loads)
    return false;
  seconds = record->opened_mtime_seconds;
  nanoseconds = record->opened_mtime_nanoseconds;
  return true;
}

void read_text_as_makefile(char* text, const source_loc* where) {
  line_source source{};
  source.buffer = text;
  source.read_pos = text;
  if (where)
    source.loc = *where;
  else if (expansion.message_location)
    source.loc = *expansion.message_location;
  else
    source.loc.line = 1;

  const source_loc* saved_location = expansion.message_location;
  expansion.message_location = &source.loc;
  // Conditionals cannot span the boundary of an eval text.
  conditional_stack fresh;
  conditional_stack* saved_conditionals = conditionals.current_conditionals;
  conditionals.current_conditionals = &fresh;
  read_statements(source, true);
  conditionals.current_conditionals = saved_conditionals;
  expansion.message_location = saved_location;
}

makefile_record* read_makefiles(std::vector<const char*>& makefiles) {
  set_variable("MAKEFILE_LIST", 13, "", origin_file, false, variable_store.current_chain->set, nullptr);
  if (debug_enabled(debug_basic)) {
    printf("Reading makefiles...\n");
    fflush(stdout);
  }

  std::string extra = expand_text("$(MAKEFILES)");
  const char* cursor = extra.c_str();
  size_t length;
  while (const char* word = next_word(&cursor, &length))
    read_makefile(strcache_intern_len(word, length),
                  read_no_default_goal | read_included | read_dont_care);

  auto read_named = [](const char* name) {
    makefile_record* record = read_makefile(name, 0);
    if (record->read_error) report_system_error("", name);
    return record;
  };

  if (!makefiles.empty()) {
    for (const char*& name : makefiles) name = read_named(name)->file->name;
    return reading.makefile_list;
  }

  for (const char* name : default_makefile_names) {
    if (file_exists(name)) {
      read_named(name);
      return reading.makefile_list;
    }
  }
  // Nothing to read: the records let the makefile phase try to make one.
  for (const char* name : default_makefile_names) {
    makefile_record* record =
        static_cast<makefile_record*>(checked_zero_alloc(sizeof(makefile_record)));
    record->file = add_file_entry(strcache_intern(name));
    record->read_flags = read_dont_care;
    record->next = reading.makefile_list;
    reading.makefile_list = record;
  }
  return reading.makefile_list;
}

void set_include_directories(const std::vector<const char*>& directories) {
  std::vector<const char*> list;
  reading.longest_include_directory = 0;
  bool use_standard = true;
  for (const char* given : directories) {
    if (strcmp(given, "-") == 0) {
      list.clear();
      reading.longest_include_directory = 0;
      use_standard = false;
      continue;
    }
    add_include_directory(list, given);
  }
  if (use_standard)
    for (const char* standard : standard_include_directories) add_include_directory(list, standard);

  // The names go in as they are: appending would expand a '$' in them.
  std::string text;
  for (const char* directory : list) {
    if (!text.empty()) text += ' ';
    text += directory;
  }
  set_variable(".INCLUDE_DIRS", 13, text.c_str(), origin_default, false, nullptr, nullptr);
  reading.include_search_dirs = std::move(list);
}

void reset_reader() {
  while (makefile_record* record = reading.makefile_list) {
    reading.makefile_list = record->next;
    free(record);
  }
  reading = reader_state{};
}
