// The program driver: start-up in its fixed order, the phases, and the one
// orderly exit every path ends in.
#include "driver/driver.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/strcache.h"
#include "base/tempfile.h"
#include "base/util.h"
#include "driver/makeflags.h"
#include "driver/remake.h"
#include "driver/switches.h"
#include "job/command.h"
#include "job/compdb.h"
#include "job/interrupt.h"
#include "job/job.h"
#include "job/jobserver.h"
#include "job/progress.h"
#include "job/timings.h"
#include "platform/platform.h"
#include "read/read.h"
#include "rules/builtin_rules.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "rules/names.h"
#include "rules/pattern_rules.h"
#include "rules/shuffle.h"
#include "rules/vpath.h"
#include "update/engine.h"
#include "vars/assignment.h"
#include "vars/expand.h"
#include "vars/functions.h"
#include "vars/variables.h"

run_values run;

namespace {

// What the driver keeps for the run.
struct driver_state {
  // Variables defined by VAR=value arguments, newest first, each once.
  std::vector<var_entry*> command_line_variables;
  // The working directory as read at start-up, and as it is after -C.
  std::string startup_directory;
  // After a -C, run.message_directory points into this text, so it must not be changed later in
  // the run.
  std::string current_directory_text;
  std::string program_name_text;  // what run.program_name points at
  // Goals in command-line order, or the default goal.
  dep_link* goal_links = nullptr;
  // Address of the link field to fill next: goal_links itself while the list is empty, then the
  // last link's next.
  dep_link** goal_tail = &goal_links;
  // stdout uses this buffer from the setvbuf call until it is closed at exit, so it has to outlive
  // driver_main.
  char stdout_buffer[512];
};
driver_state driver;

// Closes standard output at exit so that a write error is not lost.
void close_stdout_at_exit() {
  // The error flag has to be read first, because the stream is gone after fclose.
  bool failed_before = ferror(stdout) != 0;
  if (fclose(stdout) != 0) {
    std::string reason = os_error_text(os_last_error());
    report_error(nullptr, "write error: stdout: %s", reason.c_str());
    // This runs as an atexit handler, where calling exit a second time is undefined behaviour.
    os_exit(1);
  }
  if (failed_before) {
    report_error(nullptr, "write error: stdout");
    os_exit(1);
  }
}


void append_goal(file_entry* file) {
  dep_link* d = new_dep_link();
  d->file = file;
  *driver.goal_tail = d;
  driver.goal_tail = &d->next;
}

// A word is tried as an assignment first; what remains is a goal, provided it has command-line
// origin. Words decoded from MAKEFLAGS after the makefiles are read come with origin_environment,
// so they can set variables but add no goals.
void handle_non_option(const char* word, standing how) {
  if (strcmp(word, "-") == 0) return;
  source_loc none{};
  var_entry* v = try_assignment(&none, word, how, false);
  if (v) {
    // A variable assigned twice keeps its place and is listed once;
    // define_command_line_variables_text later writes the value it has by then.
    for (var_entry* listed : driver.command_line_variables)
      if (listed == v) return;
    driver.command_line_variables.insert(driver.command_line_variables.begin(), v);
    return;
  }
  if (!*word || how != origin_command_line) return;
  const char* name = tidy_file_argument(word);
  file_entry* goal = add_file_entry(name);
  goal->flags |= file_is_command_line_target;
  append_goal(goal);
  var_entry* goals = lookup_variable("MAKECMDGOALS");
  std::string value = goals ? std::string(goals->value) + " " + name : std::string(name);
  define_global("MAKECMDGOALS", value.c_str(), origin_default, false);
}

// Turns each NAME=value text into an exported variable, except that MAKE_RESTARTS and SHELL are
// marked as not exported. On hosts that ignore case in names, spellings such as Path are held back
// and end up as PATH, unless an exact PATH entry exists.
void import_environment(char** envp) {
  const bool fold_case = host_traits().environment_names_fold_case;
  bool exact_path_seen = false;
  const char* path_variant = nullptr;
  for (char** e = envp; e && *e; ++e) {
    const char* entry = *e;
    const char* equals = strchr(entry, '=');
    if (!equals) continue;
    size_t length = static_cast<size_t>(equals - entry);
    const char* value = equals + 1;
    if (fold_case) {
      if (strncmp(entry, "PATH=", 5) == 0) {
        exact_path_seen = true;
      } else if (compare_case_folded(entry, "path=", 5) == 0) {
        // The first variant wins. It is defined after the loop, since an exact PATH may still come
        // later.
        if (!path_variant) path_variant = value;
        continue;
      }
    }
    var_entry* v = set_variable(entry, length, value, origin_environment, true, nullptr, nullptr);
    v->export_state = export_yes;
    if (length == 13 && memcmp(entry, "MAKE_RESTARTS", 13) == 0) {
      v->export_state = export_no;
      const char* digits = value;
      // A leading minus carries a second fact across a restart: "-2" sets directory_entered and a
      // restart_count of 2.
      if (*digits == '-') {
        run.directory_entered = true;
        ++digits;
      }
      run.restart_count = parse_unsigned(digits, nullptr);
    } else if (length == 5 && memcmp(entry, "SHELL", 5) == 0) {
      v->export_state = export_no;
      run.environment_shell.name = "SHELL";
      run.environment_shell.value = value;
      run.environment_shell.present = true;
    }
  }
  if (fold_case && !exact_path_seen) {
    var_entry* v = define_global("PATH", path_variant ? path_variant : "", origin_environment, true);
    v->export_state = export_yes;
  }
}

// MAKELEVEL as the recursion level: 0 when absent, empty or negative.
unsigned level_from_environment() {
  var_entry* v = lookup_variable("MAKELEVEL");
  if (!v || !*v->value || v->value[0] == '-') return 0;
  return parse_unsigned(v->value, nullptr);
}

void define_terminal_variable(const char* name, int fd) {
  // An existing value, such as one inherited from a parent run, wins even if fd is a terminal. The
  // environment must therefore be imported before this is called.
  if (!os_is_console(fd) || lookup_variable(name)) return;
  std::string device = os_console_name(fd);
  var_entry* v = define_global(name, device.c_str(), origin_default, false);
  v->export_state = export_yes;
}

// Writes the overrides newest first, in a form a sub-make can decode: A=1 followed by B:=2 gives
// "B:=2 A=1".
void define_command_line_variables_text() {
  if (driver.command_line_variables.empty()) return;
  std::string text;
  for (var_entry* v : driver.command_line_variables) {
    if (!text.empty()) text += ' ';
    text += escape_for_makeflags(v->name);
    if (!(v->flags & var_recursive)) text += ':';
    text += '=';
    // A sub-make expands the text once when it decodes MAKEFLAGS, and a
    // simple (:=) assignment expands its value once more: such a value's
    // '$' is doubled for both, or it would not arrive unchanged.
    if (v->flags & var_recursive) {
      text += escape_for_makeflags(v->value);
    } else {
      std::string doubled;
      for (const char* p = v->value; *p; ++p) {
        if (*p == '$') doubled += '$';
        doubled += *p;
      }
      text += escape_for_makeflags(doubled.c_str());
    }
  }
  define_global("-*-command-variables-*-", text.c_str(), origin_automatic, false);
  define_global("MAKEOVERRIDES", "${-*-command-variables-*-}", origin_default, true);
}

void define_eval_flags() {
  if (switches.eval_texts.empty()) return;
  std::string text;
  for (const char* e : switches.eval_texts) {
    if (!text.empty()) text += ' ';
    text += "--eval=";
    text += escape_for_makeflags(e);
  }
  define_global("-*-eval-flags-*-", text.c_str(), origin_automatic, false);
}

// The directories are entered one after another, so a relative one counts from the one before: -C
// a -C b ends in a/b. A failure ends the run.
void change_directories() {
  for (const char* dir : switches.directory_switches) {
    // Trailing separators go, but a lone "/" stays the root: "src//" becomes "src".
    std::string d = dir;
    while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    if (!os_change_dir(d.c_str())) fatal_system_error(d.c_str());
  }
}

// Detaches from a jobserver and stops passing it on.
void drop_jobserver() {
  close_jobserver();
  // The text has to come from the heap, as it does from checked_strdup in set_up_job_slots. Null
  // afterwards means "no jobserver" to the later tests in driver_main and set_up_job_slots.
  free(const_cast<char*>(switches.jobserver_auth));
  switches.jobserver_auth = nullptr;
}

// -W files are infinitely new.
void mark_new_files() {
  for (const char* name : switches.new_file_switches) {
    file_entry* f = add_file_entry(name);
    f->known_mtime = f->mtime_before_recipe = file_time_newest;
  }
}

// The default goal when the command line named none.
void choose_default_goal() {
  var_entry* v = lookup_variable(".DEFAULT_GOAL");
  if (!v) return;
  std::string value = (v->flags & var_recursive) ? expand_variable_value(v, nullptr) : v->value;
  if (value.empty()) return;
  // The whole text is looked up first, so an existing target whose name holds spaces is found
  // before the text is split into names.
  if (file_entry* f = find_file_entry(value.c_str())) {
    append_goal(f);
    return;
  }
  std::vector<char> text(value.begin(), value.end());
  text.push_back('\0');
  char* cursor = text.data();
  dep_link* names = reinterpret_cast<dep_link*>(split_names(&cursor, sizeof(dep_link), 0, nullptr, 0));
  if (!names) return;
  if (names->next) report_fatal(nullptr, ".DEFAULT_GOAL contains more than one target");
  append_goal(add_file_entry(strcache_intern(names->name)));
}

// Blocks of captured output from the whole tree of processes are written
// out under one lock: the top-level run creates it and passes its text on
// in --sync-mutex; a sub-make opens the one it was given.  With one job
// slot nothing runs in parallel, and output is written as it comes.
void set_up_output_lock() {
  if (outputs.output_sync_mode != output_sync_line && outputs.output_sync_mode != output_sync_target) return;
  // A count of 0, set when a jobserver is in use, is not serial, so the test is for exactly 1.
  if (run.parallel_slots == 1) {
    outputs.output_sync_mode = output_sync_none;
    outbuf_close(&outputs.process_output);  // leaves its syncout clear with the mode
    outputs.current_output = nullptr;
    return;
  }
  if (!switches.sync_mutex_text) {
    create_output_lock();
    // The copy goes into the switch so that the compose_makeflags call after this step can hand it
    // to sub-makes.
    if (output_lock_text()) switches.sync_mutex_text = checked_strdup(output_lock_text());
    return;
  }
  open_output_lock(switches.sync_mutex_text);
  // No text after opening means that it failed; the run goes on without a lock and stops passing
  // one on.
  if (!output_lock_text()) {
    close_output_lock();
    free(const_cast<char*>(switches.sync_mutex_text));
    switches.sync_mutex_text = nullptr;
  }
}

// Hands the --shuffle value to the shuffler and keeps the mode's own text
// in its place ("random" becomes the seed drawn, "none" drops the switch),
// so that sub-makes get the same order through MAKEFLAGS.
void canonicalise_shuffle_mode() {
  if (!switches.shuffle_text) return;
  set_shuffle_mode(switches.shuffle_text);
  const char* text = shuffle_mode_text();
  free(const_cast<char*>(switches.shuffle_text));
  switches.shuffle_text = text ? checked_strdup(text) : nullptr;
}

}  // namespace

