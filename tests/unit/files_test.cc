// The file table: lookups, double-colon chains, merging, prerequisites,
// second expansion, special targets, intermediate files, the data-base
// printout, the automatic variables and the time text.

#include "rules/automatic.h"
#include "rules/file_variables.h"
#include "rules/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>  // mkdir()
#include <unistd.h>    // chdir(), mkdtemp(); the unit tests only build on POSIX hosts

#include "base/strcache.h"
#include "base/util.h"
#include "driver/driver.h"
#include "driver/switches.h"
#include "rules/names.h"
#include "vars/variables.h"

namespace {

// Fixture that builds the file table by hand, without reading a makefile. The tests enter names
// with add() and target(), set flags and times directly on the entries, call one operation and
// look at the fields it leaves. Entries belong to the table, so pointers to them are of no use
// after a reset.
class Files : public ::testing::Test {
 protected:
  // Every test starts from empty tables and cleared switches (the
  // program's own resets), and leaves them so.
  void SetUp() override { start_over(); }
  void TearDown() override { start_over(); }

  // Runs before and after each test, so no test depends on the order in which they run. The
  // always-make state is cleared by itself because it lives in run, which the fresh switch_values
  // does not touch; the automatic variable test sets it.
  static void start_over() {
    strcache_setup();
    reset_variable_store();
    reset_file_table();
    switches = switch_values{};
    run.always_make_active = false;
  }

  // Names are interned first, since the table expects cached strings; the string check at the end
  // of this fixture's tests reports those that are not.
  static file_entry* add(const char* name) { return add_file_entry(strcache_intern(name)); }

  // Can be called for a name that is already entered: a single-colon name gives back the same
  // entry, and the prerequisites then go after the ones it has.
  static file_entry* target(const char* name, const char* prerequisites = "") {
    file_entry* f = add(name);
    f->flags |= file_is_target;
    attach(f, prerequisites);
    return f;
  }

  // The parser takes a writable buffer, so the text is copied before it is parsed. The null stem
  // means that a '%' is not replaced. Walking a pointer to the link, not the link itself, lets an
  // empty list and a full one be extended by the same assignment.
  static void attach(file_entry* f, const char* prerequisites) {
    std::string text = prerequisites;
    dep_link* list = enter_prerequisites(parse_prerequisites(text.data()), nullptr);
    dep_link** tail = &f->prerequisites;
    while (*tail) tail = &(*tail)->next;
    *tail = list;
  }

  // The prerequisites as the data base writes them: ".WAIT " and "| ".
  static std::string listed(const dep_link* d) {
    // The bar is written before each order-only link, not once per list, so "a b | c d" comes back
    // as "a b | c | d". The expected strings in the tests follow this form.
    std::string out;
    for (; d; d = d->next) {
      if (!out.empty()) out += ' ';
      if (d->flags & dep_order_only) out += "| ";
      if (d->flags & dep_wait_before) out += ".WAIT ";
      out += dep_name(d);
    }
    return out;
  }

  // The memory starts as zeros, so fields not set here are null or 0. A recipe without a file
  // counts as one that no makefile gave: the printout calls it built-in and the merge messages say
  // it was found by implicit rule search.
  static recipe_info* recipe(const char* text, const char* file = nullptr, unsigned long line = 0) {
    auto* r = static_cast<recipe_info*>(checked_zero_alloc(sizeof(recipe_info)));
    r->text = checked_strdup(text);
    r->source.file = file ? strcache_intern(file) : nullptr;
    r->source.line = line;
    r->prefix_char = '\t';
    return r;
  }

  // Looks only in the file's own set, so a global of the same name cannot hide a missing one. The
  // marker text keeps an undefined variable apart from one defined as empty. The file needs
  // prepare_file_variables() first, or there is no set to look in.
  static std::string automatic(file_entry* f, const char* name) {
    var_entry* v = find_variable_in_set(name, strlen(name), f->variables->set);
    return v ? v->value : "<undefined>";
  }
};

// Leading "./" parts are dropped before the lookup, with a backslash counting as a slash and
// repeated slashes as one. For ".\./foo" after a first "./" this goes on until "foo" is left. The
// dot must be followed by a slash, so "../foo" and ".foo" stay different names.
TEST_F(Files, DotSlashLookups) {
  file_entry* foo = add("foo");
  for (const char* name : {"foo", "./foo", ".//foo", "././foo", ".\\foo", "./\\./foo"})
    EXPECT_EQ(find_file_entry(name), foo) << name;
  EXPECT_EQ(find_file_entry("../foo"), nullptr);
  EXPECT_EQ(find_file_entry(".foo"), nullptr);

  // When nothing would be left after the dropping, the name stands for "./" itself, so ".//" and
  // "././" find that entry. Before it is added the lookup must fail rather than find some other
  // entry.
  EXPECT_EQ(find_file_entry("./"), nullptr);
  file_entry* dot_slash = add("./");
  EXPECT_EQ(find_file_entry("./"), dot_slash);
  EXPECT_EQ(find_file_entry(".//"), dot_slash);
  EXPECT_EQ(find_file_entry("././"), dot_slash);
}

TEST_F(Files, SingleAndDoubleColonEntries) {
  file_entry* a = add("a");
  // Set by hand to show that a second add of the same name hands back the entry with the built-in
  // mark taken off.
  a->flags |= file_is_builtin;
  EXPECT_EQ(add("a"), a);
  EXPECT_FALSE(a->flags & file_is_builtin);
  EXPECT_EQ(a->colon_last, a);
  EXPECT_EQ(a->update_result, update_result_none);

  // The reader makes the first entry of a double-colon target its own head.
  file_entry* first = add("d");
  first->colon_head = first;
  // Once colon_head is set, adding the name makes a new entry at the end of the chain instead of
  // returning the old one. A lookup gives the head, so code that must reach all entries of the
  // name has to follow colon_next from there.
  file_entry* second = add("d");
  file_entry* third = add("d");
  EXPECT_NE(second, first);
  EXPECT_EQ(find_file_entry("d"), first);
  EXPECT_EQ(first->colon_next, second);
  EXPECT_EQ(second->colon_next, third);
  EXPECT_EQ(third->colon_next, nullptr);
  EXPECT_EQ(first->colon_last, third);
  EXPECT_EQ(second->colon_head, first);
  EXPECT_EQ(third->colon_head, first);
  EXPECT_STREQ(third->name, "d");
}

// Once a bar is seen, the names after it are order-only up to the end of the text, and a second
// bar changes nothing. ".WAIT" makes no link of its own: it sets a flag on the next one. A bar
// with nothing after it leaves no trace.
TEST_F(Files, ParsePrerequisites) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a b | c d", "a b | c | d"},
      {"a .WAIT b | .WAIT c", "a .WAIT b | .WAIT c"},
      {"| x", "| x"},
      {"a |", "a"},
      // Nothing after a second bar is lost.
      {"a | b | c", "a | b | c"},
      {"", ""},
  };
  for (auto& c : cases) {
    std::string text = c.text;
    dep_link* list = parse_prerequisites(text.data());
    EXPECT_EQ(listed(list), c.expected) << c.text;
    free_dep_list(list);
  }
}

