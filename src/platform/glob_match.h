// The program's own glob and fnmatch, for systems whose C library has none.
//
// They reproduce what the POSIX C library does in the "C" locale: fnmatch
// with the os_fnmatch_* flags, and glob without flags (backslash escapes,
// leading periods matched only explicitly, matches sorted byte-wise).  The
// unit tests compare both with the C library case by case, and list the few
// answers of the C library that are faults and are not reproduced: "file/"
// matching a file, runs of slashes in a pattern, and how FNM_PERIOD and
// FNM_PATHNAME treat a few escaped slashes and "*?[" sequences.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// 0 when the name matches the pattern, nonzero otherwise.
int fnmatch_pattern(const char* pattern, const char* name, int flags);

// Expands the pattern, listing directories and taking file status only
// through the hooks; the sorted matches are appended.
os_glob_result glob_pattern(const char* pattern, const os_glob_hooks& hooks,
                            std::vector<std::string>& matches);
