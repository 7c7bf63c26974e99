// Cost of the text screen's drawing on the headless backend: a picker page,
// a full-screen window opened and closed, the growing window, and an idle
// look for a key as a polling loop does it.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"

namespace {

void PickerPage(benchmark::State& state) {
  UseHeadlessScreen();
  const std::string line = "FILENAME.VOC     123456  22-12-26  12:34   ";
  for (auto _ : state) {
    ClearArea(13, 2, 68, 23, 15, 1);
    DrawFrame(13, 2, 68, 23, 14, 1, 1);
    PutText(15, 2, 14, 1, "C:\\SOUNDS\\*.VOC");
    for (int row = 3; row <= 22; ++row) PutAttrText(15, row, row == 5 ? 0x70 : 0x1F, line);
    benchmark::DoNotOptimize(CellAt(15, 3));
  }
}
BENCHMARK(PickerPage);

void WindowOpenClose(benchmark::State& state) {
  UseHeadlessScreen();
  for (auto _ : state) {
    OpenWindow(1, 1, 80, 25, 14, 1, 2);
    CloseWindow();
  }
}
BENCHMARK(WindowOpenClose);

void GrowingWindow(benchmark::State& state) {
  UseHeadlessScreen();
  for (auto _ : state) {
    OpenGrowingWindow(1, 1, 80, 25, 14, 1, 2);
    CloseWindow();
  }
}
BENCHMARK(GrowingWindow);

void IdleKeyWaiting(benchmark::State& state) {
  UseHeadlessScreen();
  PutText(1, 1, 7, 0, "drawn");
  for (auto _ : state) benchmark::DoNotOptimize(KeyWaiting());
}
BENCHMARK(IdleKeyWaiting);

}  // namespace

BENCHMARK_MAIN();
