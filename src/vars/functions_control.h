// The built-in functions that steer expansion (if, or, and, foreach, let,
// call, value, eval), inspect variables (origin, flavor), speak (info,
// warning, error) and touch the file system (shell, file, wildcard,
// abspath, realpath).  The function table (functions.h) dispatches to them.
#pragma once

#include <string>
#include <string_view>

void builtin_if(std::string& out, const std::string_view* arguments, unsigned count,
                const char* name);
void builtin_or(std::string& out, const std::string_view* arguments, unsigned count,
                const char* name);
void builtin_and(std::string& out, const std::string_view* arguments, unsigned count,
                 const char* name);
void builtin_foreach(std::string& out, const std::string_view* arguments, unsigned count,
                     const char* name);
void builtin_let(std::string& out, const std::string_view* arguments, unsigned count,
                 const char* name);
void builtin_call(std::string& out, char** arguments, const char* name);
void builtin_value(std::string& out, char** arguments, const char* name);
void builtin_eval(std::string& out, char** arguments, const char* name);
void builtin_origin(std::string& out, char** arguments, const char* name);
void builtin_flavor(std::string& out, char** arguments, const char* name);
// info, warning and error, told apart by the first letter of the name.
void builtin_diagnostic(std::string& out, char** arguments, const char* name);
void builtin_shell(std::string& out, char** arguments, const char* name);
void builtin_file(std::string& out, char** arguments, const char* name);
void builtin_wildcard(std::string& out, char** arguments, const char* name);
// abspath and realpath, told apart by the first letter of the name.
void builtin_path(std::string& out, char** arguments, const char* name);
