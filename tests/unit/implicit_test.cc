// Pattern rules and implicit search: installing and replacing rules, the
// conversion of suffix rules, the preparation limits, the data-base
// section, and the search's limits that a makefile cannot reach well.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>  // chdir(), mkdtemp(); the unit tests only build on POSIX hosts

#include "base/strcache.h"
#include "base/util.h"
#include "driver/switches.h"
#include "rules/builtin_rules.h"
#include "rules/dircache.h"
#include "rules/files.h"
#include "rules/implicit.h"
#include "rules/names.h"
#include "rules/pattern_rules.h"
#include "vars/variables.h"

namespace {

class Implicit : public ::testing::Test {
 protected:
  // Every test starts from empty tables (the program's own resets).
  void SetUp() override {
    strcache_setup();
    reset_directory_tables();
    reset_variable_store();
    reset_file_table();
    switches = switch_values{};
    run.posix_mode = false;
  }

  void TearDown() override {
    files.suffixes_entry = nullptr;
    switches.no_builtin_rules_switch = switches.no_builtin_variables_switch = 0;
    run.posix_mode = false;
    switches.debug_flags = 0;
  }


  static recipe_info* recipe(const char* text) {
    auto* r = static_cast<recipe_info*>(checked_zero_alloc(sizeof(recipe_info)));
    r->text = checked_strdup(text);
    r->prefix_char = '\t';
    // Rules do not own their recipes; the program keeps them all alive.
    static auto* kept = new std::vector<recipe_info*>;
    kept->push_back(r);
    return r;
  }

  // A pattern rule as the reader records one: "a% b%" targets, the
  // prerequisite text parsed, override on.
  static void rule(const char* targets, const char* prerequisites, const char* recipe_text,
                   bool terminal = false) {
    std::string text = targets;
    char* cursor = text.data();
    name_seq* names = split_names(&cursor, sizeof(name_seq), 0, nullptr, split_no_glob);
    std::vector<const char*> patterns, percents;
    for (name_seq* n = names; n; n = n->next) {
      patterns.push_back(n->name);
      percents.push_back(strchr(n->name, '%'));
    }
    free_name_seq(names);
    std::string prerequisite_text = prerequisites;
    dep_link* list = parse_prerequisites(prerequisite_text.data());
    add_pattern_rule(patterns.data(), percents.data(), unsigned(patterns.size()), terminal, list,
                     recipe_text ? recipe(recipe_text) : nullptr, true);
  }

  // The list as the data base names the rules, one per line.
  static std::string rule_list() {
    std::string out;
    for (pattern_rule* r = pattern_rules.pattern_rules_head; r; r = r->next) {
      out += rule_text(r);
      out += '\n';
    }
    return out;
  }

  static file_entry* add(const char* name) { return add_file_entry(strcache_intern(name)); }

