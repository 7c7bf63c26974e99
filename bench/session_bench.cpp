// The real binary on a pseudo-terminal of 80 x 25, next to the programs a
// user would compare it with, each measured the same way in the same run.
//
//   PlaybackScreen: a 10-second file played from the play flow through SDL's
//     disk driver at its natural pace, the best of three plays. cpu_pct is
//     the program's processor time (all threads) per second of playback;
//     pass_bytes what one pass of the playback screen sends to the terminal
//     (the spinner turns every 30 passes, so the bytes between its first
//     and last turn are divided by 30 per turn); peak_kb the program's peak
//     resident memory once the file has ended. The peers: `ffmpeg -re -i
//     in.voc -f null -` (ffmpeg_cpu_pct) and `sox in.voc -n`, which decodes
//     the same file to nothing (sox_peak_kb).
//   ScriptNoTerminal, ScriptOnTerminal: `tebro script` playing the same
//     file from its playlist, standard input /dev/null or a pseudo-terminal:
//     cpu_pct over the whole run, start and end included, the best of three
//     runs; peak_kb.
//   PlaybackFloors: the floors of these figures, bench/floor_player on the
//     same file through the same driver, whole runs: the player alone, with
//     no terminal (player_cpu_pct, the floor of script mode), and the player
//     with a 2 ms pass meanwhile, on a pseudo-terminal (passes_cpu_pct, the
//     floor of the playback screen). Each the best of three runs, so that
//     the floors are floors on a busy machine.
//   PickerListing: the picker opened on a directory of 1,000, 10,000 and
//     65,000 .VOC files: the time from Enter on the menu ("Play   VOC File")
//     to the first page shown, peak_kb once
//     it is drawn, menu_peak_kb before it, ctrl_end_ms from the Ctrl+End key
//     to the last file shown. The peer: `ls -l` of the same directory
//     (ls_peak_kb, and ls_ms, the best of five).
//   LessStartToPage, LessKeys: the pager on a file of 10,000 lines, measured
//     as the terminal benchmark measures the title screen and the menu: its
//     start to the first page shown (page_bytes), the bytes of one line down
//     (key_bytes), and G from the key to the last line shown (end_ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Timeout = 20000;

