// The switch table and the scanner it drives.
#include "driver/switches.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/messages.h"
#include "base/output.h"
#include "base/strcache.h"
#include "base/util.h"
#include "driver/driver.h"
#include "driver/makeflags.h"
#include "platform/platform.h"
#include "rules/names.h"
#include "vars/variables.h"

// Scans command lines and switch variables into the shared settings, and writes those settings
// back as MAKEFLAGS text. One table drives both directions: the getopt descriptions are built from
// it, the scanner stores arguments through each entry's value pointer, and the composer reads the
// same pointers. The standing given to a scan decides which switches may take effect. Marks of
// what was set outlive the scan, so that composing can tell an explicit choice from a default. A
// scan ends by recomputing the settings that follow from the switches.
switch_values switches;

namespace {

// The kind fixes what an entry's value points to: an int for the two flag kinds and the positive
// integer, a C string pointer for a single text, a vector of C strings for both lists, a double
// for a number. The scanner and the composer cast by it without a check, so a table row must pair
// kind and pointer correctly.
enum switch_kind {
  switch_flag,
  switch_flag_off,
  switch_single_text,
  switch_text_list,
  switch_file_list,
  switch_positive_integer,
  switch_number,
  switch_ignored,
};

// The codes start at 128 to stay clear of the ASCII letters. That bound is tested in several
// places: such a switch is left out of the short description and is written and reported by its
// long name.
enum : int {
  code_debug = 128,
  code_jobserver_auth = 129,
  code_trace = 130,
  code_no_print_directory = 131,
  code_warn_undefined = 132,
  code_sync_mutex = 134,
  code_no_silent = 135,
  code_jobserver_fds = 136,
  code_temp_stdin = 137,
  code_shuffle = 138,
  code_jobserver_style = 139,
  code_timings = 140,
  code_timings_shared = 141,
  code_compdb = 142,
  code_compdb_shared = 143,
  code_progress = 144,
  code_progress_shared = 145,
};

// What the scanner keeps between scans.
struct scanner_state {
  // The standing that last set each switch pair; pairs share one slot.
  int keep_going_standing = origin_default;
  int silent_standing = origin_default;
  int print_directory_standing = origin_default;
  // Which switch table entries a scan has set (indexed as the table).
  bool specified[64] = {};
  // While this is null, words that are not switches are dropped by the scan.
  non_option_handler non_option_receiver = nullptr;
  // The getopt descriptions of the table, built once.
  std::string short_description;
  // Closed by an entry with a null name, which is why the lookups test the name before comparing
  // it.
  std::vector<os_long_option> long_options;
  bool version_printed = false;
};
scanner_state scanner;

// One row of the table. For flags the default counts only when has_default is set; the two numeric
// kinds compare with default_number directly. A null standing_slot means that an earlier, stronger
// setting does not hold back a later one from a variable.
struct switch_entry {
  int letter;  // short letter, or a code from 128 for long-only switches
  switch_kind kind;
  void* value;
  bool from_variables;
  bool passed_on;
  bool withheld_while_remaking;
  bool has_without_argument;  // the argument is optional
  const char* text_without_argument;
  double number_without_argument;
  bool has_default;
  double default_number;
  const char* long_name;
  int* standing_slot;
};

#define FLAG(l, v, name, var, pass, hold) \
  {l, switch_flag, v, var, pass, hold, false, nullptr, 0, false, 0, name, nullptr}

// Row order matters. Composed text follows it, and the letter flags that are passed on come before
// the letters with arguments, so they can share one leading cluster. An abbreviated long name goes
// to the first row it fits: "--j" is just-print, not jobs. Rows may share a value, as -k and -S
// do; of the two jobserver rows that share one, a single row is passed on, so the text is not
// written twice.
const switch_entry switch_table[] = {
    {'b', switch_ignored, nullptr, false, false, false, false, nullptr, 0, false, 0, nullptr, nullptr},
    FLAG('B', &switches.always_make_switch, "always-make", true, true, false),
    FLAG('d', &switches.debug_all_switch, nullptr, true, true, false),
    FLAG('e', &switches.environment_overrides_switch, "environment-overrides", true, true, false),
    {'E', switch_text_list, &switches.eval_texts, true, false, false, false, nullptr, 0, false, 0, "eval", nullptr},
    FLAG('h', &switches.help_switch, "help", false, false, false),
    FLAG('i', &switches.ignore_errors_switch, "ignore-errors", true, true, false),
    {'k', switch_flag, &switches.keep_going_switch, true, true, false, false, nullptr, 0, true, 0, "keep-going", &scanner.keep_going_standing},
    FLAG('L', &switches.check_symlink_switch, "check-symlink-times", true, true, false),
    {'m', switch_ignored, nullptr, false, false, false, false, nullptr, 0, false, 0, nullptr, nullptr},
    FLAG('n', &switches.just_print_switch, "just-print", true, true, true),
    FLAG('p', &switches.print_data_base_switch, "print-data-base", true, true, false),
    FLAG('q', &switches.question_switch, "question", true, true, true),
    FLAG('r', &switches.no_builtin_rules_switch, "no-builtin-rules", true, true, false),
    FLAG('R', &switches.no_builtin_variables_switch, "no-builtin-variables", true, true, false),
    {'s', switch_flag, &switches.silent_switch, true, true, false, false, nullptr, 0, true, 0, "silent", &scanner.silent_standing},
    {'S', switch_flag_off, &switches.keep_going_switch, true, true, false, false, nullptr, 0, true, 0, "no-keep-going", &scanner.keep_going_standing},
    FLAG('t', &switches.touch_switch, "touch", true, true, true),
    FLAG('v', &switches.print_version_switch, "version", true, false, false),
    {'w', switch_flag, &switches.print_directory_switch, true, true, false, false, nullptr, 0, true, -1, "print-directory", &scanner.print_directory_standing},
    {'C', switch_file_list, &switches.directory_switches, false, false, false, false, nullptr, 0, false, 0, "directory", nullptr},
    {'f', switch_file_list, &switches.makefile_switches, false, false, false, false, nullptr, 0, false, 0, "file", nullptr},
    {'I', switch_file_list, &switches.include_dir_switches, true, true, false, false, nullptr, 0, false, 0, "include-dir", nullptr},
    {'j', switch_positive_integer, &switches.job_slots_switch, true, true, false, true, nullptr, 0, true, -1, "jobs", nullptr},
    {'l', switch_number, &switches.max_load_switch, true, true, false, true, nullptr, -1, true, -1, "load-average", nullptr},
    {'o', switch_file_list, &switches.old_file_switches, false, false, false, false, nullptr, 0, false, 0, "old-file", nullptr},
    {'O', switch_single_text, &switches.output_sync_text, true, true, false, true, "target", 0, false, 0, "output-sync", nullptr},
    {'W', switch_file_list, &switches.new_file_switches, false, false, false, false, nullptr, 0, false, 0, "what-if", nullptr},
    {code_debug, switch_text_list, &switches.debug_texts, true, true, false, true, "basic", 0, false, 0, "debug", nullptr},
    {code_jobserver_auth, switch_single_text, &switches.jobserver_auth, true, true, false, false, nullptr, 0, false, 0, "jobserver-auth", nullptr},
    FLAG(code_trace, &switches.trace_switch, "trace", true, true, false),
    {code_no_print_directory, switch_flag_off, &switches.print_directory_switch, true, true, false, false, nullptr, 0, true, -1, "no-print-directory", &scanner.print_directory_standing},
    FLAG(code_warn_undefined, &switches.warn_undefined_switch, "warn-undefined-variables", true, true, false),
    {code_sync_mutex, switch_single_text, &switches.sync_mutex_text, true, true, false, false, nullptr, 0, false, 0, "sync-mutex", nullptr},
    {code_no_silent, switch_flag_off, &switches.silent_switch, true, true, false, false, nullptr, 0, true, 0, "no-silent", &scanner.silent_standing},
    {code_jobserver_fds, switch_single_text, &switches.jobserver_auth, true, false, false, false, nullptr, 0, false, 0, "jobserver-fds", nullptr},
    {code_temp_stdin, switch_file_list, &switches.makefile_switches, false, false, false, false, nullptr, 0, false, 0, "temp-stdin", nullptr},
    {code_shuffle, switch_single_text, &switches.shuffle_text, true, true, false, true, "random", 0, false, 0, "shuffle", nullptr},
    {code_jobserver_style, switch_single_text, &switches.jobserver_style, true, false, false, false, nullptr, 0, false, 0, "jobserver-style", nullptr},
    // The trace and the database are written by the run that was asked for
    // them; its sub-makes add to them through the -shared forms.
    {code_timings, switch_single_text, &switches.timings_file, true, false, false, false, nullptr, 0, false, 0, "timings", nullptr},
    {code_timings_shared, switch_single_text, &switches.timings_shared, true, true, false, false, nullptr, 0, false, 0, "timings-shared", nullptr},
    {code_compdb, switch_single_text, &switches.compdb_file, true, false, false, true, "compile_commands.json", 0, false, 0, "compdb", nullptr},
    {code_compdb_shared, switch_single_text, &switches.compdb_shared, true, true, false, false, nullptr, 0, false, 0, "compdb-shared", nullptr},
    // The run on the terminal draws the status line; its sub-makes report
    // to it through the file --progress-shared names.
    FLAG(code_progress, &switches.progress_switch, "progress", true, false, false),
    {code_progress_shared, switch_single_text, &switches.progress_shared, true, true, false, false, nullptr, 0, false, 0, "progress-shared", nullptr},
};

#undef FLAG

// Further long names for a letter, with that letter's argument rule.
struct extra_long_name {
  const char* name;
  int letter;
};
// Every letter here must have a row in switch_table, because build_scanner uses the row it looks
// up without testing for null.
const extra_long_name extra_long_names[] = {
    {"quiet", 's'},          {"stop", 'S'},        {"dry-run", 'n'},
    {"recon", 'n'},          {"makefile", 'f'},    {"max-load", 'l'},
    {"assume-old", 'o'},     {"new-file", 'W'},    {"assume-new", 'W'},
};

static_assert(sizeof switch_table / sizeof switch_table[0] <= sizeof scanner.specified,
              "each switch has its own mark");

// The index comes from the entry's address, so the argument must be a reference into switch_table
// itself; a copy of a row would give a meaningless index.
bool& specified(const switch_entry& e) { return scanner.specified[&e - switch_table]; }

// Takes letters and long-only codes alike, as both are kept in the same field. Returns null when
// no row matches.
const switch_entry* entry_for_letter(int letter) {
  for (const switch_entry& e : switch_table)
    if (e.letter == letter) return &e;
  return nullptr;
}

// The result is in getopt's terms: 0 for no argument, 1 for a required one, 2 for an optional one.
// rewrite_makefile_switches uses the same numbers, so that it steps over words as the scanner
// does.
int argument_rule(const switch_entry& e) {
  switch (e.kind) {
    case switch_flag:
    case switch_flag_off:
    case switch_ignored:
      return 0;
    default:
      return e.has_without_argument ? 2 : 1;
  }
}

// Does its work once; a short description that is no longer empty shows that it has run. Both the
// scanner and the long-name lookup call it first, so neither depends on the other having run.
void build_scanner() {
  if (!scanner.short_description.empty()) return;
  // The leading '-' asks getopt to hand over plain words in their place, as code 1, instead of
  // moving them behind the switches. The description then begins "-bBdeE:hi".
  scanner.short_description.push_back('-');
  for (const switch_entry& e : switch_table) {
    if (e.letter >= 128) continue;
    scanner.short_description += static_cast<char>(e.letter);
    int rule = argument_rule(e);
    if (rule == 1) scanner.short_description += ":";
    if (rule == 2) scanner.short_description += "::";
  }
  // Entries without a long name cannot match anything and are left out.
  for (const switch_entry& e : switch_table)
    if (e.long_name) scanner.long_options.push_back({e.long_name, argument_rule(e), nullptr, e.letter});
  // Added after the table's own names, so an abbreviation that fits both resolves to the table's
  // name. Each takes the argument rule of its letter's row.
  for (const extra_long_name& x : extra_long_names)
    scanner.long_options.push_back({x.name, argument_rule(*entry_for_letter(x.letter)), nullptr, x.letter});
  scanner.long_options.push_back({nullptr, 0, nullptr, 0});
}

// An empty text passes too. The cast keeps bytes above 127 from reaching isdigit as negative
// values, for which it is undefined.
bool all_digits(const char* text) {
  for (; *text; ++text)
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

bool list_holds(const std::vector<const char*>& list, const char* text) {
  for (const char* item : list)
    if (strcmp(item, text) == 0) return true;
  return false;
}

// Prints the empty-argument error for an entry; `by_long_name` tells the
// form the user wrote.
void report_empty_argument(const switch_entry& e, bool by_long_name) {
  // A long-only code has no letter to print, so the long name is used even if the caller did not
  // ask for it.
  if (by_long_name || e.letter >= 128)
    report_error(nullptr, "the '--%s' option requires a non-empty string argument", e.long_name);
  else
    report_error(nullptr, "the '-%c' option requires a non-empty string argument", e.letter);
}

// Builds the flags afresh from all the switches seen so far, so repeated scans give the same
// result. Only the first letter of each word counts, in either case: "b" and "basic" are the same.
// Words apply from left to right, and one starting with 'n' drops everything before it, including
// what -d and --trace gave: "basic,none,jobs" leaves debug_jobs alone.
void decode_debug_flags() {
  uint32_t flags = 0;
  if (switches.debug_all_switch) flags = debug_all;
  if (switches.trace_switch) flags |= debug_print | debug_why;
  for (const char* text : switches.debug_texts) {
    const char* p = text;
    while (*p) {
      while (*p == ',' || *p == ' ') ++p;
      if (!*p) break;
      switch (tolower(static_cast<unsigned char>(*p))) {
        case 'a': flags |= debug_all; break;
        case 'b': flags |= debug_basic; break;
        case 'v': flags |= debug_basic | debug_verbose; break;
        case 'i': flags |= debug_basic | debug_implicit; break;
        case 'j': flags |= debug_jobs; break;
        case 'm': flags |= debug_basic | debug_makefiles; break;
        case 'p': flags |= debug_print; break;
        case 'w': flags |= debug_why; break;
        case 'n': flags = 0; break;
        default: report_fatal(nullptr, "unknown debug level specification '%s'", p);
      }
      while (*p && *p != ',' && *p != ' ') ++p;
    }
  }
  switches.debug_flags = flags;
  // With no flag left, as after "-d --debug=none", the -d setting is cleared as well, so that
  // compose_switch_text does not pass -d on to sub-makes.
  if (flags)
    switches.verify_data_base = true;
  else
    switches.debug_all_switch = 0;
}

// Without a text the mode stays as it was. Unlike the debug words, the type must match in full,
// and an unknown one ends the run.
void decode_output_sync() {
  if (!switches.output_sync_text) return;
  if (strcmp(switches.output_sync_text, "none") == 0)
    outputs.output_sync_mode = output_sync_none;
  else if (strcmp(switches.output_sync_text, "line") == 0)
    outputs.output_sync_mode = output_sync_line;
  else if (strcmp(switches.output_sync_text, "target") == 0)
    outputs.output_sync_mode = output_sync_target;
  else if (strcmp(switches.output_sync_text, "recurse") == 0)
    outputs.output_sync_mode = output_sync_recurse;
  else
    report_fatal(nullptr, "unknown output-sync type '%s'", switches.output_sync_text);
}

// Runs after every scan, of the command line and of variables, so each step has to bear being
// repeated with unchanged switches. Code that reads the flags or the sync mode relies on this
// having followed the last change.
void recompute_derived_settings() {
  decode_debug_flags();
  decode_output_sync();
  if (switches.sync_mutex_text) open_output_lock(switches.sync_mutex_text);
  switches.echo_suppressed = switches.silent_switch != 0;
  variable_store.environment_overrides = switches.environment_overrides_switch != 0;
}

}  // namespace

void set_non_option_handler(non_option_handler handler) { scanner.non_option_receiver = handler; }

// Brings a file name to the one form in which it is kept and compared: first the home directory,
// then the leading "./" parts. The result is interned, so it outlives both the argument and the
// local buffer.
const char* tidy_file_argument(const char* text) {
  if (!*text) report_fatal(nullptr, "empty string invalid as file name");
  // A leading '~' takes the reader's home-directory rule; the variables and
  // the environment are in place before any switch is scanned.
  std::string expanded;
  // An empty expansion is ignored and the name stays as written. The text is copied before the
  // returned buffer is freed.
  if (char* home = expand_tilde(text)) {
    if (*home) {
      expanded = home;
      text = expanded.c_str();
    }
    free(home);
  }
  const char* p = text;
  // Strips repeated prefixes with their extra slashes: ".//./a.mk" becomes "a.mk". A name starting
  // with "../" is left alone, since its second byte is not a slash.
  while (p[0] == '.' && p[1] == '/') {
    p += 2;
    while (*p == '/') ++p;
  }
  // A name made of nothing but such prefixes still has to name the current directory, not become
  // empty.
  if (!*p) p = "./";
  return strcache_intern(p);
}

namespace {

// The long switch a "--name" word stands for, resolved as the scanner
// resolves it (an exact name, else the first one the text abbreviates);
// null when none does.
const os_long_option* long_switch_named(const char* name, size_t length) {
  // The caller may get here before any scan in this process, and the list must exist by then. The
  // length excludes a "=value" part, so the name need not end where the text does.
  build_scanner();
  for (const os_long_option& o : scanner.long_options)
    if (o.name && strlen(o.name) == length && strncmp(o.name, name, length) == 0) return &o;
  for (const os_long_option& o : scanner.long_options)
    if (o.name && strncmp(o.name, name, length) == 0) return &o;
  return nullptr;
}

// These are the two switches whose arguments go into makefile_switches.
bool names_makefile(int letter) { return letter == 'f' || letter == code_temp_stdin; }

}  // namespace

// Walks the words by the scanner's rules and swaps the j-th makefile switch, counted from 0, for
// replace(j); the rest keeps its order. With "-fsub.mk" as the replacement, "make -kf a.mk all"
// becomes "make -kfsub.mk all". The walk must agree with the scanner on which word is an argument,
// or a goal could be lost or a file name taken for a switch.
std::vector<std::string> rewrite_makefile_switches(
    int argc, char* const* argv, const std::function<std::string(size_t)>& replace) {
  std::vector<std::string> out;
  if (argc > 0) out.push_back(argv[0]);
  size_t j = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Behind "--" nothing is a switch, so a word such as "-f" there is copied untouched.
    if (strcmp(a, "--") == 0) {
      for (; i < argc; ++i) out.push_back(argv[i]);
      break;
    }
    if (a[0] == '-' && a[1] == '-') {
      const char* name = a + 2;
      const char* equals = strchr(name, '=');
      size_t length = equals ? size_t(equals - name) : strlen(name);
      const os_long_option* o = long_switch_named(name, length);
      // Only a required argument can stand in the next word. An optional one counts as such only
      // after '='.
      bool takes_next = o && o->has_arg == 1 && !equals && i + 1 < argc;
      if (o && names_makefile(o->val)) {
        out.push_back(replace(j++));
        // The replacement carries its own name, so the word with the old one is skipped.
        if (takes_next) ++i;
        continue;
      }
      out.push_back(a);
      // Copied together with its switch, so that an argument that looks like "-f" is not examined
      // as one.
      if (takes_next) out.push_back(argv[++i]);
      continue;
    }
    // Goals and assignments pass through, and so does a lone "-".
    if (a[0] != '-' || a[1] == '\0') {
      out.push_back(a);
      continue;
    }
    // A cluster of letters: argument-less ones may be followed by one that
    // takes the rest of the word, or the next word, as its argument.
    std::string kept = "-";
    bool done = false;
    for (size_t k = 1; a[k] != '\0' && !done; ++k) {
      const switch_entry* e = entry_for_letter(static_cast<unsigned char>(a[k]));
      // An unknown letter is treated as one without an argument and stays in the cluster. Past the
      // test below, the entry is therefore not null.
      int rule = e ? argument_rule(*e) : 0;
      if (rule == 0) {
        kept += a[k];
        continue;
      }
      done = true;
      bool rest_empty = a[k + 1] == '\0';
      if (names_makefile(e->letter)) {
        // The letters before the 'f' stay in front of it ("-kfsub.mk"); a
        // --temp-stdin replacement cannot join them and follows on its own.
        std::string replacement = replace(j++);
        if (kept.size() > 1 && replacement.compare(0, 2, "-f") == 0) {
          out.push_back(kept + replacement.substr(1));
        } else {
          if (kept.size() > 1) out.push_back(kept);
          out.push_back(replacement);
        }
        kept.clear();
        // With nothing after the 'f' in this word, the old name was the next word and goes away
        // with it.
        if (rest_empty && i + 1 < argc) ++i;
      } else {
        // Takes the letter and the rest of the word, which is its argument: "-kj4" is kept whole.
        kept += a + k;
        out.push_back(kept);
        kept.clear();
        // An optional argument in a word of its own, as in "-j 4", needs no step here: the next
        // round copies the "4" as a plain word and the pair stays together.
        if (rule == 1 && rest_empty && i + 1 < argc) out.push_back(argv[++i]);
      }
    }
    if (kept.size() > 1) out.push_back(kept);
  }
  return out;
}

