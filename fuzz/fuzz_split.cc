// Splits the input as a recipe line the way job control does before it
// starts a command: directly into words where the shell allows, else into
// the shell's argument vector or a batch file.  The first byte picks the
// line's flags and one of the shell set-ups below; the rest is the line.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "driver/switches.h"
#include "fuzz_support.h"
#include "job/command.h"
#include "job/recipe.h"
#include "platform/platform.h"
#include "rules/files.h"

namespace {

struct shell_setup {
  bool windows;       // the command interpreter's host, else this one
  const char* shell;  // the one the line asks for
  const char* flags;
  const char* ifs;
  const char* default_shell;  // the one start-up selected
  bool unixy;
  bool batch_mode;
};

constexpr shell_setup setups[] = {
    {false, "/bin/sh", "-c", nullptr, "/bin/sh", true, false},        // direct
    {false, "/bin/sh", "-ec", " \t\n", "/bin/sh", true, false},      // direct
    {false, "/bin/bash", "-c", nullptr, "/bin/sh", true, false},     // another shell
    {false, "/bin/sh", "-x -c", ":", "/bin/sh", true, false},         // flags, IFS
    {true, "C:/bin/sh.exe", "-c", nullptr, "C:/bin/sh.exe", true, false},  // direct
    {true, "C:/bin/sh.exe", "-ec", ":", "C:/bin/sh.exe", true, false},
    {true, "C:/Program Files/Git/bin/bash.exe", "-c", nullptr, "C:/bin/sh.exe", true, false},
    {true, "cmd.exe", "/c", nullptr, "cmd.exe", false, true},  // batch files
};

void split_all(std::string text, const shell_setup& setup, unsigned line_flags) {
  const platform_traits& traits = setup.windows ? windows_traits : posix_traits;
  char* line = text.data();
  while (line) {
    char* rest = nullptr;
    command_argv argv =
        split_command_line(line, &rest, setup.shell, setup.flags, setup.ifs, line_flags, traits);
    // Job control deletes it once the command ends.
    if (!argv.batch_file.empty()) unlink(argv.batch_file.c_str());
    line = rest && *rest ? rest + 1 : nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start_up();
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const unsigned line_flags =
      (choice & 1 ? line_recursive : 0) | (choice & 2 ? line_ignore_errors : 0);
  const shell_setup& setup = setups[(choice >> 2) & 7];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // lines end at a NUL, as the recipe text does
  shells.default_shell = setup.default_shell;
  shells.unixy_shell = setup.unixy;
  shells.batch_mode_shell = setup.batch_mode;
  files.oneshell_on = choice & 0x20;
  switches.just_print_switch = choice & 0x40 ? 1 : 0;
  try {
    split_all(text, setup, line_flags);
  } catch (const fuzz_exit&) {
  }
  files.oneshell_on = false;
  switches.just_print_switch = 0;
  return 0;
}
