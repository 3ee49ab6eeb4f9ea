// Job control under the engine: failing commands and what they leave, -k
// and -i, job slots and jobserver tokens, .WAIT and .NOTPARALLEL.  Every
// command takes one second unless its script says otherwise, so a start
// time tells which commands ran side by side.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <csignal>
#include <cerrno>
#include <string>
#include <vector>

#include "engine_case.h"

namespace {

standin_command fails(int status, std::vector<std::string> makes = {}) {
  standin_command c;
  c.exit_code = status;
  c.makes = std::move(makes);
  return c;
}

standin_command killed(int signal, std::vector<std::string> makes) {
  standin_command c;
  c.signal = signal;
  c.makes = std::move(makes);
  return c;
}

standin_command cannot_start(int error) {
  standin_command c;
  c.start_error = error;
  return c;
}

standin_command lasting(int64_t seconds, std::vector<std::string> makes) {
  standin_command c;
  c.duration = seconds;
  c.makes = std::move(makes);
  return c;
}

TEST(Jobs, FailingCommands) {
  const char* one_target = "x: src\n\tcc -o x src\n\ttouch done\n";
  const char* delete_on_error = "x: src\n\tcc -o x src\n.DELETE_ON_ERROR:\n";
  const case_row rows[] = {
      {"the exit status is reported and the rest of the recipe does not run",
       {one_target, {{"src", 100}}, {}, {{"cc -o x src", fails(3)}}},
       {2, {"cc -o x src"}, {{"x", missing}, {"done", missing}}, "cc -o x src\n",
        "zunmake: *** [Makefile:1: x] Error 3\n"}},
      {"a target the failed command wrote stays without .DELETE_ON_ERROR",
       {one_target, {{"src", 100}, {"x", 50}}, {}, {{"cc -o x src", fails(1, {"x"})}}},
       {2, {"cc -o x src"}, {{"x", 1001}}, "cc -o x src\n",
        "zunmake: *** [Makefile:1: x] Error 1\n"}},
      {"with .DELETE_ON_ERROR it is deleted",
       {delete_on_error, {{"src", 100}, {"x", 50}}, {}, {{"cc -o x src", fails(1, {"x"})}}},
       {2, {"cc -o x src"}, {{"x", missing}}, "cc -o x src\n",
        "zunmake: *** [Makefile:1: x] Error 1\nzunmake: *** Deleting file 'x'\n"}},
      {"a target the failed command did not change is the good old one and stays",
       {delete_on_error, {{"src", 100}, {"x", 50}}, {}, {{"cc -o x src", fails(1)}}},
       {2, {"cc -o x src"}, {{"x", 50}}, "cc -o x src\n",
        "zunmake: *** [Makefile:1: x] Error 1\n"}},
      {"a command killed by a signal loses its target even without .DELETE_ON_ERROR",
       {one_target, {{"src", 100}}, {}, {{"cc -o x src", killed(SIGKILL, {"x"})}}},
       {2, {"cc -o x src"}, {{"x", missing}}, "cc -o x src\n",
        "zunmake: *** [Makefile:1: x] Killed\nzunmake: *** Deleting file 'x'\n"}},
      {"unless the target is precious",
       {"x: src\n\tcc -o x src\n.PRECIOUS: x\n", {{"src", 100}}, {},
        {{"cc -o x src", killed(SIGKILL, {"x"})}}},
       {2, {"cc -o x src"}, {{"x", 1001}}, "cc -o x src\n",
        "zunmake: *** [Makefile:1: x] Killed\n"}},
      {"a program that cannot be started fails with status 127",
       {one_target, {{"src", 100}}, {}, {{"cc -o x src", cannot_start(ENOENT)}}},
       {2, {"cc -o x src"}, {{"x", missing}}, "cc -o x src\n",
        "zunmake: cc: No such file or directory\nzunmake: *** [Makefile:1: x] Error 127\n"}},
      {"the second line of a recipe is reported as the line after the first",
       {"x:\n\ttrue\n\tfalse\n\ttouch x\n"},
       {2, {"true", "false"}, {{"x", missing}}, "true\nfalse\n",
        "zunmake: *** [Makefile:2: x] Error 1\n"}},
      {"without -k a failure stops the run",
       {"all: bad good\nbad:\n\tfalse\ngood:\n\ttouch good\n"},
       {2, {"false"}, {{"good", missing}}, "false\n", "zunmake: *** [Makefile:1: bad] Error 1\n"}},
      {"-k goes on with what does not depend on the failure",
       {"all: bad good\n\ttouch all\nbad:\n\tfalse\ngood:\n\ttouch good\n", {}, {"-k"}},
       {2, {"false", "touch good"}, {{"good", 1002}, {"all", missing}}, "false\ntouch good\n",
        "zunmake: *** [Makefile:1: bad] Error 1\n"
        "zunmake: Target 'all' not remade because of errors.\n"}},
      {"-k goes on with the next goal",
       {"bad:\n\tfalse\ngood:\n\ttouch good\n", {}, {"-k", "bad", "good"}},
       {2, {"false", "touch good"}, {{"good", 1002}}, "false\ntouch good\n",
        "zunmake: *** [Makefile:1: bad] Error 1\n"}},
      {"-k reports a file nothing can make and goes on",
       {"all: missing good\n\ttouch all\ngood:\n\ttouch good\n", {}, {"-k"}},
       {2, {"touch good"}, {{"good", 1001}, {"all", missing}}, "touch good\n",
        "zunmake: *** No rule to make target 'missing', needed by 'all'.\n"
        "zunmake: Target 'all' not remade because of errors.\n"}},
      {"-i ignores the failure and goes on",
       {"all: bad\n\ttouch all\nbad:\n\tfalse\n", {}, {"-i"}},
       {0, {"false", "touch all"}, {{"all", 1002}}, "false\ntouch all\n",
        "zunmake: [Makefile:1: bad] Error 1 (ignored)\n"}},
      {"so does a '-' before the line",
       {"all:\n\t-false\n\ttouch all\n"},
       {0, {"false", "touch all"}, {{"all", 1002}}, "false\ntouch all\n",
        "zunmake: [Makefile:1: all] Error 1 (ignored)\n"}},
  };
  check_rows(rows);
}

// Five independent targets, each made by one command.
const char* five_targets = "all: a b c d e\na b c d e:\n\ttouch $@\n";

// The start times of the commands, in start order.
std::vector<int64_t> start_times() {
  std::vector<int64_t> times;
  for (const standin_run& r : standin.runs) times.push_back(r.started);
  return times;
}

TEST(Jobs, SlotsLimitTheChildrenRunningAtOnce) {
  struct row {
    std::vector<const char*> args;
    unsigned most_running;
    std::vector<int64_t> starts;
    unsigned tokens_created;  // by the jobserver
    unsigned tokens_taken;    // at most at one time
  };
  // Our own slot needs no token: each further child takes one.
  const row rows[] = {
      {{}, 1, {1000, 1001, 1002, 1003, 1004}, 0, 0},
      {{"-j1"}, 1, {1000, 1001, 1002, 1003, 1004}, 0, 0},
      {{"-j2"}, 2, {1000, 1000, 1001, 1001, 1002}, 1, 1},
      {{"-j3"}, 3, {1000, 1000, 1000, 1001, 1001}, 2, 2},
      {{"-j8"}, 5, {1000, 1000, 1000, 1000, 1000}, 7, 4},
      {{"-j"}, 5, {1000, 1000, 1000, 1000, 1000}, 0, 0},  // no limit, no jobserver
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.empty() ? "no -j" : r.args[0]);
    engine_outcome got = run_engine_case({five_targets, {}, r.args});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.ran, (std::vector<std::string>{"touch a", "touch b", "touch c", "touch d",
                                                 "touch e"}));
    EXPECT_EQ(standin.most_running, r.most_running);
    EXPECT_EQ(start_times(), r.starts);
    EXPECT_EQ(standin.tokens_created, r.tokens_created);
    EXPECT_EQ(standin.most_tokens_taken, r.tokens_taken);
    // Every token came back: the exit collects them all, and its
    // accounting would complain on standard error otherwise.
    EXPECT_EQ(standin.tokens_free, 0u);
    EXPECT_EQ(got.err, "");
  }
}

