// The update engine's decisions: what is out of date and what runs, for
// plain, phony, order-only, double-colon, grouped and intermediate targets,
// and under -n, -q, -t and -B.  Files are written down with their times;
// every command started ends one second later and makes its files then.
#include <gtest/gtest.h>

#include "engine_case.h"

namespace {

TEST(Update, TimesDecide) {
  // The pattern rule makes each object from its own source, so changing one source's time affects
  // one branch, and leaving out util.c leaves util.o without a rule.
  const char* makefile = "prog: main.o util.o\n\ttouch prog\n%.o: %.c\n\ttouch $@\n";
  // In the second row main.c at 400 is newer than main.o at 300, so main.o is made at 1001; that
  // is newer than prog at 350, which follows at 1002, while util.o keeps 300. Two rows fix the
  // boundary: 300 against 300 is up to date, 301 against 300 is not. Where util.o has no rule,
  // main.o has already been made when the run stops with status 2. The future file is 9000 - 1000
  // = 8000 seconds ahead.
  const case_row rows[] = {
      {"a missing target is made, after its missing prerequisites",
       {makefile, {{"main.c", 100}, {"util.c", 100}}, {}},
       {0,
        {"touch main.o", "touch util.o", "touch prog"},
        {{"main.o", 1001}, {"util.o", 1002}, {"prog", 1003}},
        "touch main.o\ntouch util.o\ntouch prog\n",
        ""}},
      {"a target older than one prerequisite is made again; only that branch runs",
       {makefile,
        {{"main.c", 400}, {"util.c", 100}, {"main.o", 300}, {"util.o", 300}, {"prog", 350}},
        {}},
       {0,
        {"touch main.o", "touch prog"},
        {{"main.o", 1001}, {"util.o", 300}, {"prog", 1002}},
        "touch main.o\ntouch prog\n",
        ""}},
      {"a target newer than its prerequisites is up to date",
       {makefile,
        {{"main.c", 100}, {"util.c", 100}, {"main.o", 300}, {"util.o", 300}, {"prog", 400}},
        {}},
       {0, {}, {{"prog", 400}}, "zunmake: 'prog' is up to date.\n", ""}},
      {"a prerequisite as old as its target is not newer",
       {makefile,
        {{"main.c", 300}, {"util.c", 300}, {"main.o", 300}, {"util.o", 300}, {"prog", 300}},
        {}},
       {0, {}, {{"prog", 300}}, "zunmake: 'prog' is up to date.\n", ""}},
      {"a prerequisite one second newer is newer",
       {makefile,
        {{"main.c", 100}, {"util.c", 100}, {"main.o", 300}, {"util.o", 301}, {"prog", 300}},
        {}},
       {0, {"touch prog"}, {{"prog", 1001}}, "touch prog\n", ""}},
      {"a prerequisite that no rule makes stops the run (the pattern rule needs util.c)",
       {makefile, {{"main.c", 100}}, {}},
       {2,
        {"touch main.o"},
        {{"main.o", 1001}, {"prog", missing}},
        "touch main.o\n",
        "zunmake: *** No rule to make target 'util.o', needed by 'prog'.  Stop.\n"}},
      {"a target without a recipe whose prerequisites are up to date has nothing to do",
       {"all: prog\nprog: src\n\ttouch prog\n", {{"src", 100}, {"prog", 200}}, {}},
       {0, {}, {}, "zunmake: Nothing to be done for 'all'.\n", ""}},
      {"a file dated after the clock is taken as it is, with a warning",
       // (The clock never passes 1100 in any case, so the check that looks
       // at the clock only for times past the newest it has read cannot be
       // satisfied by an earlier case.)
       {makefile, {{"main.c", 9000}, {"util.c", 100}, {"main.o", 300}, {"util.o", 300}}, {}},
       {0,
        {"touch main.o", "touch prog"},
        {{"main.o", 1001}, {"prog", 1002}},
        "touch main.o\ntouch prog\n",
        "zunmake: Warning: File 'main.c' has modification time 8000 s in the future\n"
        "zunmake: warning:  Clock skew detected.  Your build may be incomplete.\n"}},
      {"--shuffle=reverse considers the prerequisites last first",
       {makefile, {{"main.c", 100}, {"util.c", 100}}, {"--shuffle=reverse"}},
       {0,
        {"touch util.o", "touch main.o", "touch prog"},
        {{"util.o", 1001}, {"main.o", 1002}, {"prog", 1003}},
        "touch util.o\ntouch main.o\ntouch prog\n",
        ""}},
      {"a goal named on the command line is the one made",
       {makefile, {{"main.c", 100}, {"util.c", 100}, {"util.o", 50}}, {"util.o"}},
       {0, {"touch util.o"}, {{"util.o", 1001}, {"main.o", missing}}, "touch util.o\n", ""}},
  };
  check_rows(rows);
}

TEST(Update, PhonyTargets) {
  // The existing files are dated 900 so that times alone would start nothing: clean has no
  // prerequisites, and prog is newer than src at 100. Being phony is what makes the first recipe
  // run, and the phony force is what remakes prog at 1001, although force has no recipe itself.
  const case_row rows[] = {
      {"a phony target runs although a newer file has its name",
       {".PHONY: clean\nclean:\n\techo cleaning\n", {{"clean", 900}}},
       {0, {"echo cleaning"}, {{"clean", 900}}, "echo cleaning\ncleaning\n", ""}},
      {"a phony prerequisite makes its target out of date every time",
       {".PHONY: force\nprog: force src\n\ttouch prog\nforce:\n", {{"src", 100}, {"prog", 900}}},
       {0, {"touch prog"}, {{"prog", 1001}}, "touch prog\n", ""}},
      {"a phony goal without a recipe has nothing to do",
       {".PHONY: all\nall: prog\nprog: src\n\ttouch prog\n", {{"src", 100}, {"prog", 200}}},
       {0, {}, {}, "zunmake: Nothing to be done for 'all'.\n", ""}},
  };
  check_rows(rows);
}

TEST(Update, OrderOnlyPrerequisites) {
  // Names after the bar have to exist before the recipe runs, but their times do not count. That
  // suits a directory, whose time moves whenever a file is added to it.
  const char* makefile = "out/prog: src | out\n\ttouch out/prog\nout:\n\tmkdir out\n";
  const case_row rows[] = {
      {"a missing order-only prerequisite is made first",
       {makefile, {{"src", 100}}},
       {0,
        {"mkdir out", "touch out/prog"},
        {{"out/prog", 1002}},
        "mkdir out\ntouch out/prog\n",
        ""}},
      {"an order-only prerequisite newer than the target does not make it out of date",
       {makefile, {{"src", 100}, {"out/prog", 200}}, {}, {}, {{"out", 900}}},
       {0, {}, {{"out/prog", 200}}, "zunmake: 'out/prog' is up to date.\n", ""}},
      {"a normal prerequisite beside it still does",
       {makefile, {{"src", 300}, {"out/prog", 200}}, {}, {}, {{"out", 900}}},
       {0, {"touch out/prog"}, {{"out/prog", 1001}}, "touch out/prog\n", ""}},
  };
  check_rows(rows);
}

TEST(Update, DoubleColonRules) {
  // Each rule of a double-colon target is its own: it runs when its own
  // prerequisites are newer.
  const char* makefile = "log:: a\n\techo from a\nlog:: b\n\techo from b\n";
  // With log at 500, a at 600 starts the first rule and b at 100 leaves the second alone. Neither
  // recipe touches log, so its time is still 500 when the second rule is considered, and b at 700
  // is newer in the row where both run. The stamp rule has no prerequisite to compare, so it runs
  // even with its target dated 900.
  const case_row rows[] = {
      {"only the rule whose prerequisite is newer runs",
       {makefile, {{"a", 600}, {"b", 100}, {"log", 500}}},
       {0, {"echo from a"}, {}, "echo from a\nfrom a\n", ""}},
      {"both rules run, in the order written, when both are newer",
       {makefile, {{"a", 600}, {"b", 700}, {"log", 500}}},
       {0, {"echo from a", "echo from b"}, {}, "echo from a\nfrom a\necho from b\nfrom b\n", ""}},
      {"neither runs when the target is newer than both",
       {makefile, {{"a", 100}, {"b", 100}, {"log", 500}}},
       {0, {}, {}, "zunmake: 'log' is up to date.\n", ""}},
      {"a double-colon rule without prerequisites runs every time",
       {"stamp::\n\ttouch stamp\n", {{"stamp", 900}}},
       {0, {"touch stamp"}, {{"stamp", 1001}}, "touch stamp\n", ""}},
  };
  check_rows(rows);
}

TEST(Update, GroupedTargets) {
  // One run of the recipe makes every member; the group is as old as its
  // oldest member.
  const char* makefile = "a b &: src\n\ttouch a b\n";
  // Both members get 1001 because one child makes them when it ends. In the third row the goal a,
  // at 500, is newer than src at 300, yet the recipe runs because b is only 200. In the last row b
  // is again 200, but src at 100 is older still, so nothing runs.
  const case_row rows[] = {
      {"the recipe runs once for both goals; the visit of the second starts nothing",
       {makefile, {{"src", 100}}, {"a", "b"}},
       {0,
        {"touch a b"},
        {{"a", 1001}, {"b", 1001}},
        "touch a b\nzunmake: 'b' is up to date.\n",
        ""}},
      {"one member missing makes the group run",
       {makefile, {{"src", 100}, {"a", 500}}, {"a"}},
       {0, {"touch a b"}, {{"a", 1001}, {"b", 1001}}, "touch a b\n", ""}},
      {"the older member decides",
       {makefile, {{"src", 300}, {"a", 500}, {"b", 200}}, {"a"}},
       {0, {"touch a b"}, {{"a", 1001}, {"b", 1001}}, "touch a b\n", ""}},
      {"both newer: nothing runs",
       {makefile, {{"src", 100}, {"a", 500}, {"b", 200}}, {"a", "b"}},
       {0, {}, {}, "zunmake: 'a' is up to date.\nzunmake: 'b' is up to date.\n", ""}},
  };
  check_rows(rows);
}

TEST(Update, IntermediateFiles) {
  // a.c is made by a chain of pattern rules and mentioned nowhere else.
  const char* chain = "prog: a.o\n\ttouch prog\n%.o: %.c\n\ttouch $@\n%.c: %.y\n\ttouch $@\n";
  // The chain goes from a.y through a.c and a.o to prog. When a.c is absent, a.y is compared with
  // a.o: 100 against 200 leaves everything alone, while 400 against 200 makes a.c at 1001, a.o at
  // 1002 and prog at 1003. The "rm a.c" line is in the output but not among the commands, since
  // the removal starts no child. An a.c already there at 150 is neither remade nor removed.
  const case_row rows[] = {
      {"an intermediate file is made when needed and removed at the end",
       {chain, {{"a.y", 100}}},
       {0,
        {"touch a.c", "touch a.o", "touch prog"},
        {{"a.c", missing}, {"a.o", 1002}, {"prog", 1003}},
        "touch a.c\ntouch a.o\ntouch prog\nrm a.c\n",
        ""}},
      {"a missing intermediate file is not made while what it makes is newer than its source",
       {chain, {{"a.y", 100}, {"a.o", 200}, {"prog", 300}}},
       {0, {}, {{"a.c", missing}}, "zunmake: 'prog' is up to date.\n", ""}},
      {"a source newer than what the intermediate made brings it back for a while",
       {chain, {{"a.y", 400}, {"a.o", 200}, {"prog", 300}}},
       {0,
        {"touch a.c", "touch a.o", "touch prog"},
        {{"a.c", missing}, {"a.o", 1002}, {"prog", 1003}},
        "touch a.c\ntouch a.o\ntouch prog\nrm a.c\n",
        ""}},
      {"an intermediate file that existed before the run is kept",
       {chain, {{"a.y", 100}, {"a.c", 150}}},
       {0, {"touch a.o", "touch prog"}, {{"a.c", 150}}, "touch a.o\ntouch prog\n", ""}},
      {".SECONDARY keeps what was made",
       {"prog: a.o\n\ttouch prog\n%.o: %.c\n\ttouch $@\n%.c: %.y\n\ttouch $@\n.SECONDARY: a.c\n",
        {{"a.y", 100}}},
       {0,
        {"touch a.c", "touch a.o", "touch prog"},
        {{"a.c", 1001}},
        "touch a.c\ntouch a.o\ntouch prog\n",
        ""}},
      {"an explicit .INTERMEDIATE file goes too",
       {"prog: gen\n\ttouch prog\ngen: src\n\ttouch gen\n.INTERMEDIATE: gen\n", {{"src", 100}}},
       {0,
        {"touch gen", "touch prog"},
        {{"gen", missing}, {"prog", 1002}},
        "touch gen\ntouch prog\nrm gen\n",
        ""}},
  };
  check_rows(rows);
}

TEST(Update, JustPrintQuestionTouchAlwaysMake) {
  const char* makefile = "prog: main.o\n\ttouch prog\nmain.o: main.c\n\ttouch main.o\n";
  // Only main.o is behind its source here. prog at 350 is newer than main.o at 300, so it becomes
  // out of date only through main.o being remade.
  const std::vector<file_at> stale = {{"main.c", 400}, {"main.o", 300}, {"prog", 350}};
  // Each file is newer than the one it is made from: 100, 300, 350.
  const std::vector<file_at> fresh = {{"main.c", 100}, {"main.o", 300}, {"prog", 350}};
  // With -n, prog is printed although its own times look fine, because main.o counts as remade.
  // Under -t no command is started and so no time passes, which gives both files 1000, whereas -B
  // runs the recipes and reaches 1001 and 1002. The "open" in the touch error is the step named by
  // os_touch; nodir is not in the table, so errno is ENOENT, and -k adds the line about 'all'.
  const case_row rows[] = {
      {"-n prints what would run and runs nothing",
       {makefile, stale, {"-n"}},
       {0, {}, {{"main.o", 300}, {"prog", 350}}, "touch main.o\ntouch prog\n", ""}},
      {"-n still runs a line marked '+'",
       {"all:\n\t+echo always\n\ttouch all\n", {}, {"-n"}},
       {0, {"echo always"}, {{"all", missing}}, "echo always\nalways\ntouch all\n", ""}},
      {"-q answers 1 for work to do, running nothing",
       {makefile, stale, {"-q"}},
       {1, {}, {{"main.o", 300}, {"prog", 350}}, "", ""}},
      {"-q answers 0 when everything is up to date",
       {makefile, fresh, {"-q"}},
       {0, {}, {}, "", ""}},
      {"-t touches what is out of date instead of making it",
       {makefile, stale, {"-t"}},
       {0, {}, {{"main.o", 1000}, {"prog", 1000}}, "touch main.o\ntouch prog\n", ""}},
      {"-t leaves what is up to date",
       {makefile, fresh, {"-t"}},
       {0, {}, {{"main.o", 300}, {"prog", 350}}, "zunmake: 'prog' is up to date.\n", ""}},
      {"-t fails for a file it cannot create",
       {"all: nodir/x\n\ttouch all\nnodir/x:\n\ttouch nodir/x\n", {}, {"-t", "-k"}},
       {2,
        {},
        {{"all", missing}},
        "touch nodir/x\n",
        "zunmake: touch: open: nodir/x: No such file or directory\n"
        "zunmake: Target 'all' not remade because of errors.\n"}},
      {"-B makes what is up to date",
       {makefile, fresh, {"-B"}},
       {0,
        {"touch main.o", "touch prog"},
        {{"main.o", 1001}, {"prog", 1002}},
        "touch main.o\ntouch prog\n",
        ""}},
  };
  check_rows(rows);
}

}  // namespace