// "C:\bin\make.exe" gives "make"; so does a null or empty argument or a bare "C:". Both kinds of
// slash end a directory, whatever the host.
std::string compute_program_name(const char* argv0) {
  if (!argv0) argv0 = "";
  const char* p = argv0;
  if (((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':') p += 2;
  if (!*p) return "make";
  const char* base = p;
  for (const char* q = p; *q; ++q)
    if (*q == '/' || *q == '\\') base = q + 1;
  std::string name = base;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

void define_special_variables() {
  var_entry* v = define_global(".VARIABLES", "", origin_default, false);
  v->flags |= var_special;
  v = define_global(".RECIPEPREFIX", "", origin_default, false);
  v->flags |= var_special;
  define_global(".SHELLFLAGS", "-c", origin_default, false);
  define_global(".LOADED", "", origin_default, false);
  std::string features =
      "target-specific order-only second-expansion else-if shortest-stem undefine oneshell "
      "nocomment grouped-target extra-prereqs notintermediate shell-export archives jobserver "
      "output-sync load";
  if (host_traits().drive_letters) features += " dospaths";
  define_global(".FEATURES", features.c_str(), origin_default, false);
}

// Settles parallel_slots, where 0 is used while a jobserver's tokens set the limit. An inherited
// jobserver comes first; a switch still at -1 means no -j and gives 1. With -j4, 3 tokens are
// asked for and, if all are created, 4 slots are noted.
void set_up_job_slots() {
  if (switches.jobserver_auth) {
    run.parallel_slots = 0;
  } else if (switches.job_slots_switch == -1) {
    run.parallel_slots = 1;
  } else {
    run.parallel_slots = switches.job_slots_switch;
    if (switches.job_slots_switch >= 2) {
      // The count to find again at exit is what was created, plus the
      // program's own implicit token.
      run.created_jobserver_slots = create_jobserver(switches.job_slots_switch - 1, switches.jobserver_style) + 1;
      std::string auth = jobserver_auth_text();
      switches.jobserver_auth = checked_strdup(auth.c_str());
      run.parallel_slots = 0;
    }
  }
}

// Runs once the makefiles are read. The built-in suffix rules go in before convert_suffix_rules,
// so that they are converted along with the makefile's own.
void prepare_rules() {
  apply_special_targets();
  install_builtin_suffix_rules();
  convert_suffix_rules();
  install_builtin_pattern_rules();
  prepare_pattern_rules();
  build_vpath_lists();
  for (const char* name : switches.old_file_switches) {
    // -o files count as finished, successful and very old, so they are not remade and do not make
    // their dependents out of date.
    file_entry* f = add_file_entry(name);
    f->flags |= file_has_been_updated;
    f->update_result = update_result_success;
    f->command_state = command_state_finished;
    f->known_mtime = f->mtime_before_recipe = file_time_very_old;
  }
  // On a restart the -W marks wait until the makefiles have been dealt with. Otherwise a makefile
  // depending on such a file would be out of date again after each restart, without end.
  if (run.restart_count == 0) mark_new_files();
}

// A normal run does not return from here but leaves through exit_program. Switches come from three
// places in turn: MAKEFLAGS from the environment, the command line, and MAKEFLAGS as the makefiles
// left it. Steps that depend on them are therefore repeated, or held back until the makefiles are
// read.
int driver_main(int argc, char** argv, char** envp) {
  install_crash_report();
  install_out_of_memory_handler();
  os_reserve_stack(size_t{256} << 20);
  // Output streams and the record messages go to.
  if (standard_stream_state() & stream_state_stdout) atexit(close_stdout_at_exit);
  outbuf_init(&outputs.process_output);
  install_interrupt_handlers();

  driver.program_name_text = compute_program_name(argc > 0 ? argv[0] : nullptr);
  run.program_name = driver.program_name_text.c_str();

  init_variable_store();
  strcache_setup();
  init_file_table();
  init_directory_tables();
  init_function_table();
  temporary_directory();

  if (os_get_cwd(driver.startup_directory)) {
    run.initial_directory = checked_strdup(driver.startup_directory.c_str());
  } else {
    report_system_error("", "getcwd");
    driver.startup_directory.clear();
  }
  driver.current_directory_text = driver.startup_directory;

  define_special_variables();

  import_environment(envp);

  set_non_option_handler(handle_non_option);
  if (lookup_variable("ZUNMAKEFLAGS")) {
    decode_switch_variable("ZUNMAKEFLAGS", origin_command_line);
    // Emptied once decoded, so that the second decoding, after the makefiles, sees just what a
    // makefile put there.
    define_global("ZUNMAKEFLAGS", "", origin_environment, true);
  }
  decode_switch_variable("MAKEFLAGS", origin_command_line);

  // The count from MAKEFLAGS is set aside and the switch reset to -1, so that a -j on the command
  // line can be told from an inherited one. With -j4 inherited and no -j given, the switch returns
  // to 4 and command_line_job_slots is left alone; with -j2 given, both are 2.
  int noted_job_slots = switches.job_slots_switch;
  switches.job_slots_switch = -1;
  update_process_output_sync();
  {
    // The scanner's own diagnostics name the program as every message does.
    std::vector<char*> arguments(argv, argv + argc);
    if (argc > 0) arguments[0] = const_cast<char*>(run.program_name);
    arguments.push_back(nullptr);
    scan_switches(argc, arguments.data(), origin_command_line);
  }
  if (switches.job_slots_switch != -1)
    run.command_line_job_slots = switches.job_slots_switch;
  else
    switches.job_slots_switch = noted_job_slots;

  if (switches.help_switch) write_usage_text(false);
  if (switches.print_version_switch) {
    write_version_text();
    exit_program(0);
  }

  setvbuf(stdout, driver.stdout_buffer, _IOLBF, sizeof driver.stdout_buffer);
  canonicalise_shuffle_mode();

  define_terminal_variable("MAKE_TERMOUT", 1);
  define_terminal_variable("MAKE_TERMERR", 2);
  update_process_output_sync();

  run.recursion_level = level_from_environment();
  const char* startup = driver.startup_directory.empty() ? nullptr : driver.startup_directory.c_str();
  open_build_trace(startup);
  open_compdb(startup);
  open_progress();
  run.always_make_given = switches.always_make_switch != 0;
  // With -B active the makefiles would be out of date after each restart, an endless loop. A
  // restarted run therefore turns it on only after remake_makefiles.
  run.always_make_active = run.always_make_given && run.restart_count == 0;
  // The built-in rules are written in terms of the built-in variables, so dropping the variables
  // drops the rules too.
  if (switches.no_builtin_variables_switch) switches.no_builtin_rules_switch = 1;
  if (debug_enabled(debug_basic)) {
    write_version_text();
    fflush(stdout);
  }

  std::string argv0 = argc > 0 && argv[0] ? argv[0] : "";
  // A name with a directory part is made absolute against the start-up directory, so that $(MAKE)
  // still works after -C and from other directories. A plain "make" stays as it is, for the PATH
  // search.
  if (argv0.find_first_of("/:\\") != std::string::npos || argv0.find("..") != std::string::npos ||
      argv0.compare(0, 2, "//") == 0) {
    std::string absolute;
    if (absolute_name(absolute, argv0, driver.startup_directory.c_str(), host_traits())) argv0 = absolute;
  }
  run.message_directory = driver.startup_directory.c_str();

  change_directories();
  shells.no_default_shell = !find_and_set_shell(nullptr);
  if (!switches.directory_switches.empty()) {
    std::string now;
    if (os_get_cwd(now)) {
      driver.current_directory_text = now;
      run.message_directory = driver.current_directory_text.c_str();
    } else {
      report_system_error("", "getcwd");
      run.message_directory = nullptr;
    }
  }

  define_global("CURDIR", driver.current_directory_text.c_str(), origin_file, false);
  set_include_directories(switches.include_dir_switches);
  if (switches.jobserver_auth) {
    // An explicit -j beats the inherited jobserver. The warning is given on the first run only,
    // not again after a restart.
    if (run.command_line_job_slots != -1) {
      if (run.restart_count == 0)
        report_error(nullptr, "warning: -j%d forced in submake: resetting jobserver mode.",
                     run.command_line_job_slots);
      drop_jobserver();
    } else if (!open_jobserver(switches.jobserver_auth)) {
      report_error(nullptr,
                   "warning: jobserver unavailable: using -j1.  Add '+' to parent make rule.");
      switches.job_slots_switch = 1;
      drop_jobserver();
    }
  }

  define_global("MAKE_COMMAND", argv0.c_str(), origin_default, false);
  define_global("MAKE", "$(MAKE_COMMAND)", origin_default, true);
  define_command_line_variables_text();

  store_stdin_makefile();
  mark_stdin_makefile_updated();
  install_default_suffixes();
  define_startup_variables();
  // MAKEFLAGS is composed here so that makefiles can read it, and again below once switches may
  // have changed.
  compose_makeflags(false)->export_state = export_yes;
  define_default_variables();
  files.default_rule_file = add_file_entry(strcache_intern(".DEFAULT"));
  define_global(".DEFAULT_GOAL", "", origin_file, false);

  for (const char* text : switches.eval_texts) {
    // read_text_as_makefile gets a writable copy, so the switch's own text stays whole for
    // define_eval_flags.
    std::vector<char> copy(text, text + strlen(text) + 1);
    read_text_as_makefile(copy.data(), nullptr);
  }
  define_eval_flags();

  // The values from before reading let apply_late_builtin_switches tell switches a makefile added
  // from those in force all along.
  const bool rules_before = switches.no_builtin_rules_switch != 0;
  const bool variables_before = switches.no_builtin_variables_switch != 0;
  const int64_t reading_start = trace_clock_now();
  read_makefiles(switches.makefile_switches);
  trace_phase("reading makefiles", reading_start);

  // A makefile may have changed the switch variables.
  noted_job_slots = switches.job_slots_switch;
  switches.job_slots_switch = -1;
  if (lookup_variable("ZUNMAKEFLAGS")) {
    decode_switch_variable("ZUNMAKEFLAGS", origin_environment);
    define_global("ZUNMAKEFLAGS", "", origin_override, true);
  }
  decode_switch_variable("MAKEFLAGS", origin_environment);
  // A makefile may have asked for another shuffle mode through MAKEFLAGS.
  if (switches.shuffle_text && !(shuffle_mode_text() && strcmp(switches.shuffle_text, shuffle_mode_text()) == 0))
    canonicalise_shuffle_mode();
  // Without a -j from a makefile, or with one on the command line, the earlier count stands.
  // Otherwise a makefile's different count takes the run out of the jobserver.
  if (switches.job_slots_switch == -1 || run.command_line_job_slots != -1) {
    switches.job_slots_switch = noted_job_slots;
  } else if (jobserver_in_use() && switches.job_slots_switch != noted_job_slots) {
    if (run.restart_count == 0)
      report_error(nullptr, "warning: -j%d forced in makefile: resetting jobserver mode.",
                   switches.job_slots_switch);
    drop_jobserver();
  }
  update_process_output_sync();

  apply_late_builtin_switches(rules_before, variables_before);
  if (shells.no_default_shell) shells.no_default_shell = !find_and_set_shell(nullptr);
  // parallel_slots must be settled before set_up_output_lock, which tests it.
  set_up_job_slots();
  set_up_output_lock();
  if (switches.jobserver_auth && (debug_enabled(debug_verbose) || debug_enabled(debug_jobs))) {
    printf("Using jobserver controller %s\n", switches.jobserver_auth);
    fflush(stdout);
  }
  if (output_lock_text() && debug_enabled(debug_verbose)) {
    printf("Using output-sync mutex %s\n", output_lock_text());
    fflush(stdout);
  }

  if (switches.check_symlink_switch && !host_traits().symbolic_links) {
    report_error(nullptr, "Symbolic links not supported: disabling -L.");
    switches.check_symlink_switch = 0;
  }

  // Now MAKEFLAGS can pick up the jobserver and mutex texts that the two set-up steps stored in
  // the switches.
  compose_makeflags(false);
  prepare_rules();

  outputs.current_output = nullptr;
  outbuf_close(&outputs.process_output);
  if (switches.shuffle_text && debug_enabled(debug_basic)) {
    printf("Enabled shuffle mode: %s\n", switches.shuffle_text);
    fflush(stdout);
  }

  // Collecting compile commands takes the makefiles as they are: remaking
  // one (or a library it loads) would run something.
  if (reading.makefile_list && !compdb_active()) {
    const int64_t remaking_start = trace_clock_now();
    remake_makefiles(reading.makefile_list, argc, argv);
    trace_phase("remaking makefiles", remaking_start);
  }
  compose_makeflags(false);
  run.always_make_active = run.always_make_given;
  if (run.restart_count != 0) mark_new_files();
  // The makefiles are final here, so the copy of standard input is not needed for another reading.
  remove_stdin_makefile();

  if (!driver.goal_links) choose_default_goal();
  if (!driver.goal_links) {
    var_entry* list = lookup_variable("MAKEFILE_LIST");
    if (list && *list->value) report_fatal(nullptr, "No targets");
    report_fatal(nullptr, "No targets specified and no makefile found");
  }
  shuffle_prerequisites(driver.goal_links);
  if (debug_enabled(debug_basic)) {
    printf("Updating goal targets....\n");
    fflush(stdout);
  }
  int result = update_goals(
      driver.goal_links, {switches.touch_switch, switches.question_switch, switches.just_print_switch});
  progress_walk_ended();
  // Exit status: 1 when the question switch found work to do, 2 for a failure, 0 otherwise.
  int status = result == update_result_question ? 1 : result == update_result_failed ? 2 : 0;
  if (run.clock_skew_seen)
    report_error(nullptr, "warning:  Clock skew detected.  Your build may be incomplete.");
  exit_program(status);
}

void settle_jobserver_tokens(int status) {
  if (jobserver_in_use() && jobs.held_tokens != 0) {
    // A failed run may stop with tokens still held. One of them is the implicit token, which never
    // came from the jobserver and is not written back: 3 held means 2 released. With another
    // status, leftover tokens are an internal error.
    if (status == 2) {
      --jobs.held_tokens;
      for (; jobs.held_tokens > 0; --jobs.held_tokens) release_token(false);
    } else {
      report_error(nullptr, "INTERNAL: Exiting with %u jobserver tokens (should be 0)!",
                   jobs.held_tokens);
    }
  }
  if (run.created_jobserver_slots != 0) {
    // The + 1 is again the implicit token: after -j4, 3 collected tokens make 4, matching
    // created_jobserver_slots.
    unsigned tokens = collect_free_tokens() + 1;
    // A sub-make killed while it held slots took them with it; that is no
    // fault of ours, and the run finished with the slots that were left.
    const unsigned created = static_cast<unsigned>(run.created_jobserver_slots);
    if (tokens > created || (tokens < created && !jobs.child_killed_by_signal))
      report_error(nullptr, "INTERNAL: Exiting with %u jobserver tokens available; should be %u!",
                   tokens, static_cast<unsigned>(run.created_jobserver_slots));
    drop_jobserver();
    run.created_jobserver_slots = 0;
  }
}

void exit_program(int status) {
  // An interrupt (owed or under way) ends the process by its signal.
  finish_interrupt_if_any();
  if (run.exit_program_hook) run.exit_program_hook(status);
  // Clean-up can itself fail and call this again; the flag, set before the work starts, lets that
  // second call skip to the exit.
  if (!run.exit_in_progress) {
    run.exit_in_progress = true;
    if (switches.print_version_switch) write_version_text();
    remove_stdin_makefile();
    while (jobs.busy_job_slots > 0) reap_jobs(true, status != 0);
    // Comes after the last child is reaped, as a running one may still use these files.
    remove_intermediate_files(false);
    close_build_trace();
    close_compdb();
    close_progress();
    settle_jobserver_tokens(status);
    if (switches.print_data_base_switch) write_data_base();
    if (switches.verify_data_base) verify_file_strings();
    if (outputs.current_output) {
      outbuf_close(outputs.current_output);
      // The process output is closed separately only when it is not the current one, so it is not
      // closed twice.
      if (outputs.current_output != &outputs.process_output) outbuf_close(&outputs.process_output);
    }
    outputs.current_output = nullptr;
    outbuf_close(nullptr);
    close_output_lock();
    // Undoes -C, so that what exit runs, such as atexit handlers, finds the starting directory.
    if (run.initial_directory) os_change_dir(run.initial_directory);
  }
  fflush(stdout);
  exit(status);
}

void write_data_base() {
  write_version_text();  // every line prefixed "# " under -p
  std::string when = os_local_time_text(os_time_seconds());
  printf("\n# Make data base, printed on %s\n", when.c_str());
  print_variables_section();
  print_directories_section();
  print_rules_section();
  print_files_section();
  print_vpath_section();
  strcache_report("#");
  // Read anew, so that the closing line shows when printing ended.
  when = os_local_time_text(os_time_seconds());
  printf("\n# Finished Make data base on %s\n", when.c_str());
  fflush(stdout);
}