// Scans the words after argv[0] and stores what they set; argv needs a null at its end, as
// getopt's callers give it. Mistakes in a variable are passed over in silence, while those on the
// command line are reported and end in the usage text. The scan goes on after a mistake, so one
// run can report several.
void scan_switches(int argc, char* const* argv, standing how) {
  build_scanner();
  const bool command_line = how == origin_command_line;
  bool bad = false;
  os_option_state state{};
  state.index = 0;
  state.report_errors = command_line;
  for (;;) {
    int long_index = -1;
    int c = os_getopt_long(argc, argv, scanner.short_description.c_str(), scanner.long_options.data(), &long_index,
                           state);
    if (c == -1) {
      // "--" ends the switches; every later word is a non-option word.
      if (state.index > 0 && state.index <= argc && strcmp(argv[state.index - 1], "--") == 0)
        for (int i = state.index; i < argc; ++i)
          if (scanner.non_option_receiver) scanner.non_option_receiver(argv[i], how);
      break;
    }
    if (c == 1) {
      if (scanner.non_option_receiver) scanner.non_option_receiver(state.arg, how);
      continue;
    }
    if (c == '?' || c == ':') {
      bad = true;
      continue;
    }
    const switch_entry* e = entry_for_letter(c);
    if (!e) {
      bad = true;
      continue;
    }
    // The index stays at -1 for a short letter; it decides how an error names the switch.
    const bool by_long_name = long_index >= 0;
    const char* arg = state.arg;
    // The command line sets every switch. A variable sets those open to variables, and of the
    // paired ones just those whose recorded standing is not higher: with 4 recorded, a scan at 3
    // changes nothing and one at 4 takes effect.
    bool applies = command_line ||
                   (e->from_variables && (!e->standing_slot || *e->standing_slot <= how));
    if (applies) {
      specified(*e) = true;
      if (e->standing_slot) *e->standing_slot = how;
    }
    switch (e->kind) {
      case switch_ignored:
        break;
      case switch_flag:
      case switch_flag_off:
        // Both switches of a pair write the same int, so within one scan the later one wins.
        if (applies) *static_cast<int*>(e->value) = e->kind == switch_flag ? 1 : 0;
        break;
      case switch_single_text:
        if (!applies) break;
        if (!arg) arg = e->text_without_argument;
        if (arg && !*arg) {
          report_empty_argument(*e, by_long_name);
          bad = true;
          break;
        }
        {
          // The last text given replaces the earlier one, which is freed. The slot must therefore
          // hold null or memory from malloc, and no other pointer to the old text may be kept
          // across a scan.
          const char** slot = static_cast<const char**>(e->value);
          free(const_cast<char*>(*slot));
          *slot = arg ? checked_strdup(arg) : nullptr;
        }
        break;
      case switch_text_list:
      case switch_file_list: {
        if (!applies) break;
        if (!arg) arg = e->text_without_argument;
        if (!arg) break;
        if (!*arg) {
          report_empty_argument(*e, by_long_name);
          bad = true;
          break;
        }
        auto& list = *static_cast<std::vector<const char*>*>(e->value);
        // A name is listed once, in the form it is kept in ("./inc" is "inc").
        const char* tidied = e->kind == switch_file_list && c != code_temp_stdin && c != 'f'
                                 ? tidy_file_argument(arg)
                                 : nullptr;
        // Repeats are dropped, so decoding MAKEFLAGS again does not make the lists grow. Makefiles
        // named by -f are exempt: each use adds an element, and the count kept by
        // rewrite_makefile_switches follows those places.
        if (c != 'f' && list_holds(list, tidied ? tidied : arg)) break;
        if (tidied) {
          list.push_back(tidied);
        } else if (e->kind == switch_text_list) {
          // Interned: the texts live as long as the program, whatever
          // happens to the list at exit.
          list.push_back(strcache_intern(arg));
        } else if (c == code_temp_stdin) {
          if (switches.stdin_makefile_index >= 0)
            report_fatal(nullptr, "INTERNAL: multiple --temp-stdin options provided!");
          // Taken before the push, so it is the place the new element gets. The name is kept
          // exactly as passed, without the tidying that -f names receive.
          switches.stdin_makefile_index = static_cast<int>(list.size());
          list.push_back(strcache_intern(arg));
        } else {
          list.push_back(tidy_file_argument(arg));
        }
        break;
      }
      case switch_positive_integer:
        // Takes the next word as the count when it is a number: "-j 4" sets 4, while in "-j all"
        // the word stays a goal. This comes before the test of applies, because a switch that has
        // no effect must still consume its number, or the number would be taken for a goal.
        if (!arg && state.index < argc && all_digits(argv[state.index])) arg = argv[state.index++];
        if (!applies) break;
        if (arg) {
          const char* error = nullptr;
          uint32_t n = parse_unsigned(arg, &error);
          // Zero is refused because 0 is what a bare -j stores. The upper bound, 2147483647, is
          // the largest value that fits the int.
          if (error || n == 0 || n > 0x7fffffff) {
            report_error(nullptr, "the '-%c' option requires a positive integer argument", c);
            bad = true;
            break;
          }
          *static_cast<int*>(e->value) = static_cast<int>(n);
        } else {
          *static_cast<int*>(e->value) = static_cast<int>(e->number_without_argument);
        }
        break;
      case switch_number:
        // As for -j, but a word starting with a digit or a point is enough, so "-l .5" works.
        if (!arg && state.index < argc &&
            (isdigit(static_cast<unsigned char>(argv[state.index][0])) || argv[state.index][0] == '.'))
          arg = argv[state.index++];
        if (!applies) break;
        *static_cast<double*>(e->value) = arg ? strtod(arg, nullptr) : e->number_without_argument;
        break;
    }
  }
  // The usage text ends the run with status 2, so the settings below are not derived from a faulty
  // command line.
  if (bad && command_line) write_usage_text(true);
  recompute_derived_settings();
}

