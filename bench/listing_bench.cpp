// Listing a directory as the picker does it, both passes: 10,000 files with
// 8.3 names, 10,000 long names that all need aliases, and 100,000 files of
// which the listing takes as many as it can hold. Each is measured
//  - "Cold": the directory changed a while ago, so its names are read again;
//  - "ColdCache": the same after the kernel dropped its caches (root only),
//    so every entry comes from the disk;
//  - "Warm": nothing changed since the last listing.
// Beside them runs the floor: the least any listing of the directory must do,
// in one thread (read the directory, look at each entry once, sort the
// names). cpu_ms counts every thread of the process, wall_ms the time
// waited; both are the best of the iterations.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "picker/listing.h"
#include "picker/picker.h"
#include "platform/dos/dos.h"
#include "platform/screen/headless.h"

namespace {

enum Names { ShortNames, LongNames, ManyNames, FullNames };

// A directory of files, made once per kind and removed at exit.
class Directory {
 public:
  explicit Directory(Names names)
      : files_(names == ManyNames   ? 100000
               : names == FullNames ? 65000
                                    : 10000),
        path_(dir_.path().string()) {
    char name[64];
    for (int i = 0; i < files_; ++i) {
      if (names == LongNames) {
        std::snprintf(name, sizeof name, "Recording number %05d.voc", i);
      } else {
        std::snprintf(name, sizeof name, "F%05d.VOC", i);
      }
      close(open((path_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    std::filesystem::create_directory(path_ + "/sub");
    sync();
  }
  const std::string& path() const { return path_; }
  int files() const { return files_; }

 private:
  BenchTempDir dir_;  // removed at exit with the files in it
  int files_;
  std::string path_;
};

const Directory& DirectoryOf(Names names) {
  static Directory shortDir(ShortNames);
  static Directory longDir(LongNames);
  static Directory manyDir(ManyNames);
  static Directory fullDir(FullNames);
  return names == ShortNames  ? shortDir
         : names == LongNames ? longDir
         : names == ManyNames ? manyDir
                              : fullDir;
}

enum Cache { Cold, ColdCache, Warm };

double Ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Prepares the next iteration; false when the kernel's caches cannot be
// dropped here.
bool Prepare(const Directory& dir, Cache cache) {
  if (cache == Warm) return true;
  // The directory changed a while ago, after the last look at it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {{now.tv_sec - 1, now.tv_nsec}, {now.tv_sec - 1, now.tv_nsec}};
  utimensat(AT_FDCWD, dir.path().c_str(), times, 0);
  if (cache != ColdCache) return true;
  sync();
  FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (drop == nullptr) return false;
  bool dropped = std::fputs("3\n", drop) >= 0;
  return std::fclose(drop) == 0 && dropped;
}

// Runs one listing per iteration and keeps the best CPU and wall times.
template <typename ListOnce>
void Measure(benchmark::State& state, const Directory& dir, Cache cache, ListOnce listOnce) {
  double bestCpu = 1e12;
  double bestWall = 1e12;
  // Without dropped caches, the kernel's caches are warm from the start.
  if (cache != ColdCache) listOnce();
  for (auto _ : state) {
    state.PauseTiming();
    if (!Prepare(dir, cache)) {
      state.SkipWithError("the kernel's caches cannot be dropped (needs root)");
      break;
    }
    state.ResumeTiming();
    const double cpu = Ms(CLOCK_PROCESS_CPUTIME_ID);
    const double wall = Ms(CLOCK_MONOTONIC);
    listOnce();
    bestWall = std::min(bestWall, Ms(CLOCK_MONOTONIC) - wall);
    bestCpu = std::min(bestCpu, Ms(CLOCK_PROCESS_CPUTIME_ID) - cpu);
  }
  state.counters["cpu_ms"] = bestCpu;
  state.counters["wall_ms"] = bestWall;
}

// The directory as a DOS path, ending in "\".
std::string DosDirectory(const Directory& dir) {
  std::string dos = "C:" + dir.path() + "\\";
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

void ListDirectory(benchmark::State& state, Names names, Cache cache) {
  const Directory& dir = DirectoryOf(names);
  UseHeadlessScreen();
  SplitMask(DosDirectory(dir) + "*.VOC", "C:\\");
  Measure(state, dir, cache, [] {
    PickerOutOfMemory = false;  // as the window does when it opens
    ReadListing(0x31, NoticeCell{30, 10, 0x1E});
    benchmark::DoNotOptimize(EntryCount);
  });
  // "sub" and "..", then the files, as many as the listing holds.
  const int expected = std::min(dir.files() + 2, 65535);
  if (!state.error_occurred() && EntryCount != expected) {
    state.SkipWithError(("wrong entry count " + std::to_string(EntryCount)).c_str());
  }
  state.counters["entries"] = EntryCount;
  // What one listed entry costs: the entry itself (its name and extension
  // fit in the strings' own storage) and the dos layer's name table row
  // (two short strings and an index).
  state.counters["listing_bytes_per_entry"] = sizeof(DirEntry);
  state.counters["name_table_bytes_per_entry"] = 2 * sizeof(std::string) + sizeof(uint32_t);
  ReleaseListing();
}

// The floor: one thread reads the directory, looks at each entry once and
// sorts the names with what it learnt.
struct FloorEntry {
  std::string name;
  off_t size;
  time_t modified;
  mode_t mode;
};

size_t FloorListing(const std::string& path) {
  std::vector<FloorEntry> entries;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  const int fd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    struct stat st {};
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({entry->d_name, st.st_size, st.st_mtime, st.st_mode});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FloorEntry& a, const FloorEntry& b) { return a.name < b.name; });
  return entries.size();
}

void Floor(benchmark::State& state, Names names, Cache cache) {
  const Directory& dir = DirectoryOf(names);
  size_t count = 0;
  Measure(state, dir, cache, [&] { count = FloorListing(dir.path()); });
  // Every file, "sub", "." and "..".
  if (!state.error_occurred() && count != static_cast<size_t>(dir.files()) + 3) {
    state.SkipWithError("wrong entry count");
  }
  state.counters["entries"] = static_cast<double>(count);
}

// The listing and its floor side by side: each iteration lists the
// directory cold and then runs the floor, so that both see the same moment
// of a busy machine; the best of each is kept and compared.
void ListBesideFloor(benchmark::State& state, Names names) {
  const Directory& dir = DirectoryOf(names);
  UseHeadlessScreen();
  SplitMask(DosDirectory(dir) + "*.VOC", "C:\\");
  double best = 1e12;
  double bestFloor = 1e12;
  auto list = [] {
    PickerOutOfMemory = false;
    ReadListing(0x31, NoticeCell{30, 10, 0x1E});
    benchmark::DoNotOptimize(EntryCount);
  };
  list();
  for (auto _ : state) {
    state.PauseTiming();
    Prepare(dir, Cold);
    state.ResumeTiming();
    double cpu = Ms(CLOCK_PROCESS_CPUTIME_ID);
    list();
    best = std::min(best, Ms(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    cpu = Ms(CLOCK_PROCESS_CPUTIME_ID);
    benchmark::DoNotOptimize(FloorListing(dir.path()));
    bestFloor = std::min(bestFloor, Ms(CLOCK_PROCESS_CPUTIME_ID) - cpu);
  }
  state.counters["cpu_ms"] = best;
  state.counters["floor_cpu_ms"] = bestFloor;
  state.counters["ratio"] = best / bestFloor;
  state.counters["entries"] = EntryCount;
  ReleaseListing();
}

// The picker opened in a directory of 100,000 files, to its "Too many files
// to list" notice (a key waits for it), beside the floor's full listing of
// the same directory, in the same way.
void NoticeBesideFloor(benchmark::State& state) {
  const Directory& dir = DirectoryOf(ManyNames);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  UseHeadlessScreen();
  PickerStartUp();
  double best = 1e12;
  double bestFloor = 1e12;
  PickCode code = PickChosen;
  for (auto _ : state) {
    state.PauseTiming();
    Prepare(dir, Cold);
    QueueKeys("x");
    state.ResumeTiming();
    double cpu = Ms(CLOCK_PROCESS_CPUTIME_ID);
    std::string path;
    code = PickFile("*.voc", path);
    best = std::min(best, Ms(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    cpu = Ms(CLOCK_PROCESS_CPUTIME_ID);
    benchmark::DoNotOptimize(FloorListing(dir.path()));
    bestFloor = std::min(bestFloor, Ms(CLOCK_PROCESS_CPUTIME_ID) - cpu);
  }
  std::filesystem::current_path(before);
  if (code != PickOutOfMemory) {
    state.SkipWithError("the picker did not give the notice");
  }
  state.counters["cpu_ms"] = best;
  state.counters["floor_cpu_ms"] = bestFloor;
  state.counters["ratio"] = best / bestFloor;
}

void BM_ListBesideFloor10000(benchmark::State& state) {
  ListBesideFloor(state, ShortNames);
}
void BM_ListBesideFloor65000(benchmark::State& state) {
  ListBesideFloor(state, FullNames);
}
void BM_NoticeBesideFloor100000(benchmark::State& state) {
  NoticeBesideFloor(state);
}

void BM_ListShortNamesCold(benchmark::State& state) {
  ListDirectory(state, ShortNames, Cold);
}
void BM_ListShortNamesColdCache(benchmark::State& state) {
  ListDirectory(state, ShortNames, ColdCache);
}
void BM_ListShortNamesWarm(benchmark::State& state) {
  ListDirectory(state, ShortNames, Warm);
}
void BM_ListLongNamesCold(benchmark::State& state) {
  ListDirectory(state, LongNames, Cold);
}
void BM_ListLongNamesWarm(benchmark::State& state) {
  ListDirectory(state, LongNames, Warm);
}
void BM_ListManyNamesCold(benchmark::State& state) {
  ListDirectory(state, ManyNames, Cold);
}
void BM_ListManyNamesColdCache(benchmark::State& state) {
  ListDirectory(state, ManyNames, ColdCache);
}
void BM_FloorShortNames(benchmark::State& state) {
  Floor(state, ShortNames, Warm);
}
void BM_FloorShortNamesColdCache(benchmark::State& state) {
  Floor(state, ShortNames, ColdCache);
}
void BM_FloorManyNames(benchmark::State& state) {
  Floor(state, ManyNames, Warm);
}
void BM_FloorManyNamesColdCache(benchmark::State& state) {
  Floor(state, ManyNames, ColdCache);
}

// Dropping the caches slows everything else on the machine for a moment:
// a few iterations are enough.
constexpr int ColdCacheIterations = 5;

BENCHMARK(BM_ListBesideFloor10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBesideFloor65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoticeBesideFloor100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListShortNamesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListShortNamesColdCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(ColdCacheIterations);
BENCHMARK(BM_ListShortNamesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLongNamesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLongNamesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListManyNamesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListManyNamesColdCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(ColdCacheIterations);
BENCHMARK(BM_FloorShortNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorShortNamesColdCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(ColdCacheIterations);
BENCHMARK(BM_FloorManyNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorManyNamesColdCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(ColdCacheIterations);

}  // namespace

BENCHMARK_MAIN();
