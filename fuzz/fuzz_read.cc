// Reads the input as a makefile (written to a file first, so the line
// reader sees NUL bytes and unfinished lines as a real file gives them).
#include <cstdio>
#include <cstdint>

#include "fuzz_support.h"
#include "read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  fuzz_reset_state();
  FILE* f = fopen("input.mk", "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  try {
    read_makefile("input.mk", read_no_default_goal);
  } catch (const fuzz_exit&) {
  }
  return 0;
}
