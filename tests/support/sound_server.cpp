#include "tests/support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/pipewire_server.h"
#include "tests/support/pulse_server.h"
#include "tests/support/vocbuild.h"

namespace {

// What the sanitizer build does not count as a leak: the program never calls
// the sound servers' client libraries itself, and what is left allocated in
// them at the end is SDL's audio drivers' (operations they start and never
// release).
constexpr const char* kLeaksNotOurs = "leak:libpulse.so\nleak:libpipewire\nleak:libspa\n";
// Likewise for the thread sanitizer: the client libraries' threads hand data
// to each other in ways the uninstrumented libraries do not show.
constexpr const char* kRacesNotOurs =
    "race:libpulse.so\nrace:libpulsecommon\nrace:libpipewire\nrace:libspa\n";

// Waits for pid to end for up to ms; true when it did (and was reaped).
bool Reap(pid_t pid, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || got < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

std::string NameOf(const std::string& variable) {
  return variable.substr(0, variable.find('='));
}

// This process's environment with variables applied: "NAME=value" set,
// "NAME" alone removed.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool replaced =
        std::any_of(variables.begin(), variables.end(),
                    [&](const std::string& v) { return NameOf(v) == NameOf(entry); });
    if (!replaced) out.push_back(entry);
  }
  for (const std::string& v : variables) {
    if (v.find('=') != std::string::npos) out.push_back(v);
  }
  return out;
}

bool Installed(const char* program) {
  std::string out;
  return RunCommand(std::string("command -v ") + program + " >/dev/null 2>&1", out) == 0;
}

}  // namespace

// For the tests in this process; the programs they start read the same list
// from a file (ClientEnvironment).
extern "C" const char* __lsan_default_suppressions() {
  return kLeaksNotOurs;
}
extern "C" const char* __tsan_default_suppressions() {
  return kRacesNotOurs;
}

void StopProcess(pid_t pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  if (!Reap(pid, 5000)) {
    kill(pid, SIGKILL);
    Reap(pid, 5000);
  }
}

SoundServer::SoundServer(ServerKind kind, int captureRate)
    : kind_(kind), captureRate_(captureRate) {
  mkdir(dir_.File("runtime").c_str(), 0700);
  mkdir(dir_.File("home").c_str(), 0700);
  // A client never starts a server of its own (a killed one stays dead).
  std::ofstream(dir_.File("client.conf")) << "autospawn = no\n";
  std::ofstream(dir_.File("lsan.supp")) << kLeaksNotOurs;
}

SoundServer::~SoundServer() {
  StopProcess(player_, SIGTERM);
  StopProcess(recorder_, SIGTERM);
}

std::vector<std::string> SoundServer::AllVariables() const {
  std::vector<std::string> out{
      "PULSE_SERVER=unix:" + PulseSocket(), "PULSE_CLIENTCONFIG=" + dir_.File("client.conf"),
      "XDG_RUNTIME_DIR=" + dir_.File("runtime"), "PULSE_RUNTIME_PATH=" + dir_.File("runtime"),
      "HOME=" + dir_.File("home")};
  for (const std::string& v : OwnVariables()) out.push_back(v);
  switch (kind_) {
    case ServerKind::PulseAudio:
      out.push_back("SDL_AUDIODRIVER");
      break;
    case ServerKind::PipeWirePulse:
      out.push_back("SDL_AUDIODRIVER=pulseaudio");
      break;
    case ServerKind::PipeWireNative:
      out.push_back("SDL_AUDIODRIVER=pipewire");
      break;
  }
  return out;
}

std::vector<std::string> SoundServer::ClientEnvironment() const {
  std::vector<std::string> out = AllVariables();
  out.push_back("LSAN_OPTIONS=suppressions=" + dir_.File("lsan.supp"));
  return out;
}

void SoundServer::UseInThisProcess() const {
  for (const std::string& v : AllVariables()) {
    const size_t eq = v.find('=');
    if (eq == std::string::npos) {
      unsetenv(v.c_str());
    } else {
      setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
    }
  }
}

