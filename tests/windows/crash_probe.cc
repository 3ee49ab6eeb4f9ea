// A test-only program: installs the crash report the way zunmake does and
// then writes to an address no program may write, so that the tests can
// see the report's line and status.  zunmake itself has no way to crash on
// purpose.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {
bool verbose_wanted = false;
bool verbose() { return verbose_wanted; }
}  // namespace

int main(int argc, char** argv) {
  verbose_wanted = argc > 1 && strcmp(argv[1], "--debug=verbose") == 0;
  os_install_crash_report(verbose);
  volatile uintptr_t where = 16;
  *reinterpret_cast<volatile int*>(where) = 1;
  return 0;
}
