// Drives, paths, 8.3 names and the directory search over the host file
// system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_names.h"

namespace {

using dosnames::UpperAscii;

// The names of one directory as read at one moment: shown name and host
// name, in ascending byte order of the shown names.
struct DirName {
  std::string shown;
  std::string host;
};
struct DirTable {
  std::vector<DirName> names;
  std::vector<uint32_t> byHost;  // indexes into names, in byte order of the host names
  std::vector<uint8_t> kinds;    // by names: what the directory says each is (DT_DIR, ...)
};

struct CachedTable {
  dev_t device;
  ino_t inode;
  timespec modified;
  timespec scanned;
  uint64_t used;  // when last asked for, to forget the least used first
  std::shared_ptr<const DirTable> table;
};

std::mutex cacheLock;
std::map<std::string, CachedTable> cache;
uint64_t useCounter = 0;
constexpr size_t CacheLimit = 1024;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a change made after the scan must have moved the modification
// time: true once the time seen lies a clock step of the file system before
// the scan (file systems with whole-second times may step by two seconds).
bool SettledBefore(const timespec& modified, const timespec& scanned) {
  const int64_t step = modified.tv_nsec != 0 ? 50'000'000 : 2'000'000'000;
  const int64_t gap = (static_cast<int64_t>(scanned.tv_sec) - modified.tv_sec) * 1'000'000'000 +
                      (scanned.tv_nsec - modified.tv_nsec);
  return gap > step;
}

// Reads a directory's names. earlier, the table of the same directory from
// before, lends its shown names to the host names still there.
std::shared_ptr<const DirTable> ScanTable(const std::string& directory, const DirTable* earlier) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return nullptr;
  // The names with what the directory says each is, sorted together.
  std::vector<std::string> hostNames;
  std::vector<uint8_t> readKinds;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    hostNames.emplace_back(entry->d_name);
    readKinds.push_back(entry->d_type);
  }
  closedir(dir);
  std::vector<uint8_t> kinds(hostNames.size());
  {
    std::vector<uint32_t> byName(hostNames.size());
    for (uint32_t i = 0; i < byName.size(); ++i) byName[i] = i;
    std::sort(byName.begin(), byName.end(),
              [&](uint32_t a, uint32_t b) { return hostNames[a] < hostNames[b]; });
    std::vector<std::string> sorted(hostNames.size());
    for (size_t i = 0; i < byName.size(); ++i) {
      sorted[i] = std::move(hostNames[byName[i]]);
      kinds[i] = readKinds[byName[i]];
    }
    hostNames = std::move(sorted);
  }
  std::vector<std::string> kept;
  if (earlier != nullptr && !earlier->names.empty()) {
    // Both lists are in byte order of the host names: one walk pairs them.
    kept.resize(hostNames.size());
    size_t j = 0;
    for (size_t i = 0; i < hostNames.size() && j < earlier->byHost.size(); ++i) {
      while (j < earlier->byHost.size() && earlier->names[earlier->byHost[j]].host < hostNames[i])
        ++j;
      if (j < earlier->byHost.size() && earlier->names[earlier->byHost[j]].host == hostNames[i]) {
        kept[i] = earlier->names[earlier->byHost[j]].shown;
      }
    }
  }
  std::vector<std::string> shown = dosnames::ShownNames(hostNames, kept);
  // Order by shown name, remembering where each host name went (names in
  // upper case already are in that order).
  std::vector<uint32_t> order(hostNames.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!std::is_sorted(shown.begin(), shown.end())) {
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return shown[a] < shown[b]; });
  }
  auto table = std::make_shared<DirTable>();
  table->names.resize(hostNames.size());
  table->byHost.resize(hostNames.size());
  table->kinds.resize(hostNames.size());
  for (uint32_t k = 0; k < order.size(); ++k) {
    table->names[k] = {std::move(shown[order[k]]), std::move(hostNames[order[k]])};
    table->kinds[k] = kinds[order[k]];
    table->byHost[order[k]] = k;
  }
  return table;
}

// The table of a host directory, rescanned whenever the directory may have
// changed since the last scan: a cached table is used only while the
// directory's modification time is the one seen and lies well before that
// scan (a change within the file system's clock step would not move it).
// A rescan keeps the names already shown for the host names still there.
std::shared_ptr<const DirTable> TableOf(const std::string& directory) {
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::shared_ptr<const DirTable> earlier;
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    auto it = cache.find(directory);
    if (it != cache.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino) {
      it->second.used = ++useCounter;
      if (SameTime(it->second.modified, st.st_mtim) &&
          SettledBefore(st.st_mtim, it->second.scanned)) {
        return it->second.table;
      }
      earlier = it->second.table;
    }
  }
  std::shared_ptr<const DirTable> table = ScanTable(directory, earlier.get());
  if (table == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(cacheLock);
  if (cache.size() >= CacheLimit && cache.find(directory) == cache.end()) {
    // Forget the directory looked at least recently.
    auto oldest = cache.begin();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    cache.erase(oldest);
  }
  cache[directory] = CachedTable{st.st_dev, st.st_ino, st.st_mtim, now, ++useCounter, table};
  return table;
}