// Collects the switches to pass on in table order, then writes them: -k, -j4 and --trace give "-k
// -j4 --trace". The two passes are needed because the leading cluster ends at the first switch
// with an argument or without a letter.
std::string compose_switch_text(bool remaking, bool for_children) {
  struct item {
    const switch_entry* entry;
    // True with an empty argument for a bare -j or -l. That keeps the letter out of the cluster,
    // where the letters after it would be read as its argument.
    bool has_argument;
    std::string argument;
  };
  std::vector<item> items;
  for (const switch_entry& e : switch_table) {
    if (!e.passed_on || (remaking && e.withheld_while_remaking)) continue;
    switch (e.kind) {
      case switch_ignored:
        break;
      case switch_flag:
      case switch_flag_off: {
        int value = *static_cast<const int*>(e.value);
        // An "off" switch is written when its int is 0, a plain flag when it is not, so at most
        // one of a pair appears.
        if (e.kind == switch_flag ? value == 0 : value != 0) break;
        // A value of 0 in keep_going_switch fits -S but is also the default. It is written just
        // when a scan has set -S, so that sub-makes see an explicit choice and not a mere default.
        if (e.has_default && !specified(e) && value == static_cast<int>(e.default_number)) break;
        items.push_back({&e, false, ""});
        break;
      }
      case switch_single_text: {
        const char* value = *static_cast<const char* const*>(e.value);
        if (value) items.push_back({&e, true, value});
        break;
      }
      case switch_text_list:
      case switch_file_list:
        for (const char* text : *static_cast<const std::vector<const char*>*>(e.value))
          items.push_back({&e, true, text});
        break;
      case switch_positive_integer: {
        int value = *static_cast<const int*>(e.value);
        // The default, -1 for -j, is left out. The stored 0 of a bare -j is written as "-j"
        // without a number.
        if (value == static_cast<int>(e.default_number)) break;
        if (value == static_cast<int>(e.number_without_argument))
          items.push_back({&e, true, ""});
        else
          items.push_back({&e, true, std::to_string(value)});
        break;
      }
      case switch_number: {
        double value = *static_cast<const double*>(e.value);
        // A bare -l stores -1, which is the default as well, so it adds nothing to the text.
        if (value == e.default_number) break;
        if (value == e.number_without_argument) {
          items.push_back({&e, true, ""});
        } else {
          char text[64];
          // Six significant digits at most, without trailing zeros: 2.5 gives "2.5" and 2.0 gives
          // "2".
          snprintf(text, sizeof text, "%g", value);
          items.push_back({&e, true, text});
        }
        break;
      }
    }
  }
  // The dash is there even when nothing follows. compose_makeflags counts on it: a lone "-" means
  // no switches, and "- " means no leading letters.
  std::string out = "-";
  size_t i = 0;
  for (; i < items.size() && !items[i].has_argument && items[i].entry->letter < 128; ++i)
    out += static_cast<char>(items[i].entry->letter);
  for (; i < items.size(); ++i) {
    const item& it = items[i];
    const bool by_long_name = it.entry->letter >= 128;
    out += " -";
    if (by_long_name) {
      out += '-';
      out += it.entry->long_name;
    } else {
      out += static_cast<char>(it.entry->letter);
    }
    if (it.has_argument && !it.argument.empty()) {
      // After a letter the argument follows directly, as in "-Iinc", since an optional argument in
      // a separate word would not be recognised in general.
      if (by_long_name) out += '=';
      if (for_children) {
        // The text is expanded when it goes into a child's environment and
        // again when the child decodes it: a '$' is doubled for each.
        std::string doubled;
        // The argument "a$b" becomes "a$$b" here and "a$$$$b" after escaping. One expansion brings
        // it back to "a$$b", the second to "a$b".
        for (char c : it.argument) {
          if (c == '$') doubled += '$';
          doubled += c;
        }
        out += escape_for_makeflags(doubled.c_str());
      } else {
        out += escape_for_makeflags(it.argument.c_str());
      }
    }
  }
  return out;
}

