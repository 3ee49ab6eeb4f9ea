// Temporary files: the directory, unique names, named and anonymous files.
#pragma once

#include <cstdio>
#include <string>

// The temporary directory, chosen (and its problems reported) on first use.
const std::string& temporary_directory();
// A new unique path from the template, or an empty text after reporting.
std::string temporary_path();
// A new empty file opened "wb+", with its path; null after reporting.
FILE* create_named_temporary(std::string& path);
// A read-write descriptor of a file whose name is already gone, or -1.
int create_anonymous_temporary();
