// The program's own long-option scanner against the C library's getopt_long
// (os_getopt_long on this host): every case runs through both, and each call's
// result, index, argument, long-option index, offending character and
// diagnostic text must agree.
#include "platform/option_scan.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using scanner_fn = int (*)(int, char* const*, const char*, const os_long_option*, int*,
                           os_option_state&);

// The program's real switch set, as the switch table builds it: entries
// without a long name get an empty one.
const char* const real_short = "-bBdeE:hikLmnpqrRsStvwC:f:I:j::l::o:O::W:";
// The second field is 0 for no argument, 1 for a required one and 2 for an optional one. Codes
// from 128 up belong to switches without a short letter. Order matters: the scanners report
// positions in this table, and an ambiguity message lists its candidates in this order. The entry
// with the null name ends the table.
const os_long_option real_long[] = {
    {"", 0, nullptr, 'b'},
    {"always-make", 0, nullptr, 'B'},
    {"", 0, nullptr, 'd'},
    {"environment-overrides", 0, nullptr, 'e'},
    {"eval", 1, nullptr, 'E'},
    {"help", 0, nullptr, 'h'},
    {"ignore-errors", 0, nullptr, 'i'},
    {"keep-going", 0, nullptr, 'k'},
    {"check-symlink-times", 0, nullptr, 'L'},
    {"", 0, nullptr, 'm'},
    {"just-print", 0, nullptr, 'n'},
    {"print-data-base", 0, nullptr, 'p'},
    {"question", 0, nullptr, 'q'},
    {"no-builtin-rules", 0, nullptr, 'r'},
    {"no-builtin-variables", 0, nullptr, 'R'},
    {"silent", 0, nullptr, 's'},
    {"no-keep-going", 0, nullptr, 'S'},
    {"touch", 0, nullptr, 't'},
    {"version", 0, nullptr, 'v'},
    {"print-directory", 0, nullptr, 'w'},
    {"directory", 1, nullptr, 'C'},
    {"file", 1, nullptr, 'f'},
    {"include-dir", 1, nullptr, 'I'},
    {"jobs", 2, nullptr, 'j'},
    {"load-average", 2, nullptr, 'l'},
    {"old-file", 1, nullptr, 'o'},
    {"output-sync", 2, nullptr, 'O'},
    {"what-if", 1, nullptr, 'W'},
    {"debug", 2, nullptr, 128},
    {"jobserver-auth", 1, nullptr, 129},
    {"trace", 0, nullptr, 130},
    {"no-print-directory", 0, nullptr, 131},
    {"warn-undefined-variables", 0, nullptr, 132},
    {"sync-mutex", 1, nullptr, 134},
    {"no-silent", 0, nullptr, 135},
    {"jobserver-fds", 1, nullptr, 136},
    {"temp-stdin", 1, nullptr, 137},
    {"shuffle", 2, nullptr, 138},
    {"jobserver-style", 1, nullptr, 139},
    {"quiet", 0, nullptr, 's'},
    {"stop", 0, nullptr, 'S'},
    {"dry-run", 0, nullptr, 'n'},
    {"recon", 0, nullptr, 'n'},
    {"makefile", 1, nullptr, 'f'},
    {"max-load", 2, nullptr, 'l'},
    {"assume-old", 1, nullptr, 'o'},
    {"new-file", 1, nullptr, 'W'},
    {"assume-new", 1, nullptr, 'W'},
    {nullptr, 0, nullptr, 0},
};
// Zero-based position of "jobs" in real_long, counting the entries with empty names; inserting or
// removing an entry before it changes this number.
const int jobs_index = 23;

// A made-up table for what the real one lacks: prefixes shared by entries that
// act alike, entries that differ only in the flag they set, and flag entries.
enum table_kind { table_real, table_made_up, table_none };