// Only the first unescaped '%' of a word takes the stem: with "s", "%%" becomes "s%", while
// "lib\%.a" just loses its backslash. A leading "./" goes as well, so "./%.c" with "m" is entered
// as "m.c".
TEST_F(Files, EnterPrerequisitesWithStems) {
  struct {
    const char* text;
    const char* stem;
    const char* expected;
  } cases[] = {
      {"% %.c x.h", "foo", "foo foo.c x.h"},
      // An empty stem leaves a lone "%" with no name: it goes.
      {"% %.c", "", ".c"},
      {"%", "", ""},
      {"lib\\%.a %%", "s", "lib%.a s%"},
      {"./%.c | %.h", "m", "m.c | m.h"},
  };
  for (auto& c : cases) {
    std::string text = c.text;
    dep_link* list = enter_prerequisites(parse_prerequisites(text.data()), c.stem);
    EXPECT_EQ(listed(list), c.expected) << c.text;
    for (dep_link* d = list; d; d = d->next) {
      ASSERT_NE(d->file, nullptr);
      EXPECT_EQ(d->name, nullptr);
      // Compares addresses, not text: the stem on the link has to be the cached string.
      EXPECT_EQ(d->stem, strcache_intern(c.stem));
      EXPECT_FALSE(d->flags & dep_static_pattern);
      EXPECT_EQ(d->file, find_file_entry(d->file->name));
      // Only names written as they are count as mentioned explicitly.
      EXPECT_FALSE(d->file->flags & file_mentioned_explicitly) << d->file->name;
    }
    free_dep_list(list);
  }

  // Without a stem the words are entered as written, apart from the leading "./", and this time
  // the entries are marked as mentioned explicitly. With a stem even "x.h", which has no '%', was
  // not marked.
  std::string text = "plain ./other";
  dep_link* list = enter_prerequisites(parse_prerequisites(text.data()), nullptr);
  EXPECT_EQ(listed(list), "plain other");
  EXPECT_TRUE(list->file->flags & file_mentioned_explicitly);
  EXPECT_EQ(list->stem, nullptr);
  free_dep_list(list);
}

// A link owns its unexpanded text, so the copy needs its own; sharing it would free it twice when
// both lists are released. The file entries are shared, as they belong to the table. The shuffle
// slot is cleared in the copy, since it would point into the old list.
TEST_F(Files, DuplicateCopiesSecondExpansionTexts) {
  dep_link* d = new_dep_link();
  d->name = checked_strdup("$(X)");
  d->flags = dep_needs_second_expansion;
  d->next = new_dep_link();
  d->next->file = add("f");
  d->next->shuffle_slot = d;
  dep_link* copy = duplicate_dep_list(d);
  EXPECT_NE(copy->name, d->name);
  EXPECT_STREQ(copy->name, "$(X)");
  EXPECT_EQ(copy->next->file, d->next->file);
  EXPECT_EQ(copy->next->shuffle_slot, nullptr);
  free_dep_list(d);
  free_dep_list(copy);
}

TEST_F(Files, MergeIntoANewName) {
  file_entry* f = target("old.o", "a");
  // No entry has the new name yet, so the entry itself moves to it and merged_into stays null. The
  // old name is no longer found.
  merge_file_entry(f, strcache_intern("dir/old.o"));
  EXPECT_EQ(find_file_entry("dir/old.o"), f);
  EXPECT_EQ(find_file_entry("old.o"), nullptr);
  EXPECT_STREQ(f->name, "old.o");  // merging changes the hashed name only
  EXPECT_EQ(f->merged_into, nullptr);

  file_entry* g = target("g");
  // Unlike the merge above, a rename changes the entry's own name along with the hashed one, so
  // later messages and the printout show the new name.
  rename_file_entry(g, strcache_intern("sub/g"));
  EXPECT_STREQ(g->name, "sub/g");
  EXPECT_EQ(find_file_entry("sub/g"), g);

  // A rename of a double-colon chain renames every entry.
  file_entry* head = add("dc");
  head->colon_head = head;
  file_entry* next = add("dc");
  rename_file_entry(head, strcache_intern("v/dc"));
  EXPECT_STREQ(next->name, "v/dc");
  EXPECT_STREQ(next->hname, "v/dc");
  EXPECT_EQ(find_file_entry("v/dc"), head);
}

