// Loadable extensions: the setup names derived from library names, and the
// program's own module, which offers only the program's own exports.

#include "read/load.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

TEST(DerivedSetupSymbol, Table) {
  struct example {
    const char* file;
    const char* symbol;
  };
  const example examples[] = {
      {"mk_x.dll", "mk_x_qel_setup"},
      {"lib/mk_tools.dll", "mk_tools_qel_setup"},
      {"lib\\mk_tools.dll", "mk_tools_qel_setup"},
      {"C:/ext\\sub/Tools2.so", "Tools2_qel_setup"},
      {"./libfoo-1.2.so", "libfoo_qel_setup"},
      {"dir/", "_qel_setup"},
      {"-x.so", "_qel_setup"},
      {"plain", "plain_qel_setup"},
  };
  for (const example& e : examples) EXPECT_EQ(derived_setup_symbol(e.file), e.symbol) << e.file;
}

TEST(ProgramModule, LibrariesOfTheProgramAreNotItsOwn) {
  os_library* self = os_open_program_module();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(os_open_program_module(), self);
  // The C library's functions are reachable from the program but are not
  // among its exports: a setup name that happens to be one of them must
  // not be called.
  EXPECT_EQ(os_find_symbol(self, "getpid"), nullptr);
  EXPECT_EQ(os_find_symbol(self, "strverscmp"), nullptr);
  EXPECT_EQ(os_find_symbol(self, "no_such_symbol_anywhere"), nullptr);
}

TEST(Library, FailureTextIsHandedOutOnce) {
  std::string text;
  while (os_load_error_text(text)) {
  }
  EXPECT_EQ(os_open_library("./no-such-library.so"), nullptr);
  ASSERT_TRUE(os_load_error_text(text));
  EXPECT_NE(text.find("no-such-library.so"), std::string::npos) << text;
  EXPECT_FALSE(os_load_error_text(text));
}

}  // namespace