pid_t SoundServer::Spawn(const std::vector<std::string>& argv, const std::string& outPath,
                         const std::string& errPath) const {
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment = EnvironmentWith(AllVariables());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string out = outPath.empty() ? "/dev/null" : outPath;
  const std::string err = errPath.empty() ? "/dev/null" : errPath;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Gone with the test, even one that crashed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int inFd = open("/dev/null", O_RDONLY);
  dup2(inFd, 0);
  dup2(outFd, 1);
  dup2(errFd, 2);
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

bool SoundServer::AwaitAnswer(const std::vector<std::pair<std::string, std::string>>& wanted,
                              pid_t watched, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string out;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(watched, &status, WNOHANG) == watched) {
      if (watched == pid_) pid_ = -1;
      const std::vector<uint8_t> log = ReadFileBytes(dir_.File(name + ".log"));
      problem_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                     ? name + " is not installed (Debian's " + name + " package)"
                     : name + " ended at start: " + std::string(log.begin(), log.end());
      return false;
    }
    const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const auto& command) {
      return Pactl(command.first, out) == 0 && out.find(command.second) != std::string::npos;
    });
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem_ = name + " did not answer within 20 s";
  return false;
}

int SoundServer::Pactl(const std::string& arguments, std::string& output) const {
  const std::string command = "PULSE_SERVER=unix:" + PulseSocket() +
                              " PULSE_CLIENTCONFIG=" + dir_.File("client.conf") +
                              " HOME=" + dir_.File("home") + " pactl " + arguments + " 2>/dev/null";
  return RunCommand(command, output);
}

int SoundServer::SinkInputs() const {
  std::string out;
  if (Pactl("list short sink-inputs", out) != 0) return -1;
  return CountLines(out);
}

int SoundServer::SourceOutputs() const {
  std::string out;
  if (Pactl("list short source-outputs", out) != 0) return -1;
  // The monitor recorder of StartRecording is not counted.
  return CountLines(out) - (recorder_ > 0 ? 1 : 0);
}