const DirName* FindShown(const DirTable& table, std::string_view shown) {
  auto it = std::lower_bound(table.names.begin(), table.names.end(), shown,
                             [](const DirName& a, std::string_view b) { return a.shown < b; });
  if (it == table.names.end() || it->shown != shown) return nullptr;
  return &*it;
}

const DirName* FindHost(const DirTable& table, std::string_view host) {
  auto it =
      std::lower_bound(table.byHost.begin(), table.byHost.end(), host,
                       [&](uint32_t a, std::string_view b) { return table.names[a].host < b; });
  if (it == table.byHost.end() || table.names[*it].host != host) return nullptr;
  return &table.names[*it];
}

// One component inside a host directory: the exact host name, else the
// shown 8.3 name (the upper-cased form or an alias). Empty when nothing matches.
std::string LookupComponent(const std::string& directory, std::string_view component) {
  struct stat st {};
  if (component.size() <= NAME_MAX &&
      lstat(dosfs::JoinHost(directory, component).c_str(), &st) == 0) {
    return std::string(component);
  }
  std::string shown = UpperAscii(component);
  while (!shown.empty() && shown.back() == '.') shown.pop_back();  // "NAME." is NAME
  if (shown.empty() || shown.size() > 12 || dosnames::HasWildcards(shown)) return {};
  std::shared_ptr<const DirTable> table = TableOf(directory);
  if (table == nullptr) return {};
  const DirName* found = FindShown(*table, shown);
  return found == nullptr ? std::string() : found->host;
}

bool IsHostDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& directory) {
  size_t slash = directory.rfind('/');
  return slash == 0 ? std::string("/") : directory.substr(0, slash);
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string CurrentHostDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr || buffer[0] != '/') return {};
  return buffer;
}

// The attribute, size and stamp of a host entry, as the search gives them.
struct EntryInfo {
  bool looked = false;
  bool exists = false;  // false when the entry vanished since the scan
  uint8_t attribute = 0;
  uint32_t size = 0;
  uint32_t stamp = 0;
};

// path is relative to the directory open as directoryFd (or absolute).
EntryInfo Look(int directoryFd, const char* path, std::string_view hostName,
               dosnames::StampPacker& packer) {
  EntryInfo info;
  info.looked = true;
  struct stat st {};
  if (fstatat(directoryFd, path, &st, 0) != 0 &&
      fstatat(directoryFd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return info;
  }
  bool dotName =
      !hostName.empty() && hostName.front() == '.' && hostName != "." && hostName != "..";
  if (S_ISDIR(st.st_mode)) {
    info.attribute = DosAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    info.attribute = DosAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) info.attribute |= DosAttrReadOnly;
    info.size =
        static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
  } else {
    info.attribute = DosAttrSystem;
  }
  if (dotName) info.attribute |= DosAttrHidden;
  info.stamp = packer.Pack(st.st_mtime);
  info.exists = true;
  return info;
}

// Normal, read-only and archive entries always match; hidden, system and
// directory entries only when their bit is asked for.
bool AttributeMatches(uint8_t entry, uint8_t asked) {
  constexpr uint8_t special = DosAttrHidden | DosAttrSystem | DosAttrDirectory;
  return (entry & special & ~asked) == 0;
}

}  // namespace

struct DosSearchState {
  DosSearchState() = default;
  DosSearchState(const DosSearchState&) = delete;
  DosSearchState& operator=(const DosSearchState&) = delete;
  ~DosSearchState() {
    if (directoryFd >= 0) close(directoryFd);
  }
  int directoryFd = -1;  // the directory searched, for looking at its entries
  std::shared_ptr<const DirTable> table;
  uint8_t attribute = 0;
  bool literal = false;  // a name without wildcards: one entry at most
  // What the pattern matches: "." and ".." (outside the root) then indexes
  // into the table.
  std::vector<uint32_t> candidates;
  // What is known of each entry of the table, then of "." and "..": looked
  // at in batches ahead of the caller, or taken over from the search before.
  std::vector<EntryInfo> looks;
  size_t next = 0;      // the next candidate to give
  size_t looked = 0;    // the candidates before this one have been looked at
  size_t batch = 64;    // how many to look at next
  bool spread = false;  // the next batch is shared out among threads
  // Entries whose kind the directory tells (a directory, a plain file) are
  // given unlooked, for the caller to look at later (DosLookFound).
  bool unlooked = false;
  dosnames::StampPacker packer;
};