// The table keeps pointers into the caller's array, which needs two elements and must outlive the
// table. Entries that point there make getopt_long store 'x' through the pointer and return 0.
// "beta" and "bet" differ only in that pointer, "delta" and "deltoid" only in the argument kind,
// while "gamma" and "gammon" act alike, so "--gam" is not ambiguous.
std::vector<os_long_option> made_up_table(int* flags) {
  return {
      {"alpha", 0, nullptr, 'a'},   {"alpine", 0, nullptr, 'b'},  {"alps", 0, nullptr, 'a'},
      {"alto", 1, nullptr, 'a'},    {"beta", 0, &flags[0], 'x'},  {"bet", 0, &flags[1], 'x'},
      {"betray", 0, &flags[0], 'x'}, {"bets", 0, &flags[0], 'x'}, {"gamma", 0, nullptr, 'g'},
      {"gammon", 0, nullptr, 'g'},  {"delta", 2, nullptr, 'd'},   {"deltoid", 1, nullptr, 'd'},
      {nullptr, 0, nullptr, 0},
  };
}

// One argument vector, scanned from a restart (index 0).
struct scan_phase {
  std::vector<const char*> words;  // the elements after the program name
  // Calls are counted from 1, so 0 never matches and the scan runs on to its end.
  int calls = 0;                   // stop after this many calls; 0: at the end
  int calls_after_end = 0;         // further calls once -1 has come back
};

// Phases run in order with the same scanner, so a later phase also shows whether anything of the
// one before leaks through the restart. The first word list of the half-read cluster case stops
// after 'k' with "j4" still unread.
struct scan_case {
  const char* name;
  table_kind table;
  // A leading '-' makes non-option words come back as result 1, and a leading '+' ends the scan at
  // the first of them. One colon after a letter means a required argument, two an optional one.
  const char* short_options;
  std::vector<scan_phase> phases;
};

// What a caller can observe after one call. Two scanners agree when their lists of these are
// equal.
struct call_record {
  int result;
  int index;
  // Empty and absent differ: "--jobs=" gives an empty argument, "--jobs" gives none.
  std::optional<std::string> arg;
  int option;  // only meaningful after an error, so only kept then
  int long_index;
  std::string message;
  int flags[2];
  // The defaulted comparison covers every member, including both elements of the flags array, so a
  // member added here is compared without further work.
  bool operator==(const call_record&) const = default;
};

// GoogleTest prints mismatching records through this operator; without it a failure would show raw
// bytes.
std::ostream& operator<<(std::ostream& out, const call_record& r) {
  out << "{result " << r.result << ", index " << r.index << ", arg "
      << (r.arg ? "\"" + *r.arg + "\"" : std::string("null")) << ", option " << r.option
      << ", long_index " << r.long_index << ", flags " << r.flags[0] << "," << r.flags[1]
      << ", message \"" << r.message << "\"}";
  return out;
}

// Scans each phase of the case and records every call. Both the flags array and the table pointing
// into it live here, so nothing carries over from one run to the next, though flags set in one
// phase stay set in later phases of the same run.
std::vector<call_record> run_case(scanner_fn scan, const scan_case& c, bool report_errors) {
  int flags[2] = {0, 0};
  std::vector<os_long_option> made_up = made_up_table(flags);
  const os_long_option* table = c.table == table_real      ? real_long
                                : c.table == table_made_up ? made_up.data()
                                                           : nullptr;
  std::vector<call_record> records;
  for (const scan_phase& phase : c.phases) {
    // The first element is the program name, which the diagnostics begin with.
    std::vector<std::string> words{"zunmake"};
    words.insert(words.end(), phase.words.begin(), phase.words.end());
    std::vector<char*> argv;
    // Pointers are taken only once the vector is complete, since growing it could move the strings
    // and leave them dangling.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The closing null pointer in argv is not counted, as with the arguments of main.
    int argc = static_cast<int>(words.size());

    os_option_state state{};
    // Index 0 asks for a full restart, which is what makes the C library drop its hidden position
    // inside a cluster; 1 would not be enough for that.
    state.index = 0;
    state.report_errors = report_errors;
    // Still -1 for as long as no long option has been matched in this phase. It is not reset
    // between calls, so a later short option shows the index of the last long one.
    int long_index = -1;
    int ends = 0;
    // The limit keeps a scanner that never returns -1 from hanging the test.
    for (int call = 1; call <= 100; ++call) {
      // Capturing around each single call ties a diagnostic to the call that wrote it.
      testing::internal::CaptureStderr();
      int result = scan(argc, argv.data(), c.short_options, table, &long_index, state);
      std::string message = testing::internal::GetCapturedStderr();
      // ':' is the result for a missing argument when the short options ask for silence with a
      // leading colon; other errors give '?'.
      bool error = result == '?' || result == ':';
      records.push_back(call_record{result, state.index,
                                    state.arg ? std::optional<std::string>(state.arg)
                                              : std::nullopt,
                                    error ? state.option : 0, long_index, message,
                                    {flags[0], flags[1]}});
      if (call == phase.calls) break;
      // With calls_after_end at 1, the first -1 raises ends to 1 and scanning goes on; the second
      // raises it to 2 and stops. That is how "-k -- -s x" yields five records: 'k', -1, 's', 1
      // and -1.
      if (result == -1 && ++ends > phase.calls_after_end) break;
    }
  }
  return records;
}

