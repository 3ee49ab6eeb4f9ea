// Expands the input as text: variable and substitution references and
// every function, with a few variables defined; then again as a recipe
// line of a target with prerequisites and target-specific variables, so
// that automatic variables and inherited values are reached too.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "read/read.h"
#include "rules/automatic.h"
#include "rules/file_variables.h"
#include "rules/files.h"
#include "vars/expand.h"

namespace {

const char target_makefile[] =
    "dir/t.o: a.c dir/b.h a.c | order\n"
    "dir/t.o: OBJS += t.o\n"
    "dir/t.o: private P := p $$\n"
    "dir/t.o: R = $(P) $(OBJS) $@\n";

void expand_input(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string out;
  expand_into(out, text.c_str(), text.size());

  std::string setup = target_makefile;
  read_text_as_makefile(setup.data(), nullptr);
  file_entry* target = find_file_entry("dir/t.o");
  if (!target) return;  // the first expansion's eval made reading fail
  prepare_file_variables(target, true);
  set_file_automatic_variables(target, "t");
  expand_text_for_file(text.c_str(), target);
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
