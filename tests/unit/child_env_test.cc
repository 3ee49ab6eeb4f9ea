// The environment of child processes: which variables are exported and
// with which values, MAKELEVEL, SHELL, PATH under either platform's rules,
// target-specific and private variables, and the program's own PATH.

#include "vars/child_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/strcache.h"
#include "base/util.h"
#include "driver/driver.h"
#include "rules/files.h"
#include "vars/variables.h"

namespace {

class ChildEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    strcache_setup();
    reset_variable_store();
    saved_level = run.recursion_level;
    saved_shell = run.environment_shell;
    run.environment_shell = environment_shell_entry{};
    variable_store.export_all_variables = false;
  }

  void TearDown() override {
    run.recursion_level = saved_level;
    run.environment_shell = saved_shell;
    variable_store.export_all_variables = false;
    variable_store.current_chain = &variable_store.global_chain;
  }

  static var_entry* define(const char* name, const char* value, int origin,
                           int export_state = export_default, bool recursive = true,
                           var_set* set = nullptr) {
    var_entry* v = set_variable(name, strlen(name), value, origin, recursive, set, nullptr);
    v->export_state = export_state;
    return v;
  }

  // The entry for `name` ("" when there is none, "<twice>" when repeated).
  static std::string entry(const std::vector<std::string>& environment, const char* name) {
    std::string prefix = std::string(name) + "=";
    std::string found;
    int count = 0;
    for (const std::string& e : environment)
      if (e.compare(0, prefix.size(), prefix) == 0) {
        found = e;
        ++count;
      }
    return count > 1 ? "<twice>" : found;
  }

  unsigned saved_level;
  environment_shell_entry saved_shell;
};

TEST_F(ChildEnvironment, ExportRules) {
  struct row {
    const char* name;
    const char* value;
    int origin;
    int export_state;
    const char* expected;  // "" when not passed
  };
  const std::vector<row> rows = {
      {"FROM_FILE", "1", origin_file, export_default, ""},
      {"FROM_COMMAND_LINE", "1", origin_command_line, export_default, "FROM_COMMAND_LINE=1"},
      {"FROM_ENVIRONMENT", "1", origin_environment, export_default, "FROM_ENVIRONMENT=1"},
      {"FROM_OVERRIDE_ENV", "1", origin_environment_override, export_default, "FROM_OVERRIDE_ENV=1"},
      {"AUTOMATIC", "1", origin_automatic, export_default, ""},
      {"DEFAULT", "1", origin_default, export_default, ""},
      {"bad-name", "1", origin_command_line, export_default, ""},
      {"EXPORTED", "1", origin_file, export_yes, "EXPORTED=1"},
      {"odd-but-exported", "1", origin_file, export_yes, "odd-but-exported=1"},
      {"UNEXPORTED", "1", origin_environment, export_no, ""},
      {"IF_SET_DEFAULT", "1", origin_default, export_if_set, ""},
      {"IF_SET_FILE", "1", origin_file, export_if_set, "IF_SET_FILE=1"},
  };
  for (const row& r : rows) define(r.name, r.value, r.origin, r.export_state);
  std::vector<std::string> environment = build_child_environment(nullptr, false);
  for (const row& r : rows) EXPECT_EQ(entry(environment, r.name), r.expected) << r.name;

  // After a bare export, every variable with a fitting name that neither
  // is built in nor automatic.
  variable_store.export_all_variables = true;
  environment = build_child_environment(nullptr, false);
  EXPECT_EQ(entry(environment, "FROM_FILE"), "FROM_FILE=1");
  EXPECT_EQ(entry(environment, "DEFAULT"), "");
  EXPECT_EQ(entry(environment, "AUTOMATIC"), "");
  EXPECT_EQ(entry(environment, "bad-name"), "");
}

TEST_F(ChildEnvironment, ValuesFromTheEnvironmentStayUnexpanded) {
  define("INNER", "inner", origin_file);
  define("FROM_ENVIRONMENT", "$(INNER)", origin_environment);
  define("FROM_FILE", "$(INNER)", origin_file, export_yes);
  define("SIMPLE", "$(INNER)", origin_file, export_yes, false);
  define("MAKEFLAGS", "$(INNER)", origin_environment, export_yes);
  std::vector<std::string> environment = build_child_environment(nullptr, false);
  EXPECT_EQ(entry(environment, "FROM_ENVIRONMENT"), "FROM_ENVIRONMENT=$(INNER)");
  EXPECT_EQ(entry(environment, "FROM_FILE"), "FROM_FILE=inner");
  EXPECT_EQ(entry(environment, "SIMPLE"), "SIMPLE=$(INNER)");
  EXPECT_EQ(entry(environment, "MAKEFLAGS"), "MAKEFLAGS=inner");
}