// A fresh directory under the system's temporary one, removed at the end.
class WorkDir {
 public:
  WorkDir() {
    std::string pattern = (fs::temp_directory_path() / "tebro-session-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Processor time the process has used so far, threads that ended included.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory so far, in kB.
double PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  return 0;
}

struct ChildRun {
  bool ok = false;
  double cpu = 0;     // seconds, user + system
  double wall = 0;    // seconds
  double peakKb = 0;  // peak resident memory
};

// A command run to its end in workdir (empty: here), its output thrown
// away; on a pseudo-terminal of its own when onTerminal, else with
// standard input /dev/null. env entries are "NAME=value" or "NAME" (removed).
ChildRun Run(const std::vector<std::string>& args, const std::string& workdir = "",
             const std::vector<std::string>& env = {}, bool onTerminal = false) {
  ChildRun run;
  int master = -1;
  std::string slave;
  if (onTerminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    slave = ptsname(master);
  }
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = onTerminal ? open(slave.c_str(), O_RDWR) : open("/dev/null", O_RDWR);
    const int out = onTerminal ? in : open("/dev/null", O_RDWR);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      if (eq == std::string::npos) {
        unsetenv(e.c_str());
      } else {
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  const bool waited = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
  if (master >= 0) close(master);
  if (!waited) return run;
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakKb = static_cast<double>(usage.ru_maxrss);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// SDL's disk driver at its natural pace (a device buffer per buffer's time).
const std::vector<std::string> RealTimeDisk = {"SDL_AUDIODRIVER=disk",
                                               "SDL_DISKAUDIOFILE=/dev/null", "SDL_DISKAUDIODELAY"};

// The cursor keys as the terminal sends them in the mode the program chose.
std::string Arrow(const PtySession& pty, char letter) {
  const bool application = pty.RawOutput().find("\x1b[?1h") != std::string::npos;
  return std::string(application ? "\x1bO" : "\x1b[") + letter;
}

std::unique_ptr<PtySession> StartTebro(const fs::path& dir) {
  return std::make_unique<PtySession>(std::vector<std::string>{TebroBinary()}, RealTimeDisk,
                                      dir.string());
}

// Past the title into the play flow's picker; false when a screen never came.
bool ToTheMenu(PtySession& pty) {
  if (!pty.WaitForScreenText("Press Any Key To Continue", Timeout)) return false;
  pty.Send("x");
  if (!pty.WaitForScreenText("Main Menu", Timeout)) return false;
  return pty.WaitQuiet(200, Timeout);
}
bool IntoThePicker(PtySession& pty, const std::string& firstFile) {
  pty.Send("\r");
  return pty.WaitForScreenText("Select File To Play", Timeout) &&
         pty.WaitForScreenText(firstFile, Timeout) && pty.WaitQuiet(200, Timeout);
}

// The row of the picker that shows name, or 0.
int RowOf(const PtySession& pty, const std::string& name) {
  for (int row = 1; row <= 25; ++row)
    if (pty.Row(row).find(name) != std::string::npos) return row;
  return 0;
}

// One play of PLAY.VOC in dir from the play flow, measured from Enter to
// the end: an empty string, or what went wrong.
struct PlaybackRun {
  double wall = 0, cpuPct = 0, peakKb = 0, passBytes = 0;
  int turns = 0;
};
std::string PlayOnce(const fs::path& dir, PlaybackRun& result) {
  std::unique_ptr<PtySession> pty = StartTebro(dir);
  if (!ToTheMenu(*pty) || !IntoThePicker(*pty, "PLAY.VOC"))
    return "the picker never showed the file";
  const int row = RowOf(*pty, "PLAY.VOC");
  if (row == 0) return "the picker never showed the file";
  // The bar (cyan background) onto the file.
  for (int i = 0; i < 5 && pty->Cell(14, row).bgIndex != TextModeIndex(3); ++i) {
    pty->Send(Arrow(*pty, 'B'));
    pty->WaitQuiet(100, Timeout);
  }
  const pid_t pid = pty->Pid();
  const double cpuBefore = CpuSeconds(pid);
  const auto start = Clock::now();
  pty->Send("\r");
  if (!pty->WaitForScreenText("Voice File Output", Timeout)) return "no playback screen";
  // Every turn of the spinner, with what had been sent by then.
  char32_t spinner = pty->Cell(15, 14).ch;
  int turns = 0;
  size_t firstTurnBytes = 0, lastTurnBytes = 0;
  bool ended = false;
  while (!ended) {
    const bool seen = pty->WaitFor(
        [&] {
          ended = pty->Row(18).find("Voice Output Ended") != std::string::npos;
          return ended || pty->Cell(15, 14).ch != spinner;
        },
        Timeout);
    if (!seen) return "the playback never ended";
    if (ended) break;
    spinner = pty->Cell(15, 14).ch;
    if (std::u32string_view(U"|/-\\").find(spinner) == std::u32string_view::npos) continue;
    lastTurnBytes = pty->RawOutput().size();
    if (turns++ == 0) firstTurnBytes = lastTurnBytes;
  }
  result.wall = std::chrono::duration<double>(Clock::now() - start).count();
  result.cpuPct = 100 * (CpuSeconds(pid) - cpuBefore) / result.wall;
  result.peakKb = PeakKb(pid);
  result.turns = turns;
  result.passBytes =
      turns > 1 ? static_cast<double>(lastTurnBytes - firstTurnBytes) / (30.0 * (turns - 1)) : 0;
  return "";
}

void PlaybackScreen(benchmark::State& state) {
  if (access(TebroBinary().c_str(), X_OK) != 0) {
    state.SkipWithError("build the tebro binary first");
    return;
  }
  WorkDir dir;
  const fs::path file = dir.path() / "PLAY.VOC";
  WriteSineVoc(file, 10);
  for (auto _ : state) {
    // The best of three plays, as the floors are measured.
    PlaybackRun best;
    double wall = 0;
    for (int i = 0; i < 3; ++i) {
      PlaybackRun run;
      const std::string failure = PlayOnce(dir.path(), run);
      if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
      }
      wall += run.wall;
      if (i == 0 || run.cpuPct < best.cpuPct) best = run;
    }
    state.SetIterationTime(wall);
    state.counters["wall_s"] = best.wall;
    state.counters["cpu_pct"] = best.cpuPct;
    state.counters["peak_kb"] = best.peakKb;
    state.counters["spinner_turns"] = best.turns;
    state.counters["pass_bytes"] = best.passBytes;

    const ChildRun ffmpeg =
        Run({"ffmpeg", "-nostdin", "-re", "-i", file.string(), "-f", "null", "-"});
    if (ffmpeg.ok && ffmpeg.wall > 0) {
      state.counters["ffmpeg_cpu_pct"] = 100 * ffmpeg.cpu / ffmpeg.wall;
      state.counters["ffmpeg_peak_kb"] = ffmpeg.peakKb;
    }
    const ChildRun sox = Run({"sox", file.string(), "-n"});
    if (sox.ok) state.counters["sox_peak_kb"] = sox.peakKb;
  }
}
BENCHMARK(PlaybackScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Script mode playing the same 10-second file from its playlist, with no
// terminal (standard input /dev/null) or on one, through the disk driver.
void ScriptMode(benchmark::State& state, bool onTerminal) {
  if (access(TebroBinary().c_str(), X_OK) != 0) {
    state.SkipWithError("build the tebro binary first");
    return;
  }
  WorkDir dir;
  WriteSineVoc(dir.path() / "PLAY.VOC", 10);
  std::ofstream(dir.path() / "tebro.scr", std::ios::binary) << "PLAY.VOC\r\n";
  std::vector<std::string> env = RealTimeDisk;
  env.push_back("TERM=xterm-256color");
  for (auto _ : state) {
    // The best of three runs, as the floors are measured.
    ChildRun best;
    double wall = 0;
    for (int i = 0; i < 3; ++i) {
      const ChildRun run = Run({TebroBinary(), "script"}, dir.path().string(), env, onTerminal);
      if (!run.ok || run.wall <= 0) {
        state.SkipWithError("tebro script did not end with exit code 0");
        return;
      }
      wall += run.wall;
      if (i == 0 || run.cpu / run.wall < best.cpu / best.wall) best = run;
    }
    state.SetIterationTime(wall);
    state.counters["wall_s"] = best.wall;
    state.counters["cpu_pct"] = 100 * best.cpu / best.wall;
    state.counters["peak_kb"] = best.peakKb;
  }
}
void ScriptNoTerminal(benchmark::State& state) {
  ScriptMode(state, false);
}
void ScriptOnTerminal(benchmark::State& state) {
  ScriptMode(state, true);
}
BENCHMARK(ScriptNoTerminal)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ScriptOnTerminal)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void PlaybackFloors(benchmark::State& state) {
  const std::string player = (BenchDirectory() / "floor_player").string();
  if (access(player.c_str(), X_OK) != 0) {
    state.SkipWithError("build bench/floor_player first");
    return;
  }
  WorkDir dir;
  const fs::path file = dir.path() / "PLAY.VOC";
  WriteSineVoc(file, 10);
  for (auto _ : state) {
    double wall = 0;
    for (const bool passes : {false, true}) {
      std::vector<std::string> args = {player, file.string()};
      if (passes) args.push_back("--passes");
      double best = 0;
      for (int i = 0; i < 3; ++i) {
        const ChildRun run = Run(args, "", RealTimeDisk, passes);
        if (!run.ok || run.wall <= 0) {
          state.SkipWithError("floor_player did not play the file");
          return;
        }
        const double pct = 100 * run.cpu / run.wall;
        if (best == 0 || pct < best) best = pct;
        wall += run.wall;
      }
      state.counters[passes ? "passes_cpu_pct" : "player_cpu_pct"] = best;
    }
    state.SetIterationTime(wall);
  }
}
BENCHMARK(PlaybackFloors)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void PickerListing(benchmark::State& state, int files) {
  if (access(TebroBinary().c_str(), X_OK) != 0) {
    state.SkipWithError("build the tebro binary first");
    return;
  }
  WorkDir dir;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "V%05d.VOC", i);
    std::ofstream(dir.path() / name) << "x";
  }
  char last[16];
  std::snprintf(last, sizeof last, "V%05d.VOC", files - 1);
  for (auto _ : state) {
    std::unique_ptr<PtySession> pty = StartTebro(dir.path());
    if (!ToTheMenu(*pty)) {
      state.SkipWithError("no main menu");
      return;
    }
    const pid_t pid = pty->Pid();
    state.counters["menu_peak_kb"] = PeakKb(pid);
    const auto start = Clock::now();
    pty->Send("\r");
    if (!pty->WaitForScreenText("V00000.VOC", Timeout)) {
      state.SkipWithError("the picker never showed the files");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    pty->WaitQuiet(200, Timeout);
    state.counters["peak_kb"] = PeakKb(pid);
    // Ctrl+End as xterm sends it, to the last file shown.
    const auto key = Clock::now();
    pty->Send("\x1b[1;5F");
    if (pty->WaitForScreenText(last, Timeout))
      state.counters["ctrl_end_ms"] =
          std::chrono::duration<double, std::milli>(Clock::now() - key).count();
    pty.reset();

    double best = 0;
    for (int i = 0; i < 5; ++i) {
      const ChildRun ls = Run({"ls", "-l", dir.path().string()});
      if (!ls.ok) continue;
      if (best == 0 || ls.wall < best) best = ls.wall;
      state.counters["ls_peak_kb"] = ls.peakKb;
    }
    if (best > 0) state.counters["ls_ms"] = 1000 * best;
  }
}
BENCHMARK_CAPTURE(PickerListing, files1000, 1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PickerListing, files10000, 10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PickerListing, files65000, 65000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A file of 10,000 numbered lines for the pager.
fs::path WriteLines(const fs::path& dir) {
  const fs::path file = dir / "lines.txt";
  std::ofstream out(file);
  for (int i = 1; i <= 10000; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "line %05d of the pager's file, %s\n", i,
                  "with words to fill most of a row");
    out << line;
  }
  return file;
}

std::unique_ptr<PtySession> StartLess(const fs::path& file) {
  return std::make_unique<PtySession>(std::vector<std::string>{"less", file.string()},
                                      std::vector<std::string>{"LESS", "LESSOPEN", "LESSCLOSE"},
                                      file.parent_path().string());
}
bool RawHas(const PtySession& pty, const std::string& text, size_t from = 0) {
  return pty.RawOutput().find(text, from) != std::string::npos;
}

// less from its start to its first page shown; page_bytes what that sent.
void LessStartToPage(benchmark::State& state) {
  WorkDir dir;
  const fs::path file = WriteLines(dir.path());
  for (auto _ : state) {
    const auto start = Clock::now();
    std::unique_ptr<PtySession> pty = StartLess(file);
    if (!pty->WaitFor([&] { return RawHas(*pty, "line 00024"); }, Timeout)) {
      state.SkipWithError("less showed nothing");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    pty->WaitQuiet(50, Timeout);
    state.counters["page_bytes"] = static_cast<double>(pty->RawOutput().size());
  }
}
BENCHMARK(LessStartToPage)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// One line down (j) in less: key_bytes what one key's redraw sends; G, from
// the key to the last line shown (end_ms).
void LessKeys(benchmark::State& state) {
  WorkDir dir;
  const fs::path file = WriteLines(dir.path());
  for (auto _ : state) {
    std::unique_ptr<PtySession> pty = StartLess(file);
    if (!pty->WaitFor([&] { return RawHas(*pty, "line 00024"); }, Timeout) ||
        !pty->WaitQuiet(100, Timeout)) {
      state.SkipWithError("less showed nothing");
      return;
    }
    constexpr int Keys = 20;
    const size_t before = pty->RawOutput().size();
    for (int i = 0; i < Keys; ++i) {
      char next[16];
      std::snprintf(next, sizeof next, "line %05d", 25 + i);
      pty->Send("j");
      pty->WaitFor([&] { return RawHas(*pty, next, before); }, Timeout);
      pty->WaitQuiet(30, Timeout);
    }
    state.counters["key_bytes"] = static_cast<double>(pty->RawOutput().size() - before) / Keys;
    const size_t sent = pty->RawOutput().size();
    const auto key = Clock::now();
    pty->Send("G");
    if (!pty->WaitFor([&] { return RawHas(*pty, "line 10000", sent); }, Timeout)) {
      state.SkipWithError("less never showed its last line");
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - key).count();
    state.SetIterationTime(ms / 1000);
    state.counters["end_ms"] = ms;
  }
}
BENCHMARK(LessKeys)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
