// Temporary files: the directory, unique names, named and anonymous files.
#pragma once

#include <cstdio>
#include <string>

// The temporary directory, chosen (and its problems reported) on first use.
const std::string& temporary_directory();
// Fills the six trailing X's of a name template so that no file of that
// name exists (like mktemp: the caller opens it exclusively); false when no
// name can be made (error set).
bool make_temp_name(std::string& name_template);
// Creates a file that must not exist yet, as a binary read-write stream;
// null on failure (error set).
FILE* fopen_exclusive(const char* path);
// A new unique path from the template, or an empty text after reporting.
std::string temporary_path();
// A new empty file opened "wb+", with its path; null after reporting.
FILE* create_named_temporary(std::string& path);
// A read-write descriptor of a file whose name is already gone, or -1.
int create_anonymous_temporary();

// Deletes the standard-input copy, once.
void remove_stdin_makefile();
