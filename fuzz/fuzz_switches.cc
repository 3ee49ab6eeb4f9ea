// Decodes the input as a MAKEFLAGS value, then scans the words it splits
// into as a command line: the switch scanner and the flag decoder.  The
// MAKEFLAGS text composed from the switches so set must decode to the same
// switches again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "base/messages.h"
#include "base/output.h"
#include "driver/makeflags.h"
#include "driver/switches.h"
#include "vars/variables.h"

namespace {

// Every input starts from the switch values start-up leaves.
int* const int_switches[] = {
    &always_make_switch,   &debug_all_switch,       &environment_overrides_switch,
    &help_switch,          &ignore_errors_switch,   &keep_going_switch,
    &check_symlink_switch, &just_print_switch,      &print_data_base_switch,
    &question_switch,      &no_builtin_rules_switch, &no_builtin_variables_switch,
    &silent_switch,        &touch_switch,           &print_version_switch,
    &print_directory_switch, &job_slots_switch,     &trace_switch,
    &warn_undefined_switch, &stdin_makefile_index,
};
std::vector<const char*>* const list_switches[] = {
    &eval_texts,        &directory_switches, &makefile_switches, &include_dir_switches,
    &old_file_switches, &new_file_switches,  &debug_texts,
};
const char** const text_switches[] = {&output_sync_text, &jobserver_auth, &sync_mutex_text,
                                      &shuffle_text, &jobserver_style};

int initial_ints[std::size(int_switches)];
double initial_max_load;
// And what a scan derives from them.
uint32_t initial_debug_flags;
int initial_output_sync_mode;

void note_initial_switches() {
  static bool done = false;
  if (done) return;
  done = true;
  for (size_t i = 0; i < std::size(int_switches); ++i) initial_ints[i] = *int_switches[i];
  initial_max_load = max_load_switch;
  initial_debug_flags = debug_flags;
  initial_output_sync_mode = output_sync_mode;
}

void restore_initial_switches() {
  for (size_t i = 0; i < std::size(int_switches); ++i) *int_switches[i] = initial_ints[i];
  max_load_switch = initial_max_load;
  for (auto* list : list_switches) list->clear();
  for (const char** text : text_switches) {
    free(const_cast<char*>(*text));  // the scanner's own copies
    *text = nullptr;
  }
  debug_flags = initial_debug_flags;
  output_sync_mode = initial_output_sync_mode;
  echo_suppressed = false;
  environment_overrides = false;
  close_output_lock();
}

void scan_command_line(const std::string& text) {
  std::vector<std::string> words = split_switch_words(text.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("zunmake"));
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  scan_switches(static_cast<int>(argv.size() - 1), argv.data(), origin_command_line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  set_non_option_handler([](const char*, standing) {});
  note_initial_switches();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  bool scanned = false;
  try {
    define_global("MAKEFLAGS", text.c_str(), origin_environment, true);
    decode_switch_variable("MAKEFLAGS", origin_environment);
    scan_command_line(text);
    scanned = true;
  } catch (const fuzz_exit&) {
  }
  if (scanned) {
    std::string composed = compose_switch_text(false);
    restore_initial_switches();
    std::string again;
    try {
      define_global("MAKEFLAGS", composed.c_str(), origin_environment, true);
      // With the command line's standing: what the first scan set from the
      // command line stays settable.
      decode_switch_variable("MAKEFLAGS", origin_command_line);
      again = compose_switch_text(false);
    } catch (const fuzz_exit&) {
      again = "(an error)";
    }
    if (again != composed) {
      fprintf(stderr, "fuzz: MAKEFLAGS \"%s\" decodes to \"%s\"\n", composed.c_str(),
              again.c_str());
      abort();
    }
  }
  restore_initial_switches();
  fuzz_reset_state();
  return 0;
}
