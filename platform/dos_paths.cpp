// Drives, paths, 8.3 names and the directory search over the host file
// system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/dos_names.h"

namespace {

using dosnames::UpperAscii;

// The names of one directory as read at one moment: shown name and host
// name, in ascending byte order of the shown names.
struct DirName {
  std::string shown;
  std::string host;
};
// Holds one set of names in two orders: names is sorted for a binary search by shown name, and
// byHost gives the same for host names without a second copy of the strings. Because byHost stores
// positions, names must keep its order once byHost is built.
struct DirTable {
  std::vector<DirName> names;
  std::vector<uint32_t> byHost;  // indexes into names, in byte order of the host names
};

// Device and inode tell whether the path still leads to the directory that was scanned, and not to
// another one now standing under the same name. The table is shared and const, so a search can go
// on using it after the cache has dropped it.
struct CachedTable {
  dev_t device;
  ino_t inode;
  timespec modified;
  timespec scanned;
  std::shared_ptr<const DirTable> table;
};

// Guards cache. It is held for the lookup and for the store but not during the scan between them,
// so two threads may scan the same directory at once; the later store then wins.
std::mutex cacheLock;
std::map<std::string, CachedTable> cache;
constexpr size_t CacheLimit = 256;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Returns null when the directory cannot be opened.
std::shared_ptr<const DirTable> ScanTable(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return nullptr;
  std::vector<std::string> hostNames;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    hostNames.emplace_back(entry->d_name);
  }
  closedir(dir);
  // readdir gives no fixed order, so sorting here makes the input of ShownNames depend only on
  // which names exist.
  std::sort(hostNames.begin(), hostNames.end());
  // The loop below pairs both lists by index, so the result must hold one shown name for each host
  // name, in the same order.
  std::vector<std::string> shown = dosnames::ShownNames(hostNames);
  auto table = std::make_shared<DirTable>();
  table->names.reserve(hostNames.size());
  for (size_t i = 0; i < hostNames.size(); ++i) {
    table->names.push_back({std::move(shown[i]), std::move(hostNames[i])});
  }
  std::sort(table->names.begin(), table->names.end(),
            [](const DirName& a, const DirName& b) { return a.shown < b.shown; });
  // Built only now that names has its final order, since the sort by shown name has undone the
  // host order.
  table->byHost.resize(table->names.size());
  for (uint32_t i = 0; i < table->byHost.size(); ++i) table->byHost[i] = i;
  std::sort(table->byHost.begin(), table->byHost.end(),
            [&](uint32_t a, uint32_t b) { return table->names[a].host < table->names[b].host; });
  return table;
}

// The table of a host directory, rescanned whenever the directory may have
// changed since the last scan: a cached table is used only while the
// directory's modification time is the one seen and lies well before that
// scan (a change within the file system's clock step would not move it).
std::shared_ptr<const DirTable> TableOf(const std::string& directory) {
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  timespec now{};
  // Read before the scan, so the recorded scan time is never later than the moment the names were
  // read.
  clock_gettime(CLOCK_REALTIME, &now);
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    auto it = cache.find(directory);
    // The comparison is in whole seconds. For a directory modified at second 100, a table scanned
    // at 102 is not reused (102 < 102 fails), while one scanned at 103 is.
    if (it != cache.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
        SameTime(it->second.modified, st.st_mtim) &&
        st.st_mtim.tv_sec + 2 < it->second.scanned.tv_sec) {
      return it->second.table;
    }
  }
  std::shared_ptr<const DirTable> table = ScanTable(directory);
  if (table == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(cacheLock);
  // A full cache is emptied as a whole instead of choosing an entry to drop. Tables still in use
  // live on through their shared pointers.
  if (cache.size() >= CacheLimit) cache.clear();
  // The modification time stored is the one from before the scan, so a change that moves it during
  // the scan makes the next comparison fail and forces a rescan.
  cache[directory] = CachedTable{st.st_dev, st.st_ino, st.st_mtim, now, table};
  return table;
}

// The comparison is by exact bytes, so the caller must pass the name in upper case. The pointer
// leads into the table and is good only as long as the table is held.
const DirName* FindShown(const DirTable& table, std::string_view shown) {
  auto it = std::lower_bound(table.names.begin(), table.names.end(), shown,
                             [](const DirName& a, std::string_view b) { return a.shown < b; });
  // lower_bound stops at the first name not less than the one sought, which may be a different
  // name, hence the test for equality.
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
  // An exact host name wins over a shown name and needs no table. lstat lets a symbolic link count
  // as present even when its target is gone.
  if (component.size() <= NAME_MAX &&
      lstat(dosfs::JoinHost(directory, component).c_str(), &st) == 0) {
    return std::string(component);
  }
  std::string shown = UpperAscii(component);
  while (!shown.empty() && shown.back() == '.') shown.pop_back();  // "NAME." is NAME
  // Twelve is the longest 8.3 name: eight characters, the dot and three more. A component made
  // only of dots is empty by now and matches nothing.
  if (shown.empty() || shown.size() > 12 || dosnames::HasWildcards(shown)) return {};
  std::shared_ptr<const DirTable> table = TableOf(directory);
  if (table == nullptr) return {};
  // found points into the table held here, so the host name is copied into the result before the
  // table is released.
  const DirName* found = FindShown(*table, shown);
  return found == nullptr ? std::string() : found->host;
}

