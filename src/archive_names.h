// The archive(member) name form: recognising it and splitting it.  Reading
// archives themselves is the archive module's business.
#pragma once

#include <cstddef>
#include <string>

struct name_seq;

// Whether the name reads archive(member): a '(' after the first byte, a ')'
// at the end and something between them.  The nested form archive((entry))
// is fatal: nothing here knows how to look entries up in a symbol table.
bool looks_like_archive_member(const char* name);

// Splits archive(member) at the first '('; the last byte (the ')') is
// dropped from the member.  A name without '(' is an internal error.
void ar_parse_name(const char* name, std::string& archive, std::string& member);

// The members of `archive` matching a wildcard `member_pattern`, as zeroed
// elements of `element_size` bytes named archive(member), sorted; null when
// the pattern has no wildcard or nothing matches.  Until archives can be
// read this finds nothing, so callers keep the pattern as written.
name_seq* expand_archive_pattern(const char* archive, const char* member_pattern,
                                 size_t element_size);
