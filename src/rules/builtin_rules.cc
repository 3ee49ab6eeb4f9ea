// The built-in suffixes, rules and variables.  See builtin_rules.h.
#include "rules/builtin_rules.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/strcache.h"
#include "base/util.h"
#include "platform/platform.h"
#include "rules/files.h"
#include "rules/names.h"
#include "rules/pattern_rules.h"
#include "vars/variables.h"

// Holds the tables of what is known without a makefile and the functions that enter them into the
// file, variable and pattern rule lists. Suffixes and variables go in before the makefiles are
// read, and apply_late_builtin_switches takes them out again if a makefile turned on -r or -R. The
// two rule installers test the -r switch themselves and nothing here undoes their work, so they
// have to run after that late step. The file_is_builtin flag links the stages: it marks entries
// made here and tells the late step whether .SUFFIXES may still be emptied.
const char default_suffix_text[] =
    ".out .a .ln .o .c .cc .C .cpp .p .f .F .m .r .y .l .ym .yl .s .S .mod .sym .def .h .info "
    ".dvi .tex .texinfo .texi .txinfo .w .ch .web .sh .elc .el";

namespace {

// A row becomes the recipe of a file entry whose name is the whole string, so the rule for ".c.o"
// is kept on a file called ".c.o".
struct suffix_rule_row {
  const char* name;    // ".c" (made from x.c) or ".c.o" (x.o made from x.c)
  const char* recipe;  // lines separated by newlines
};

// Whether a rule is terminal is not in the row: it follows from which of the two tables the row
// stands in.
struct pattern_rule_row {
  // The % stands for the stem, shared with the prerequisites: "%.tex" matches foo.tex with stem
  // foo, so "%.w %.ch" asks for foo.w and foo.ch.
  const char* target;
  const char* prerequisites;  // blank-separated patterns
  const char* recipe;
};

struct variable_row {
  const char* name;
  // ARFLAGS is null too, not only .LIBPATTERNS. define_default_variables tells them apart by name:
  // ARFLAGS gets default_arflags, and any other null row would get default_lib_patterns.
  const char* value;  // null: the platform's library patterns
};

// In installation order, which is the order suffix conversion meets them.
constexpr suffix_rule_row suffix_rules[] = {
    {".o", "$(LINK.o) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".s", "$(LINK.s) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".S", "$(LINK.S) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".c", "$(LINK.c) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cc", "$(LINK.cc) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".C", "$(LINK.C) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cpp", "$(LINK.cpp) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".f", "$(LINK.f) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".m", "$(LINK.m) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".p", "$(LINK.p) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".F", "$(LINK.F) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".r", "$(LINK.r) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".mod", "$(COMPILE.mod) -o $@ -e $@ $^"},
    {".def.sym", "$(COMPILE.def) -o $@ $<"},
    {".sh", "cat $< >$@ \n chmod a+x $@"},
    {".s.o", "$(COMPILE.s) -o $@ $<"},
    {".S.o", "$(COMPILE.S) -o $@ $<"},
    {".c.o", "$(COMPILE.c) $(OUTPUT_OPTION) $<"},
    {".cc.o", "$(COMPILE.cc) $(OUTPUT_OPTION) $<"},
    {".C.o", "$(COMPILE.C) $(OUTPUT_OPTION) $<"},
    {".cpp.o", "$(COMPILE.cpp) $(OUTPUT_OPTION) $<"},
    {".f.o", "$(COMPILE.f) $(OUTPUT_OPTION) $<"},
    {".m.o", "$(COMPILE.m) $(OUTPUT_OPTION) $<"},
    {".p.o", "$(COMPILE.p) $(OUTPUT_OPTION) $<"},
    {".F.o", "$(COMPILE.F) $(OUTPUT_OPTION) $<"},
    {".r.o", "$(COMPILE.r) $(OUTPUT_OPTION) $<"},
    {".mod.o", "$(COMPILE.mod) -o $@ $<"},
    {".c.ln", "$(LINT.c) -C$* $<"},
    {".y.ln", "$(YACC.y) $< \n $(LINT.c) -C$* y.tab.c \n $(RM) y.tab.c"},
    {".l.ln", "@$(RM) $*.c\n $(LEX.l) $< > $*.c\n$(LINT.c) -i $*.c -o $@\n $(RM) $*.c"},
    {".y.c", "$(YACC.y) $< \n mv -f y.tab.c $@"},
    {".l.c", "@$(RM) $@ \n $(LEX.l) $< > $@"},
    {".ym.m", "$(YACC.m) $< \n mv -f y.tab.c $@"},
    {".lm.m", "@$(RM) $@ \n $(LEX.m) $< > $@"},
    {".F.f", "$(PREPROCESS.F) $(OUTPUT_OPTION) $<"},
    {".r.f", "$(PREPROCESS.r) $(OUTPUT_OPTION) $<"},
    {".l.r", "$(LEX.l) $< > $@ \n mv -f lex.yy.r $@"},
    {".S.s", "$(PREPROCESS.S) $< > $@"},
    {".texinfo.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},
    {".texi.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},
    {".txinfo.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},
    {".tex.dvi", "$(TEX) $<"},
    {".texinfo.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},
    {".texi.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},
    {".txinfo.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},
    {".w.c", "$(CTANGLE) $< - $@"},
    {".web.p", "$(TANGLE) $<"},
    {".w.tex", "$(CWEAVE) $< - $@"},
    {".web.tex", "$(WEAVE) $<"},
};

constexpr pattern_rule_row ordinary_pattern_rules[] = {
    {"(%)", "%", "$(AR) $(ARFLAGS) $@ $<"},
    {"%.out", "%", "@rm -f $@ \n cp $< $@"},
    {"%.c", "%.w %.ch", "$(CTANGLE) $^ $@"},
    {"%.tex", "%.w %.ch", "$(CWEAVE) $^ $@"},
};

// Version-control checkouts: the prerequisite must exist as it is.
constexpr pattern_rule_row terminal_pattern_rules[] = {
    {"%", "%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%", "$(CHECKOUT,v)"},
    {"%", "s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
    {"%", "SCCS/s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
};

// CXX names the C++ compiler every system has under that name.
constexpr variable_row builtin_variables[] = {
    {"AR", "ar"},
    {"ARFLAGS", nullptr},
    {"AS", "as"},
    {"CC", "cc"},
    {"OBJC", "cc"},
    {"CXX", "c++"},
    {"CHECKOUT,v", "+$(if $(wildcard $@),,$(CO) $(COFLAGS) $< $@)"},
    {"CO", "co"},
    {"COFLAGS", ""},
    {"CPP", "$(CC) -E"},
    {"FC", "f77"},
    {"F77", "$(FC)"},
    {"F77FLAGS", "$(FFLAGS)"},
    {"GET", "echo no sccs get"},
    {"LD", "ld"},
    {"LEX", "lex"},
    {"LINT", "lint"},
    {"M2C", "m2c"},
    {"PC", "pc"},
    {"YACC", "yacc"},
    {"MAKEINFO", "makeinfo"},
    {"TEX", "tex"},
    {"TEXI2DVI", "texi2dvi"},
    {"WEAVE", "weave"},
    {"CWEAVE", "cweave"},
    {"TANGLE", "tangle"},
    {"CTANGLE", "ctangle"},
    {"RM", "rm -f"},
    {"LINK.o", "$(CC) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"COMPILE.C", "$(COMPILE.cc)"},
    {"COMPILE.cpp", "$(COMPILE.cc)"},
    {"LINK.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.C", "$(LINK.cc)"},
    {"LINK.cpp", "$(LINK.cc)"},
    {"YACC.y", "$(YACC) $(YFLAGS)"},
    {"LEX.l", "$(LEX) $(LFLAGS) -t"},
    {"YACC.m", "$(YACC) $(YFLAGS)"},
    {"LEX.m", "$(LEX) $(LFLAGS) -t"},
    {"COMPILE.f", "$(FC) $(FFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.f", "$(FC) $(FFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.r", "$(FC) $(FFLAGS) $(RFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.def", "$(M2C) $(M2FLAGS) $(DEFFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.mod", "$(M2C) $(M2FLAGS) $(MODFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.s", "$(CC) $(ASFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.s", "$(AS) $(ASFLAGS) $(TARGET_MACH)"},
    {"LINK.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(TARGET_MACH) -c"},
    {"PREPROCESS.S", "$(CPP) $(CPPFLAGS)"},
    {"PREPROCESS.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -F"},
    {"PREPROCESS.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -F"},
    {"LINT.c", "$(LINT) $(LINTFLAGS) $(CPPFLAGS) $(TARGET_ARCH)"},
    {"OUTPUT_OPTION", "-o $@"},
    {".LIBPATTERNS", nullptr},
    {"ZUNMAKEFLAGS", ""},
};

// A built-in recipe: no makefile position, not split yet, TAB as prefix.
recipe_info* builtin_recipe(const char* text) {
  // Zeroed memory supplies the missing position and the unsplit state, so only the fields that
  // differ from zero are set below.
  auto* recipe = static_cast<recipe_info*>(checked_zero_alloc(sizeof(recipe_info)));
  // The recipe owns a heap copy and never points into the constant tables.
  recipe->text = checked_strdup(text);
  recipe->prefix_char = '\t';
  return recipe;
}

// Returns the entry a makefile may already have made, so the caller can see its recipe; the name
// is interned only when a new entry is needed.
file_entry* find_or_enter(const char* name) {
  file_entry* f = find_file_entry(name);
  return f ? f : add_file_entry(strcache_intern(name));
}

}  // namespace

// Sets suffixes_entry even under -r, where the entry simply gets no default names.
void install_default_suffixes() {
  files.suffixes_entry = add_file_entry(strcache_intern(".SUFFIXES"));
  // apply_late_builtin_switches empties the list only while this flag is set.
  files.suffixes_entry->flags |= file_is_builtin;
  if (switches.no_builtin_rules_switch) {
    // The last argument is false here and true for the variable table: SUFFIXES is plain text,
    // with no references to expand later.
    define_global("SUFFIXES", "", origin_default, false);
    return;
  }

  // split_names works through a char pointer it can move, so it gets a writable copy, not the
  // constant.
  std::string text = default_suffix_text;
  char* cursor = text.data();
  // The size passed makes each node large enough to be a dep_link, which the cast depends on.
  auto* list = reinterpret_cast<dep_link*>(split_names(&cursor, sizeof(dep_link), 0, nullptr, 0));
  // This has to come before the loop below, which reads the file of each link.
  list = enter_prerequisites(list, nullptr);
  for (dep_link* d = list; d; d = d->next) d->file->flags |= file_is_builtin;
  // Holding the address of the link lets an empty list and a filled one be handled alike: with no
  // prerequisites, tail is the address of the head itself.
  dep_link** tail = &files.suffixes_entry->prerequisites;
  while (*tail) tail = &(*tail)->next;
  *tail = list;
  define_global("SUFFIXES", default_suffix_text, origin_default, false);
}

void define_default_variables() {
  if (switches.no_builtin_variables_switch) return;
  for (const variable_row& row : builtin_variables) {
    // The rows without a value differ by system.
    const char* value = row.value                          ? row.value
                        : strcmp(row.name, "ARFLAGS") == 0 ? host_traits().default_arflags
                                                           : host_traits().default_lib_patterns;
    // Being recursive, a value is expanded only when used, so rows may refer to later ones and a
    // makefile's own CXX reaches every recipe. COMPILE.cpp gives $(COMPILE.cc), which gives $(CXX)
    // and its flags, by default starting with c++.
    define_global(row.name, value, origin_default, true);
  }
}

// A switch that was already on before reading needs no undoing: nothing was installed for it, so
// whatever stands there now is not from these tables.
void apply_late_builtin_switches(bool rules_before, bool variables_before) {
  // Has to come first, because the test below reads the rules switch: a makefile that turns on
  // only -R also loses the default suffixes.
  if (switches.no_builtin_variables_switch) switches.no_builtin_rules_switch = 1;

  if (switches.no_builtin_rules_switch && !rules_before) {
    // A makefile that named .SUFFIXES keeps the list it made.
    if (files.suffixes_entry && (files.suffixes_entry->flags & file_is_builtin)) {
      // The .SUFFIXES entry itself stays; its pointer is cleared next because the links are gone.
      free_dep_list(files.suffixes_entry->prerequisites);
      files.suffixes_entry->prerequisites = nullptr;
    }
    // Runs even when the makefile's own list was kept, so the variable stops showing the default
    // text in both cases.
    define_global("SUFFIXES", "", origin_default, false);
  }

  // Goes by name alone, so the rows with a null value are removed like the others.
  if (switches.no_builtin_variables_switch && !variables_before)
    for (const variable_row& row : builtin_variables)
      remove_variable(row.name, strlen(row.name), origin_default, nullptr);
}

void install_builtin_suffix_rules() {
  if (switches.no_builtin_rules_switch) return;
  for (const suffix_rule_row& row : suffix_rules) {
    file_entry* f = find_or_enter(row.name);
    // Skipping here also leaves a makefile's .c.o rule without the built-in flag, and makes a
    // second call change nothing.
    if (f->recipe) continue;
    f->recipe = builtin_recipe(row.recipe);
    f->flags |= file_is_builtin;
  }
}

void install_builtin_pattern_rules() {
  if (switches.no_builtin_rules_switch) return;
  for (const pattern_rule_row& row : ordinary_pattern_rules)
    install_builtin_pattern_rule(row.target, row.prerequisites, row.recipe, false);
  // True makes these rules terminal. Their target % matches any name, so otherwise the search for
  // foo.c could go on to ask how foo.c,v might itself be made, for example from RCS/foo.c,v,v.
  for (const pattern_rule_row& row : terminal_pattern_rules)
    install_builtin_pattern_rule(row.target, row.prerequisites, row.recipe, true);
}