  static void suffixes(const char* list) {
    files.suffixes_entry = add(".SUFFIXES");
    std::string text = list;
    dep_link* d = parse_prerequisites(text.data());
    files.suffixes_entry->prerequisites = enter_prerequisites(d, nullptr);
  }
};

TEST_F(Implicit, EqualRulesReplaceOrGiveWay) {
  rule("%.o", "%.c", "first");
  rule("%.o", "%.s", "other");
  rule("%.o", "%.c", "second");  // a makefile's rule replaces and moves to the end
  EXPECT_EQ(rule_list(), "%.o: %.s\n%.o: %.c\n");
  EXPECT_STREQ(pattern_rules.pattern_rules_tail->recipe->text, "second");

  // A built-in rule never replaces one, and is not installed as a copy.
  install_builtin_pattern_rule("%.o", "%.c", "built-in", false);
  install_builtin_pattern_rule("%.o", "%.cc", "built-in", false);
  EXPECT_EQ(rule_list(), "%.o: %.s\n%.o: %.c\n%.o: %.cc\n");
  EXPECT_STREQ(pattern_rules.pattern_rules_tail->recipe->text, "built-in");

  // Equal means: one target of the new rule is every target of the old one,
  // and the prerequisites agree in order.
  rule("%.x %.y", "%.in", "grouped");
  rule("%.x", "%.in", "single");
  rule("%.x", "%.in %.more", "longer");
  EXPECT_EQ(rule_list(), "%.o: %.s\n%.o: %.c\n%.o: %.cc\n%.x %.y: %.in\n%.x: %.in\n%.x: %.in %.more\n");
  rule("%.x %.z", "%.in", "replaces single");
  EXPECT_EQ(rule_list(), "%.o: %.s\n%.o: %.c\n%.o: %.cc\n%.x %.y: %.in\n%.x: %.in %.more\n%.x %.z: %.in\n");
}

TEST_F(Implicit, RuleText) {
  rule("%.a %.b", "%.c .WAIT %.d | %.e .WAIT %.f", "x");
  rule("%", "RCS/%,v", "x", true);
  rule("%.none", "", nullptr);
  EXPECT_EQ(rule_list(), "%.a %.b: %.c .WAIT %.d | %.e .WAIT %.f\n%:: RCS/%,v\n%.none:\n");
}

TEST_F(Implicit, SuffixRulesBecomePatternRules) {
  suffixes(".c .o .a");
  add(".c")->recipe = recipe("link");
  add(".c.o")->recipe = recipe("compile");
  add(".c.a")->recipe = recipe("archive");
  add(".o.c")->flags |= file_is_target;  // no recipe: not a rule
  convert_suffix_rules();
  EXPECT_EQ(pattern_rules.max_suffix_length, 2u);
  EXPECT_EQ(rule_list(),
            "%.c:\n"
            "%: %.c\n"
            "%.o: %.c\n"
            "(%.o): %.c\n"
            "%.a: %.c\n"
            "%.o:\n"
            "%.a:\n");
  EXPECT_STREQ(pattern_rules.pattern_rules_head->next->recipe->text, "link");
  EXPECT_STREQ(pattern_rules.pattern_rules_head->next->next->next->recipe->text, "archive");
}

TEST_F(Implicit, SuffixRulePrerequisites) {
  suffixes(".q .z");
  file_entry* f = add(".q.z");
  f->recipe = recipe("x");
  std::string text = "extra";
  f->prerequisites = enter_prerequisites(parse_prerequisites(text.data()), nullptr);

  run.posix_mode = true;
  convert_suffix_rules();
  EXPECT_EQ(rule_list(), "%.q:\n%.z:\n");

  // Added by .EXTRA_PREREQS, a prerequisite is not the author's: no warning,
  // and the rule is converted even in POSIX mode.
  discard_pattern_rules();
  f->prerequisites->flags |= dep_extra_prerequisite;
  testing::internal::CaptureStderr();
  convert_suffix_rules();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rule_list(), "%.q:\n%.z: %.q\n%.z:\n");
}

TEST_F(Implicit, PreparationLimitsAndExtraPrerequisites) {
  rule("%.o %.d", "%.c %.h", "compile");
  rule("%.tab.c", "%.y", "generate");
  rule("%.c", "", nullptr);          // marks a known suffix
  rule("%.x", "%.cancelled", nullptr);  // cancels
  define_global(".EXTRA_PREREQS", "$(TOOLS)", origin_file, true);
  define_global("TOOLS", "tool1 tool2", origin_file, false);
  prepare_pattern_rules();

  EXPECT_EQ(pattern_rules.num_pattern_rules, 4u);
  EXPECT_EQ(pattern_rules.most_pattern_targets, 2u);
  EXPECT_EQ(pattern_rules.most_pattern_prereqs, 4u);
  EXPECT_EQ(pattern_rules.longest_prereq_pattern, strlen("%.cancelled"));
  // After the rule's own, and only on rules that make something.
  EXPECT_EQ(rule_list(),
            "%.o %.d: %.c %.h tool1 tool2\n"
            "%.tab.c: %.y tool1 tool2\n"
            "%.c:\n"
            "%.x: %.cancelled\n");
  const dep_link* extra = pattern_rules.pattern_rules_head->prerequisites->next->next;
  EXPECT_TRUE(extra->flags & dep_extra_prerequisite);
  EXPECT_EQ(extra->file, find_file_entry("tool1"));
}

TEST_F(Implicit, DataBaseSection) {
  testing::internal::CaptureStdout();
  print_rules_section();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n# Implicit Rules\n\n# No implicit rules.\n");

  rule("%.o", "%.c", "$(CC) -c $<\necho done");
  rule("%", "s.%", "get", true);
  rule("%.c", "", nullptr);
  prepare_pattern_rules();
  testing::internal::CaptureStdout();
  print_rules_section();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n# Implicit Rules\n"
            "\n%.o: %.c\n#  recipe to execute (built-in):\n\t$(CC) -c $<\n\techo done\n"
            "\n%:: s.%\n#  recipe to execute (built-in):\n\tget\n"
            "\n%.c:\n"
            "\n# 3 implicit rules, 1 (33.3%) terminal.");
}

