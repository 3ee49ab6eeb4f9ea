// Cutting recipes into lines: where a line ends, the prefix flags each line
// gets, .ONESHELL, and the line-count limit.

#include "job/recipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/util.h"
#include "driver/driver.h"
#include "rules/files.h"

namespace {

// Checks split_recipe_lines by giving it recipe text and comparing the lines, per-line flags and
// any_recursive it leaves in the recipe. split() builds a recipe, runs the cutter and copies those
// results into a split_result, so cases compare plain vectors. The fixture resets the file table
// around each test, because files.oneshell_on is shared state that changes how text is cut.
struct split_result {
  std::vector<std::string> lines;
  std::vector<unsigned> flags;
  bool any_recursive;
};

// Recipes live as long as the program, as the reader's do; keeping them
// reachable keeps the leak checker quiet.
recipe_info& new_recipe(const char* text) {
  static auto* kept = new std::vector<recipe_info*>;
  kept->push_back(new recipe_info{});
  kept->back()->text = checked_strdup(text);
  // The vector holds pointers, so this reference stays valid when later calls make the vector
  // grow.
  return *kept->back();
}

split_result split(const char* text) {
  recipe_info& recipe = new_recipe(text);
  split_recipe_lines(&recipe);
  split_result r;
  for (unsigned i = 0; i < recipe.line_count; ++i) {
    r.lines.push_back(recipe.lines[i]);
    r.flags.push_back(recipe.line_flags[i]);
  }
  r.any_recursive = recipe.any_recursive;
  return r;
}

class RecipeLines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!run.program_name) run.program_name = "zunmake";
    reset_file_table();
  }
  // One test turns files.oneshell_on on and never turns it off; the others expect cuts at
  // newlines, so they rely on this reset.
  void TearDown() override { reset_file_table(); }
};

TEST_F(RecipeLines, NewlinesEndLinesUnlessAnOddRunOfBackslashesEscapesThem) {
  // A joined line keeps its backslash and newline in the text. A final newline adds no empty line:
  // "a\nb\n" gives two lines, while "\n" alone gives one empty line.
  struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a \\\n\tb\nc\n", {"a \\\n\tb", "c"}},
      {"a \\\\\nb\n", {"a \\\\", "b"}},
      {"a \\\\\\\nb\n", {"a \\\\\\\nb"}},
      {"\\\nb", {"\\\nb"}},
  };
  for (const auto& c : cases) {
    split_result r = split(c.text);
    EXPECT_EQ(r.lines, c.lines) << "text: " << c.text;
  }
}

// Prefixes may come in any order with blanks between them, and stop at the first other character,
// so the signs in "a-b@c+d" set nothing. A reference must be exactly $(MAKE) or ${MAKE}:
// $(MAKEFLAGS) does not count.
TEST_F(RecipeLines, PrefixesAndMakeReferencesGiveTheLineFlags) {
  struct {
    const char* line;
    unsigned flags;
  } cases[] = {
      {"echo", 0},
      {"@echo", line_silent},
      {"-echo", line_ignore_errors},
      {"+echo", line_recursive},
      {"@+-  echo", line_silent | line_recursive | line_ignore_errors},
      {" \t@ - echo", line_silent | line_ignore_errors},
      {"echo $(MAKE)", line_recursive},
      {"cd sub && ${MAKE} all", line_recursive},
      {"@echo $(MAKEFLAGS)", line_silent},
      {"echo $(MAKE_COMMAND)", 0},
      {"echo a-b@c+d", 0},
  };
  for (const auto& c : cases) {
    split_result r = split(c.line);
    ASSERT_EQ(r.flags.size(), 1u) << c.line;
    EXPECT_EQ(r.flags[0], c.flags) << c.line;
    EXPECT_EQ(r.any_recursive, (c.flags & line_recursive) != 0) << c.line;
  }
}

TEST_F(RecipeLines, AnyRecursiveWhenOneLineIs) {
  split_result r = split("echo a\n$(MAKE) -C sub\n@echo b\n");
  EXPECT_EQ(r.flags, (std::vector<unsigned>{0, line_recursive, line_silent}));
  EXPECT_TRUE(r.any_recursive);
}

TEST_F(RecipeLines, OneShellKeepsTheWholeTextAsOneLine) {
  files.oneshell_on = true;
  split_result r = split("@a=1\n-echo $$a\n+echo done\n");
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "@a=1\n-echo $$a\n+echo done");
  // Only the start of the text is read for prefixes.
  EXPECT_EQ(r.flags[0], unsigned(line_silent));
  EXPECT_FALSE(r.any_recursive);

  // Empty text still gives one empty line here, where the normal cut gives none.
  EXPECT_EQ(split("").lines, std::vector<std::string>{""});
}

TEST_F(RecipeLines, SplitsOnce) {
  recipe_info& recipe = new_recipe("a\nb\n");
  split_recipe_lines(&recipe);
  char** first = recipe.lines;
  // Changing the text between the calls gives a second cut different input; the unchanged array
  // pointer and count show that the first result is kept.
  recipe.text[0] = 'x';
  split_recipe_lines(&recipe);
  EXPECT_EQ(recipe.lines, first);
  EXPECT_EQ(recipe.line_count, 2u);
  split_recipe_lines(nullptr);  // no recipe: nothing to do
}

TEST_F(RecipeLines, TooManyLinesIsFatal) {
  std::string text;
  for (int i = 0; i < 65535; ++i) text += "a\n";
  EXPECT_EQ(split(text.c_str()).lines.size(), 65535u);
  text += "a\n";
  // The limit is inclusive: 65535 lines pass and one more exits with status 2. EXPECT_EXIT runs
  // the call in a child process, so the exit does not end the test program.
  EXPECT_EXIT(split(text.c_str()), ::testing::ExitedWithCode(2),
              "Recipe has too many lines \\(limit 65535\\)");
}

}  // namespace
