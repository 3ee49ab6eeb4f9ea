// The run of one engine case, in the order the driver takes the same steps
// (driver/driver.cc: driver_main and exit_program).  The switch values and
// the driver's run values are globals today; this file is the one place the
// engine tests name them.
#include "engine_case.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/output.h"
#include "base/strcache.h"
#include "base/util.h"
#include "driver/driver.h"
#include "driver/switches.h"
#include "job/job.h"
#include "job/jobserver.h"
#include "job/recipe.h"
#include "read/read.h"
#include "rules/builtin_rules.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "rules/pattern_rules.h"
#include "rules/shuffle.h"
#include "rules/vpath.h"
#include "update/engine.h"
#include "vars/expand.h"
#include "vars/functions.h"
#include "vars/variables.h"

namespace {

// Thrown by exit_program (through its hook): a fatal error or a failed
// command ends the case, not the test program.
struct program_exit {
  int status;
};

[[noreturn]] void throw_exit(int status) { throw program_exit{status}; }

}  // namespace

// A failed command without -k ends the process in exit_program, which job
// control may call while launch_file_job holds the record of the next child,
// not yet listed anywhere; the exit hook here throws instead, and that
// record is never freed.  The sanitizer build's leak check is told so (the
// scenarios, where the process really ends, keep it for launch_file_job).
extern "C" const char* __lsan_default_suppressions() { return "leak:launch_file_job\n"; }

namespace {

// The cases run in an empty directory of their own, which must stay empty:
// the stand-in answers every question about files, so nothing may appear
// on the disk.
class scratch_directory : public ::testing::Environment {
 public:
  void SetUp() override {
    char name[] = "/tmp/engine-tests-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    path_ = name;
    char* here = getcwd(nullptr, 0);
    ASSERT_NE(here, nullptr);
    previous_ = here;
    free(here);
    ASSERT_EQ(chdir(path_.c_str()), 0);
    // Where temporary files would go is asked once per process; without
    // these the default needs no look at the disk.
    for (const char* name : {"MAKE_TMPDIR", "TMPDIR", "TMP", "TEMP"}) unsetenv(name);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    EXPECT_EQ(rmdir(path_.c_str()), 0) << path_ << " is not empty";
  }

 private:
  std::string path_;
  std::string previous_;
};

[[maybe_unused]] ::testing::Environment* const scratch =
    ::testing::AddGlobalTestEnvironment(new scratch_directory);

// What the real working directory holds; it must stay empty.
std::vector<std::string> real_entries() {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (!dir) return {"(cannot list the working directory)"};
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(dir);
  return names;
}

// Tables made once per process, as at the driver's start.
void start_up_once() {
  static bool done = false;
  if (done) return;
  done = true;
  strcache_setup();
  init_function_table();
  init_directory_tables();
  outbuf_init(&outputs.process_output);
}

// The switch and run values back at their defaults.
void reset_switches_and_run_values() {
  close_jobserver();
  free(const_cast<char*>(switches.jobserver_auth));
  free(const_cast<char*>(switches.shuffle_text));
  switches = switch_values{};
  switches.no_builtin_rules_switch = 1;  // each case brings its own rules
  set_shuffle_mode("none");
  outputs.output_sync_mode = output_sync_none;
  run = run_values{};
  run.exit_program_hook = throw_exit;
  run.program_name = "zunmake";
}

// Every table back to empty, through the program's own resets.
void reset_program_state() {
  start_up_once();
  reset_job_table();
  reset_switches_and_run_values();
  reset_directory_tables();
  reset_variable_store();
  reset_file_table();
  reset_reader();
  reset_vpath_lists();
  expansion.message_location = expansion.error_location = nullptr;
}

// Goals in command-line order, as the driver's non-option handler makes
// them.
dep_link* goals = nullptr;
dep_link** goals_tail = &goals;

void take_goal(const char* word, standing how) {
  if (how != origin_command_line || !*word || strchr(word, '=')) {
    ADD_FAILURE() << "the engine cases take goals and switches only: " << word;
    return;
  }
  file_entry* goal = add_file_entry(strcache_intern(tidy_file_argument(word)));
  goal->flags |= file_is_command_line_target;
  dep_link* d = new_dep_link();
  d->file = goal;
  *goals_tail = d;
  goals_tail = &d->next;
}

// The driver's set-up before the makefiles are read.
void define_startup_state() {
  define_special_variables();
  define_global("MAKE_COMMAND", "zunmake", origin_default, false);
  define_global("MAKE", "$(MAKE_COMMAND)", origin_default, true);
  install_default_suffixes();
  define_startup_variables();
  define_default_variables();
  files.default_rule_file = add_file_entry(strcache_intern(".DEFAULT"));
  define_global(".DEFAULT_GOAL", "", origin_file, false);
}

// The driver's steps after reading, up to the goal update.
void prepare_update() {
  run.always_make_given = run.always_make_active = switches.always_make_switch != 0;
  set_up_job_slots();
  prepare_rules();
}

void choose_default_goal() {
  var_entry* v = lookup_variable(".DEFAULT_GOAL");
  file_entry* f = v && *v->value ? find_file_entry(v->value) : nullptr;
  if (!f) {
    ADD_FAILURE() << "the case names no goal and its makefile has no default goal";
    return;
  }
  goals = new_dep_link();
  goals->file = f;
}

// What exit_program does before the process ends.
void finish_as_exit(int status) {
  run.exit_in_progress = true;
  while (jobs.busy_job_slots > 0) reap_jobs(true, status != 0);
  remove_intermediate_files(false);
  settle_jobserver_tokens(status);
}

int run_program(const engine_case& c) {
  try {
    std::vector<std::string> words{"zunmake"};
    for (const char* a : c.args) words.push_back(a);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    define_startup_state();
    set_non_option_handler(take_goal);
    scan_switches(static_cast<int>(argv.size() - 1), argv.data(), origin_command_line);
    if (switches.shuffle_text) set_shuffle_mode(switches.shuffle_text);

    std::string text = c.makefile;
    source_loc where{strcache_intern("Makefile"), 1, 0};
    read_text_as_makefile(text.data(), &where);
    prepare_update();
    if (!goals) choose_default_goal();
    if (!goals) return -1;
    shuffle_prerequisites(goals);

    int result = update_goals(
        goals, {switches.touch_switch, switches.question_switch, switches.just_print_switch});
    int status = result == update_result_question ? 1 : result == update_result_failed ? 2 : 0;
    if (run.clock_skew_seen)
      report_error(nullptr, "warning:  Clock skew detected.  Your build may be incomplete.");
    finish_as_exit(status);
    return status;
  } catch (const program_exit& e) {
    try {
      finish_as_exit(e.status);
    } catch (const program_exit&) {
      ADD_FAILURE() << "exit_program was called again while the run was ending";
    }
    return e.status;
  }
}

// Standard output and error go to memory while the program runs.
struct captured_streams {
  FILE* saved_out = stdout;
  FILE* saved_err = stderr;
  char* out_text = nullptr;
  size_t out_size = 0;
  char* err_text = nullptr;
  size_t err_size = 0;

