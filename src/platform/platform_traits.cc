// The two sets of platform facts; the host's is chosen by its seam file.
#include "platform/platform.h"

#ifndef ZUNMAKE_HOST
#define ZUNMAKE_HOST "unknown"
#endif

namespace {
const char* const windows_suffixes[] = {".exe", ".cmd", ".bat", ".com", "", nullptr};
const char* const posix_suffixes[] = {"", nullptr};
}  // namespace

const platform_traits windows_traits = {
    "Windows32", true, ';', "sh.exe", shell_kind_command,
    "lib%.dll.a %.dll.a lib%.a %.lib lib%.dll %.dll", "-rv", windows_suffixes, true, false, true,
};

const platform_traits posix_traits = {
    ZUNMAKE_HOST, false, ':', "/bin/sh", shell_kind_posix,
    "lib%.so lib%.a", "-rvU", posix_suffixes, false, true, false,
};
