// Decodes the input as a MAKEFLAGS value, then scans the words it splits
// into as a command line: the switch scanner and the flag decoder.  The
// MAKEFLAGS text composed from the switches so set must decode to the same
// switches again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/output.h"
#include "driver/makeflags.h"
#include "driver/switches.h"
#include "fuzz_support.h"
#include "vars/variables.h"

namespace {

// Every input starts from the switch values start-up leaves.
int* const int_switches[] = {
    &switches.always_make_switch,   &switches.debug_all_switch,       &switches.environment_overrides_switch,
    &switches.help_switch,          &switches.ignore_errors_switch,   &switches.keep_going_switch,
    &switches.check_symlink_switch, &switches.just_print_switch,      &switches.print_data_base_switch,
    &switches.question_switch,      &switches.no_builtin_rules_switch, &switches.no_builtin_variables_switch,
    &switches.silent_switch,        &switches.touch_switch,           &switches.print_version_switch,
    &switches.print_directory_switch, &switches.job_slots_switch,     &switches.trace_switch,
    &switches.warn_undefined_switch, &switches.stdin_makefile_index,
};
// Restoring empties these lists; no start contents are saved for them.
std::vector<const char*>* const list_switches[] = {
    &switches.eval_texts,        &switches.directory_switches, &switches.makefile_switches, &switches.include_dir_switches,
    &switches.old_file_switches, &switches.new_file_switches,  &switches.debug_texts,
};
// Restoring passes each string to free, so an entry must be null or own heap memory.
const char** const text_switches[] = {&switches.output_sync_text, &switches.jobserver_auth, &switches.sync_mutex_text,
                                      &switches.shuffle_text, &switches.jobserver_style};

// Slot i holds the start value of int_switches[i]. The length comes from that table, so a switch
// added there is saved and restored with no change here.
int initial_ints[std::size(int_switches)];
double initial_max_load;
// And what a scan derives from them.
uint32_t initial_debug_flags;
int initial_output_sync_mode;

// The first call has to come before any scan, because the values it finds are the ones each
// restore goes back to. Later calls do nothing.
void note_initial_switches() {
  static bool done = false;
  if (done) return;
  done = true;
  for (size_t i = 0; i < std::size(int_switches); ++i) initial_ints[i] = *int_switches[i];
  initial_max_load = switches.max_load_switch;
  initial_debug_flags = switches.debug_flags;
  initial_output_sync_mode = outputs.output_sync_mode;
}

// Runs between the two decodings, so that the second does not inherit switches from the first, and
// again at the end of the input.
void restore_initial_switches() {
  for (size_t i = 0; i < std::size(int_switches); ++i) *int_switches[i] = initial_ints[i];
  switches.max_load_switch = initial_max_load;
  for (auto* list : list_switches) list->clear();
  for (const char** text : text_switches) {
    free(const_cast<char*>(*text));  // the scanner's own copies
    *text = nullptr;
  }
  switches.debug_flags = initial_debug_flags;
  outputs.output_sync_mode = initial_output_sync_mode;
  switches.echo_suppressed = false;
  variable_store.environment_overrides = false;
  close_output_lock();
}

// Builds an argument vector as main would receive it: program name first, null pointer last and
// not counted. Two words give four entries and a count of 3. The pointers refer into words, which
// must stay unchanged until the scan returns.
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
  // Cuts the text at its first NUL, so the string matches what the c_str() calls below pass on.
  text = text.c_str();
  // Stays false when a fatal error interrupts the scan; the switches may then be only partly set,
  // and the round trip is skipped.
  bool scanned = false;
  try {
    define_global("MAKEFLAGS", text.c_str(), origin_environment, true);
    decode_switch_variable("MAKEFLAGS", origin_environment);
    scan_command_line(text);
    scanned = true;
  } catch (const fuzz_exit&) {
  }
  if (scanned) {
    // The text has to be composed before the restore, which wipes the switches it is made from.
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
      // A composed text that fails to decode counts as a mismatch too: this marker takes the place
      // of the second text, so the comparison below reports it.
      again = "(an error)";
    }
    if (again != composed) {
      fprintf(stderr, "fuzz: MAKEFLAGS \"%s\" decodes to \"%s\"\n", composed.c_str(),
              again.c_str());
      abort();
    }
  }
  // Undoes the second decoding, or a first scan that a fatal error cut short, before the next
  // input.
  restore_initial_switches();
  fuzz_reset_state();
  return 0;
}