bool IsHostDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Expects an absolute path without a trailing slash: "/home/user" gives "/home", and "/home" gives
// "/". It works on the text alone, so leaving a directory reached through a link leads back to
// where the link stands.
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
// False when the entry no longer exists.
bool Describe(const std::string& path, std::string_view hostName, DosSearch& search) {
  struct stat st {};
  // A link whose target is missing fails stat but passes lstat. It is then described as the link
  // itself and falls to the system attribute below.
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
  bool dotName =
      !hostName.empty() && hostName.front() == '.' && hostName != "." && hostName != "..";
  uint8_t attribute;
  if (S_ISDIR(st.st_mode)) {
    attribute = DosAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attribute = DosAttrArchive;
    // Looks at the owner's write bit alone, not at whether this process may write the file.
    if ((st.st_mode & S_IWUSR) == 0) attribute |= DosAttrReadOnly;
  } else {
    attribute = DosAttrSystem;
  }
  if (dotName) attribute |= DosAttrHidden;
  search.attribute = attribute;
  // The size field has 32 bits, so a file of 5 GiB is reported as 4294967295 and not as the
  // remainder.
  search.size =
      S_ISREG(st.st_mode)
          ? static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX))
          : 0;
  search.stamp = dosnames::PackStamp(st.st_mtime);
  return true;
}

// Normal, read-only and archive entries always match; hidden, system and
// directory entries only when their bit is asked for.
bool AttributeMatches(uint8_t entry, uint8_t asked) {
  constexpr uint8_t special = DosAttrHidden | DosAttrSystem | DosAttrDirectory;
  // Keeps the special bits the entry has and the caller did not ask for; one left over rejects it.
  // A hidden directory is thus rejected when only directories are asked for.
  return (entry & special & ~asked) == 0;
}

}  // namespace

struct DosSearchState {
  std::string directory;
  // Fixed when the search starts: entries created later are not seen, and entries deleted since
  // are skipped when Describe fails.
  std::shared_ptr<const DirTable> table;
  dosnames::ShortPattern pattern;
  uint8_t attribute = 0;
  bool dots = false;     // "." and ".." come first (not at the root)
  size_t position = 0;   // 0 ".", 1 "..", then 2 + index into the table
  bool literal = false;  // a name without wildcards: one entry at most
};

namespace dosfs {

std::string JoinHost(const std::string& directory, std::string_view name) {
  std::string path = directory;
  // The root already ends in a slash, so "/" and "a" join to "/a".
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

// A missing last component is no error: the result is DosOk with exists false and hostPath set to
// where the name would be, so callers must test exists. For "C:\GAMES\new.txt" with a host
// directory "games" and no such file, hostPath becomes "/games/new.txt". Each component before the
// last must be an existing directory.
int Resolve(std::string_view name, Target& target) {
  target = Target();
  name = name.substr(0, name.find('\0'));
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c') return DosInvalidDrive;
    // What follows the drive may still be relative: "C:NAME" starts from the current host
    // directory.
    name.remove_prefix(2);
  }
  if (name.find(':') != std::string_view::npos) return DosPathNotFound;
  std::string directory;
  const bool absolute = !name.empty() && IsSeparator(name.front());
  if (absolute) {
    directory = "/";
    name.remove_prefix(1);
  } else {
    directory = CurrentHostDirectory();
    if (directory.empty()) return DosPathNotFound;
  }
  // Components; the last may be empty (a name ending in a separator).
  std::vector<std::string_view> components;
  size_t start = 0;
  // Runs one step past the end so that the last piece is stored too. "A\B\" gives "A", "B" and an
  // empty piece, and an empty name gives one empty piece, so components.back() is valid below.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      components.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    std::string_view component = components[i];
    // An empty piece here means a doubled separator. Wildcards are accepted in the last component
    // only.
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
  // An empty last piece means the directory itself after a separator, as in "\" or "A\". An empty
  // name, or "C:" alone, has no separator and goes on to the return for no name.
  if (last.empty() ? components.size() > 1 || absolute : last == "." || last == "..") {
    target.directory = directory;
    target.hostPath = directory;
    target.exists = true;
    target.directoryItself = true;
    return DosOk;
  }
  target.directory = directory;
  if (last.empty()) return DosOk;  // no name at all
  // A pattern is not looked up, so it leaves here with exists false and the pattern as leaf.
  std::string host =
      dosnames::HasWildcards(last) ? std::string() : LookupComponent(directory, last);
  target.exists = !host.empty();
  target.leaf = target.exists ? host : std::string(last);
  target.hostPath = JoinHost(directory, target.leaf);
  return DosOk;
}

}  // namespace dosfs