  captured_streams() {
    fflush(stdout);
    fflush(stderr);
    stdout = open_memstream(&out_text, &out_size);
    stderr = open_memstream(&err_text, &err_size);
  }
  // Puts the streams back and hands over what was written.
  void finish(std::string& out, std::string& err) {
    fclose(stdout);
    fclose(stderr);
    stdout = saved_out;
    stderr = saved_err;
    out.assign(out_text, out_size);
    err.assign(err_text, err_size);
    free(out_text);
    free(err_text);
  }
};

}  // namespace

engine_outcome run_engine_case(const engine_case& c) {
  reset_program_state();
  standin_reset(start_clock);
  for (const file_at& d : c.directories) standin_add_directory(d.name, d.mtime);
  for (const file_at& f : c.files) standin_add_file(f.name, f.mtime);
  for (const auto& [command, does] : c.script) standin.script[command] = does;
  goals = nullptr;
  goals_tail = &goals;

  engine_outcome outcome;
  captured_streams streams;
  outcome.status = run_program(c);
  streams.finish(outcome.out, outcome.err);
  free_dep_list(goals);
  goals = nullptr;
  goals_tail = &goals;

  for (const standin_run& r : standin.runs) outcome.ran.push_back(r.command);
  for (const std::string& p : standin.problems) ADD_FAILURE() << "stand-in: " << p;
  EXPECT_EQ(standin.running, 0u) << "children left running";
  // No process was started behind the stand-in's back: there is no child
  // to wait for.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(real_entries(), std::vector<std::string>{}) << "files appeared on the disk";
  return outcome;
}

int64_t time_of(const char* name) {
  const standin_file* f = standin_find(name);
  return f ? f->mtime : missing;
}

std::string differing_times(const std::vector<file_at>& expected) {
  std::string text;
  for (const file_at& f : expected) {
    int64_t t = time_of(f.name);
    if (t == f.mtime) continue;
    text += std::string(f.name) + ": " + (t == missing ? "missing" : std::to_string(t)) +
            ", expected " + (f.mtime == missing ? "missing" : std::to_string(f.mtime)) + "\n";
  }
  return text;
}

void expect_run(const engine_case& c, const expected_run& e) {
  engine_outcome got = run_engine_case(c);
  EXPECT_EQ(got.status, e.status);
  EXPECT_EQ(got.ran, std::vector<std::string>(e.ran.begin(), e.ran.end()));
  EXPECT_EQ(differing_times(e.after), "");
  EXPECT_EQ(got.out, e.out);
  EXPECT_EQ(got.err, e.err);
}

void check_rows(const case_row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].title);
    expect_run(rows[i].run, rows[i].expected);
  }
}
