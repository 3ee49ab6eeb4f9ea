// The switch table: scanning argument vectors, and the values they set.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Standing of a scan: the origin its effects carry (see variables.h).
using standing = int;

// Switch values.  Flags are 0 or 1; -1 means "not given" where noted.
extern int always_make_switch;        // -B
extern int debug_all_switch;          // -d
extern int environment_overrides_switch;  // -e
extern std::vector<const char*> eval_texts;  // -E
extern int help_switch;               // -h
extern int ignore_errors_switch;      // -i
extern int keep_going_switch;         // -k / -S
extern int check_symlink_switch;      // -L
extern int just_print_switch;         // -n
extern int print_data_base_switch;    // -p
extern int question_switch;           // -q
extern int no_builtin_rules_switch;   // -r
extern int no_builtin_variables_switch;  // -R
extern int silent_switch;             // -s / --no-silent
extern int touch_switch;              // -t
extern int print_version_switch;      // -v
extern int print_directory_switch;    // -w / --no-print-directory; -1 neither
extern std::vector<const char*> directory_switches;  // -C
extern std::vector<const char*> makefile_switches;   // -f and --temp-stdin
extern std::vector<const char*> include_dir_switches;  // -I
extern int job_slots_switch;          // -j; -1 unset, 0 unlimited
extern double max_load_switch;        // -l; -1 no limit
extern std::vector<const char*> old_file_switches;  // -o
extern const char* output_sync_text;  // -O
extern std::vector<const char*> new_file_switches;  // -W
extern std::vector<const char*> debug_texts;  // --debug
extern const char* jobserver_auth;    // --jobserver-auth / --jobserver-fds
extern int trace_switch;              // --trace
extern int warn_undefined_switch;     // --warn-undefined-variables
extern const char* sync_mutex_text;   // --sync-mutex
extern const char* shuffle_text;      // --shuffle
extern const char* jobserver_style;   // --jobserver-style

extern bool verify_data_base;
extern bool echo_suppressed;
extern int stdin_makefile_index;

// Receives each non-option word with the scan's standing.
using non_option_handler = void (*)(const char* word, standing how);
void set_non_option_handler(non_option_handler handler);

// Scans one argument vector (element 0 is ignored) with a standing.
void scan_switches(int argc, char* const* argv, standing how);
const char* tidy_file_argument(const char* text);
// Rebuilds an argument vector for a restart: the j-th makefile switch
// (-f, --file, --makefile or --temp-stdin, clustered, attached or separate,
// abbreviated as the scanner allows) becomes the one argument replace(j);
// every other word, switch argument included, is kept as written.
std::vector<std::string> rewrite_makefile_switches(
    int argc, char* const* argv, const std::function<std::string(size_t)>& replace);
// The switch part of MAKEFLAGS: "-" and the packed argument-less letters,
// then " -x" items; switches withheld while remaking are left out then.
// With `for_children`, the form a child's environment gets, whose switch
// arguments keep their '$' through the child's decoding as well.
std::string compose_switch_text(bool remaking, bool for_children = false);
[[noreturn]] void write_usage_text(bool bad);
void write_version_text();