const scan_case cases[] = {
    {"non-option words come back in place", table_real, real_short,
     {{{"a", "-", "-k", "b", "c=d", "-", "x y"}}}},
    {"clusters and attached arguments", table_real, real_short,
     {{{"-ks", "-kj", "-jk", "-kj4", "-j", "4", "-Ck", "-C", "dir", "-f-", "-Otarget", "-O",
        "-l2.5", "-E", "x=1", "-W", "-", "-bBdeh", "-kIinc"}}}},
    {"long arguments", table_real, real_short,
     {{{"--jobs=3", "--jobs", "4", "--jobs=", "--file", "a", "--file=", "--file=b=c",
        "--directory", "-k", "--eval=x", "--debug", "--output-sync=line", "--load-average=1.5",
        "--shuffle", "--shuffle=reverse"}}}},
    {"a required argument is the next word whatever it looks like", table_real, real_short,
     {{{"-f", "-k", "--file", "--jobs", "-C", "--", "-I", "-", "--eval", "--"}}}},
    {"abbreviations", table_real, real_short,
     {{{"--job", "--jo", "--jobs", "--dry", "--no-p", "--no-s", "--no-", "--d", "--dir=x",
        "--deb", "--as", "--assume-n=y", "--qu", "--qui", "--que", "--s", "--si", "--st", "--sh",
        "--sy=m", "--w", "--wh=f", "--ma", "--mak", "mf", "--max", "--jobserver-",
        "--jobserver-a=x", "--n", "--ne=x", "--re", "--a", "--al", "--t", "--v", "--h", "--p",
        "--pr", "--print-d", "--e=1", "--c", "--i", "--in=d", "--o=f", "--l", "--k", "--tem=f",
        "--tr", "--jo=3"}}}},
    {"unknown and malformed switches", table_real, real_short,
     {{{"-x", "-kxs", "-k-", "-:", "-;", "--foo", "--foo=bar", "---k", "--touch=1", "--tou=",
        "--vers=2", "--=x", "--a=3", "--no-=x", "-é"}}}},
    {"missing argument at the end of the vector", table_real, real_short,
     {{{"-C"}}, {{"-kf"}}, {{"-kW"}}, {{"-o"}}, {{"--fil"}}, {{"--eval"}}, {{"--new-file"}},
      {{"--jobserver-a"}}, {{"--sync"}}}},
    {"optional argument at the end of the vector", table_real, real_short,
     {{{"-j"}}, {{"--jobs"}}, {{"-kl"}}, {{"--output-sync"}}}},
    {"double dash ends the switches", table_real, real_short,
     {{{"-k", "--", "-s", "x", "--", "-q"}, 0, 6},
      {{"--"}, 0, 2},
      {{"x", "--"}, 0, 2},
      {{"--", "--"}, 0, 3},
      {{"-C", "--", "--", "-k"}, 0, 2},
      {{"-k--"}, 0, 1}}},
    {"nothing to scan", table_real, real_short, {{{}, 0, 2}}},
    {"a restart forgets a half-read cluster", table_real, real_short,
     {{{"-kj4"}, 1},
      {{"-s", "-x"}},
      {{"-ksq"}, 2},
      {{"--", "-k"}, 1},
      {{"-k", "y"}},
      {{"-x"}, 1},
      {{"-k"}}}},
    {"ambiguity only between entries that act differently", table_made_up, "-ab:c::",
     {{{"--alp", "--alph", "--al", "--alps", "--gam", "--gamm=1", "--bet", "--beta", "--betr",
        "--bets", "--be", "--betx=1", "--del", "--delt=4", "--alto", "x", "--alt", "--alto=",
        "-cb", "-bc", "-c", "-b"}}}},
    {"a leading colon silences and reports a missing argument as ':'", table_made_up,
     "-:ab:c::",
     {{{"-b"}}, {{"--alto"}}, {{"-z", "--zz", "--alpha=1", "--al", "-c", "-bx", "-:"}}}},
    {"'+' stops at the first non-option word", table_made_up, "+ab:",
     {{{"-a", "x", "-b"}, 0, 2}, {{"-a", "--", "-b"}, 0, 2}}},
    {"no long options: double dashes are clusters", table_none, "-ab:",
     {{{"--alpha", "-a", "--", "x"}, 0, 2}}},
};

