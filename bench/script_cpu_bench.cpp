// Processor time of script playback: the binary plays a playlist of three
// three-second files on SDL's dummy driver (which keeps real time) while
// nobody types, once with no terminal (standard input /dev/null) and once
// on a pseudo-terminal. cpu_percent is the child's user and system time as
// a share of the wall time; waiting for the end of a file should cost well
// under 1 % of a core.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/vocbuild.h"

namespace {

namespace fs = std::filesystem;

// Three seconds at 8000 Hz: the 26-byte header, one sound block, the end.
void WriteThreeSeconds(const fs::path& path, uint8_t level) {
  VocBuilder().Sound(131, 0, std::vector<uint8_t>(3 * 8000, level)).Terminator().WriteTo(path);
}

fs::path MakePlaylistDir() {
  char pattern[] = "/tmp/tebro-script-cpu-XXXXXX";
  fs::path dir = mkdtemp(pattern);
  WriteThreeSeconds(dir / "one.voc", 0xC0);
  WriteThreeSeconds(dir / "two.voc", 0x40);
  WriteThreeSeconds(dir / "three.voc", 0xE0);
  std::ofstream(dir / "tebro.scr", std::ios::binary) << "one.voc\r\ntwo.voc\r\nthree.voc\r\n";
  return dir;
}

enum class Input { DevNull, Pty };

void ScriptRun(benchmark::State& state, Input input) {
  std::string binary = TebroBinary();
  if (access(binary.c_str(), X_OK) != 0) {
    state.SkipWithError("build the tebro binary first");
    return;
  }
  fs::path dir = MakePlaylistDir();
  double cpu = 0, wall = 0;
  int failures = 0;
  for (auto _ : state) {
    int master = -1;
    std::string slave;
    if (input == Input::Pty) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(master);
      unlockpt(master);
      slave = ptsname(master);
    }
    auto started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int in = input == Input::Pty ? open(slave.c_str(), O_RDWR) : open("/dev/null", O_RDONLY);
      int out = input == Input::Pty ? in : open("/dev/null", O_WRONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("TERM", "xterm-256color", 1);
      execl(binary.c_str(), binary.c_str(), "script", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    if (master >= 0) close(master);
  }
  fs::remove_all(dir);
  if (failures > 0) state.SkipWithError("tebro script did not end with exit code 0");
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
  state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
}

void BM_ScriptNoTerminal(benchmark::State& state) {
  ScriptRun(state, Input::DevNull);
}
void BM_ScriptOnTerminal(benchmark::State& state) {
  ScriptRun(state, Input::Pty);
}

BENCHMARK(BM_ScriptNoTerminal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptOnTerminal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