bool SoundServer::StartRecording() {
  if (recorder_ > 0) return false;
  const int before = SourceOutputs();
  recorder_ =
      Spawn({"parec", "--device=" + std::string(kTestSink) + ".monitor", "--format=float32le",
             "--rate=48000", "--channels=2", "--raw", "--latency-msec=20"},
            dir_.File("monitor.raw"), dir_.File("parec.log"));
  // Recording once the server lists its stream.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string out;
  while (std::chrono::steady_clock::now() < until) {
    if (Pactl("list short source-outputs", out) == 0 && CountLines(out) > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Sound SoundServer::StopRecording() {
  StopProcess(recorder_, SIGINT);
  recorder_ = -1;
  return ReadRawSound(dir_.File("monitor.raw"));
}

void SoundServer::StopRecorder() {
  StopProcess(recorder_, SIGTERM);
  recorder_ = -1;
}

void SoundServer::StopPlaying() {
  StopProcess(player_, SIGTERM);
  player_ = -1;
}

std::unique_ptr<SoundServer> MakeSoundServer(ServerKind kind, int captureRate) {
  if (kind == ServerKind::PulseAudio) return std::make_unique<PulseServer>(captureRate);
  return std::make_unique<PipeWireServer>(kind, captureRate);
}

std::vector<ServerKind> ServersToTest() {
  std::vector<ServerKind> out;
  if (Installed("pulseaudio")) out.push_back(ServerKind::PulseAudio);
  if (Installed("pipewire") && Installed("wireplumber") && Installed("pipewire-pulse")) {
    out.push_back(ServerKind::PipeWirePulse);
    out.push_back(ServerKind::PipeWireNative);
  }
  if (out.empty()) out.push_back(ServerKind::PulseAudio);
  return out;
}

std::string ServerName(ServerKind kind) {
  switch (kind) {
    case ServerKind::PulseAudio:
      return "PulseAudio";
    case ServerKind::PipeWirePulse:
      return "PipeWirePulse";
    case ServerKind::PipeWireNative:
      return "PipeWireNative";
  }
  return "?";
}

std::string ServerTestName(const ::testing::TestParamInfo<ServerKind>& info) {
  return ServerName(info.param);
}

Sound FromFirstSound(const Sound& sound, float threshold) {
  Sound out = sound;
  size_t first = 0;
  while (first < sound.samples.size() && std::fabs(sound.samples[first]) <= threshold) ++first;
  first -= first % static_cast<size_t>(std::max(sound.channels, 1));
  out.samples.erase(out.samples.begin(), out.samples.begin() + static_cast<long>(first));
  return out;
}

Sound WithoutSilentRuns(const Sound& sound, size_t minFrames) {
  Sound out = sound;
  out.samples.clear();
  const size_t channels = static_cast<size_t>(std::max(sound.channels, 1));
  const size_t frames = sound.samples.size() / channels;
  auto silent = [&](size_t frame) {
    for (size_t c = 0; c < channels; ++c) {
      if (sound.samples[frame * channels + c] != 0.0f) return false;
    }
    return true;
  };
  size_t frame = 0;
  while (frame < frames) {
    size_t end = frame;
    while (end < frames && silent(end)) ++end;
    if (end - frame < minFrames) {
      end = std::max(end, frame + 1);
      out.samples.insert(out.samples.end(),
                         sound.samples.begin() + static_cast<long>(frame * channels),
                         sound.samples.begin() + static_cast<long>(end * channels));
    }
    frame = end;
  }
  return out;
}

std::vector<uint8_t> NoiseSamples(size_t count) {
  std::vector<uint8_t> out(count);
  uint32_t seed = 12345;
  for (uint8_t& s : out) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

size_t StretchAt(const std::vector<uint8_t>& played, const std::vector<uint8_t>& samples) {
  // Silence is no part of the stretch: PipeWire delivers a few milliseconds
  // of it before the first of what is played into a source, and a player
  // late on a busy machine leaves the source silent for a moment (what
  // comes after goes on where it stopped). Noise holds no run of 8; a run
  // may take in a sample of the noise that is 128 at either edge.
  constexpr size_t kMinRun = 8;
  std::vector<std::pair<size_t, size_t>> pieces;  // [first, end) in samples
  for (size_t i = 0; i < samples.size();) {
    size_t end = i;
    while (end < samples.size() && samples[end] == 128) ++end;
    if (end - i >= kMinRun) {
      i = end;
      continue;
    }
    while (end < samples.size()) {
      size_t run = end;
      while (run < samples.size() && samples[run] == 128) ++run;
      if (run - end >= kMinRun) break;
      end = std::max(run, end + 1);
    }
    pieces.emplace_back(i, end);
    i = end;
  }
  if (pieces.empty() || pieces[0].second - pieces[0].first < 16) return std::string::npos;
  const auto piece = [&](size_t n) { return samples.begin() + static_cast<long>(pieces[n].first); };
  const auto length = [&](size_t n) { return pieces[n].second - pieces[n].first; };
  const auto at = std::search(played.begin(), played.end(), piece(0), piece(0) + 16);
  if (at == played.end()) return std::string::npos;
  const size_t first = static_cast<size_t>(at - played.begin());
  size_t next = first;
  for (size_t n = 0; n < pieces.size(); ++n) {
    // Where it goes on: at once, or past samples of 128 the silence took in.
    size_t from = next;
    while (true) {
      if (from + length(n) > played.size()) return std::string::npos;
      if (std::equal(piece(n), piece(n) + static_cast<long>(length(n)),
                     played.begin() + static_cast<long>(from))) {
        break;
      }
      if (played[from] != 128 || from - next >= 2) return std::string::npos;
      ++from;
    }
    next = from + length(n);
  }
  return first;
}
