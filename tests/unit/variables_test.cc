// The data-base form of variables, which no makefile can print without the
// date lines around it.
#include <gtest/gtest.h>

#include <cstring>

#include "base/strcache.h"
#include "base/util.h"
#include "vars/variables.h"

namespace {

// Stores the variable and returns the text that print_one_variable sends to standard output. The
// entry stays in the store, so every caller passes a name of its own.
std::string printed(const char* name, const char* value, int origin, bool recursive,
                    uint32_t extra_flags = 0, const char* prefix = "") {
  var_entry* v = set_variable(name, strlen(name), value, origin, recursive, nullptr, nullptr);
  // Flags such as var_append are set on the finished entry, since set_variable is given none here.
  v->flags |= extra_flags;
  testing::internal::CaptureStdout();
  print_one_variable(v, prefix);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class VariablePrinting : public testing::Test {
 protected:
  // Runs once for the suite, not before each test, so variables from one test are still stored
  // during the next.
  static void SetUpTestSuite() {
    strcache_setup();
    // Each suite starts from an empty store, whatever ran before it.
    reset_variable_store();
  }
};

}  // namespace

// A simple value prints its '$' doubled, because reading ':=' back expands it once; a recursive
// one prints unchanged. Leading blanks would be lost after '=', hence the $(subst) wrapper, and a
// newline calls for define.
TEST_F(VariablePrinting, ValueForms) {
  struct {
    const char* name;
    const char* value;
    int origin;
    bool recursive;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {"simple_dollar", "a$b", origin_file, false, 0, "# makefile\nsimple_dollar := a$$b\n"},
      {"recursive_dollar", "a$b", origin_file, true, 0, "# makefile\nrecursive_dollar = a$b\n"},
      {"appended", "x", origin_command_line, true, var_append, "# command line\nappended += x\n"},
      {"blanks", "  ", origin_environment, true, 0, "# environment\nblanks = $(subst ,,  )\n"},
      {"multi", "one\ntwo", origin_override, true, 0,
       "# 'override' directive\ndefine multi\none\ntwo\nendef\n"},
      {"hidden", "v", origin_automatic, false, var_private, "# automatic private\nhidden := v\n"},
      {"empty", "", origin_default, false, 0, "# default\nempty := \n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(printed(c.name, c.value, c.origin, c.recursive, c.flags), c.expected) << c.name;
}

TEST_F(VariablePrinting, LocationAndPrefix) {
  const char* file = strcache_intern("rules.mk");
  // The printed line is the sum of both numbers: 7 + 3 = 10.
  source_loc where{file, 7, 3};
  var_entry* v = set_variable("located", 7, "1", origin_file, true, nullptr, &where);
  testing::internal::CaptureStdout();
  // The prefix lands before the definition only, not before the comment line.
  print_one_variable(v, "target: ");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "# makefile (from 'rules.mk', line 10)\ntarget: located = 1\n");
}