namespace dosfs {

std::string JoinHost(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

int OpenErrorOf(int err) {
  switch (err) {
    case ENOENT:
      return DosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosTooManyOpenFiles;
    default:
      return DosAccessDenied;
  }
}

int Resolve(std::string_view name, Target& target) {
  target = Target();
  name = name.substr(0, name.find('\0'));
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c') return DosInvalidDrive;
    name.remove_prefix(2);
  }
  if (name.find(':') != std::string_view::npos) return DosPathNotFound;
  std::string directory;
  const bool absolute = !name.empty() && IsSeparator(name.front());
  if (absolute) {
    directory.assign(1, '/');
    name.remove_prefix(1);
  } else {
    directory = CurrentHostDirectory();
    if (directory.empty()) return DosPathNotFound;
  }
  // Components; the last may be empty (a name ending in a separator).
  std::vector<std::string_view> components;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      components.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    std::string_view component = components[i];
    if (component.empty() || dosnames::HasWildcards(component)) return DosPathNotFound;
    if (component == ".") continue;
    if (component == "..") {
      if (directory == "/") return DosPathNotFound;
      directory = ParentOf(directory);
      continue;
    }
    std::string host = LookupComponent(directory, component);
    if (host.empty()) return DosPathNotFound;
    std::string next = JoinHost(directory, host);
    if (!IsHostDirectory(next)) return DosPathNotFound;
    directory = std::move(next);
  }
  std::string_view last = components.back();
  if (last == "..") {
    if (directory == "/") return DosPathNotFound;
    directory = ParentOf(directory);
  }
  if (last.empty() ? components.size() > 1 || absolute : last == "." || last == "..") {
    target.directory = directory;
    target.hostPath = directory;
    target.exists = true;
    target.directoryItself = true;
    return DosOk;
  }
  target.directory = directory;
  if (last.empty()) return DosOk;  // no name at all
  std::string host =
      dosnames::HasWildcards(last) ? std::string() : LookupComponent(directory, last);
  target.exists = !host.empty();
  target.leaf = target.exists ? host : std::string(last);
  target.hostPath = JoinHost(directory, target.leaf);
  return DosOk;
}

}  // namespace dosfs

int DosHostPath(std::string_view name, std::string& hostPath) {
  dosfs::Target target;
  int error = dosfs::Resolve(name, target);
  if (error != DosOk) return error;
  if (!target.exists) return DosFileNotFound;
  hostPath = target.hostPath;
  return DosOk;
}

namespace {

constexpr uint32_t DotEntry = UINT32_MAX;
constexpr uint32_t DotDotEntry = UINT32_MAX - 1;

const char* HostNameOf(const DosSearchState& state, uint32_t candidate) {
  if (candidate == DotEntry) return ".";
  if (candidate == DotDotEntry) return "..";
  return state.table->names[candidate].host.c_str();
}

EntryInfo& LookOf(DosSearchState& state, uint32_t candidate) {
  const size_t names = state.table->names.size();
  return state.looks[candidate == DotEntry      ? names
                     : candidate == DotDotEntry ? names + 1
                                                : candidate];
}

// What an entry's kind and name tell of it without a look, for a search
// that gives entries unlooked: false when the directory does not say.
bool KindInfo(const DosSearchState& state, uint32_t candidate, EntryInfo& info) {
  if (!state.unlooked) return false;
  uint8_t attribute = 0;
  if (candidate >= DotDotEntry) {
    attribute = DosAttrDirectory;
  } else {
    const uint8_t kind = state.table->kinds[candidate];
    if (kind == DT_DIR) {
      attribute = DosAttrDirectory;
    } else if (kind == DT_REG) {
      attribute = DosAttrArchive;
    } else {
      return false;
    }
    if (state.table->names[candidate].host.front() == '.') attribute |= DosAttrHidden;
  }
  info = EntryInfo{false, true, attribute, 0, 0};
  return true;
}

// This thread's processor time and waits so far, and the time.
struct Spent {
  int64_t cpuUs = 0;
  long waits = 0;  // times the thread gave the processor up to wait
  int64_t wallUs = 0;
};

Spent SpentNow() {
  Spent spent;
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  spent.cpuUs = now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) == 0) spent.waits = usage.ru_nvcsw;
  clock_gettime(CLOCK_MONOTONIC, &now);
  spent.wallUs = now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
  return spent;
}

