// The program's own long-option scanner, behaving as the C library's
// getopt_long does (argument permutation off: the short-option description
// starts with '-', so non-option words come back in place as option 1).
// The Windows build uses it; unit tests compare it with the C library.
#pragma once

#include "platform/platform.h"

int scan_getopt_long(int argc, char* const* argv, const char* short_options,
                     const os_long_option* long_options, int* long_index,
                     os_option_state& state);
