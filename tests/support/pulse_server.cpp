/*
 * Runs a PulseAudio server of the tests' own, with null sinks in place of sound cards, so that
 * tests can record what a program plays and feed it something to record. The constructor writes
 * the configuration and starts the server; clients find it through environment variables that name
 * its socket. The server, the recorder and the player are child processes: a positive id means one
 * was started and not yet stopped, and stopping sets it to -1. A recording goes through a raw file
 * that StopRecording reads back. The functions at the end make, trim and find samples without a
 * server.
 */
#include "tests/support/pulse_server.h"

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
#include <functional>
#include <thread>

#include "tests/support/vocbuild.h"

namespace {

constexpr const char* kSink = "tebro_test";

// What the sanitizer build does not count as a leak: the program never calls
// the PulseAudio client library itself, and what is left allocated in it at
// the end is SDL's audio driver's (operations it starts and never releases).
constexpr const char* kLeaksNotOurs = "leak:libpulse.so\n";
// Likewise for the thread sanitizer: the client library's threads hand data
// to each other in ways the uninstrumented library does not show it.
constexpr const char* kRacesNotOurs = "race:libpulse.so\nrace:libpulsecommon\n";
constexpr const char* kCaptureSink = "tebro_capture";

// Waits for pid to end for up to ms; true when it did (and was reaped).
bool Reap(pid_t pid, int ms) {
  // Polls because waitpid has no time limit of its own. An error also counts as ended, since there
  // is then no such child to wait for.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || got < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Stop(pid_t pid, int signal) {
  // An id of 0 or -1 must not reach kill, which would signal the whole process group or every
  // process it may.
  if (pid <= 0) return;
  kill(pid, signal);
  // The child gets five seconds to end in its own way before it is killed.
  if (!Reap(pid, 5000)) {
    kill(pid, SIGKILL);
    Reap(pid, 5000);
  }
}

// Runs argv with the client's variables set and stdout into outPath (or
// /dev/null); the child's pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath,
            const std::string& errPath, const std::function<void()>& environment) {
  const pid_t pid = fork();
  // The parent leaves here, with -1 if the fork failed. Everything below runs in the child and
  // never returns.
  if (pid != 0) return pid;
  // Gone with the test, even one that crashed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Runs after the fork, so the variables it sets do not touch the tests' own process.
  environment();
  const int out =
      open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Appending keeps the log of an earlier start when the server is started again; the output file
  // begins empty each time.
  const int err =
      open(errPath.empty() ? "/dev/null" : errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Start reads this code as a server program that could not be run.
  _exit(127);
}

// pactl's short lists give each stream a line, so this counts streams; empty text gives 0.
int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

// For the tests in this process; the programs they start read the same list
// from a file (ClientEnvironment).
extern "C" const char* __lsan_default_suppressions() {
  return kLeaksNotOurs;
}
// The sanitizer's runtime finds the function by this exact name, hence the C linkage.
extern "C" const char* __tsan_default_suppressions() {
  return kRacesNotOurs;
}

PulseServer::PulseServer(int captureRate) : captureRate_(captureRate) {
  mkdir(dir_.File("runtime").c_str(), 0700);
  mkdir(dir_.File("home").c_str(), 0700);
  std::ofstream config(dir_.File("server.pa"));
  // The same rate, channels and format as parec asks for in StartRecording, so recording needs no
  // conversion.
  config << "load-module module-null-sink sink_name=" << kSink
         << " rate=48000 channels=2 format=float32le norewinds=1\n";
  // What pacat plays into this sink comes out of its monitor, which is made the default source
  // below. Without a capture rate the default source is the monitor of the playing sink.
  if (captureRate > 0) {
    config << "load-module module-null-sink sink_name=" << kCaptureSink << " rate=" << captureRate
           << " channels=1 format=u8 norewinds=1\n";
  }
  config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << Socket() << "\n"
         << "set-default-sink " << kSink << "\n"
         << "set-default-source " << (captureRate > 0 ? kCaptureSink : kSink) << ".monitor\n";
  // Closing writes out what is still buffered; the server started below reads this file.
  config.close();
  // A client never starts a server of its own (a killed one stays dead).
  std::ofstream(dir_.File("client.conf")) << "autospawn = no\n";
  std::ofstream(dir_.File("lsan.supp")) << kLeaksNotOurs;
  Start();
}

PulseServer::~PulseServer() {
  // The clients end before the server they are connected to. Stop passes over those that are not
  // running.
  Stop(player_, SIGTERM);
  Stop(recorder_, SIGTERM);
  Stop(pid_, SIGTERM);
}

void PulseServer::SetClientVariables() const {
  // Changes the environment of whichever process calls it: a child in Spawn, or the tests' own
  // through UseInThisProcess.
  setenv("PULSE_SERVER", ("unix:" + Socket()).c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", dir_.File("client.conf").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir_.File("runtime").c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", dir_.File("runtime").c_str(), 1);
  setenv("HOME", dir_.File("home").c_str(), 1);
}

std::vector<std::string> PulseServer::ClientEnvironment() const {
  // The values of SetClientVariables, in the form PtySession takes. The last entry has no '=',
  // which removes the variable and leaves the choice of driver to SDL.
  return {"PULSE_SERVER=unix:" + Socket(),
          "PULSE_CLIENTCONFIG=" + dir_.File("client.conf"),
          "XDG_RUNTIME_DIR=" + dir_.File("runtime"),
          "PULSE_RUNTIME_PATH=" + dir_.File("runtime"),
          "HOME=" + dir_.File("home"),
          "LSAN_OPTIONS=suppressions=" + dir_.File("lsan.supp"),
          "SDL_AUDIODRIVER"};
}

void PulseServer::UseInThisProcess() const {
  SetClientVariables();
  unsetenv("SDL_AUDIODRIVER");
}

bool PulseServer::Start() {
  if (pid_ > 0) return true;
  // A killed server leaves its socket file behind, and the new one needs that path.
  unlink(Socket().c_str());
  // Not as a system daemon even when the tests run as root (the daemon warns
  // about that and carries on); no D-Bus, no real-time scheduling.
  pid_ = Spawn({"pulseaudio", "--daemonize=no", "-n", "-F", dir_.File("server.pa"),
                "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                "--disable-shm=yes", "--log-target=stderr"},
               "", dir_.File("server.log"), [this] { SetClientVariables(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string out;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // Tested before pactl, so a server that ends at start is reported at once and not after 20 s.
    // It has been reaped here, so its id must not be signalled again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      const std::vector<uint8_t> log = ReadFileBytes(dir_.File("server.log"));
      problem_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                     ? "pulseaudio is not installed (Debian's pulseaudio package)"
                     : "pulseaudio ended at start: " + std::string(log.begin(), log.end());
      return false;
    }
    // The server counts as started when a client gets an answer, not when its process exists.
    if (Pactl("info", out) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem_ = "pulseaudio did not answer within 20 s";
  Stop(pid_, SIGKILL);
  pid_ = -1;
  return false;
}

void PulseServer::Kill() {
  Stop(pid_, SIGKILL);
  // With the id cleared, Start can run a new server on the same socket path.
  pid_ = -1;
  // The clients see the server go and end.
  StopPlaying();
  Stop(recorder_, SIGTERM);
  recorder_ = -1;
}

int PulseServer::Pactl(const std::string& arguments, std::string& output) const {
  // The variables stand in front of the command and hold for it alone; this process's environment
  // stays as it is.
  const std::string command = "PULSE_SERVER=unix:" + Socket() +
                              " PULSE_CLIENTCONFIG=" + dir_.File("client.conf") +
                              " HOME=" + dir_.File("home") + " pactl " + arguments + " 2>/dev/null";
  return RunCommand(command, output);
}

int PulseServer::SinkInputs() const {
  std::string out;
  // -1 tells a failed question from a server with no streams, which gives 0.
  if (Pactl("list short sink-inputs", out) != 0) return -1;
  return CountLines(out);
}

int PulseServer::SourceOutputs() const {
  std::string out;
  if (Pactl("list short source-outputs", out) != 0) return -1;
  // The monitor recorder of StartRecording is not counted.
  return CountLines(out) - (recorder_ > 0 ? 1 : 0);
}

bool PulseServer::StartRecording() {
  if (recorder_ > 0) return false;
  // Taken while recorder_ is not yet set, so nothing is subtracted and streams already there do
  // not pass for the recorder.
  const int before = SourceOutputs();
  recorder_ =
      Spawn({"parec", "--device=" + std::string(kSink) + ".monitor", "--format=float32le",
             "--rate=48000", "--channels=2", "--raw", "--latency-msec=20"},
            dir_.File("monitor.raw"), dir_.File("parec.log"), [this] { SetClientVariables(); });
  // Recording once the server lists its stream.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string out;
  while (std::chrono::steady_clock::now() < until) {
    // Counts the lines itself because SourceOutputs would now leave the recorder out and stay at
    // before. With one stream before, two lines mean that it records.
    if (Pactl("list short source-outputs", out) == 0 && CountLines(out) > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Sound PulseServer::StopRecording() {
  // Stop waits for parec to end, so the file is no longer being written when it is read.
  Stop(recorder_, SIGINT);
  recorder_ = -1;
  return ReadRawSound(dir_.File("monitor.raw"));
}

bool PulseServer::StartPlaying(const std::string& rawPath) {
  // There must be a capture sink to play into. A player that has finished its file still counts
  // until StopPlaying.
  if (captureRate_ == 0 || player_ > 0) return false;
  player_ = Spawn({"pacat", "--playback", "--device=" + std::string(kCaptureSink), "--format=u8",
                   "--rate=" + std::to_string(captureRate_), "--channels=1", "--raw",
                   "--latency-msec=60", rawPath},
                  "", dir_.File("pacat.log"), [this] { SetClientVariables(); });
  // Says only that the process was started; unlike StartRecording, this does not wait for its
  // stream.
  return player_ > 0;
}

void PulseServer::StopPlaying() {
  Stop(player_, SIGTERM);
  player_ = -1;
}

Sound FromFirstSound(const Sound& sound, float threshold) {
  Sound out = sound;
  size_t first = 0;
  while (first < sound.samples.size() && std::fabs(sound.samples[first]) <= threshold) ++first;
  // Goes back to the start of the frame, or the channels would change places: in stereo a first
  // sound at index 5 cuts 4 samples. When no sample passes the threshold, all whole frames are
  // cut.
  first -= first % static_cast<size_t>(std::max(sound.channels, 1));
  out.samples.erase(out.samples.begin(), out.samples.begin() + static_cast<long>(first));
  return out;
}

Sound WithoutSilentRuns(const Sound& sound, size_t minFrames) {
  Sound out = sound;
  out.samples.clear();
  const size_t channels = static_cast<size_t>(std::max(sound.channels, 1));
  const size_t frames = sound.samples.size() / channels;
  // A frame is silent only when every channel is exactly 0.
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
    // Shorter runs belong to the sound and are kept. In mono with minFrames 3, the samples 5 0 0 7
    // 0 0 0 8 become 5 0 0 7 8.
    if (end - frame < minFrames) {
      // At a frame with sound the run is empty; the 1 copies that frame and moves the loop on.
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
  // The fixed seed gives the same samples on every call, so a test can make them again to compare.
  uint32_t seed = 12345;
  for (uint8_t& s : out) {
    seed = seed * 1103515245u + 12345u;
    // Taken from the upper half because the low bits of such a generator repeat after a few steps.
    s = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

size_t StretchAt(const std::vector<uint8_t>& played, const std::vector<uint8_t>& samples) {
  if (samples.size() < 16) return std::string::npos;
  // Finds the first 16 samples, then compares the whole stretch from there.
  const auto at = std::search(played.begin(), played.end(), samples.begin(), samples.begin() + 16);
  if (at == played.end()) return std::string::npos;
  const size_t first = static_cast<size_t>(at - played.begin());
  // Keeps the comparison below inside played: 20 samples found at 90 of 100 would run to 110, so
  // the answer is npos.
  if (first + samples.size() > played.size()) return std::string::npos;
  if (!std::equal(samples.begin(), samples.end(), at)) return std::string::npos;
  return first;
}
