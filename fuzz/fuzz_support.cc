#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "base/messages.h"
#include "base/strcache.h"
#include "base/util.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "read/conditionals.h"
#include "read/read.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "rules/pattern_rules.h"
#include "rules/vpath.h"
#include "vars/expand.h"
#include "vars/functions.h"
#include "vars/variables.h"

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

const char* scratch_directory = nullptr;

void define_fuzz_variables() {
  define_global("CURDIR", scratch_directory, origin_file, false);
  define_global("CC", "cc", origin_default, true);
  define_global("OBJS", "a.o b.o dir/c.o", origin_file, true);
  define_global("SPACED", " x  y ", origin_file, false);
  define_startup_variables();  // MAKELEVEL, SHELL, $(@D) and the like
}

void reset_variables() {
  reset_variable_store();
  define_fuzz_variables();
}

// The file table, and the reader's and directory search's lists.
void reset_files() {
  reset_file_table();
  reset_reader();
  reset_vpath_lists();
}

// Empties the scratch directory, the current one, of what an input wrote.
void clear_scratch_directory() {
  DIR* dir = opendir(".");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (unlink(entry->d_name) != 0) rmdir(entry->d_name);
  }
  closedir(dir);
  forget_directory_time_checks();
}

}  // namespace

// The targets work in a scratch directory of their own, and the fuzzer reads
// its inputs only as it gets to them: names it is given relative to where it
// started are made absolute first.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::string start = [] {
    char buffer[4096];
    return std::string(getcwd(buffer, sizeof buffer) ? buffer : ".");
  }();
  static const char* const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=",
                                           "-dict="};
  for (int i = 1; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    size_t at = 0;
    if (arg[0] == '-') {
      at = std::string::npos;
      for (const char* flag : path_flags)
        if (arg.compare(0, strlen(flag), flag) == 0) at = strlen(flag);
      if (at == std::string::npos) continue;
    }
    if (at >= arg.size() || arg[at] == '/') continue;
    arg.insert(at, start + "/");
    (*argv)[i] = strdup(arg.c_str());
  }
  return 0;
}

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
  // Endless recursions are common among made-up inputs, and each level
  // looks names up through all the scopes below it: a shallower bound
  // finds the same faults at a hundredth of the cost.
  expansion.max_expansion_depth = 1000;
  run.exit_program_hook = throw_exit;
  run.program_name = "zunmake";
  init_variable_store();
  strcache_setup();
  init_file_table();
  init_function_table();
  scratch_directory = strcache_intern(scratch.c_str());
  define_fuzz_variables();
  conditionals.current_conditionals = &fuzz_conditionals;
}

void fuzz_reset_state() {
  reset_files();
  reset_variables();
  clear_scratch_directory();
  fuzz_conditionals = conditional_stack{};
  conditionals.current_conditionals = &fuzz_conditionals;
  run.posix_mode = false;
  expansion.message_location = nullptr;
  expansion.error_location = nullptr;
  expansion.shell_environment_depth = 0;
}
