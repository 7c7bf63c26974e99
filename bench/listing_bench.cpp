// Listing a directory of 10,000 files, both passes, as the picker does it:
// with 8.3 names and with long names that all need aliases; cold (the
// directory just changed, so it is read again) and warm.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "picker/listing.h"
#include "platform/dos.h"
#include "platform/headless.h"

namespace {

constexpr int Files = 10000;

// A directory of Files files, made once per kind and removed at exit.
class Directory {
 public:
  explicit Directory(bool longNames) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tebro-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    char name[64];
    for (int i = 0; i < Files; ++i) {
      if (longNames) {
        std::snprintf(name, sizeof name, "Recording number %05d.voc", i);
      } else {
        std::snprintf(name, sizeof name, "F%04d.VOC", i);
      }
      close(open((path_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    std::filesystem::create_directory(path_ + "/sub");
  }
  ~Directory() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void ListDirectory(benchmark::State& state, bool longNames, bool cold) {
  static Directory shortDir(false);
  static Directory longDir(true);
  const Directory& dir = longNames ? longDir : shortDir;
  UseHeadlessScreen();
  std::string dos = "C:" + dir.path() + "\\";
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  SplitMask(dos + "*.VOC", "C:\\");
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      // The directory changed a while ago, after the last look at it.
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      timespec times[2] = {{now.tv_sec - 1, now.tv_nsec}, {now.tv_sec - 1, now.tv_nsec}};
      utimensat(AT_FDCWD, dir.path().c_str(), times, 0);
      state.ResumeTiming();
    }
    ReadListing(0x31, NoticeCell{30, 10, 0x1E});
    benchmark::DoNotOptimize(EntryCount);
  }
  if (EntryCount != Files + 2) state.SkipWithError("wrong entry count");
  state.counters["entries"] = EntryCount;
  // What one listed entry costs: the entry itself (its name and extension
  // fit in the strings' own storage) and the dos layer's name table row
  // (two short strings and an index).
  state.counters["listing_bytes_per_entry"] = sizeof(DirEntry);
  state.counters["name_table_bytes_per_entry"] = 2 * sizeof(std::string) + sizeof(uint32_t);
  ReleaseListing();
}

void BM_ListShortNamesCold(benchmark::State& state) {
  ListDirectory(state, false, true);
}
void BM_ListShortNamesWarm(benchmark::State& state) {
  ListDirectory(state, false, false);
}
void BM_ListLongNamesCold(benchmark::State& state) {
  ListDirectory(state, true, true);
}
void BM_ListLongNamesWarm(benchmark::State& state) {
  ListDirectory(state, true, false);
}

BENCHMARK(BM_ListShortNamesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListShortNamesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLongNamesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLongNamesWarm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
