#include "fuzz_support.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "conditionals.h"
#include "driver.h"
#include "expand.h"
#include "files.h"
#include "functions.h"
#include "messages.h"
#include "platform.h"
#include "read.h"
#include "strcache.h"
#include "util.h"
#include "variables.h"

// Older headers lack the truncation right (Landlock ABI 3).
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace {

[[noreturn]] void throw_exit(int status) { throw fuzz_exit{status}; }

conditional_stack fuzz_conditionals;

bool allow_beneath(int ruleset, const char* path, uint64_t access) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access;
  rule.parent_fd = fd;
  long done = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  close(fd);
  return done == 0;
}

// A makefile may write files ($(file >NAME,...)), and the fuzzer makes up
// names.  Writing, creating and removing are allowed only beneath `root`
// (the run's own directory) and to /dev/null; reading stays free.
void confine_writes(const char* root) {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    fprintf(stderr, "fuzz: Landlock is not available: files outside %s are not protected\n",
            root);
    return;
  }
  uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                    LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                    LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) writes |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) writes |= LANDLOCK_ACCESS_FS_TRUNCATE;
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = writes;
  int ruleset = static_cast<int>(
      syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
  if (ruleset < 0) abort();
  uint64_t file_writes = LANDLOCK_ACCESS_FS_WRITE_FILE;
  if (abi >= 3) file_writes |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (!allow_beneath(ruleset, root, writes) ||
      !allow_beneath(ruleset, "/dev/null", file_writes) ||
      prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
    abort();
  close(ruleset);
}

}  // namespace

void fuzz_start_up() {
  static bool done = false;
  if (done) return;
  done = true;
  // The run script names the directory that holds the corpus, the findings
  // and the scratch directory; without it only the scratch directory may be
  // written (enough to reproduce a finding).
  const char* root = getenv("ZUNMAKE_FUZZ_ROOT");
  std::string scratch = std::string(root ? root : "/tmp") + "/scratch-XXXXXX";
  if (!mkdtemp(scratch.data()) || !os_change_dir(scratch.c_str())) abort();
  confine_writes(root ? root : scratch.c_str());

  // The program's own start-up does the same: deep expansions need room.
  os_reserve_stack(size_t{256} << 20);
  exit_program_hook = throw_exit;
  program_name = "zunmake";
  init_character_classes();
  init_variable_store();
  strcache_setup();
  init_file_table();
  init_function_table();
  define_global("CURDIR", scratch.c_str(), origin_file, false);
  define_global("CC", "cc", origin_default, true);
  define_global("OBJS", "a.o b.o dir/c.o", origin_file, true);
  define_global("SPACED", " x  y ", origin_file, false);
}

void fuzz_reset_state() {
  fuzz_conditionals = conditional_stack{};
  current_conditionals = &fuzz_conditionals;
  current_recipe_prefix = '\t';
  posix_mode = false;
  second_expansion_on = false;
  oneshell_on = false;
  message_location = nullptr;
  error_location = nullptr;
  current_chain = &global_chain;
}
