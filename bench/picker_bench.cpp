// The picker over a directory of 10,000 .VOC files: opening it (the listing
// read and the first page drawn), Ctrl+End from the key to the page drawn,
// and paging through it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "picker/picker.h"
#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"

namespace {

constexpr int FileCount = 10000;

// A directory of FileCount small .VOC files, made once, removed at exit.
class BigDirectory {
 public:
  BigDirectory() : dir_("TBP") {
    for (int i = 0; i < FileCount; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "V%05d.VOC", i);
      std::ofstream(dir_.path() / name) << "x";
    }
  }
  void Enter() const { std::filesystem::current_path(dir_.path()); }

 private:
  BenchTempDir dir_;
};

const BigDirectory& Directory() {
  static BigDirectory directory;
  directory.Enter();
  return directory;
}

void Prepare() {
  Directory();
  UseHeadlessScreen();
  HeadlessRealWaits(false);
  PickerStartUp();
}

std::string Key(char scan) {
  return std::string(1, '\0') + scan;
}

// Opening and closing: the listing read, the window and first page drawn.
void OpenPicker(benchmark::State& state) {
  Prepare();
  std::string path;
  for (auto _ : state) {
    QueueKeys("\x1b");
    benchmark::DoNotOptimize(PickFile("*.voc", path));
  }
}
BENCHMARK(OpenPicker)->Unit(benchmark::kMillisecond);

// Opening, Ctrl+End and closing: the whole of what the user waits for.
void OpenAndCtrlEnd(benchmark::State& state) {
  Prepare();
  std::string path;
  for (auto _ : state) {
    QueueKeys(Key(0x75) + "\x1b");
    benchmark::DoNotOptimize(PickFile("*.voc", path));
  }
}
BENCHMARK(OpenAndCtrlEnd)->Unit(benchmark::kMillisecond);

// From the key to the page drawn: Ctrl+End and Ctrl+Home in turn, many times
// in one opening; the time per key is the counter.
void CtrlEndKey(benchmark::State& state) {
  Prepare();
  constexpr int Pairs = 2000;
  std::string keys;
  for (int i = 0; i < Pairs; ++i) keys += Key(0x75) + Key(0x77);
  keys += "\x1b";
  std::string path;
  for (auto _ : state) {
    QueueKeys(keys);
    benchmark::DoNotOptimize(PickFile("*.voc", path));
  }
  state.counters["per_key_us"] = benchmark::Counter(
      double(state.iterations()) * Pairs * 2,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(CtrlEndKey)->Unit(benchmark::kMillisecond);

// PgDn through the whole compact view.
void PageThroughCompact(benchmark::State& state) {
  Prepare();
  std::string keys = " ";
  for (int i = 0; i < FileCount / 40 + 1; ++i) keys += Key(0x51);
  keys += "\x1b";
  std::string path;
  for (auto _ : state) {
    QueueKeys(keys);
    benchmark::DoNotOptimize(PickFile("*.voc", path));
  }
}
BENCHMARK(PageThroughCompact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
