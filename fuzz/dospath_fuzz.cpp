// DOS names against a small directory tree of awkward host names: case
// clashes, long names with spaces, several dots, dot names, escape
// sequences and invalid UTF-8, a read-only file, a pipe, links. The first
// byte chooses the operation, the second its search attribute or access
// mode; the rest is the DOS name. Nothing may crash; a name resolves only to what exists; every
// entry a search shows matches its pattern, is shown once, and is found
// again under the name shown; a name opened can be read and closed, and no
// handle is ever left open.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_names.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string root;  // the tree, the working directory

void Touch(const std::string& path, mode_t mode = 0644) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr);
  std::fputs("RIFF and more", f);
  std::fclose(f);
  chmod(path.c_str(), mode);
}

void MakeTree() {
  if (!root.empty()) return;
  char pattern[] = "/tmp/dospath-fuzz-XXXXXX";
  Check(mkdtemp(pattern) != nullptr);
  root = pattern;
  std::atexit([] { std::filesystem::remove_all(root); });
  for (const char* name : {"hello.voc", "HELLO.VOC", "Drum Loop 01.voc", "Drum Loop 02.voc",
                           "a.b.c", ".hidden", "NOTES", "verylongname.voice", "esc\x1b[2J.voc",
                           "\xff\xfe.voc", "UPPER~1.VOC", "upper.voc.bak", "tab\there"}) {
    Touch(root + "/" + name);
  }
  Touch(root + "/readonly.voc", 0444);
  mkfifo((root + "/pipe").c_str(), 0644);
  Check(symlink("hello.voc", (root + "/link.voc").c_str()) == 0);
  Check(symlink("nowhere", (root + "/dangling").c_str()) == 0);
  Check(mkdir((root + "/sub").c_str(), 0755) == 0);
  Check(mkdir((root + "/Sub Dir Two").c_str(), 0755) == 0);
  Check(mkdir((root + "/.git").c_str(), 0755) == 0);
  Touch(root + "/sub/x.voc");
  Touch(root + "/sub/Long Name Inside.voc");
  Touch(root + "/Sub Dir Two/y.voc");
  Check(chdir(root.c_str()) == 0);
}

bool InTree(const std::string& hostPath) {
  return hostPath == root || hostPath.compare(0, root.size() + 1, root + "/") == 0;
}

bool AttributeMatches(uint8_t entry, uint8_t asked) {
  constexpr uint8_t special = DosAttrHidden | DosAttrSystem | DosAttrDirectory;
  return (entry & special & ~asked) == 0;
}

void CheckResolve(std::string_view name) {
  dosfs::Target target;
  const int error = dosfs::Resolve(name, target);
  Check(error == DosOk || error == DosPathNotFound || error == DosInvalidDrive);
  if (error != DosOk) return;
  Check(!target.directory.empty() && target.directory.front() == '/');
  if (!InTree(target.directory)) return;
  struct stat st {};
  if (target.directoryItself) {
    Check(target.exists && stat(target.hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    return;
  }
  Check(stat(target.directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  if (target.leaf.empty()) return;
  Check(target.hostPath == dosfs::JoinHost(target.directory, target.leaf));
  if (target.exists) {
    Check(target.leaf.find('/') == std::string::npos);
    Check(lstat(target.hostPath.c_str(), &st) == 0);
  }
}

void CheckSearch(std::string_view pattern, uint8_t attribute) {
  DosSearch search;
  int error = DosFindFirst(pattern, attribute, search);
  if (error != DosOk) return;
  std::string_view cut = pattern.substr(0, pattern.find('\0'));
  const size_t slash = cut.find_last_of("\\/:");
  const std::string prefix(slash == std::string_view::npos ? std::string_view()
                                                           : cut.substr(0, slash + 1));
  const std::string_view last = slash == std::string_view::npos ? cut : cut.substr(slash + 1);
  const dosnames::ShortPattern wanted = dosnames::ParsePattern(last);
  dosfs::Target where;
  Check(dosfs::Resolve(prefix, where) == DosOk);
  const bool inTree = InTree(where.directory);
  std::set<std::string> seen;
  for (int found = 0; error == DosOk; ++found, error = DosFindNext(search)) {
    Check(found < 64 || !inTree);
    Check(!search.name.empty());
    Check(seen.insert(search.name).second);
    Check(AttributeMatches(search.attribute, attribute));
    if (search.name == "." || search.name == "..") {
      Check((search.attribute & DosAttrDirectory) != 0);
      continue;
    }
    Check(dosnames::IsShortName(search.name));
    if (dosnames::HasWildcards(last)) Check(dosnames::MatchesPattern(wanted, search.name));
    if (!inTree) continue;
    // The name shown leads back to the same entry.
    DosSearch again;
    Check(DosFindFirst(prefix + search.name, attribute, again) == DosOk);
    Check(again.name == search.name && again.attribute == search.attribute &&
          again.size == search.size);
  }
  Check(error == DosNoMoreFiles);
}

void CheckOpen(std::string_view name, uint8_t access) {
  dosfs::Target target;
  if (dosfs::Resolve(name, target) != DosOk || !InTree(target.directory)) return;
  uint16_t handle = 0;
  const int error = DosOpen(name, access % 3, handle);
  Check(error != DosTooManyOpenFiles);
  if (error != DosOk) return;
  Check(target.exists && !target.directoryItself);
  uint8_t buffer[32];
  uint32_t done = 0;
  DosRead(handle, buffer, sizeof buffer, done);
  Check(done <= sizeof buffer);
  Check(DosClose(handle) == DosOk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  MakeTree();
  const uint8_t op = data[0];
  const uint8_t parameter = data[1];
  const std::string_view name(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (op % 3) {
    case 0:
      CheckResolve(name);
      break;
    case 1:
      CheckSearch(name, parameter);
      break;
    case 2:
      CheckOpen(name, parameter);
      break;
  }
  return 0;
}