// The cases run with error reporting on and off, since the results must agree in both modes and
// not just the text.
TEST(OptionScan, AgreesWithTheCLibrary) {
  for (bool report_errors : {true, false}) {
    for (const scan_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (report_errors ? "" : " (errors not reported)"));
      std::vector<call_record> library = run_case(os_getopt_long, c, report_errors);
      std::vector<call_record> own = run_case(scan_getopt_long, c, report_errors);
      // Fatal, because the loop below indexes both lists by the length of the first.
      ASSERT_EQ(library.size(), own.size());
      for (size_t i = 0; i < library.size(); ++i) EXPECT_EQ(library[i], own[i]) << "call " << i;
    }
  }
}

// The comparison above is only as good as the library side; these pin down
// the behaviour the switch scanner relies on, for both scanners.
TEST(OptionScan, KnownSequences) {
  const std::optional<std::string> none;
  const char* program = "zunmake";
  struct expectation {
    scan_phase phase;
    std::vector<call_record> calls;
  };
  // The records hold the index after the call, so "-j4" as the first word gives 2. The long index
  // becomes jobs_index at "--jobs=3" and stays so through the two errors after it: "--dir" is
  // recognised as "--directory" but fails for want of an argument, leaving the index alone.
  const expectation expectations[] = {
      {{{"-j4", "--jobs=3", "-x", "--dir"}},
       {{'j', 2, "4", 0, -1, "", {0, 0}},
        {'j', 3, "3", 0, jobs_index, "", {0, 0}},
        {'?', 4, none, 'x', jobs_index, std::string(program) + ": invalid option -- 'x'\n", {0, 0}},
        {'?', 5, none, 'C', jobs_index,
         std::string(program) + ": option '--directory' requires an argument\n", {0, 0}},
        {-1, 5, none, 0, jobs_index, "", {0, 0}}}},
      // "--" gives -1 with the index at the first word after it; a caller that
      // keeps calling gets the later words scanned as usual.
      {{{"-k", "--", "-s", "x"}, 0, 1},
       {{'k', 2, none, 0, -1, "", {0, 0}},
        {-1, 3, none, 0, -1, "", {0, 0}},
        {'s', 4, none, 0, -1, "", {0, 0}},
        {1, 5, "x", 0, -1, "", {0, 0}},
        {-1, 5, none, 0, -1, "", {0, 0}}}},
      {{{"--no-", "--=1"}},
       {{'?', 2, none, 0, -1,
         std::string(program) +
             ": option '--no-' is ambiguous; possibilities: '--no-builtin-rules' "
             "'--no-builtin-variables' '--no-keep-going' '--no-print-directory' '--no-silent'\n",
         {0, 0}},
        // An empty long name matches "--=..." exactly.
        {'?', 3, none, 'b', -1, std::string(program) + ": option '--' doesn't allow an argument\n",
         {0, 0}},
        {-1, 3, none, 0, -1, "", {0, 0}}}},
  };
  // Checking both scanners against fixed records catches the case where they agree with each other
  // but not with what is expected.
  for (scanner_fn scan : {os_getopt_long, scan_getopt_long}) {
    SCOPED_TRACE(scan == os_getopt_long ? "C library" : "own scanner");
    for (const expectation& e : expectations) {
      // Each expectation becomes a case with a single phase, and errors are reported because the
      // expected records include the message text.
      std::vector<call_record> got =
          run_case(scan, scan_case{"", table_real, real_short, {e.phase}}, true);
      EXPECT_EQ(got, e.calls);
    }
  }
}

}  // namespace
