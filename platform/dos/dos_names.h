// 8.3 names inside the dos layer: which host names MS-DOS can show as they
// are, the ~N aliases of the others, wildcard patterns, packed stamps.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace dosnames {

// a-z to A-Z, nothing else changes.
std::string UpperAscii(std::string_view text);

// A character MS-DOS accepts in a file name (space excluded: a host name
// with a space is given an alias).
bool IsNameChar(unsigned char c);

// NAME or NAME.EXT with 1-8 and 1-3 accepted characters, upper case only.
bool IsShortName(std::string_view name);

// True when the text holds "*" or "?".
bool HasWildcards(std::string_view text);

// True when the text holds a character that no MS-DOS name may hold:
// wildcards, " + , ; < = > [ ] | and control characters.
bool HasRefusedCharacters(std::string_view text);

// The names shown for the host names of one directory, given in ascending
// byte order ("." and ".." excluded); result[i] belongs to hostNames[i].
// A host name that is a valid 8.3 name once upper-cased keeps that form
// unless another name of the directory upper-cases to the same (then only
// the one already in upper case keeps it); every other name gets the first
// free BASE~N.EXT, counted per base and extension in the order given.
// earlier[i], when given and not empty, is the name hostNames[i] was shown
// under before: it keeps that name, so that a name once handed out goes on
// meaning the same entry while other names come and go.
std::vector<std::string> ShownNames(const std::vector<std::string>& hostNames,
                                    const std::vector<std::string>& earlier = {});

// An 8.3 pattern expanded as MS-DOS does it: 8 + 3 places, "*" filling the
// rest of its part with "?", unused places blank.
struct ShortPattern {
  char places[11];
};
ShortPattern ParsePattern(std::string_view pattern);
// A shown name ("." and ".." included) against an expanded pattern; "?"
// matches any character or the blank after the end of a part.
bool MatchesPattern(const ShortPattern& pattern, std::string_view shownName);

// The MS-DOS packed stamp (high word date, low word time) of a host time,
// in local time; before 1980 counts as 1 January 1980 0:00, after 2107 as
// the last moment of 2107.
uint32_t PackStamp(time_t when);

// The same stamps for many host times in a row, as a directory search needs
// them. Asking the C library for local time takes its lock and searches the
// zone's rules each time; but a zone's offset from UTC changes at most once
// within any hour, so an hour that starts and ends with the same offset has
// it throughout, and every time in it is converted with that offset by
// arithmetic alone. The C library is asked twice for each such hour (and
// for every time of an hour in which the offset changes). One packer
// serves one thread; the zone is the one in force when it was made.
class StampPacker {
 public:
  uint32_t Pack(time_t when);

 private:
  struct Hour {
    int64_t index = INT64_MIN;  // hours since 1970, UTC
    int64_t offset = 0;         // local time minus UTC, in seconds
    bool steady = false;        // the same offset at its start and its end
  };
  Hour hours_[16];
};

}  // namespace dosnames
