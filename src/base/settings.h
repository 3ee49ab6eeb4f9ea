// The two records every layer reads: the switch values the command line and
// MAKEFLAGS set, and the run values the driver keeps (program name, levels,
// directories, the makefile phase, slot counts).  The driver owns and sets
// both; lower layers read them through this header and never include the
// driver's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Switch values.  Flags are 0 or 1; -1 means "not given" where noted.
struct switch_values {
  int always_make_switch = 0;                  // -B
  int debug_all_switch = 0;                    // -d
  int environment_overrides_switch = 0;        // -e
  std::vector<const char*> eval_texts;         // -E
  int help_switch = 0;                         // -h
  int ignore_errors_switch = 0;                // -i
  int keep_going_switch = 0;                   // -k / -S
  int check_symlink_switch = 0;                // -L
  int just_print_switch = 0;                   // -n
  int print_data_base_switch = 0;              // -p
  int question_switch = 0;                     // -q
  int no_builtin_rules_switch = 0;             // -r
  int no_builtin_variables_switch = 0;         // -R
  int silent_switch = 0;                       // -s / --no-silent
  int touch_switch = 0;                        // -t
  int print_version_switch = 0;                // -v
  int print_directory_switch = -1;             // -w / --no-print-directory; -1 neither
  std::vector<const char*> directory_switches;    // -C
  std::vector<const char*> makefile_switches;     // -f and --temp-stdin
  std::vector<const char*> include_dir_switches;  // -I
  int job_slots_switch = -1;                   // -j; -1 unset, 0 unlimited
  double max_load_switch = -1;                 // -l; -1 no limit
  std::vector<const char*> old_file_switches;  // -o
  const char* output_sync_text = nullptr;      // -O
  std::vector<const char*> new_file_switches;  // -W
  std::vector<const char*> debug_texts;        // --debug
  const char* jobserver_auth = nullptr;        // --jobserver-auth / --jobserver-fds
  int trace_switch = 0;                        // --trace
  int warn_undefined_switch = 0;               // --warn-undefined-variables
  const char* sync_mutex_text = nullptr;       // --sync-mutex
  const char* shuffle_text = nullptr;          // --shuffle
  const char* jobserver_style = nullptr;       // --jobserver-style
  const char* timings_file = nullptr;          // --timings: the trace this run writes
  const char* timings_shared = nullptr;        // --timings-shared: a parent's trace to add to
  const char* compdb_file = nullptr;           // --compdb: the compilation database
  const char* compdb_shared = nullptr;         // --compdb-shared: a parent's database
  int progress_switch = 0;                     // --progress
  const char* progress_shared = nullptr;       // --progress-shared: the tree's status events

  bool verify_data_base = false;
  bool echo_suppressed = false;
  int stdin_makefile_index = -1;
  uint32_t debug_flags = 0;  // the debug_* bits that -d and --debug chose
};
extern switch_values switches;

// SHELL as the environment gave it: not exported as a variable, but handed
// back to children whose environment names no shell.
struct environment_shell_entry {
  std::string name;
  std::string value;
  bool present = false;
};

// What a phase of the run does with the recipe of a file it finds out of
// date: runs it, or under -t touches the file, under -q only reports that
// it is out of date, under -n prints its commands; recursive lines run
// all the same.  The engine is given the mode of its phase and passes it
// down to job control, which keeps it with each child.
struct update_mode {
  int touch = 0;       // -t
  int question = 0;    // -q
  int just_print = 0;  // -n
};

// The mode the command line asked for.
inline update_mode requested_update_mode() {
  return {switches.touch_switch, switches.question_switch, switches.just_print_switch};
}

struct run_values {
  const char* program_name = "make";
  const char* initial_directory = nullptr;  // null when it could not be read
  const char* message_directory = nullptr;  // null when unknown
  unsigned recursion_level = 0;
  unsigned restart_count = 0;
  bool directory_entered = false;
  bool makefile_phase = false;
  bool always_make_given = false;
  bool always_make_active = false;
  int parallel_slots = 1;
  int created_jobserver_slots = 0;
  int command_line_job_slots = -1;
  bool exit_in_progress = false;
  bool clock_skew_seen = false;
  bool posix_mode = false;  // .POSIX was read
  // Finished commands and other file-system changes; a directory listing or
  // an archive's table read at an older count may be stale.  Starts at 1,
  // and only moves on.
  uint32_t command_count = 1;
  // While the makefiles are remade: the mode of the makefile last started
  // (makefiles are really made even under -n, -q and -t), which the removal
  // of intermediate files at an exit honours.  Unset otherwise.
  std::optional<update_mode> makefile_mode;
  environment_shell_entry environment_shell;
  // When set, exit_program calls it first and it must not return (the fuzz
  // targets throw from it, so that one input's fatal error ends only that
  // input).  Nothing else sets it.
  void (*exit_program_hook)(int status) = nullptr;
};
extern run_values run;

// The run's single orderly exit (the driver's): every fatal path ends here.
[[noreturn]] void exit_program(int status);