// Implicit search takes the summary's "no" for find_file_entry's, so every
// name the table holds must find its bits set, however it got there and
// however often the summary was made larger since.
TEST_F(Files, NameSummaryKeepsEveryName) {
  // Splits the name at its last slash, as the summary's two keys need. "a//b" gives the directory
  // "a/" and the file part "b". "/root.c" and a name without a slash both get a directory length
  // of 0 and so the same directory key.
  auto may_hold = [](const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t directory_length = slash == std::string::npos ? 0 : slash;
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    return file_table_may_hold_ends(file_name_directory_key(name.data(), directory_length),
                                    ends_of_name(file.data(), file.size()));
  };
  std::vector<std::string> names = {"x", ".y", "/root.c", "a//b"};
  // Enough names to make the summary grow several times would be hard to list, so they are
  // generated over 97 directories: 100 gives "d3/f100.o". Bits lost while growing would show up in
  // the check of all names below.
  for (int i = 0; i < 20000; ++i)
    names.push_back("d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".o");
  for (const std::string& name : names) add(name.c_str());
  // These two names reach the table by a merge and a rename, not by an add, and those paths must
  // enter them in the summary too.
  merge_file_entry(add("before.c"), strcache_intern("sub/after.c"));
  rename_file_entry(add("g"), strcache_intern("v/g,v"));
  names.push_back("sub/after.c");
  names.push_back("v/g,v");
  for (const std::string& name : names) ASSERT_TRUE(may_hold(name)) << name;

  // What the search tries beside them: other ends, or the same file part in
  // another directory.
  for (const char* absent : {"d0/f0.c,v", "d0/s.f0.o", "x.y", "y", "RCS/x,v", "d0/RCS/f0.o"})
    EXPECT_FALSE(may_hold(absent)) << absent;
  // "x" was the first name added, so its bits would still be set if the reset emptied the table
  // but not its summary.
  reset_file_table();
  EXPECT_FALSE(may_hold("x"));
}

// The target name already has an entry, so the two are folded into one and the flags are treated
// by kind. Precious, phony and target carry over from the old entry. Intermediate, don't-care and
// low resolution, which only the old entry has, do not, and the surviving entry loses its built-in
// mark.
TEST_F(Files, MergeIntoAnExistingEntry) {
  file_entry* from = target("from", "p1");
  file_entry* to = add("to");
  attach(to, "p0");
  from->flags |= file_is_precious | file_is_phony | file_is_intermediate | file_dont_care |
                 file_low_resolution_time;
  to->flags |= file_is_builtin;
  // Chosen so that neither time of the surviving entry could be right by chance: it starts at 70
  // and 60 and ends with the old entry's 100 and 50. The time before the recipe is therefore not
  // the larger of the two.
  from->known_mtime = 100;
  from->mtime_before_recipe = 50;
  to->known_mtime = 70;
  to->mtime_before_recipe = 60;
  from->recipe = recipe("echo from\n");

  merge_file_entry(from, to->name);
  // The old entry stays behind as a forwarder. Code still holding a pointer to it must go through
  // resolve_file() to get at the entry that is kept up to date.
  EXPECT_EQ(from->merged_into, to);
  EXPECT_EQ(resolve_file(from), to);
  EXPECT_EQ(to->recipe, from->recipe);
  EXPECT_EQ(listed(to->prerequisites), "p0 p1");
  EXPECT_EQ(to->known_mtime, 100u);
  EXPECT_EQ(to->mtime_before_recipe, 50u);
  EXPECT_EQ(to->flags & (file_is_precious | file_is_phony | file_is_target),
            file_is_precious | file_is_phony | file_is_target);
  EXPECT_FALSE(to->flags & (file_is_intermediate | file_dont_care | file_low_resolution_time |
                            file_is_builtin));
}

// The recipe kept is the one under the name merged into, and the other is reported as ignored. The
// prefix of the report follows the ignored recipe: file and line where it has them, the program
// name for one found by implicit search.
TEST_F(Files, MergeWithTwoRecipesKeepsTheNewOne) {
  file_entry* from = target("a.o");
  from->recipe = recipe("one\n", "Makefile", 3);
  file_entry* to = target("b.o");
  to->recipe = recipe("two\n", "Makefile", 7);
  file_entry* implicit = target("c.o");
  implicit->recipe = recipe("three\n");

  testing::internal::CaptureStderr();
  merge_file_entry(from, to->name);
  merge_file_entry(implicit, to->name);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Makefile:3: Recipe was specified for file 'a.o' at Makefile:3,\n"
            "Makefile:3: but 'a.o' is now considered the same file as 'b.o'.\n"
            "Makefile:3: Recipe for 'a.o' will be ignored in favor of the one for 'b.o'.\n"
            "make: Recipe for file 'c.o' was found by implicit rule search,\n"
            "make: but 'c.o' is now considered the same file as 'b.o'.\n"
            "make: Recipe for 'c.o' will be ignored in favor of the one for 'b.o'.\n");
  EXPECT_STREQ(to->recipe->text, "two\n");
}

TEST_F(Files, MergeAcrossColonKinds) {
  // A double-colon chain merged into a file that is no target: the file
  // takes over the chain.
  file_entry* head = add("dc");
  head->colon_head = head;
  file_entry* second = add("dc");
  file_entry* plain = add("plain");
  merge_file_entry(head, plain->name);
  // The surviving entry takes the old head's place in the chain, so the second entry's colon_head
  // must be pointed at it as well. The old head is no longer a link of the chain.
  EXPECT_EQ(plain->colon_head, plain);
  EXPECT_EQ(plain->colon_next, second);
  EXPECT_EQ(plain->colon_last, second);
  EXPECT_EQ(second->colon_head, plain);

  // The fatal error ends a child process with status 2, so the test program goes on and its own
  // tables do not see the entries made in the block.
  EXPECT_EXIT(
      {
        file_entry* single = target("single");
        file_entry* dc = target("dc2");
        dc->colon_head = dc;
        merge_file_entry(single, dc->name);
      },
      testing::ExitedWithCode(2),
      "make: \\*\\*\\* can't rename single-colon 'single' to double-colon 'dc2'.  Stop.");
  // Here the file merged into is a target, unlike "plain" above, so it already has a colon kind
  // and cannot take over the chain.
  EXPECT_EXIT(
      {
        file_entry* dc = target("dc3");
        dc->colon_head = dc;
        file_entry* single = target("single");
        merge_file_entry(dc, single->name);
      },
      testing::ExitedWithCode(2),
      "make: \\*\\*\\* can't rename double-colon 'dc3' to single-colon 'single'.  Stop.");
}

TEST_F(Files, RecipeStateRaisesPeers) {
  file_entry* f = target("f");
  file_entry* running = target("running");
  file_entry* idle = target("idle");
  // Despite its name this peer is already finished. Peers are only moved forward: the idle one is
  // raised to running, but this one must not fall back from finished.
  running->command_state = command_state_finished;
  std::string peers = "running idle";
  f->also_makes = enter_prerequisites(parse_prerequisites(peers.data()), nullptr);
  set_recipe_state(f, command_state_running);
  EXPECT_EQ(f->command_state, command_state_running);
  EXPECT_EQ(idle->command_state, command_state_running);
  EXPECT_EQ(running->command_state, command_state_finished);
}