TEST(Jobs, AFreedSlotGoesToTheNextJobAtOnce) {
  // a takes three seconds; b, c and d follow one another in the other slot.
  engine_outcome got = run_engine_case(
      {five_targets, {}, {"-j2"}, {{"touch a", lasting(3, {"a"})}}});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(start_times(), (std::vector<int64_t>{1000, 1000, 1001, 1002, 1003}));
  EXPECT_EQ(standin.most_running, 2u);
  EXPECT_EQ(time_of("a"), 1003);
  EXPECT_EQ(time_of("e"), 1004);
}

TEST(Jobs, PrerequisitesEndBeforeTheirTargetStarts) {
  // x needs y and z, which run side by side; x starts when the slower ends.
  engine_outcome got = run_engine_case(
      {"x: y z\n\ttouch x\ny z:\n\ttouch $@\n", {}, {"-j4"}, {{"touch z", lasting(2, {"z"})}}});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.ran, (std::vector<std::string>{"touch y", "touch z", "touch x"}));
  EXPECT_EQ(start_times(), (std::vector<int64_t>{1000, 1000, 1002}));
  EXPECT_EQ(time_of("x"), 1003);
}

TEST(Jobs, WaitAndNotParallelHoldBack) {
  struct row {
    const char* title;
    const char* makefile;
    std::vector<int64_t> starts;
    unsigned most_running;
  };
  const row rows[] = {
      {"without .WAIT all three start together", "all: a b c\na b c:\n\ttouch $@\n",
       {1000, 1000, 1000}, 3},
      {".WAIT: c starts when a and b have ended", "all: a b .WAIT c\na b c:\n\ttouch $@\n",
       {1000, 1000, 1001}, 2},
      {".WAIT first: a alone, then b and c", "all: a .WAIT b c\na b c:\n\ttouch $@\n",
       {1000, 1001, 1001}, 2},
      {".NOTPARALLEL: one at a time", "all: a b c\na b c:\n\ttouch $@\n.NOTPARALLEL:\n",
       {1000, 1001, 1002}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    engine_outcome got = run_engine_case({r.makefile, {}, {"-j4"}});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.ran, (std::vector<std::string>{"touch a", "touch b", "touch c"}));
    EXPECT_EQ(start_times(), r.starts);
    EXPECT_EQ(standin.most_running, r.most_running);
    EXPECT_EQ(got.err, "");
  }
}