TEST_F(Implicit, BuiltInTablesAndSwitches) {
  install_default_suffixes();
  define_default_variables();
  install_builtin_suffix_rules();
  convert_suffix_rules();
  install_builtin_pattern_rules();
  prepare_pattern_rules();
  EXPECT_EQ(pattern_rules.num_pattern_rules, 92u);
  EXPECT_STREQ(lookup_variable("SUFFIXES")->value, default_suffix_text);
  EXPECT_STREQ(lookup_variable("CXX")->value, "c++");
  EXPECT_EQ(lookup_variable("CC")->origin, origin_default);
  EXPECT_TRUE(find_file_entry(".c.o")->flags & file_is_builtin);

  // -r and -R turned on by a makefile: the defaults go, a makefile's own
  // definition stays.
  define_global("AR", "myar", origin_file, true);
  switches.no_builtin_variables_switch = 1;
  apply_late_builtin_switches(false, false);
  EXPECT_EQ(switches.no_builtin_rules_switch, 1);
  EXPECT_EQ(files.suffixes_entry->prerequisites, nullptr);
  EXPECT_STREQ(lookup_variable("SUFFIXES")->value, "");
  EXPECT_EQ(lookup_variable("CC"), nullptr);
  EXPECT_STREQ(lookup_variable("AR")->value, "myar");
}

TEST_F(Implicit, MakefileSuffixListSurvivesLateNoBuiltinRules) {
  install_default_suffixes();
  add(".SUFFIXES");  // a makefile named it
  dep_link* list = files.suffixes_entry->prerequisites;
  switches.no_builtin_rules_switch = 1;
  apply_late_builtin_switches(false, false);
  EXPECT_EQ(files.suffixes_entry->prerequisites, list);
}

// Searches that touch the directory cache run in an empty directory.
class ImplicitSearch : public Implicit {
 protected:
  void SetUp() override {
    Implicit::SetUp();
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    char pattern[] = "/tmp/implicit_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    ASSERT_EQ(chdir(pattern), 0);
    // "." may be cached from another working directory of this test run.
    ++run.command_count;
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_), 0);
    // Nor should the temporary directory's listing outlive the test.
    ++run.command_count;
    std::string command = "rm -rf " + directory_;
    EXPECT_EQ(system(command.c_str()), 0);
    Implicit::TearDown();
  }
  char saved_[4096];
  std::string directory_;
};

TEST_F(ImplicitSearch, OverlongStemRejectsTheCandidate) {
  rule("%.o", "", "no prerequisites needed");
  std::string name(5000, 'x');
  name += ".o";
  file_entry* f = add(name.c_str());
  EXPECT_FALSE(try_implicit_rule(f, 0));
  EXPECT_EQ(f->recipe, nullptr);

  file_entry* short_name = add("y.o");
  EXPECT_TRUE(try_implicit_rule(short_name, 0));
  EXPECT_STREQ(short_name->stem, "y");
}

TEST_F(ImplicitSearch, FailedChainIsRememberedAsImpossible) {
  rule("%.o", "%.c", "compile");
  rule("%.c", "%.y", "generate");
  file_entry* f = add("x.o");
  EXPECT_FALSE(try_implicit_rule(f, 0));
  EXPECT_TRUE(is_impossible_name("x.c"));
  EXPECT_TRUE(is_impossible_name("x.y"));
  // A name with a file entry is not recorded; the compatibility search then
  // takes the rule for it.
  add("z.c");
  EXPECT_TRUE(try_implicit_rule(add("z.o"), 0));
  EXPECT_FALSE(is_impossible_name("z.c"));
  EXPECT_TRUE(is_impossible_name("z.y"));
}

TEST_F(ImplicitSearch, IntermediateEnteredWithTheNestedRule) {
  rule("%.o", "%.c", "compile");
  rule("%.c", "%.y", "generate");
  rule("%.y", "%.v", "checkout", true);
  FILE* source = fopen("x.v", "w");
  ASSERT_NE(source, nullptr);
  fclose(source);

  // x.o <- x.c <- x.y <- x.v, where only x.v exists.
  file_entry* f = add("x.o");
  ASSERT_TRUE(try_implicit_rule(f, 0));
  ASSERT_NE(f->prerequisites, nullptr);
  file_entry* c = f->prerequisites->file;
  EXPECT_STREQ(c->name, "x.c");
  EXPECT_STREQ(c->stem, "x");
  EXPECT_STREQ(c->recipe->text, "generate");
  EXPECT_EQ(c->flags & (file_is_target | file_is_intermediate | file_implicit_searched),
            file_is_target | file_is_intermediate | file_implicit_searched);
  file_entry* y_file = c->prerequisites->file;
  EXPECT_STREQ(y_file->name, "x.y");
  EXPECT_STREQ(y_file->recipe->text, "checkout");
  // Made by a terminal rule: its prerequisite is taken as it is.
  file_entry* v = y_file->prerequisites->file;
  EXPECT_STREQ(v->name, "x.v");
  EXPECT_TRUE(v->flags & file_implicit_searched);
  EXPECT_EQ(v->prerequisites, nullptr);
}

}  // namespace
