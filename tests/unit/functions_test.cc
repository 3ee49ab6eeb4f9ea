// The built-in functions, driven through the expansion engine: results of
// the text, control and path functions, and the fatal errors of calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>  // the unit tests only build on POSIX hosts
#include <unistd.h>

#include "base/messages.h"
#include "base/strcache.h"
#include "base/util.h"
#include "driver/driver.h"
#include "vars/expand.h"
#include "vars/functions.h"
#include "vars/variables.h"

namespace {

struct case_row {
  const char* text;
  const char* expected;
};

class Functions : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    reset_variable_store();
    static bool done = false;
    if (done) return;
    done = true;
    strcache_setup();
    init_function_table();
  }
  void TearDown() override {
    use_function_name_traits(nullptr);
    run.message_directory = nullptr;
  }
  static void define(const char* name, const char* value, bool recursive = true,
                     int origin = origin_file) {
    set_variable(name, strlen(name), value, origin, recursive, nullptr, nullptr);
  }
};

template <size_t N>
void check(const case_row (&rows)[N]) {
  for (const case_row& row : rows) EXPECT_EQ(expand_text(row.text), row.expected) << row.text;
}

// Matches the text literally inside a death test's standard error.
std::string literally(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temporary_directory() {
  char name[] = "/tmp/zunmake-functions-XXXXXX";
  const char* made = mkdtemp(name);
  EXPECT_NE(made, nullptr);
  return made ? made : "/tmp";
}

TEST_F(Functions, Recognition) {
  define("info", "the variable");
  define("comma", ",", false);
  check({
      // A function name needs white space after it to make a call.
      {"$(info)", "the variable"},
      {"${words a b}", "2"},
      // Only the call's own bracket kind nests; the other is plain text.
      {"${subst (,[,a(b)}", "a[b)"},
      {"$(subst {,[,a{b})", "a[b}"},
      {"$(words $(subst a,b,a,b))", "1"},
      // The last argument takes the rest of the text, commas included.
      {"$(subst c,x,c,d)", "x,d"},
      {"$(if x,y,z,w)", "y"},
      {"$(if ,y,z,w)", "z,w"},
      // Commas produced by expansion do not split arguments.
      {"$(subst $(comma),+,a$(comma)b)", "a+b"},
      {"$(unknownfn a)", ""},
  });
}

TEST_F(Functions, WordFunctions) {
  check({
      {"$(subst ,X,ab)", "abX"},
      {"$(subst aa,b,aaa aa)", "ba b"},
      {"$(subst a,,a b a)", " b "},
      {"$(patsubst %.c,%.o,a.c  b.h)", "a.o b.h"},
      {"$(patsubst a,b,a  xa a)", "b  xa b"},
      {"$(patsubst %.c,,a.c b.c x)", "x"},
      {"$(patsubst %,[%],a b)", "[a] [b]"},
      {"$(patsubst a%a,x,a aa aba)", "a x x"},
      {"$(patsubst %.c,x.o,a.c)", "x.o"},
      {"$(patsubst ,x,a b)", "a b"},
      {"$(patsubst \\%a,x,%a ba)", "x ba"},
      {"$(patsubst %,\\%%,a)", "%a"},
      {"$(strip  a   b  )", "a b"},
      {"$(strip )", ""},
      {"$(findstring b,abc)", "b"},
      {"$(findstring x,abc)", ""},
      {"$(filter %.c a,a.c b a a)", "a.c a a"},
      {"$(filter-out %.c a,a.c b a a)", "b"},
      {"$(filter a%b,ab axb ba)", "ab axb"},
      {"$(filter \\%x,%x ax)", "%x"},
      {"$(filter a,)", ""},
      // Enough words and literal patterns to take the hashed path.
      {"$(filter a b c d e,e d c b a a f g h i j)", "e d c b a a"},
      {"$(filter-out a b c d e,e d c b a a f g h i j)", "f g h i j"},
      {"$(sort b a b c)", "a b c"},
      {"$(sort ab a  b)", "a ab b"},
      {"$(sort b \xc3\xa9 a)", "\xc3\xa9 a b"},
      {"$(sort )", ""},
      {"$(words a  b c )", "3"},
      {"$(words )", "0"},
      {"$(firstword  a b)", "a"},
      {"$(lastword a b )", "b"},
      {"$(lastword )", ""},
      {"$(word 2,a b c)", "b"},
      {"$(word 4,a b c)", ""},
      {"$(word  +1 , a)", "a"},
      {"$(wordlist 2,1,a b c)", ""},
      {"$(wordlist 2,3,a  b   c  d)", "b   c"},
      {"$(wordlist 2,9,a b c )", "b c"},
      {"$(wordlist 5,9,a b)", ""},
      {"$(wordlist 1,0,a)", ""},
      {"$(join a b c,1 2)", "a1 b2 c"},
      {"$(join a,1 2)", "a1 2"},
      {"$(addprefix x/,a  b)", "x/a x/b"},
      {"$(addsuffix .c,a b)", "a.c b.c"},
      {"$(addprefix x,)", ""},
  });
}

TEST_F(Functions, IntegerComparison) {
  check({
      {"$(intcmp -5,-10,lt,eq,gt)", "gt"},
      {"$(intcmp -10,-5,lt,eq,gt)", "lt"},
      {"$(intcmp 007,7)", "7"},
      {"$(intcmp -0,0)", "0"},
      {"$(intcmp -00042,-42)", "-42"},
      {"$(intcmp  +5 , 5 )", "5"},
      {"$(intcmp 1,2)", ""},
      {"$(intcmp 1,2,lt)", "lt"},
      {"$(intcmp 2,2,lt)", ""},
      {"$(intcmp 3,2,lt,eq)", "eq"},
      {"$(intcmp 99,100,lt,eq,gt)", "lt"},
      {"$(intcmp 123456789012345678901234567890,123456789012345678901234567891,lt,eq,gt)", "lt"},
      {"$(intcmp -123456789012345678901234567890,-123456789012345678901234567891,lt,eq,gt)",
       "gt"},
      // Only the chosen part is expanded.
      {"$(intcmp 1,1,$(error lt),same,$(error gt))", "same"},
  });
}

TEST_F(Functions, FileNamePartsOnPosix) {
  use_function_name_traits(&posix_traits);
  check({
      {"$(dir a/b/c d)", "a/b/ ./"},
      {"$(dir c:foo a\\b)", "./ ./"},
      {"$(notdir a/b/c d)", "c d"},
      {"$(notdir a/ b)", " b"},
      {"$(notdir c:foo)", "c:foo"},
      {"$(suffix a.b/c d.e f.g.h)", ".e .h"},
      {"$(basename a.b/c d.e f.g.h)", "a.b/c d f.g"},
  });
}

TEST_F(Functions, FileNamePartsWithDrives) {
  use_function_name_traits(&windows_traits);
  check({
      {"$(dir c:foo a\\b\\c x)", "c: a\\b\\ ./"},
      {"$(notdir c:foo a\\b/c)", "foo c"},
      {"$(notdir a\\ b)", " b"},
      {"$(suffix a.b\\c c:x.y)", ".y"},
      {"$(basename a.b\\c.d)", "a.b\\c"},
  });
}

TEST_F(Functions, Conditionals) {
  check({
      {"$(if  ,yes,no)", "no"},
      {"$(if a,yes)", "yes"},
      {"$(if $(undefined_name),yes)", ""},
      {"$(if  x  ,  y  ,  z  )", "  y  "},
      {"$(or ,, b)", "b"},
      {"$(or , ,$(undefined_name))", ""},
      {"$(and a,,b)", ""},
      {"$(and a,b)", "b"},
      {"$(and a, b )", "b"},
      // Evaluation stops at the deciding argument.
      {"$(or x,$(error not reached))", "x"},
      {"$(and ,$(error not reached))", ""},
      {"$(and $(undefined_name),$(error not reached))", ""},
      {"$(if x,y,$(error not reached))", "y"},
  });
}

TEST_F(Functions, LoopsAndLet) {
  define("v", "global");
  check({
      {"$(foreach v,a b,$(v)$(v))", "aa bb"},
      {"$(foreach v,,x)", ""},
      {"$(foreach v,a b,)", " "},
      {"$(foreach v, a  b ,<$(v)>)", "<a> <b>"},
      // The loop variable exists only inside the loop and shadows a global.
      {"$(foreach v,a,$(origin v) $(flavor v))", "automatic simple"},
      {"$(foreach v,a,$(v))$(v)", "aglobal"},
      {"$(foreach w,a,x)$(origin w)", "xundefined"},
      {"$(foreach i,1 2,$(foreach j,a b,$(i)$(j)))", "1a 1b 2a 2b"},
      // An empty loop name still loops (a bad pointer here was undefined
      // behaviour that the sanitizer build catches).
      {"$(foreach ,a b,c)", "c c"},
      {"$(foreach $(nothing),a b,<$()>)", "<a> <b>"},
      {"$(let a b,1 2 3,$(b))", "2 3"},
      {"$(let a b c,1,[$(b)])", "[]"},
      {"$(let a,x  y ,[$(a)])", "[x  y ]"},
      {"$(let ,1 2,x)", "x"},
      {"$(let v,1,$(v))$(v)", "1global"},
  });
}

// Calls and computed names nested in a long text read their closers and
// commas from one table made for it; every form must give what the same
// text gives when it is short and each call scans for itself.
TEST_F(Functions, NestedInLongTextsAsInShortOnes) {
  define("comma", ",", false);
  define("n", "m");
  define("m", "deep");
  define("f", "<$(1)|$(2)>");
  const char* const snippets[] = {
      "$(subst a,b,$(subst b,c,abc))",
      "$(word 2,$(firstword x y) z)",
      "$(if ,x,y,z)",  // the last argument takes the rest, commas and all
      "$(if 1,$(if ,a,b$(comma)c),d)",
      "${subst a,(b,c),xax}",  // a call counts only its own kind of bracket
      "$(subst a,{b,c},xax)",
      "$(addsuffix .o,${x,y} z)",
      "${if 1,$(strip  x  y ),n}",
      "$($(n)) $(${n}) $(x$(n)y)",
      "$(foreach v,a b,$(v)$(comma)$(v))",
      "$(call f,1,$(call f,2,3))",
      "$(let p q,1 2 3,$(q)-$(p))",
      "$(intcmp 1,2,lt,eq,gt) $(intcmp 2,2,lt,eq) $(intcmp 3,2,lt)",
      "$(or ,$(and a,b)) $(and ,x)",
      "$(patsubst %.c,%.o,$(addsuffix .c,$(strip  p  q )))",
  };
  const std::string pad(5000, 'x');
  for (const char* snippet : snippets) {
    // Nested twice more inside the long text, once in each kind of bracket.
    const std::string s = snippet;
    std::string short_text = "$(strip " + s + " ${strip $(strip " + s + ")})";
    std::string long_text = "$(strip " + s + " $(subst x,," + pad + ") ${strip $(strip " + s + ")})";
    EXPECT_EQ(expand_text(long_text.c_str()), expand_text(short_text.c_str())) << snippet;
    // The same as a computed variable name.
    std::string name_text = std::string("$(firstword $(never-defined$(subst x,,") + pad + ")) " + snippet + ")";
    EXPECT_EQ(expand_text(name_text.c_str()), expand_text((std::string("$(firstword ") + snippet +
                                                           ")").c_str()))
        << snippet;
  }
}

TEST_F(Functions, Call) {
  define("swap", "$(2) $(1)");
  define("name_of", "$(0)");
  define("inner", "$(1)-$(2)");
  define("outer", "[$(call inner,x)]");
  define("reverse", "$(if $(1),$(call reverse,$(wordlist 2,$(words $(1)),$(1))) $(firstword $(1)))");
  define("plain", "$(1)", false);
  define("empty", "");
  check({
      {"$(call swap,a,b)", "b a"},
      {"$(call  swap ,a,b)", "b a"},
      {"$(call name_of)", "name_of"},
      // An inner call with fewer arguments does not see the outer $(2).
      {"$(call outer,a,b,c)", "[x-]"},
      {"$(strip $(call reverse,a b c))", "c b a"},
      // A simple variable is used as it is stored.
      {"$(call plain,x)", "$(1)"},
      {"$(call empty,x)", ""},
      {"$(call undefined_name,x)", ""},
      {"$(call ,x)", ""},
      // Functions are called directly with the remaining arguments.
      {"$(call subst,a,b,aaa)", "bbb"},
      {"$(call if,,a,b)", "b"},
      {"$(call info)", ""},
      // The numbered variables go away with the call.
      {"$(call swap,a,b)$(origin 1)", "b aundefined"},
  });
}

TEST_F(Functions, VariableInspection) {
  define("rec", "$(x)", true, origin_file);
  define("simple", "$(x)", false, origin_command_line);
  define("over", "", false, origin_override);
  check({
      {"$(value rec)", "$(x)"},
      {"$(value undefined_name)", ""},
      {"$(origin rec)", "file"},
      {"$(origin simple)", "command line"},
      {"$(origin over)", "override"},
      {"$(origin undefined_name)", "undefined"},
      {"$(flavor rec)", "recursive"},
      {"$(flavor simple)", "simple"},
      {"$(flavor undefined_name)", "undefined"},
  });
}

TEST_F(Functions, AbsolutePathsOnPosix) {
  use_function_name_traits(&posix_traits);
  run.message_directory = "/w/d";
  check({
      {"$(abspath a/../b/./c/)", "/w/d/b/c"},
      {"$(abspath /x//y/..)", "/x"},
      {"$(abspath .. ../.. ../../..)", "/w / /"},
      {"$(abspath //x)", "/x"},
      {"$(abspath a\\b c:x)", "/w/d/a\\b /w/d/c:x"},
  });
  std::string long_word(5000, 'x');
  EXPECT_EQ(expand_text(("$(abspath a " + long_word + " b)").c_str()), "/w/d/a /w/d/b");
  run.message_directory = nullptr;
  EXPECT_EQ(expand_text("$(abspath a /b)"), "");
}

TEST_F(Functions, AbsolutePathsWithDrives) {
  use_function_name_traits(&windows_traits);
  run.message_directory = "C:/w/d";
  check({
      {"$(abspath c:x)", "c:./x"},
      {"$(abspath c:/x/../y/)", "c:/y"},
      {"$(abspath c:..)", "c:./"},
      {"$(abspath \\a\\b)", "C:/a/b"},
      {"$(abspath a\\b/..\\c)", "C:/w/d/a/c"},
      {"$(abspath //srv/share/x/..)", "//srv/share"},
      {"$(abspath ../../..)", "C:/"},
  });
}

TEST_F(Functions, RealpathKeepsExistingNames) {
  std::string dir = temporary_directory();
  fclose(fopen((dir + "/f").c_str(), "w"));
  use_function_name_traits(&posix_traits);
  run.message_directory = dir.c_str();
  char* real = realpath(dir.c_str(), nullptr);
  std::string real_dir = real ? real : dir;
  free(real);
  // Resolved as the system's realpath does: "f/.." fails where f is a file.
  EXPECT_EQ(expand_text("$(realpath f missing ./f ./f/../f)"), real_dir + "/f " + real_dir + "/f");
  remove((dir + "/f").c_str());
  remove(dir.c_str());
}

TEST_F(Functions, FileFunction) {
  std::string dir = temporary_directory();
  define("out", (dir + "/out").c_str(), false);
  define("missing", (dir + "/missing").c_str(), false);

  EXPECT_EQ(expand_text("$(file >$(out),)"), "");
  EXPECT_EQ(read_file(dir + "/out"), "\n");
  expand_text("$(file >$(out))");
  EXPECT_EQ(read_file(dir + "/out"), "");
  expand_text("$(file > $(out),one)");
  expand_text("$(file >>$(out),two\n)");
  EXPECT_EQ(read_file(dir + "/out"), "one\ntwo\n");
  EXPECT_EQ(expand_text("[$(file <$(out))]"), "[one\ntwo]");
  EXPECT_EQ(expand_text("[$(file <$(missing))]"), "[]");

  // One final newline goes, with a carriage return before it.
  expand_text("$(file >$(out),a\r\n\n)");
  EXPECT_EQ(expand_text("[$(file <$(out))]"), "[a\r\n]");
  expand_text("$(file >$(out),a\r)");
  EXPECT_EQ(expand_text("[$(file <$(out))]"), "[a]");

  remove((dir + "/out").c_str());
  remove(dir.c_str());
}

TEST_F(Functions, AddedFunctions) {
  auto twice = [](const char*, unsigned argc, char** argv) -> char* {
    std::string text = std::to_string(argc) + ":" + argv[0] + argv[0];
    return strdup(text.c_str());
  };
  add_function_definition("twice", 1, 2, 0, twice);
  add_function_definition("raw-twice", 1, 1, 1, twice);
  define("x", "X");
  check({
      {"$(twice $(x))", "1:XX"},
      {"$(twice a,b,c)", "2:aa"},
      {"$(raw-twice $(x))", "1:$(x)$(x)"},
      {"$(call twice,a)", "1:aa"},
  });
  // A definition replaces an entry of the same name, built-ins included.
  add_function_definition("words", 0, 1, 0, twice);
  EXPECT_EQ(expand_text("$(words a b)"), "1:a ba b");
  init_function_table();
  EXPECT_EQ(expand_text("$(words a b)"), "2");
}

using FunctionsDeathTest = Functions;

TEST_F(FunctionsDeathTest, FatalErrors) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const case_row rows[] = {
      {"$(subst a,b)", "insufficient number of arguments (2) to function 'subst'"},
      {"$(if a)", "insufficient number of arguments (1) to function 'if'"},
      {"$(info a", "unterminated call to function 'info': missing ')'"},
      {"${info a", "unterminated call to function 'info': missing '}'"},
      {"$(info ", "unterminated call to function 'info': missing ')'"},
      {"$(info (a)", "unterminated call to function 'info': missing ')'"},
      {"$(word 0,a)", "first argument to 'word' function must be greater than 0"},
      {"$(word x,a)", "invalid first argument to 'word' function: 'x'"},
      {"$(word 1x,a)", "invalid first argument to 'word' function: '1x'"},
      {"$(word  ,a)", "invalid first argument to 'word' function: empty value"},
      {"$(word 99999999999999999999,a)",
       "invalid first argument to 'word' function: '99999999999999999999' out of range"},
      {"$(wordlist 0,1,a)", "invalid first argument to 'wordlist' function: '0'"},
      {"$(wordlist -3,1,a)", "invalid first argument to 'wordlist' function: '-3'"},
      {"$(wordlist 1,-1,a)", "invalid second argument to 'wordlist' function: '-1'"},
      {"$(wordlist 1,z,a)", "invalid second argument to 'wordlist' function: 'z'"},
      {"$(intcmp a,1)", "non-numeric first argument to 'intcmp' function: 'a'"},
      {"$(intcmp 1, )", "non-numeric second argument to 'intcmp' function: empty value"},
      {"$(intcmp 1 2,1)", "non-numeric first argument to 'intcmp' function: '1 2'"},
      {"$(intcmp -,1)", "non-numeric first argument to 'intcmp' function: '-'"},
      {"$(file <a,b)", "file: too many arguments"},
      {"$(file x)", "file: invalid file operation: x"},
      {"$(file > )", "file: missing filename"},
      {"$(file >/nonexistent-dir/x,a)", "open: /nonexistent-dir/x: No such file or directory"},
      {"$(error a  b)", "*** a  b.  Stop."},
  };
  for (const case_row& row : rows) {
    EXPECT_EXIT(expand_text(row.text), testing::ExitedWithCode(2), literally(row.expected))
        << row.text;
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUNMAKE_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef ZUNMAKE_SANITIZED_ALLOCATOR
// A value that doubles at every call runs out of memory inside the
// standard containers; the program must end with its own message, not an
// uncaught exception.  (The address sanitizer cannot run under an address
// space limit, so this only runs in the plain build.)
TEST_F(FunctionsDeathTest, ExhaustedMemoryInsideExpansion) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  define("double", "$(call double,$1$1)");
  auto run = [] {
    dup2(2, 1);  // the report goes to standard output
    struct rlimit limit = {size_t{512} << 20, size_t{512} << 20};
    setrlimit(RLIMIT_AS, &limit);
    install_out_of_memory_handler();
    expand_text("$(call double,0123456789abcdef)");
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(2), "^[a-z]+: \\*\\*\\* virtual memory exhausted\n$");
}
#endif

TEST_F(FunctionsDeathTest, BadDefinitions) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto none = [](const char*, unsigned, char**) -> char* { return nullptr; };
  std::string long_name(256, 'f');
  EXPECT_EXIT(add_function_definition("", 0, 0, 0, none), testing::ExitedWithCode(2),
              "Empty function name");
  EXPECT_EXIT(add_function_definition(".x", 0, 0, 0, none), testing::ExitedWithCode(2),
              literally("Invalid function name: .x"));
  EXPECT_EXIT(add_function_definition("a b", 0, 0, 0, none), testing::ExitedWithCode(2),
              literally("Invalid function name: a b"));
  EXPECT_EXIT(add_function_definition(long_name.c_str(), 0, 0, 0, none),
              testing::ExitedWithCode(2), "Function name too long: f+");
  EXPECT_EXIT(add_function_definition("f", 256, 0, 0, none), testing::ExitedWithCode(2),
              literally("Invalid minimum argument count (256) for function f"));
  EXPECT_EXIT(add_function_definition("f", 2, 1, 0, none), testing::ExitedWithCode(2),
              literally("Invalid maximum argument count (1) for function f"));
  EXPECT_EXIT(add_function_definition("f", 0, 256, 0, none), testing::ExitedWithCode(2),
              literally("Invalid maximum argument count (256) for function f"));
}

}  // namespace
