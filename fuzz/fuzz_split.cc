// Splits the input as a recipe line for direct execution, once with the
// POSIX shell's rules and once with the command interpreter's; the first
// byte picks the line's flags.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "job/command.h"
#include "platform.h"

namespace {

void split_all(std::string text, const char* shell, const char* flags_text,
               const platform_traits& traits, unsigned line_flags) {
  char* line = text.data();
  while (line) {
    char* rest = nullptr;
    command_argv argv =
        split_command_line(line, &rest, shell, flags_text, nullptr, line_flags, traits);
    line = rest && *rest ? rest + 1 : nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  if (size == 0) return 0;
  unsigned line_flags = data[0] & 0x3;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // lines end at a NUL, as the recipe text does
  try {
    split_all(text, "/bin/sh", "-c", posix_traits, line_flags);
    split_all(text, "cmd.exe", "/c", windows_traits, line_flags);
  } catch (const fuzz_exit&) {
  }
  return 0;
}
