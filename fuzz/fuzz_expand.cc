// Expands the input as text: variable and substitution references and
// every function, with a few variables defined.
#include <cstdint>
#include <string>

#include "expand.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  fuzz_reset_state();
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::string out;
    expand_into(out, text.c_str(), text.size());
  } catch (const fuzz_exit&) {
  }
  return 0;
}