// hostPath is written only on success; a pattern counts as a name that does not exist.
int DosHostPath(std::string_view name, std::string& hostPath) {
  dosfs::Target target;
  int error = dosfs::Resolve(name, target);
  if (error != DosOk) return error;
  if (!target.exists) return DosFileNotFound;
  hostPath = target.hostPath;
  return DosOk;
}

namespace {

// Steps the search to the next entry that qualifies; DosNoMoreFiles at the end.
int Advance(DosSearch& search) {
  DosSearchState& state = *search.state;
  // DosFindFirst has already delivered the one entry.
  if (state.literal) return DosNoMoreFiles;
  for (;;) {
    // Moved on before the tests, so each continue below goes to the next entry and a finished
    // search stays finished.
    size_t position = state.position++;
    std::string shown, host;
    if (position < 2) {
      if (!state.dots) continue;
      shown = host = position == 0 ? "." : "..";
      if (!dosnames::MatchesPattern(state.pattern, shown)) continue;
      std::string path = position == 0 ? state.directory : ParentOf(state.directory);
      if (!Describe(path, host, search)) continue;
    } else {
      if (position - 2 >= state.table->names.size()) return DosNoMoreFiles;
      const DirName& entry = state.table->names[position - 2];
      // The name is tested first, which spares a stat for entries the pattern rules out.
      if (!dosnames::MatchesPattern(state.pattern, entry.shown)) continue;
      if (!Describe(dosfs::JoinHost(state.directory, entry.host), entry.host, search)) continue;
      shown = entry.shown;
    }
    if (!AttributeMatches(search.attribute, state.attribute)) continue;
    search.name = std::move(shown);
    return DosOk;
  }
}

}  // namespace

int DosFindFirst(std::string_view pattern, uint8_t attribute, DosSearch& search) {
  search = DosSearch();
  pattern = pattern.substr(0, pattern.find('\0'));
  dosfs::Target target;
  int error = dosfs::Resolve(pattern, target);
  // Every failure to resolve, an invalid drive included, is reported as a missing path.
  if (error != DosOk) return DosPathNotFound;
  // Only the volume bit on its own ends here; combined with others it goes on as an ordinary
  // search.
  if (attribute == DosAttrVolume) return DosNoMoreFiles;  // no drive has a label
  auto state = std::make_shared<DosSearchState>();
  state->attribute = attribute;
  state->directory = target.directory;
  search.state = state;
  // Cuts at the same separators as Resolve, and at the drive colon, so "C:*.TXT" leaves "*.TXT".
  size_t cut = pattern.find_last_of("\\/:");
  std::string_view last = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  if (last.empty()) return DosPathNotFound;
  if (dosnames::HasWildcards(last)) {
    state->table = TableOf(target.directory);
    if (state->table == nullptr) return DosPathNotFound;
    state->pattern = dosnames::ParsePattern(last);
    state->dots = target.directory != "/";
    return Advance(search) == DosOk ? DosOk : DosNoMoreFiles;
  }
  // One name: the entry it resolves to, under its shown name.
  state->literal = true;
  if (!target.exists) return DosFileNotFound;
  std::string shown;
  std::string hostName;
  if (last == "." || last == "..") {
    // The root has no "." or "..". The resolved path is tested, so "A\.." is refused too when it
    // leads to the root.
    if (target.hostPath == "/") return DosFileNotFound;
    shown = hostName = std::string(last);
  } else {
    // Resolve gives the host name, so the table is searched by host name to find the shown name to
    // report.
    std::shared_ptr<const DirTable> table = TableOf(target.directory);
    const DirName* entry = table == nullptr ? nullptr : FindHost(*table, target.leaf);
    if (entry == nullptr) return DosFileNotFound;
    shown = entry->shown;
    hostName = entry->host;
  }
  if (!Describe(target.hostPath, hostName, search)) return DosFileNotFound;
  if (!AttributeMatches(search.attribute, attribute)) return DosFileNotFound;
  search.name = shown;
  return DosOk;
}

int DosFindNext(DosSearch& search) {
  if (search.state == nullptr) return DosNoMoreFiles;
  return Advance(search);
}

// Drives 0 and 3 are both answered with C:. The host path is walked from the root, and each
// component is replaced by its shown name, so each directory above the current one must be
// readable. path is left alone on failure.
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
    if (entry == nullptr) return DosPathNotFound;
    // "C:\" already ends in a separator, so one is added only from the second component on.
    if (dos.back() != '\\') dos += '\\';
    dos += entry->shown;
    // The walk goes on with the host name, while the result collects the shown one.
    directory = dosfs::JoinHost(directory, component);
  }
  path = dos;
  return DosOk;
}
