// What the program knows without a makefile: the default suffix list, the
// built-in suffix and pattern rules, and the variables their recipes use.
#pragma once

// The default suffix list, as SUFFIXES shows it.
extern const char default_suffix_text[];

// Before the makefiles are read: enters .SUFFIXES (suffixes_entry) with the
// default list, or empty under -r, and defines SUFFIXES.
void install_default_suffixes();
// Before the makefiles are read, unless -R: the variable table, each with
// origin default and recursively expanded.
void define_default_variables();
// After the makefiles are read and the switch variables decoded again: a -r
// or -R that a makefile turned on takes away what was installed before.
// The arguments say whether each switch was on before reading.
void apply_late_builtin_switches(bool rules_before, bool variables_before);
// Gives each built-in suffix rule's file its recipe, unless -r or a
// makefile already gave it one.
void install_builtin_suffix_rules();
// Appends the built-in pattern rules (ordinary, then terminal) unless -r;
// none replaces a rule already in the list.
void install_builtin_pattern_rules();