TEST_F(ChildEnvironment, MakelevelAndShell) {
  run.recursion_level = 2;
  // Unexporting MAKELEVEL does not keep it from the child; it comes last.
  define("MAKELEVEL", "2", origin_environment, export_no);
  run.environment_shell = {"SHELL", "/bin/started-with", true};
  define("SHELL", "/bin/sh", origin_file, export_default);
  std::vector<std::string> environment = build_child_environment(nullptr, false);
  ASSERT_GE(environment.size(), 2u);
  EXPECT_EQ(environment[environment.size() - 2], "SHELL=/bin/started-with");
  EXPECT_EQ(environment.back(), "MAKELEVEL=3");
  EXPECT_EQ(entry(environment, "MAKELEVEL"), "MAKELEVEL=3");

  // Exported, each is passed in its place with the child's level and the
  // makefile's shell.
  define("MAKELEVEL", "2", origin_environment, export_yes);
  define("SHELL", "/bin/from-makefile", origin_file, export_yes);
  environment = build_child_environment(nullptr, false);
  EXPECT_EQ(entry(environment, "MAKELEVEL"), "MAKELEVEL=3");
  EXPECT_EQ(entry(environment, "SHELL"), "SHELL=/bin/from-makefile");

  // Nothing recorded at start-up and nothing exported: no SHELL at all.
  run.environment_shell = environment_shell_entry{};
  define("SHELL", "/bin/sh", origin_file, export_no);
  environment = build_child_environment(nullptr, false);
  EXPECT_EQ(entry(environment, "SHELL"), "");
}

TEST_F(ChildEnvironment, PathUnderEitherPlatform) {
  define("PATH", "C:/bin:D:/tools;/usr/bin", origin_environment, export_yes);
  std::vector<std::string> windows = build_child_environment_with(nullptr, windows_traits);
  EXPECT_EQ(entry(windows, "PATH"), "PATH=C:/bin;D:/tools;/usr/bin");
  std::vector<std::string> posix = build_child_environment_with(nullptr, posix_traits);
  EXPECT_EQ(entry(posix, "PATH"), "PATH=C:/bin:D:/tools;/usr/bin");

  // Only the first of PATH and Path is converted; which one comes first
  // depends on the table order, so look at both.
  define("Path", "/a:/b", origin_environment, export_yes);
  windows = build_child_environment_with(nullptr, windows_traits);
  bool path_converted = entry(windows, "PATH") == "PATH=C:/bin;D:/tools;/usr/bin";
  bool variant_converted = entry(windows, "Path") == "Path=/a;/b";
  EXPECT_NE(path_converted, variant_converted);
  EXPECT_TRUE(path_converted || entry(windows, "PATH") == "PATH=C:/bin:D:/tools;/usr/bin");
  EXPECT_TRUE(variant_converted || entry(windows, "Path") == "Path=/a:/b");
}

TEST_F(ChildEnvironment, TargetSpecificAndPrivateVariables) {
  // A prerequisite's own set, its parent target's set, then the globals.
  define("FOO", "global", origin_file, export_yes);
  define("HIDDEN", "global", origin_file, export_yes);
  // The sets stay reachable, like the program's own, for the leak checker.
  static auto* sets = new std::vector<var_set*>;
  sets->push_back(create_set(13));
  sets->push_back(create_set(13));
  var_set_chain parent{&variable_store.global_chain, (*sets)[sets->size() - 2], false};
  var_set_chain own{&parent, sets->back(), true};
  define("FOO", "target", origin_file, export_default, true, own.set);
  var_entry* secret = define("HIDDEN", "parent's", origin_file, export_yes, true, parent.set);
  secret->flags |= var_private;
  var_entry* mine = define("MINE", "own", origin_file, export_yes, true, own.set);
  mine->flags |= var_private;

  std::vector<std::string> environment = build_child_environment(&own, false);
  // The target's value, under the global export decision.
  EXPECT_EQ(entry(environment, "FOO"), "FOO=target");
  // The parent's private value is not seen; the global one is.
  EXPECT_EQ(entry(environment, "HIDDEN"), "HIDDEN=global");
  EXPECT_EQ(entry(environment, "MINE"), "MINE=own");
}

TEST_F(ChildEnvironment, ProgramPathFollowsTheMakefile) {
  const char* before = getenv("PATH");
  std::string saved = before ? before : "";
  define("DIRS", "/opt/a:/opt/b", origin_file);
  define("PATH", "$(DIRS)", origin_file, export_yes);
  sync_path_environment();
  EXPECT_STREQ(getenv("PATH"), "/opt/a:/opt/b");
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
