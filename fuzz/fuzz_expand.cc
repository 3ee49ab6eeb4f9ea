// Expands the input as text: variable and substitution references and
// every function, with a few variables defined.
#include <cstdint>
#include <string>

#include "expand.h"
#include "fuzz_support.h"

namespace {

void expand_input(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string out;
  expand_into(out, text.c_str(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  try {
    expand_input(data, size);
  } catch (const fuzz_exit&) {
  }
  fuzz_reset_state();
  return 0;
}
