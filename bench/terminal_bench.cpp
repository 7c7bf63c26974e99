// What the terminal costs: the binary on a pseudo-terminal of 80 x 25.
//
//   StartToTitle: from starting the program to the title screen's last words
//     reaching the terminal (target: under 30 ms). title_bytes is what that
//     first full drawing sent.
//   MenuPass: one cursor key at the main menu, to the end of the redraw it
//     causes. pass_bytes is what one pass sends (target: only the changed
//     cells, under 600 bytes); idle_bytes what an idle menu sends in half a
//     second afterwards (target: 0).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Session {
 public:
  explicit Session(const fs::path& dir) {
    std::string binary = TebroBinary();
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      unsetenv("LC_ALL");
      setenv("SDL_AUDIODRIVER", "dummy", 0);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Session() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads what is there within ms; false when nothing came.
  bool Read(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[16384];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
    return true;
  }
  bool WaitFor(const std::string& text, size_t from, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output.find(text, from) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      Read(10);
    }
    return true;
  }
  // Until nothing has come for quietMs.
  void WaitQuiet(int quietMs) {
    while (Read(quietMs)) {
    }
  }
  void Send(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
  }

  std::string output;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
};

fs::path TempDirectory() {
  char pattern[] = "/tmp/tebro-terminal-bench-XXXXXX";
  return mkdtemp(pattern);
}

void StartToTitle(benchmark::State& state) {
  fs::path dir = TempDirectory();
  size_t bytes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Session s(dir);
    if (!s.WaitFor("Press Any Key To Continue", 0, 10000)) {
      state.SkipWithError("no title screen");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    s.WaitQuiet(50);
    bytes = s.output.size();
  }
  state.counters["title_bytes"] = static_cast<double>(bytes);
  fs::remove_all(dir);
}
BENCHMARK(StartToTitle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void MenuPass(benchmark::State& state) {
  fs::path dir = TempDirectory();
  Session s(dir);
  if (!s.WaitFor("Press Any Key To Continue", 0, 10000)) {
    state.SkipWithError("no title screen");
    return;
  }
  s.WaitQuiet(100);
  s.Send(" ");
  if (!s.WaitFor("Main Menu", 0, 10000)) {
    state.SkipWithError("no main menu");
    return;
  }
  s.WaitQuiet(200);
  size_t total = 0;
  int passes = 0;
  for (auto _ : state) {
    size_t before = s.output.size();
    auto start = Clock::now();
    s.Send(passes % 2 ? "\033[A" : "\033[B");
    s.Read(1000);  // the first bytes of the redraw
    auto last = Clock::now();
    while (s.Read(60)) last = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(last - start).count());
    total += s.output.size() - before;
    ++passes;
  }
  size_t before = s.output.size();
  s.WaitQuiet(500);
  state.counters["pass_bytes"] = passes ? static_cast<double>(total) / passes : 0;
  state.counters["idle_bytes"] = static_cast<double>(s.output.size() - before);
  fs::remove_all(dir);
}
BENCHMARK(MenuPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