// The special targets are ordinary entries until apply_special_targets() reads their
// prerequisites. Most carry a list here, so their effect must stay with the files listed and leave
// the global switches alone; .SILENT and .EXPORT_ALL_VARIABLES have none and act on everything.
TEST_F(Files, SpecialTargetsMarkTheirPrerequisites) {
  file_entry* a = target("a", "x y z");
  target(".PHONY", "a");
  target(".PRECIOUS", "x");
  target(".SECONDARY", "y");
  target(".NOTINTERMEDIATE", "z");
  target(".LOW_RESOLUTION_TIME", "x");
  target(".IGNORE", "a");
  target(".SILENT");
  target(".NOTPARALLEL", "a");
  target(".EXPORT_ALL_VARIABLES");
  // A double-colon prerequisite is marked on every entry of its chain.
  file_entry* dc = add("dc");
  dc->colon_head = dc;
  file_entry* dc2 = add("dc");
  target(".INTERMEDIATE", "dc");

  apply_special_targets();
  EXPECT_TRUE(files.special_targets_applied);
  EXPECT_EQ(a->flags & (file_is_phony | file_is_target), file_is_phony | file_is_target);
  // A phony target is given the time of a missing file without looking at the disk, so a file that
  // happens to have its name cannot make it seem up to date.
  EXPECT_EQ(a->known_mtime, file_time_nonexistent);
  EXPECT_EQ(a->mtime_before_recipe, file_time_nonexistent);
  file_entry* x = find_file_entry("x");
  EXPECT_EQ(x->flags & (file_is_precious | file_low_resolution_time),
            file_is_precious | file_low_resolution_time);
  EXPECT_EQ(find_file_entry("y")->flags & (file_is_intermediate | file_is_secondary),
            file_is_intermediate | file_is_secondary);
  EXPECT_TRUE(find_file_entry("z")->flags & file_is_notintermediate);
  EXPECT_TRUE(dc->flags & file_is_intermediate);
  EXPECT_TRUE(dc2->flags & file_is_intermediate);
  // With a prerequisite, .IGNORE puts the flag on that file's recipe lines; the switch for the
  // whole run stays 0.
  EXPECT_EQ(a->extra_line_flags, uint32_t(line_ignore_errors));
  EXPECT_EQ(switches.ignore_errors_switch, 0);
  EXPECT_EQ(switches.silent_switch, 1);
  // With a prerequisite, .NOTPARALLEL puts a wait before each of that target's prerequisites but
  // the first, and parallel running stays on for the rest.
  EXPECT_EQ(listed(a->prerequisites), "x .WAIT y .WAIT z");
  EXPECT_FALSE(files.notparallel_on);
  EXPECT_TRUE(variable_store.export_all_variables);
  EXPECT_FALSE(files.all_files_secondary || files.all_files_notintermediate);
}

TEST_F(Files, SpecialTargetsWithoutPrerequisites) {
  target(".NOTPARALLEL");
  target(".IGNORE");
  // Being in the table is not enough. An entry that was only mentioned somewhere must not turn the
  // whole run silent.
  file_entry* mentioned = add(".SILENT");  // not a target: no effect
  mentioned->flags &= ~file_is_target;
  // With no prerequisites .SECONDARY covers all files, and every entry not exempted becomes
  // intermediate. "kept" is exempted by the .NOTINTERMEDIATE entry below; only when both lists are
  // empty do the two contradict each other.
  target(".SECONDARY");
  file_entry* kept = target("kept");
  target(".NOTINTERMEDIATE", "kept");
  file_entry* other = add("other");
  apply_special_targets();
  EXPECT_TRUE(files.notparallel_on);
  EXPECT_EQ(switches.ignore_errors_switch, 1);
  EXPECT_EQ(switches.silent_switch, 0);
  EXPECT_TRUE(files.all_files_secondary);
  EXPECT_TRUE(other->flags & file_is_intermediate);
  EXPECT_FALSE(kept->flags & file_is_intermediate);
}

TEST_F(Files, SpecialTargetConflicts) {
  struct {
    const char* first;
    const char* first_prerequisites;
    const char* second;
    const char* second_prerequisites;
    const char* message;
  } cases[] = {
      {".NOTINTERMEDIATE", "x", ".INTERMEDIATE", "x",
       "x cannot be both .NOTINTERMEDIATE and .INTERMEDIATE"},
      {".NOTINTERMEDIATE", "x", ".SECONDARY", "x",
       "x cannot be both .NOTINTERMEDIATE and .SECONDARY"},
      {".NOTINTERMEDIATE", "", ".SECONDARY", "",
       ".NOTINTERMEDIATE and .SECONDARY are mutually exclusive"},
  };
  // Each case enters its targets in a child process, so the next case starts from an empty table
  // again. The message is used as a regular expression, which is why the stars are escaped.
  for (auto& c : cases)
    EXPECT_EXIT(
        {
          target(c.first, c.first_prerequisites);
          target(c.second, c.second_prerequisites);
          apply_special_targets();
        },
        testing::ExitedWithCode(2), std::string("make: \\*\\*\\* ") + c.message + ".  Stop.");
}

TEST_F(Files, ExtraPrerequisites) {
  // Refers to TOOL before it is defined. That works because the value is expanded only when the
  // special targets are applied, by which time TOOL is "cc1".
  define_global(".EXTRA_PREREQS", "$(TOOL) lib.a", origin_file, true);
  define_global("TOOL", "cc1", origin_file, false);
  file_entry* plain = target("plain", "src");
  file_entry* not_target = add("src");
  file_entry* own_set = target("own_set");
  prepare_file_variables(own_set, true);
  // Gives this target a set of its own without .EXTRA_PREREQS in it. The global value is then not
  // used, and the target ends up with no extra prerequisites.
  set_variable("X", 1, "1", origin_file, false, own_set->variables->set, nullptr);
  file_entry* own_extras = target("own_extras");
  prepare_file_variables(own_extras, true);
  // The length is passed separately and must match the name: 14 characters here. A value set on
  // the target replaces the global one, so only "gen" is added.
  set_variable(".EXTRA_PREREQS", 14, "gen", origin_file, false, own_extras->variables->set, nullptr);
  // This target is one of the global extras. It gets none of them, not even "cc1", as it would
  // otherwise depend on itself.
  file_entry* itself = target("lib.a");

  apply_special_targets();
  EXPECT_EQ(listed(plain->prerequisites), "src cc1 lib.a");
  for (dep_link* d = plain->prerequisites->next; d; d = d->next)
    EXPECT_TRUE(d->flags & dep_extra_prerequisite);
  EXPECT_FALSE(plain->prerequisites->flags & dep_extra_prerequisite);
  EXPECT_EQ(listed(not_target->prerequisites), "");
  EXPECT_EQ(listed(own_set->prerequisites), "");
  EXPECT_EQ(listed(own_extras->prerequisites), "gen");
  EXPECT_EQ(listed(itself->prerequisites), "");
  EXPECT_NE(find_file_entry("gen"), nullptr);
}

