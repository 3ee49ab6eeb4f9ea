// Decodes the input as a MAKEFLAGS value, then scans the words it splits
// into as a command line: the switch scanner and the flag decoder.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "makeflags.h"
#include "switches.h"
#include "variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  fuzz_reset_state();
  set_non_option_handler([](const char*, standing) {});
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  try {
    define_global("MAKEFLAGS", text.c_str(), origin_environment, false);
    decode_switch_variable("MAKEFLAGS", origin_environment);
    std::vector<std::string> words = split_switch_words(text.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("zunmake"));
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    scan_switches(static_cast<int>(argv.size() - 1), argv.data(), origin_command_line);
  } catch (const fuzz_exit&) {
  }
  return 0;
}
