// The program's entry, its start-up order and its single orderly exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern const char* program_name;
extern const char* initial_directory;  // null when it could not be read
extern const char* message_directory;  // null when unknown
extern unsigned recursion_level;
extern unsigned restart_count;
extern bool directory_entered;
extern bool makefile_phase;
extern bool always_make_given;
extern bool always_make_active;
extern int parallel_slots;
extern int created_jobserver_slots;
extern int command_line_job_slots;
extern bool exit_in_progress;
extern bool clock_skew_seen;
struct dep_link;
extern dep_link* goal_links;  // goals in command-line order, or the default goal

struct environment_shell_entry {
  std::string name;
  std::string value;
  bool present = false;
};
extern environment_shell_entry environment_shell;

// The results of a goal-update run.
enum update_result {
  update_result_success = 0,
  update_result_none = 1,
  update_result_question = 2,
  update_result_failed = 3,
};

int driver_main(int argc, char** argv, char** envp);
[[noreturn]] void exit_program(int status);
// When set, exit_program calls it first and it must not return (the fuzz
// targets throw from it, so that one input's fatal error ends only that
// input).  Nothing else sets it.
extern void (*exit_program_hook)(int status);
// The jobserver accounting of an exit (and of a restart, with status 0).
void settle_jobserver_tokens(int status);
void write_data_base();

// The program name from argv[0]: the base name, with a trailing ".exe"
// dropped and a drive prefix skipped; "make" when nothing remains.
std::string compute_program_name(const char* argv0);