TEST_F(Files, SecondExpansion) {
  define_global("X", "a b", origin_file, false);
  define_global("NONE", "", origin_file, false);
  file_entry* f = target("t.o");
  f->stem = strcache_intern("t");
  attach(f, "first");
  // Appends a link that holds unexpanded text in place of a file, as the reader would leave it for
  // second expansion. The text is a heap copy because the link owns it.
  auto add_text = [&](const char* text, uint32_t flags, const char* stem) {
    dep_link* d = new_dep_link();
    d->name = checked_strdup(text);
    d->flags = dep_needs_second_expansion | flags;
    d->stem = stem ? strcache_intern(stem) : nullptr;
    dep_link** tail = &f->prerequisites;
    while (*tail) tail = &(*tail)->next;
    *tail = d;
  };
  add_text("$(X) | $<.d", 0, nullptr);
  add_text("$(NONE)", 0, nullptr);
  add_text("%.c %/%.h z%", dep_static_pattern, "s");
  attach(f, "last");

  // Each text is replaced in place by the links it gives, so "first" and "last" keep their
  // positions. $< already sees "first", which gives "first.d". The bar counts within its own text
  // only, so "s.c" is a normal prerequisite again, and the empty $(NONE) disappears. In "%/%.h"
  // just the first '%' takes the stem.
  expand_prerequisites(f);
  EXPECT_EQ(listed(f->prerequisites), "first a b | first.d s.c s/%.h zs last");
  EXPECT_TRUE(find_file_entry("a")->flags & file_mentioned_explicitly);
  EXPECT_FALSE(find_file_entry("s.c")->flags & file_mentioned_explicitly);
  for (dep_link* d = f->prerequisites; d; d = d->next) {
    EXPECT_NE(d->file, nullptr);
    EXPECT_EQ(d->name, nullptr);
  }

  // Once only.
  add_text("$(X)", 0, nullptr);
  expand_prerequisites(f);
  EXPECT_EQ(listed(f->prerequisites), "first a b | first.d s.c s/%.h zs last $(X)");
}

TEST_F(Files, AutomaticVariables) {
  // $+ keeps the repeated x, while $^ lists it once. As x is also a normal prerequisite, it is
  // left out of $|, where only z remains.
  file_entry* f = target("out", "x y x | x z");
  prepare_file_variables(f, false);
  set_file_automatic_variables(f, nullptr);
  EXPECT_EQ(automatic(f, "@"), "out");
  EXPECT_EQ(automatic(f, "%"), "");
  EXPECT_EQ(automatic(f, "<"), "x");
  EXPECT_EQ(automatic(f, "+"), "x y x");
  EXPECT_EQ(automatic(f, "^"), "x y");
  EXPECT_EQ(automatic(f, "|"), "z");
  EXPECT_EQ(automatic(f, "?"), "");
  EXPECT_EQ(automatic(f, "*"), "");
  // The order-only x became a normal prerequisite.
  EXPECT_EQ(listed(f->prerequisites), "x y x x | z");
  EXPECT_EQ(find_variable_in_set("@", 1, f->variables->set)->origin, origin_automatic);

  // Marks y alone, so $? lists just y. With always-make on, the flag no longer matters and $?
  // lists each normal prerequisite once.
  f->prerequisites->next->flags |= dep_changed;
  set_file_automatic_variables(f, "given");
  EXPECT_EQ(automatic(f, "?"), "y");
  EXPECT_EQ(automatic(f, "*"), "given");
  run.always_make_active = true;
  set_file_automatic_variables(f, "given");
  EXPECT_EQ(automatic(f, "?"), "x y");

  // An archive member splits into the archive for $@ and the member for $%. Among the
  // prerequisites $< keeps the full form, while $^ and $| give the member names only.
  file_entry* member = target("libx.a(foo.o)", "liby.a(bar.o) | o.a(m)");
  prepare_file_variables(member, false);
  // With no stem given, $* comes from taking a known suffix off the member name, so the list of
  // suffixes has to be in place first: "foo.o" without ".o" gives "foo", which is also stored as
  // the file's stem.
  files.suffixes_entry = target(".SUFFIXES", ".c .o");
  set_file_automatic_variables(member, nullptr);
  EXPECT_EQ(automatic(member, "@"), "libx.a");
  EXPECT_EQ(automatic(member, "%"), "foo.o");
  EXPECT_EQ(automatic(member, "<"), "liby.a(bar.o)");
  EXPECT_EQ(automatic(member, "^"), "bar.o");
  EXPECT_EQ(automatic(member, "|"), "m");
  EXPECT_EQ(automatic(member, "*"), "foo");
  EXPECT_EQ(member->stem, strcache_intern("foo"));

  file_entry* bare = target(".o");
  prepare_file_variables(bare, false);
  set_file_automatic_variables(bare, nullptr);
  EXPECT_EQ(automatic(bare, "*"), "");

  // Second-expansion texts and extra prerequisites stay out of every list.
  file_entry* g = target("g", "p q");
  g->prerequisites->flags |= dep_extra_prerequisite;
  prepare_file_variables(g, false);
  set_file_automatic_variables(g, "");
  EXPECT_EQ(automatic(g, "<"), "q");
  EXPECT_EQ(automatic(g, "^"), "q");

  files.default_rule_file = target(".DEFAULT");
  files.default_rule_file->recipe = recipe("echo default\n");
  // Shares the recipe of .DEFAULT, as a file without a rule of its own does. In that case $< is
  // the name of the target itself, not "q".
  g->recipe = files.default_rule_file->recipe;
  set_file_automatic_variables(g, "");
  EXPECT_EQ(automatic(g, "<"), "g");
}