TEST(Jobs, AFailureWaitsForTheJobsStillRunning) {
  // bad fails after one second while slow still has two to go: the run
  // waits for slow, whose file is kept, and makes nothing new.
  const char* makefile = "all: bad slow later\n\ttouch all\nbad:\n\tfalse\nslow later:\n\ttouch $@\n";
  engine_outcome got =
      run_engine_case({makefile, {}, {"-j2"}, {{"touch slow", lasting(3, {"slow"})}}});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.ran, (std::vector<std::string>{"false", "touch slow"}));
  EXPECT_EQ(got.err,
            "zunmake: *** [Makefile:1: bad] Error 1\n"
            "zunmake: *** Waiting for unfinished jobs....\n");
  EXPECT_EQ(time_of("slow"), 1003);
  EXPECT_EQ(time_of("later"), missing);
  EXPECT_EQ(standin.tokens_free, 0u);

  // With -k the other branch goes on in the freed slot.
  got = run_engine_case({makefile, {}, {"-j2", "-k"}, {{"touch slow", lasting(3, {"slow"})}}});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.ran, (std::vector<std::string>{"false", "touch slow", "touch later"}));
  EXPECT_EQ(start_times(), (std::vector<int64_t>{1000, 1000, 1001}));
  EXPECT_EQ(time_of("later"), 1002);
  EXPECT_EQ(time_of("all"), missing);
  EXPECT_EQ(got.err,
            "zunmake: *** [Makefile:1: bad] Error 1\n"
            "zunmake: Target 'all' not remade because of errors.\n");
}

TEST(Jobs, WhatTheStandInCannotAnswerFailsTheCase) {
  // Nothing falls through to the real system: a command outside the script
  // and a process for $(shell) are refused and reported.
  EXPECT_NONFATAL_FAILURE(run_engine_case({"x:\n\tcc -o x x.c\n"}),
                          "command not in the script: cc -o x x.c");
  EXPECT_NONFATAL_FAILURE(run_engine_case({"x:\n\ttouch $(shell date)\n"}),
                          "$(shell) is not modelled: date");
}

}  // namespace
