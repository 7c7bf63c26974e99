#include "platform/dos/dos_names.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace dosnames {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsNameChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"':
    case '*':
    case '+':
    case ',':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '|':
      return false;
    default:
      return true;
  }
}

bool IsShortName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  for (std::string_view part : {base, ext}) {
    for (unsigned char c : part) {
      if (!IsNameChar(c) || (c >= 'a' && c <= 'z')) return false;
    }
  }
  return true;
}

bool HasWildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool HasRefusedCharacters(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 ||
        std::string_view("\"*+,;<=>?[]|").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

namespace {

// The accepted characters of a part, upper-cased, at most limit of them.
std::string Squeeze(std::string_view part, size_t limit) {
  std::string out;
  for (unsigned char c : part) {
    if (out.size() == limit) break;
    if (IsNameChar(c)) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return out;
}

}  // namespace

namespace {

// A set of names held by view (the texts stay where they are and outlive
// the set), each numbered in the order it came in. The table keeps at least
// twice as many slots of eight bytes as names: part of each name's hash,
// which settles nearly every probe by itself, and the name's number. A
// directory's names cost no allocation each.
class NameSet {
 public:
  static constexpr uint32_t None = UINT32_MAX;

  explicit NameSet(size_t expected) {
    Resize(expected);
    names_.reserve(expected);
  }
  // The name's number, and whether it came in just now.
  std::pair<uint32_t, bool> Insert(std::string_view name) {
    if (2 * (names_.size() + 1) > slots_.size()) Resize(names_.size() + 1);
    const uint64_t hash = std::hash<std::string_view>()(name);
    Entry& slot = SlotOf(name, hash);
    if (slot.number != 0) return {slot.number - 1, false};
    names_.push_back(name);
    slot = {static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(names_.size())};
    return {slot.number - 1, true};
  }
  // The name's number, or None.
  uint32_t Find(std::string_view name) {
    return SlotOf(name, std::hash<std::string_view>()(name)).number - 1;
  }

 private:
  struct Entry {
    uint32_t tag = 0;     // the high half of the name's hash
    uint32_t number = 0;  // the name's number plus one; 0 is a free slot
  };
  // Room for at least twice most names, the names held so far entered anew.
  void Resize(size_t most) {
    size_t size = 16;
    while (size < 2 * most) size *= 2;
    if (size <= slots_.size()) size = 2 * slots_.size();
    slots_.assign(size, Entry{});
    for (uint32_t k = 0; k < names_.size(); ++k) {
      const uint64_t hash = std::hash<std::string_view>()(names_[k]);
      SlotOf(names_[k], hash) = {static_cast<uint32_t>(hash >> 32), k + 1};
    }
  }
  // The name's slot, or the free one where it would go.
  Entry& SlotOf(std::string_view name, uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Entry& slot = slots_[i];
      if (slot.number == 0 || (slot.tag == tag && names_[slot.number - 1] == name)) return slot;
    }
  }
  std::vector<Entry> slots_;
  std::vector<std::string_view> names_;  // by number
};

}  // namespace

std::vector<std::string> ShownNames(const std::vector<std::string>& hostNames,
                                    const std::vector<std::string>& earlier) {
  const size_t n = hostNames.size();
  std::vector<std::string> shown(n);
  // One set of every name that matters: the upper-cased form of each host
  // name that is a valid 8.3 name once upper-cased, the earlier names and
  // the aliases made, each marked with what is known of it.
  constexpr uint8_t Clashing = 1;  // the form of more than one host name
  constexpr uint8_t Taken = 2;     // shown for a host name
  NameSet names(n);
  std::vector<uint8_t> marks;  // by number in the set
  auto enter = [&](std::string_view name) {
    auto [number, fresh] = names.Insert(name);
    if (fresh) marks.push_back(0);
    return std::pair{number, fresh};
  };
  // Each host name's upper-cased form (empty when not an 8.3 name) and its
  // number.
  std::vector<std::string> upper(n);
  std::vector<uint32_t> formOf(n, NameSet::None);
  for (size_t i = 0; i < n; ++i) {
    if (hostNames[i].size() > 12) continue;  // longer than any 8.3 name
    std::string form = UpperAscii(hostNames[i]);
    if (!IsShortName(form)) continue;
    upper[i] = std::move(form);
    auto [number, fresh] = enter(upper[i]);
    formOf[i] = number;
    if (!fresh) marks[number] |= Clashing;
  }
  std::vector<bool> named(n, false);
  for (size_t i = 0; i < earlier.size() && i < n; ++i) {
    if (earlier[i].empty()) continue;
    const uint32_t number = enter(earlier[i]).first;
    if (marks[number] & Taken) continue;
    marks[number] |= Taken;
    named[i] = true;
    shown[i] = earlier[i];
  }
  for (size_t i = 0; i < n; ++i) {
    if (named[i] || formOf[i] == NameSet::None) continue;
    uint8_t& mark = marks[formOf[i]];
    if ((!(mark & Clashing) || hostNames[i] == upper[i]) && !(mark & Taken)) {
      mark |= Taken;
      named[i] = true;
      shown[i] = upper[i];
    }
  }
  // Next number to try per base and extension, so that a directory of many
  // similar names is numbered in one pass.
  std::unordered_map<std::string, unsigned> next;
  for (size_t i = 0; i < n; ++i) {
    if (named[i]) continue;
    std::string_view name = hostNames[i];
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    size_t dot = name.rfind('.');
    std::string base = Squeeze(name.substr(0, dot), 6);
    std::string ext =
        dot == std::string_view::npos ? std::string() : Squeeze(name.substr(dot + 1), 3);
    unsigned& number = next[base + '.' + ext];
    for (;;) {
      ++number;
      std::string digits = std::to_string(number);
      size_t keep = digits.size() >= 7 ? 0 : std::min<size_t>(base.size(), 7 - digits.size());
      std::string candidate = base.substr(0, keep) + "~" + digits;
      if (!ext.empty()) candidate += "." + ext;
      const uint32_t known = names.Find(candidate);
      if (known == NameSet::None || !(marks[known] & Taken)) {
        shown[i] = std::move(candidate);
        marks[enter(shown[i]).first] |= Taken;  // held by view of its final home
        break;
      }
    }
  }
  return shown;
}

ShortPattern ParsePattern(std::string_view pattern) {
  ShortPattern p;
  for (char& c : p.places) c = ' ';
  std::string upper = UpperAscii(pattern);
  size_t dot = upper.find('.');
  auto fill = [&](std::string_view part, int start, int width) {
    for (int i = 0; i < width && i < static_cast<int>(part.size()); ++i) {
      if (part[i] == '*') {
        for (int j = i; j < width; ++j) p.places[start + j] = '?';
        return;
      }
      p.places[start + i] = part[i];
    }
  };
  fill(std::string_view(upper).substr(0, dot), 0, 8);
  if (dot != std::string::npos) fill(std::string_view(upper).substr(dot + 1), 8, 3);
  return p;
}

bool MatchesPattern(const ShortPattern& pattern, std::string_view shownName) {
  char places[11];
  for (char& c : places) c = ' ';
  if (shownName == "." || shownName == "..") {
    for (size_t i = 0; i < shownName.size(); ++i) places[i] = '.';
  } else {
    size_t dot = shownName.find('.');
    std::string_view base = shownName.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : shownName.substr(dot + 1);
    if (base.size() > 8 || ext.size() > 3) return false;
    for (size_t i = 0; i < base.size(); ++i) places[i] = base[i];
    for (size_t i = 0; i < ext.size(); ++i) places[8 + i] = ext[i];
  }
  for (int i = 0; i < 11; ++i) {
    if (pattern.places[i] != '?' && pattern.places[i] != places[i]) return false;
  }
  return true;
}

namespace {

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar,
// and back (eras of 400 years of 146097 days each).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

uint32_t PackFields(int64_t year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return (1u << 5 | 1u) << 16;  // 1 January 1980, 0:00:00
  if (year > 2107) {
    return static_cast<uint32_t>((127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u));
  }
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
  return date << 16 | time;
}

// Local time minus UTC at a moment, as the C library converts it (leap
// seconds of the zone included); false when it cannot convert it.
bool OffsetAt(time_t when, int64_t& offset) {
  struct tm t {};
  if (localtime_r(&when, &t) == nullptr) return false;
  const int64_t local = DaysFromCivil(int64_t{t.tm_year} + 1900, t.tm_mon + 1, t.tm_mday) * 86400 +
                        t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  offset = local - static_cast<int64_t>(when);
  return true;
}

}  // namespace

uint32_t PackStamp(time_t when) {
  struct tm t {};
  if (localtime_r(&when, &t) == nullptr) return PackFields(1979, 1, 1, 0, 0, 0);
  return PackFields(int64_t{t.tm_year} + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                    t.tm_sec);
}

uint32_t StampPacker::Pack(time_t when) {
  const int64_t index = FloorDiv(static_cast<int64_t>(when), 3600);
  Hour& hour = hours_[static_cast<uint64_t>(index) % std::size(hours_)];
  if (hour.index != index) {
    hour.index = index;
    int64_t atEnd = 0;
    hour.steady = index > INT64_MIN / 3600 + 1 && index < INT64_MAX / 3600 - 1 &&
                  OffsetAt(static_cast<time_t>(index * 3600), hour.offset) &&
                  OffsetAt(static_cast<time_t>(index * 3600 + 3599), atEnd) && atEnd == hour.offset;
  }
  if (!hour.steady) return PackStamp(when);
  const int64_t local = static_cast<int64_t>(when) + hour.offset;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t second = local - days * 86400;
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, year, month, day);
  return PackFields(year, month, day, static_cast<int>(second / 3600),
                    static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
}

}  // namespace dosnames