// Once a recipe is done, its automatic variables are dropped from the file's set, while variables
// of other origins in the same set stay.
TEST_F(Files, FinishedRecipeReleasesOnlyAutomaticVariables) {
  file_entry* f = target("made", "x y");
  prepare_file_variables(f, false);
  set_variable("OWN", 3, "kept", origin_file, false, f->variables->set, nullptr);
  set_file_automatic_variables(f, nullptr);
  ASSERT_EQ(automatic(f, "@"), "made");
  release_automatic_variables(f->variables);
  for (const char* name : {"@", "%", "*", "<", "^", "+", "?", "|"})
    EXPECT_EQ(automatic(f, name), "<undefined>") << name;
  EXPECT_EQ(automatic(f, "OWN"), "kept");

  // A set left empty still takes new variables.
  file_entry* g = target("bare", "x");
  prepare_file_variables(g, false);
  set_file_automatic_variables(g, nullptr);
  release_automatic_variables(g->variables);
  EXPECT_EQ(g->variables->set->table.fill, 0u);
  set_file_automatic_variables(g, nullptr);
  EXPECT_EQ(automatic(g, "<"), "x");
}

// Adds real files in a temporary directory. The working directory is moved there, so that short
// names such as "gone" serve both as table names and as paths, and appear unchanged in the
// expected output.
class IntermediateFiles : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    // A writable array, since mkdtemp() puts the real name over the X's.
    char pattern[] = "/tmp/files_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(chdir(pattern), 0);
  }
  // The order matters. The names are relative, so the files go before the directory is left, and
  // the directory can be removed only once it is empty. Results of unlink() are ignored, as many
  // tests have already removed the files.
  void TearDown() override {
    for (const char* f : names) unlink(f);
    EXPECT_EQ(chdir(saved), 0);
    rmdir(directory.c_str());
    Files::TearDown();
  }
  // By default the entry looks successfully updated, because a file that was never tried is not
  // removed. The name is recorded for the clean-up as a bare pointer, so it must outlive the test,
  // as a string literal does.
  file_entry* intermediate(const char* name, bool exists, uint32_t flags = 0,
                           int result = update_result_success) {
    names.push_back(name);
    if (exists) fclose(fopen(name, "w"));
    file_entry* f = add(name);
    f->flags |= file_is_intermediate | flags;
    f->update_result = result;
    return f;
  }
  static bool exists(const char* name) { return access(name, F_OK) == 0; }

  // Runs the removal; returns standard output then standard error.
  static std::pair<std::string, std::string> remove(bool on_interrupt) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    remove_intermediate_files(on_interrupt);
    std::string out = testing::internal::GetCapturedStdout();
    return {out, testing::internal::GetCapturedStderr()};
  }

  std::vector<const char*> names;
  std::string directory;
  char saved[4096];
};

// One entry for each reason to keep a file, beside one that goes. A missing file is not mentioned.
// The don't-care file is deleted too, but without being named in the output.
TEST_F(IntermediateFiles, WhichAreRemoved) {
  intermediate("gone", true);
  intermediate("missing", false);
  intermediate("precious", true, file_is_precious);
  intermediate("secondary", true, file_is_secondary);
  intermediate("goal", true, file_is_command_line_target);
  intermediate("untried", true, 0, update_result_none);
  intermediate("quiet", true, file_dont_care);
  auto [out, err] = remove(false);
  EXPECT_EQ(out, "rm gone\n");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(exists("gone"));
  EXPECT_FALSE(exists("quiet"));
  for (const char* kept : {"precious", "secondary", "goal", "untried"}) EXPECT_TRUE(exists(kept));
}

TEST_F(IntermediateFiles, FailedDeletionIsReported) {
  ASSERT_EQ(mkdir("adir", 0700), 0);
  // Entered as not existing, so that the helper does not try to open the directory for writing.
  // unlink() refuses a directory, which makes the deletion fail even for a privileged user.
  intermediate("adir", false);
  auto [out, err] = remove(false);
  // Done before the checks, because the clean-up uses unlink() on each name and could not empty
  // the temporary directory otherwise.
  rmdir("adir");
  EXPECT_EQ(out, "rm adir\n");
  EXPECT_EQ(err, "make: \nunlink: adir: Is a directory\n");
}

TEST_F(IntermediateFiles, SwitchesAndInterrupts) {
  intermediate("one", true);
  intermediate("two", true);
  // A dry run prints what it would delete, all names on one line, and leaves the files. The
  // heading comes from the debug flag.
  switches.just_print_switch = 1;
  switches.debug_flags = debug_basic;
  auto [out, err] = remove(false);
  // The table's order decides which comes first.
  EXPECT_TRUE(out == "Removing intermediate files...\nrm one two\n" ||
              out == "Removing intermediate files...\nrm two one\n")
      << out;
  EXPECT_TRUE(exists("one") && exists("two"));

  // On an interrupt a dry run has nothing to undo, so it neither prints nor deletes, even with the
  // debug flag still set.
  EXPECT_EQ(remove(true), std::make_pair(std::string(), std::string()));
  switches.just_print_switch = 0;
  switches.debug_flags = 0;

  switches.question_switch = 1;
  remove(false);
  EXPECT_TRUE(exists("one"));
  switches.question_switch = 0;

  // Silence stops the "rm" line but not the interrupt messages, which go to standard error. These
  // are searched for one by one because the table decides their order.
  switches.silent_switch = 1;
  auto [silent_out, silent_err] = remove(true);
  EXPECT_EQ(silent_out, "");
  EXPECT_NE(silent_err.find("make: *** Deleting intermediate file 'one'\n"), std::string::npos);
  EXPECT_NE(silent_err.find("make: *** Deleting intermediate file 'two'\n"), std::string::npos);
  EXPECT_FALSE(exists("one") || exists("two"));
}

