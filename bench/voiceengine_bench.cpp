// The voice engine on SDL's disk driver in real time.
//
// PlayTenSeconds: processor time (user + system, all threads) while a
// 10-second 8-bit file plays, as a share of one core, next to what
// `ffmpeg -re -i in.voc -f null -` takes for the same file in the same run.
// The engine should stay under 1 % of a core.
//
// PauseLatency, ContinueLatency: from PauseOutput or ContinueOutput to the
// first device buffer that carries the change; should stay under 25 ms.
// ServerPauseLatency, ServerContinueLatency: the same through the output a
// desktop gets, as on a desktop (on a server of PulseAudio's protocol the
// server's own stream, corked and uncorked on the server by the time the
// call returns); only when bench/server-cpu runs them under the sound server
// it starts (TEBRO_BENCH_SERVER set), skipped otherwise.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/audio/audiodevice.h"
#include "platform/dos/dos.h"
#include "platform/voice/voiceengine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Removed at exit with the files in it.
const fs::path& WorkDir() {
  static const BenchTempDir dir;
  return dir.path();
}

// The benchmark's sound file: seconds of a 440 Hz sine.
fs::path WriteVoc(double seconds) {
  const fs::path path = WorkDir() / "bench.voc";
  WriteSineVoc(path, seconds);
  return path;
}

// The disk driver at its natural pace (a device buffer per buffer's time).
void RealTimeDiskDevice() {
  AudioShutdown();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  unsetenv("SDL_DISKAUDIODELAY");
}

// SDL's own choice of driver; false unless a private server runs for this.
bool ServerDevice() {
  AudioShutdown();
  if (std::getenv("TEBRO_BENCH_SERVER") == nullptr) return false;
  unsetenv("SDL_AUDIODRIVER");
  return true;
}

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor and wall seconds of a command run to its end.
bool RunTimed(const std::vector<std::string>& args, double& cpu, double& wall) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
  wall = std::chrono::duration<double>(Clock::now() - start).count();
  cpu = CpuSeconds(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The card brought up and the file open; 0 when either fails.
uint16_t BringUp(const fs::path& file) {
  uint16_t handle = 0;
  if (DosOpen(file.string(), 0, handle) != DosOk) return 0;
  if ((DetectCard() & 4) == 0 || DetectIrq() == 0 || InitVoice(16) != VoiceOk) {
    DosClose(handle);
    return 0;
  }
  SetSpeaker(1);
  return handle;
}

void PlayTenSeconds(benchmark::State& state) {
  RealTimeDiskDevice();
  const fs::path file = WriteVoc(10);
  for (auto _ : state) {
    const uint16_t handle = BringUp(file);
    if (handle == 0) {
      state.SkipWithError("no output device");
      return;
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    if (StartOutput(handle) != VoiceOk) {
      state.SkipWithError("the output did not start");
      return;
    }
    // The engine alone: the program's own polling is not counted.
    while (VoiceStatus.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    EndVoice();
    DosClose(handle);
    const double cpu = CpuSeconds(after) - CpuSeconds(before);
    state.counters["wall_s"] = wall;
    state.counters["tebro_cpu_pct"] = 100 * cpu / wall;

    double peerCpu = 0;
    double peerWall = 0;
    if (RunTimed({"ffmpeg", "-nostdin", "-re", "-i", file.string(), "-f", "null", "-"}, peerCpu,
                 peerWall)) {
      state.counters["ffmpeg_cpu_pct"] = 100 * peerCpu / peerWall;
      state.counters["ratio"] = peerCpu > 0 ? cpu / wall / (peerCpu / peerWall) : 0;
    }
  }
  AudioShutdown();
}
BENCHMARK(PlayTenSeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Waits for the first callback after the change and gives the time it took.
// On the sound server's own stream the change is made on the server (the
// stream corked or uncorked) by the time the call returns.
double LatencyOf(void (*change)()) {
  const auto start = Clock::now();
  change();
  const uint64_t seen = AudioVoice.Callbacks();
  while (!AudioOutputPausesOnServer() && AudioVoice.Callbacks() <= seen) std::this_thread::yield();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Latency(benchmark::State& state, bool pause, bool server) {
  if (!server) {
    RealTimeDiskDevice();
  } else if (!ServerDevice()) {
    state.SkipWithError("run by bench/server-cpu under its own sound server");
    return;
  }
  const fs::path file = WriteVoc(60);
  const uint16_t handle = BringUp(file);
  if (handle == 0 || StartOutput(handle) != VoiceOk) {
    state.SkipWithError("no output device");
    return;
  }
  // A null sink lets a new stream wait up to its idle period (2 s) before
  // asking for more than the first buffer: measured once the stream runs.
  const auto begun = Clock::now();
  const uint64_t first = AudioVoice.Callbacks();
  while (AudioVoice.Callbacks() < first + 4 && Clock::now() - begun < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["start_ms"] =
      std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
  double worst = 0;
  double total = 0;
  int count = 0;
  for (auto _ : state) {
    if (!pause) PauseOutput();
    // Changes land anywhere within a device buffer.
    std::this_thread::sleep_for(std::chrono::microseconds(3000 + 1700 * (count % 7)));
    const double ms = LatencyOf(pause ? PauseOutput : ContinueOutput);
    state.SetIterationTime(ms / 1000);
    if (pause) ContinueOutput();
    worst = std::max(worst, ms);
    total += ms;
    ++count;
  }
  state.counters["worst_ms"] = worst;
  state.counters["mean_ms"] = count > 0 ? total / count : 0;
  EndVoice();
  DosClose(handle);
  AudioShutdown();
}
void PauseLatency(benchmark::State& state) {
  Latency(state, true, false);
}
void ContinueLatency(benchmark::State& state) {
  Latency(state, false, false);
}
void ServerPauseLatency(benchmark::State& state) {
  Latency(state, true, true);
}
void ServerContinueLatency(benchmark::State& state) {
  Latency(state, false, true);
}
BENCHMARK(PauseLatency)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ContinueLatency)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServerPauseLatency)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServerContinueLatency)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
