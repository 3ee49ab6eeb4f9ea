// The archive(member) name form: recognising it and splitting it.  Reading
// archives themselves is the archive module's business.
#pragma once

#include <string>

// Whether the name reads archive(member): a '(' after the first byte, a ')'
// at the end and something between them.  The nested form archive((entry))
// is fatal: nothing here knows how to look entries up in a symbol table.
bool looks_like_archive_member(const char* name);

// Splits archive(member) at the first '('; the last byte (the ')') is
// dropped from the member.  A name without '(' is an internal error.
void ar_parse_name(const char* name, std::string& archive, std::string& member);

