// Long-option scanning on POSIX: the C library's getopt_long.
#include "platform/platform.h"

#include <getopt.h>

#include <vector>

int os_getopt_long(int argc, char* const* argv, const char* short_options,
                   const os_long_option* long_options, int* long_index,
                   os_option_state& state) {
  std::vector<option> options;
  if (long_options != nullptr) {
    for (const os_long_option* p = long_options; p->name != nullptr; ++p)
      options.push_back(option{p->name, p->has_arg, p->flag, p->val});
    options.push_back(option{nullptr, 0, nullptr, 0});
  }
  // The library keeps the offending character in its own state and copies it
  // out on every call, so optopt is only read back, never written.
  optind = state.index;
  opterr = state.report_errors ? 1 : 0;
  int result = getopt_long(argc, argv, short_options,
                           long_options != nullptr ? options.data() : nullptr, long_index);
  state.index = optind;
  state.arg = optarg;
  state.option = optopt;
  return result;
}