// Whether looks took so long that sharing them out pays: several
// microseconds each, spent in the kernel (reading the entries from the
// disk's blocks) or waiting for the disk. Time lost only to other programs
// on a busy processor does not count.
bool SlowLooks(const Spent& before, const Spent& after, size_t looks) {
  constexpr int64_t SlowLookUs = 8;
  if (looks < 32) return false;
  const int64_t budget = SlowLookUs * static_cast<int64_t>(looks);
  const bool busy = after.cpuUs - before.cpuUs > budget;
  const bool waiting = after.waits > before.waits && after.wallUs - before.wallUs > budget;
  return busy || waiting;
}

// Looks at the entries of the next batch that no search has looked at yet.
// A look is a system call: a microsecond or two while the kernel has the
// entry in its caches, and then helper threads would only add their own
// costs and contend for the directory; many times more when the entry must
// come from the disk, and then a few threads at once finish much sooner. So
// a batch is shared out among a few threads only after the batch before it
// showed looks that slow.
void LookAhead(DosSearchState& state) {
  const size_t from = state.looked;
  const size_t count = std::min(state.batch, state.candidates.size() - from);
  state.batch = std::min<size_t>(state.batch * 4, 16384);
  // Looks at every step-th entry from first; how many it looked at.
  auto work = [&state, from, count](size_t first, size_t step, dosnames::StampPacker& packer) {
    size_t done = 0;
    for (size_t i = first; i < count; i += step) {
      const uint32_t candidate = state.candidates[from + i];
      EntryInfo& info = LookOf(state, candidate);
      EntryInfo byKind;
      if (info.looked || KindInfo(state, candidate, byKind)) continue;
      const char* name = HostNameOf(state, candidate);
      info = Look(state.directoryFd, name, name, packer);
      ++done;
    }
    return done;
  };
  const size_t threads =
      state.spread ? std::min<size_t>(8, std::max(1u, std::thread::hardware_concurrency())) : 1;
  auto helperWork = [&work](size_t first, size_t step) {
    dosnames::StampPacker packer;
    work(first, step, packer);
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(helperWork, t, threads);
    } catch (const std::system_error&) {
      helperWork(t, threads);  // no thread to be had: look at that share here
    }
  }
  const Spent before = SpentNow();
  const size_t done = work(0, threads, state.packer);
  const Spent after = SpentNow();
  for (std::thread& helper : helpers) helper.join();
  state.spread = SlowLooks(before, after, done);
  state.looked = from + count;
}

// What the search gives of an entry found: its name and what was looked up.
void Found(DosSearch& search, std::string name, const EntryInfo& info, uint32_t found = 0) {
  search.name = std::move(name);
  search.attribute = info.attribute;
  search.size = info.size;
  search.stamp = info.stamp;
  search.looked = info.looked;
  search.found = found;
}

// Steps the search to the next entry that qualifies; DosNoMoreFiles at the end.
int Advance(DosSearch& search) {
  DosSearchState& state = *search.state;
  if (state.literal) return DosNoMoreFiles;
  while (state.next < state.candidates.size()) {
    if (state.next >= state.looked) LookAhead(state);
    const uint32_t candidate = state.candidates[state.next++];
    EntryInfo byKind;
    const EntryInfo& looked = LookOf(state, candidate);
    const EntryInfo& info = !looked.looked && KindInfo(state, candidate, byKind) ? byKind : looked;
    if (!info.exists || !AttributeMatches(info.attribute, state.attribute)) continue;
    Found(search,
          candidate >= DotDotEntry ? HostNameOf(state, candidate)
                                   : state.table->names[candidate].shown,
          info, candidate);
    return DosOk;
  }
  return DosNoMoreFiles;
}