void write_version_text() {
  // Both the usage text and other callers may ask for the version; it is printed once per process.
  if (scanner.version_printed) return;
  scanner.version_printed = true;
  // With -p the lines are marked as makefile comments, so that they fit into the printed data
  // base.
  const char* prefix = switches.print_data_base_switch ? "# " : "";
  printf("%sZUN Make %s\n", prefix, ZUNMAKE_VERSION);
  printf("%sBuilt for %s\n", prefix, host_traits().make_host);
  printf("%sCopyright (C) 2026 the ZUN Make developers.\n", prefix);
  printf("%sThis is free software: you are free to change and redistribute it.\n", prefix);
  printf("%sThere is NO WARRANTY, to the extent permitted by law.\n", prefix);
  fflush(stdout);
}

namespace {
// Written out by hand and not derived from switch_table, so a new switch needs its lines here too.
// Each element carries its own line ends, and some hold two lines.
const char* const usage_lines[] = {
    "Options:\n",
    "  -b, -m                      Ignored for compatibility.\n",
    "  -B, --always-make           Unconditionally make all targets.\n",
    "  --compdb[=FILE]             Write the compile commands of the goals to FILE\n"
    "                              (compile_commands.json); build nothing.\n",
    "  -C DIRECTORY, --directory=DIRECTORY\n"
    "                              Change to DIRECTORY before doing anything.\n",
    "  -d                          Print lots of debugging information.\n",
    "  --debug[=FLAGS]             Print various types of debugging information.\n",
    "  -e, --environment-overrides\n"
    "                              Environment variables override makefiles.\n",
    "  -E STRING, --eval=STRING    Evaluate STRING as a makefile statement.\n",
    "  -f FILE, --file=FILE, --makefile=FILE\n"
    "                              Read FILE as a makefile.\n",
    "  -h, --help                  Print this message and exit.\n",
    "  -i, --ignore-errors         Ignore errors from recipes.\n",
    "  -I DIRECTORY, --include-dir=DIRECTORY\n"
    "                              Search DIRECTORY for included makefiles.\n",
    "  -j [N], --jobs[=N]          Allow N jobs at once; infinite jobs with no arg.\n",
    "  --jobserver-style=STYLE     Select the style of jobserver to use.\n",
    "  -k, --keep-going            Keep going when some targets can't be made.\n",
    "  -l [N], --load-average[=N], --max-load[=N]\n"
    "                              Don't start multiple jobs unless load is below N.\n",
    "  -L, --check-symlink-times   Use the latest mtime between symlinks and target.\n",
    "  -n, --just-print, --dry-run, --recon\n"
    "                              Don't actually run any recipe; just print them.\n",
    "  -o FILE, --old-file=FILE, --assume-old=FILE\n"
    "                              Consider FILE to be very old and don't remake it.\n",
    "  -O[TYPE], --output-sync[=TYPE]\n"
    "                              Synchronize output of parallel jobs by TYPE.\n",
    "  -p, --print-data-base       Print make's internal database.\n",
    "  --progress                  Show a status line of the build on a terminal.\n",
    "  -q, --question              Run no recipe; exit status says if up to date.\n",
    "  -r, --no-builtin-rules      Disable the built-in implicit rules.\n",
    "  -R, --no-builtin-variables  Disable the built-in variable settings.\n",
    "  --shuffle[={SEED|random|reverse|none}]\n"
    "                              Perform shuffle of prerequisites and goals.\n",
    "  -s, --silent, --quiet       Don't echo recipes.\n",
    "  --no-silent                 Echo recipes (disable --silent mode).\n",
    "  -S, --no-keep-going, --stop\n"
    "                              Turns off -k.\n",
    "  --timings=FILE              Write a trace of the build's recipes to FILE.\n",
    "  -t, --touch                 Touch targets instead of remaking them.\n",
    "  --trace                     Print tracing information.\n",
    "  -v, --version               Print the version number of make and exit.\n",
    "  -w, --print-directory       Print the current directory.\n",
    "  --no-print-directory        Turn off -w, even if it was turned on implicitly.\n",
    "  -W FILE, --what-if=FILE, --new-file=FILE, --assume-new=FILE\n"
    "                              Consider FILE to be infinitely new.\n",
    "  --warn-undefined-variables  Warn when an undefined variable is referenced.\n",
};
}  // namespace

// Does not return to its caller. The version, if asked for, goes to standard output first, even
// when the usage text itself goes to standard error because of a mistake. The status is 2 for a
// mistake and 0 for a plain request for help.
void write_usage_text(bool bad) {
  if (switches.print_version_switch) {
    write_version_text();
    fputs("\n", stdout);
    fflush(stdout);
  }
  FILE* f = bad ? stderr : stdout;
  fprintf(f, "Usage: %s [options] [target] ...\n", run.program_name);
  for (const char* line : usage_lines) fputs(line, f);
  fprintf(f, "\nThis program built for %s\n", host_traits().make_host);
  fputs("Report problems to the ZUN Make developers.\n", f);
  fflush(f);
  exit_program(bad ? 2 : 0);
}
