// The names MS-DOS is shown for a directory of arbitrary host names, and
// 8.3 patterns matched against them. The input is a list of host names
// separated by "/" (the one byte no host name holds besides NUL); the first
// byte picks a name to take away and one to try as a pattern. Nothing may
// crash; every name gets a valid 8.3 name of its own; a name that is already
// 8.3 in capitals keeps it; names once shown stay when others come and go;
// every shown name matches itself, in any case, and "*.*"; a pattern without
// wildcards matches only the name it spells.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_names.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void CheckNames(const std::vector<std::string>& hostNames, const std::vector<std::string>& shown) {
  Check(shown.size() == hostNames.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < shown.size(); ++i) {
    Check(dosnames::IsShortName(shown[i]));
    Check(seen.insert(shown[i]).second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> hostNames;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('/', start), text.size());
    std::string name(text.substr(start, end - start));
    if (!name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos) {
      hostNames.push_back(name);
    }
    start = end + 1;
  }
  std::sort(hostNames.begin(), hostNames.end());
  hostNames.erase(std::unique(hostNames.begin(), hostNames.end()), hostNames.end());

  const std::vector<std::string> shown = dosnames::ShownNames(hostNames);
  CheckNames(hostNames, shown);
  Check(dosnames::ShownNames(hostNames) == shown);
  for (size_t i = 0; i < hostNames.size(); ++i) {
    if (dosnames::IsShortName(hostNames[i])) Check(shown[i] == hostNames[i]);
  }
  Check(dosnames::ShownNames(hostNames, shown) == shown);

  // One name taken away: the others keep theirs; put back, it gets a name
  // no other holds.
  if (!hostNames.empty()) {
    const size_t gone = choice % hostNames.size();
    std::vector<std::string> fewer = hostNames, kept = shown;
    fewer.erase(fewer.begin() + static_cast<long>(gone));
    kept.erase(kept.begin() + static_cast<long>(gone));
    Check(dosnames::ShownNames(fewer, kept) == kept);
    std::vector<std::string> earlier = shown;
    earlier[gone].clear();
    const std::vector<std::string> back = dosnames::ShownNames(hostNames, earlier);
    CheckNames(hostNames, back);
    for (size_t i = 0; i < hostNames.size(); ++i) {
      if (i != gone) Check(back[i] == shown[i]);
    }
  }

  // A pattern without wildcards matches the one name it spells, in any case.
  const std::string triedText = hostNames.empty() ? "" : hostNames[choice % hostNames.size()];
  const dosnames::ShortPattern tried = dosnames::ParsePattern(triedText);
  const bool literal = dosnames::IsShortName(dosnames::UpperAscii(triedText));
  const dosnames::ShortPattern all = dosnames::ParsePattern("*.*");
  for (const std::string& name : shown) {
    Check(dosnames::MatchesPattern(dosnames::ParsePattern(name), name));
    Check(dosnames::MatchesPattern(dosnames::ParsePattern(LowerAscii(name)), name));
    Check(dosnames::MatchesPattern(all, name));
    const bool matched = dosnames::MatchesPattern(tried, name);
    if (literal) Check(matched == (name == dosnames::UpperAscii(triedText)));
  }
  Check(dosnames::MatchesPattern(all, ".") && dosnames::MatchesPattern(all, ".."));
  return 0;
}
