// Reads the input as a makefile (written to a file first, so the line
// reader sees NUL bytes and unfinished lines as a real file gives them).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "read/read.h"

namespace {

void read_input(const uint8_t*, size_t) { read_makefile("input.mk", read_no_default_goal); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  FILE* f = fopen("input.mk", "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
    perror("fuzz: input.mk");  // nothing could be tested
    abort();
  }
  try {
    read_input(data, size);
  } catch (const fuzz_exit&) {
  }
  fuzz_reset_state();
  return 0;
}