TEST_F(Files, PrintsEachFile) {
  file_entry* t = target("prog", "a.o");
  std::string rest = "b.o | dir";
  dep_link* more = enter_prerequisites(parse_prerequisites(rest.data()), nullptr);
  // Applies to the first of the two new links, b.o, and is printed as ".WAIT" before it.
  more->flags |= dep_wait_before;
  t->prerequisites->next = more;
  t->recipe = recipe("$(CC) -o $@ $^ \\\n\t-lm\n@echo done\n", "Makefile", 4);
  t->flags |= file_is_phony | file_is_command_line_target | file_implicit_searched;
  t->known_mtime = file_time_nonexistent;
  t->update_result = update_result_success;
  t->command_state = command_state_finished;
  t->flags |= file_has_been_updated;

  file_entry* head = add("dc");
  head->colon_head = head;
  head->flags |= file_is_target;
  head->recipe = recipe("one\n", "Makefile", 9);
  // A prefix other than the tab must be announced in the printout before the rule that uses it.
  // The next entry of the chain goes back to the tab, so an empty .RECIPEPREFIX has to follow.
  head->recipe->prefix_char = '>';
  file_entry* second = add("dc");
  second->flags |= file_is_target;
  second->recipe = recipe("two\n");

  file_entry* stem = add("s.o");
  stem->stem = strcache_intern("s");
  stem->flags |= file_is_precious | file_is_intermediate | file_is_secondary | file_is_builtin;
  stem->known_mtime = file_time_very_old;
  stem->update_result = update_result_question;
  stem->command_state = command_state_running;
  std::string peers = "p1 p2";
  stem->also_makes = enter_prerequisites(parse_prerequisites(peers.data()), nullptr);

  testing::internal::CaptureStdout();
  print_files_section();
  std::string out = testing::internal::GetCapturedStdout();

  // Looks for a block anywhere in the output, since the order of the files follows the hash table.
  // A block that spans both "dc" entries also checks that a chain is printed together and in
  // order.
  auto contains = [&](const std::string& block) {
    EXPECT_NE(out.find(block), std::string::npos) << "missing:\n" << block << "\nin:\n" << out;
  };
  EXPECT_EQ(out.rfind("\n# Files\n", 0), 0u);
  contains(
      "\nprog: a.o .WAIT b.o | dir\n"
      "#  Phony target (prerequisite of .PHONY).\n"
      "#  Command line target.\n"
      "#  Implicit rule search has been done.\n"
      "#  File does not exist.\n"
      "#  File has been updated.\n"
      "#  Successfully updated.\n"
      "#  recipe to execute (from 'Makefile', line 4):\n"
      "\t$(CC) -o $@ $^ \\\n"
      "\t-lm\n"
      "\t@echo done\n");
  contains(
      "\n# Not a target:\n"
      "a.o:\n"
      "#  Implicit rule search has not been done.\n"
      "#  Modification time never checked.\n"
      "#  File has not been updated.\n");
  contains(
      "\n.RECIPEPREFIX = >\n"
      "dc::\n"
      "#  Implicit rule search has not been done.\n"
      "#  Modification time never checked.\n"
      "#  File has not been updated.\n"
      "#  recipe to execute (from 'Makefile', line 9):\n"
      "\tone\n"
      "\n.RECIPEPREFIX = \n"
      "dc::\n"
      "#  Implicit rule search has not been done.\n"
      "#  Modification time never checked.\n"
      "#  File has not been updated.\n"
      "#  recipe to execute (built-in):\n"
      "\ttwo\n");
  contains(
      "\n# Not a target:\n"
      "s.o:\n"
      "#  Precious file (prerequisite of .PRECIOUS).\n"
      "#  Builtin rule\n"
      "#  Implicit rule search has not been done.\n"
      "#  Implicit/static pattern stem: 's'\n"
      "#  File is an intermediate prerequisite.\n"
      "#  File is secondary (prerequisite of .SECONDARY).\n"
      "#  Also makes: p1 p2\n"
      "#  File is very old.\n"
      "#  File has not been updated.\n"
      "#  Recipe currently running (THIS IS A BUG).\n");
  // Eight names are in the table: prog, a.o, b.o, dir, dc, s.o, p1 and p2. The second "dc" hangs
  // from the first and is not counted. 8 of 1024 is 0.78 percent, shown as 1. The collisions
  // depend on the hash function and are left open.
  contains("\n# files hash-table stats:\n# Load=8/1024=1%, Rehash=0, Collisions=");
  EXPECT_NE(out.back(), '\n');

  // With -r the built-in entries are left out.
  switches.no_builtin_rules_switch = 1;
  testing::internal::CaptureStdout();
  print_files_section();
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("s.o:"), std::string::npos);
}

TEST_F(Files, PrintAbortsOnABadCommandState) {
  file_entry* f = target("bad");
  f->command_state = 7;
  // A death test matches only standard error, so the child sends its standard output there as
  // well.
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the printout goes to standard output
        print_files_section();
      },
      "bad:\n(#.*\n)*#  Invalid value in 'command_state' member!\n");
}

TEST_F(Files, VerifyStrings) {
  file_entry* f = target("t", "p");
  // Has the right kind of contents but its own memory. The check goes by whether the pointer came
  // from the string cache, so both fields are reported, the one on the link under the name of its
  // prerequisite.
  char* loose = checked_strdup("loose");
  f->stem = loose;
  f->prerequisites->stem = loose;
  testing::internal::CaptureStderr();
  verify_file_strings();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "make: t: Field 'stem' not cached: loose\n"
            "make: p: Field 'stem' not cached: loose\n");
  free(loose);
}

// Fixes the time zone to UTC, because the text form of a time is in local time and the expected
// strings would differ from host to host.
class FileTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied before setenv() may overwrite the string. Whether TZ was set at all is kept apart, so
    // that an unset variable is not restored as an empty one.
    saved_tz = tz ? tz : "";
    had_tz = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz)
      setenv("TZ", saved_tz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static std::string text(file_time t) {
    char buffer[file_time_text_size];
    return format_file_time(t, buffer);
  }
  std::string saved_tz;
  bool had_tz = false;
};