// A find first; earlier, when given, is the state of a search just made that
// lends what it learnt about the entries of the same directory.
int FindFirst(std::string_view pattern, uint8_t attribute, DosSearch& search,
              std::shared_ptr<DosSearchState> earlier, bool unlooked = false) {
  search = DosSearch();
  pattern = pattern.substr(0, pattern.find('\0'));
  dosfs::Target target;
  int error = dosfs::Resolve(pattern, target);
  if (error != DosOk) return DosPathNotFound;
  if (attribute == DosAttrVolume) return DosNoMoreFiles;  // no drive has a label
  auto state = std::make_shared<DosSearchState>();
  state->attribute = attribute;
  state->unlooked = unlooked;
  search.state = state;
  size_t cut = pattern.find_last_of("\\/:");
  std::string_view last = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  if (last.empty()) return DosPathNotFound;
  if (dosnames::HasWildcards(last)) {
    state->directoryFd = open(target.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    state->table = state->directoryFd < 0 ? nullptr : TableOf(target.directory);
    if (state->table == nullptr) return DosPathNotFound;
    dosnames::ShortPattern wanted = dosnames::ParsePattern(last);
    if (target.directory != "/") {
      if (dosnames::MatchesPattern(wanted, ".")) state->candidates.push_back(DotEntry);
      if (dosnames::MatchesPattern(wanted, "..")) state->candidates.push_back(DotDotEntry);
    }
    const std::vector<DirName>& names = state->table->names;
    for (uint32_t i = 0; i < names.size(); ++i) {
      if (dosnames::MatchesPattern(wanted, names[i].shown)) state->candidates.push_back(i);
    }
    if (earlier != nullptr && earlier->table == state->table) {
      // The same names, so the same places: take its looks over (copied
      // when another copy of that search may still go on with them).
      if (earlier.use_count() == 1) {
        state->looks = std::move(earlier->looks);
      } else {
        state->looks = earlier->looks;
      }
    }
    state->looks.resize(names.size() + 2);
    return Advance(search);
  }
  // One name: the entry it resolves to, under its shown name.
  state->literal = true;
  if (!target.exists) return DosFileNotFound;
  std::string shown;
  std::string hostName;
  if (last == "." || last == "..") {
    if (target.hostPath == "/") return DosFileNotFound;
    shown = hostName = std::string(last);
  } else {
    std::shared_ptr<const DirTable> table = TableOf(target.directory);
    const DirName* entry = table == nullptr ? nullptr : FindHost(*table, target.leaf);
    if (entry == nullptr) return DosFileNotFound;
    shown = entry->shown;
    hostName = entry->host;
  }
  dosnames::StampPacker packer;
  EntryInfo info = Look(AT_FDCWD, target.hostPath.c_str(), hostName, packer);
  if (!info.exists || !AttributeMatches(info.attribute, attribute)) return DosFileNotFound;
  Found(search, shown, info);
  return DosOk;
}

}  // namespace

int DosFindFirst(std::string_view pattern, uint8_t attribute, DosSearch& search) {
  return FindFirst(pattern, attribute, search, nullptr);
}

int DosFindFirstAfter(DosSearch& earlier, std::string_view pattern, uint8_t attribute,
                      DosSearch& search, bool unlooked) {
  std::shared_ptr<DosSearchState> lent = std::move(earlier.state);
  earlier.state = nullptr;
  return FindFirst(pattern, attribute, search, std::move(lent), unlooked);
}

int DosLookFound(const DosSearch& search, uint32_t found, DosSearch& entry) {
  if (search.state == nullptr || search.state->table == nullptr) return DosFileNotFound;
  DosSearchState& state = *search.state;
  const size_t names = state.table->names.size();
  if (found >= names && found < DotDotEntry) return DosFileNotFound;
  EntryInfo& info = LookOf(state, found);
  if (!info.looked) {
    const char* name = HostNameOf(state, found);
    info = Look(state.directoryFd, name, name, state.packer);
  }
  if (!info.exists) return DosFileNotFound;
  entry.attribute = info.attribute;
  entry.size = info.size;
  entry.stamp = info.stamp;
  entry.looked = true;
  return DosOk;
}

int DosFindNext(DosSearch& search) {
  if (search.state == nullptr) return DosNoMoreFiles;
  return Advance(search);
}

int DosCurrentDirectory(int drive, std::string& path) {
  if (drive != 0 && drive != 3) return DosInvalidDrive;
  std::string host = CurrentHostDirectory();
  if (host.empty() || !IsHostDirectory(host)) return DosPathNotFound;
  std::string dos = "C:\\";
  std::string directory = "/";
  size_t start = 1;
  while (start < host.size()) {
    size_t slash = host.find('/', start);
    if (slash == std::string::npos) slash = host.size();
    std::string component = host.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    std::shared_ptr<const DirTable> table = TableOf(directory);
    const DirName* entry = table == nullptr ? nullptr : FindHost(*table, component);
    if (dos.back() != '\\') dos += '\\';
    if (entry != nullptr) {
      dos += entry->shown;
    } else if (table == nullptr && dosnames::IsShortName(component)) {
      dos += component;  // a parent that may be passed but not read
    } else {
      return DosPathNotFound;
    }
    directory = dosfs::JoinHost(directory, component);
  }
  path = dos;
  return DosOk;
}
