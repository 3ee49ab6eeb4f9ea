// The jobserver: the job slots that a top-level run with -jN shares with
// every sub-make started by its recipes.  Every process owns one implicit
// slot and takes a token for each further child it runs at the same time.
#pragma once

#include <string>

// Creates the jobserver with `slots` tokens; fatal on failure.
// Returns the number of slots really created (a large request is limited).
int create_jobserver(int slots, const char* style);
// The text sub-makes open it by (the --jobserver-auth value).
std::string jobserver_auth_text();
// Opens a parent's jobserver; false after reporting the error.
bool open_jobserver(const char* auth);
bool jobserver_in_use();
// Waits for a token (true) or for one of our children to end (false).
bool acquire_token();
void release_token(bool fatal_on_error);
// Takes every free token now; returns how many.
unsigned collect_free_tokens();
void close_jobserver();