// Builds the expected value by hand: seconds above the fraction bits, nanoseconds below, all
// raised past the reserved values. at(0) is 3, leaving 0, 1 and 2 for unknown, nonexistent and
// very old. The fraction needs at least 30 bits for 999999999 to stay below the next second.
constexpr file_time at(int64_t seconds, int32_t nanoseconds = 0) {
  return file_time_ordinary_min + (file_time(seconds) << file_time_fraction_bits) +
         file_time(nanoseconds);
}

TEST_F(FileTimes, TextForm) {
  EXPECT_EQ(text(at(0)), "1970-01-01 00:00:00");
  EXPECT_EQ(text(at(1700000000)), "2023-11-14 22:13:20");
  // Only the year is compared, to show that the last second that can be held still formats.
  EXPECT_EQ(text(at(file_time_seconds_max)).substr(0, 5), "2514-");
  // The fraction loses its trailing zeros; a whole second shows none.
  EXPECT_EQ(text(at(1700000000, 500000000)), "2023-11-14 22:13:20.5");
  EXPECT_EQ(text(at(1700000000, 123456789)), "2023-11-14 22:13:20.123456789");
  EXPECT_EQ(text(at(1700000000, 1000)), "2023-11-14 22:13:20.000001");
  EXPECT_EQ(text(at(0, 100)), "1970-01-01 00:00:00.0000001");
}

TEST_F(FileTimes, FromSeconds) {
  EXPECT_EQ(file_time_from_seconds("f", 0, 0), 3u);
  EXPECT_EQ(file_time_from_seconds("f", 1700000000, 0), at(1700000000));
  EXPECT_EQ(file_time_from_seconds("f", 1700000000, 999999999), at(1700000000, 999999999));
  EXPECT_EQ(file_time_from_whole_seconds("lib.a", 1700000000), at(1700000000));
  EXPECT_EQ(file_time_from_seconds("f", file_time_seconds_max, 999999999),
            at(file_time_seconds_max, 999999999));
  // The last ordinary time must stay below the reserved top value, or a real file could be taken
  // for one that is newer than anything.
  EXPECT_LT(at(file_time_seconds_max, 999999999), file_time_newest);

  // Before the epoch: reported, and taken as the epoch; past the last
  // second that can be held: reported, and taken as newer than anything.
  testing::internal::CaptureStderr();
  // A null name stands for the clock, so the message says "Current time" in place of a file name.
  EXPECT_EQ(file_time_from_seconds(nullptr, -1, 0), 3u);
  EXPECT_EQ(file_time_from_seconds("old.c", -86400, 0), 3u);
  EXPECT_EQ(file_time_from_seconds("far.c", file_time_seconds_max + 1, 0), file_time_newest);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages.substr(0, messages.find("far.c")),
            "make: Current time: Timestamp out of range; substituting 1970-01-01 00:00:00\n"
            "make: old.c: Timestamp out of range; substituting 1970-01-01 00:00:00\n"
            "make: ");
}

TEST_F(FileTimes, OrderAndParts) {
  // Plain unsigned comparison orders every value, reserved ones included.
  const file_time order[] = {file_time_unknown, file_time_nonexistent, file_time_very_old,
                             at(0),             at(0, 1),              at(0, 999999999),
                             at(1),             at(1700000000, 5),     file_time_newest};
  // Comparing neighbours is enough, since a strict order between each pair carries over to the
  // whole list.
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) EXPECT_LT(order[i - 1], order[i]);

  EXPECT_EQ(file_time_to_seconds(at(1700000000, 999999999)), 1700000000);
  EXPECT_EQ(file_time_nanoseconds(at(1700000000, 999999999)), 999999999);
  // A reserved value has no seconds of its own and gives -1, which keeps it apart from the epoch,
  // whose seconds are 0.
  EXPECT_EQ(file_time_to_seconds(file_time_nonexistent), -1);
  EXPECT_EQ(file_time_nanoseconds(file_time_newest), 0);
  // Fills the fraction up, so 250 and 0 nanoseconds of second 7 give the same result. Reserved
  // values must come back unchanged, or the comparisons against them elsewhere would no longer
  // match.
  EXPECT_EQ(file_time_end_of_second(at(7, 250)), at(7, 999999999));
  EXPECT_EQ(file_time_end_of_second(at(7)), at(7, 999999999));
  EXPECT_EQ(file_time_end_of_second(file_time_nonexistent), file_time_nonexistent);
  EXPECT_EQ(file_time_end_of_second(file_time_newest), file_time_newest);
}

TEST_F(FileTimes, NowHasTheClocksResolution) {
  int32_t resolution = 0;
  file_time before = file_time_now(&resolution);
  EXPECT_GT(resolution, 0);
  EXPECT_LE(resolution, 1000000000);
  // A plain sanity bound in September 2020; a host whose clock is set earlier fails here.
  EXPECT_GE(before, at(1600000000));
  EXPECT_LE(before, file_time_now());
}

TEST(RecipeText, LinesAndContinuations) {
  recipe_info r{};
  // One backslash before a newline continues the line, so "b" gets no tab. Two are an escaped
  // backslash and the line ends, so the empty line after it gets one. The last line lacks a
  // newline and is given one.
  r.text = const_cast<char*>("a \\\nb\nc\\\\\n\nd");
  testing::internal::CaptureStdout();
  print_recipe_text(&r);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "#  recipe to execute (built-in):\n\ta \\\nb\n\tc\\\\\n\t\n\td\n");
}

}  // namespace

namespace {

// A reset frees every entry once, however renames and merges left the table
// (a renamed entry is under two names; a merged chain hangs from two heads);
// the sanitizer build sees a second free.
TEST_F(Files, ResetAfterRenamesAndMerges) {
  file_entry* renamed = target("old.o", "a b");
  merge_file_entry(renamed, strcache_intern("dir/old.o"));
  file_entry* head = add("dc");
  head->colon_head = head;
  add("dc");
  merge_file_entry(head, add("plain")->name);
  reset_file_table();
  for (const char* name : {"old.o", "dir/old.o", "dc", "plain", "a", "b"})
    EXPECT_EQ(find_file_entry(name), nullptr) << name;
  // The table must be usable again right after the reset. The pointers taken above are dead by now
  // and are not touched.
  EXPECT_NE(add("old.o"), nullptr);
}

}  // namespace
