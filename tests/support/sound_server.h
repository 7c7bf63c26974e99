// A private sound server for one test, of either kind a desktop runs: a
// PulseAudio daemon, or PipeWire with its session manager and its PulseAudio
// front end. Each has a null sink (48000 Hz, stereo, float, so that what is
// played passes unchanged) whose monitor is recorded, and is reached only
// through sockets in the test's temporary directory. Every process of it is
// stopped by its process id when the fixture goes, whatever the test's
// outcome.
//
// The same test runs against every server installed:
//
//   class MyTest : public ::testing::TestWithParam<ServerKind> {...};
//   ... std::unique_ptr<SoundServer> server = MakeSoundServer(GetParam());
//   INSTANTIATE_TEST_SUITE_P(Servers, MyTest, ::testing::ValuesIn(ServersToTest()),
//                            ServerTestName);
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sound.h"
#include "tests/support/tempdir.h"

// A server and the way SDL reaches it.
enum class ServerKind {
  PulseAudio,      // the PulseAudio daemon, SDL's pulseaudio driver
  PipeWirePulse,   // PipeWire through pipewire-pulse, SDL's pulseaudio driver
  PipeWireNative,  // PipeWire through its own socket, SDL's pipewire driver
};

class SoundServer {
 public:
  virtual ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  ServerKind Kind() const { return kind_; }
  bool Running() const { return pid_ > 0; }
  const std::string& Problem() const { return problem_; }
  // The process that plays (the PulseAudio daemon, or pipewire itself).
  pid_t Pid() const { return pid_; }
  // Every process the server runs as, the one of Pid() first (for its CPU).
  virtual std::vector<pid_t> Pids() const { return {pid_}; }

  // Starts it (again, after Kill): true once it answers with its sinks.
  virtual bool Start() = 0;
  // Kills it at once (SIGKILL), as a crash or a lost device would.
  virtual void Kill() = 0;

  // The variables a client of this server needs, as "NAME=value", or a
  // NAME alone for one to be removed (SDL_AUDIODRIVER, where SDL is to
  // choose its driver itself).
  std::vector<std::string> ClientEnvironment() const;
  // The same, applied to this process (for the engine run in-process).
  void UseInThisProcess() const;

  // Streams playing into the sink and recording from any source (pactl).
  int SinkInputs() const;
  int SourceOutputs() const;
  // A pactl command against this server; its exit status.
  int Pactl(const std::string& arguments, std::string& output) const;

  // Records the sink's monitor (float stereo at 48000 Hz) until StopRecording.
  bool StartRecording();
  Sound StopRecording();
  // With a captureRate: starts playing raw 8-bit mono samples at that rate
  // into what is the default source, once.
  virtual bool StartPlaying(const std::string& rawPath) = 0;
  void StopPlaying();

 protected:
  SoundServer(ServerKind kind, int captureRate);

  std::string File(const std::string& name) const { return dir_.File(name); }
  // The PulseAudio protocol's socket (the daemon's, or pipewire-pulse's).
  virtual std::string PulseSocket() const = 0;
  // NAME=value pairs of the server's own (beside the PulseAudio client's).
  virtual std::vector<std::string> OwnVariables() const = 0;
  // Runs argv with the client's variables, stdout into outPath (or
  // /dev/null), stderr appended to errPath; the child's pid.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath,
              const std::string& errPath) const;
  // Until the server answers each pactl command of wanted with its text in
  // the answer, or watched ends (its problem then says so), or 20 s pass.
  bool AwaitAnswer(const std::vector<std::pair<std::string, std::string>>& wanted, pid_t watched,
                   const std::string& name);
  void StopRecorder();

  const ServerKind kind_;
  const int captureRate_;
  TempDir dir_;
  pid_t pid_ = -1;
  pid_t player_ = -1;
  std::string problem_;

 private:
  std::vector<std::string> AllVariables() const;

  pid_t recorder_ = -1;
};

// The sink what is played goes to, and the one that captured sound is
// played into.
inline constexpr const char* kTestSink = "tebro_test";
inline constexpr const char* kCaptureSink = "tebro_capture";

// A server of kind; Running() says whether it came up. With captureRate, a
// second sink of 8-bit mono at that rate is the default source: what is
// played into it at that rate (StartPlaying) is recorded from it unchanged.
std::unique_ptr<SoundServer> MakeSoundServer(ServerKind kind, int captureRate = 0);
// The kinds whose programs are installed; the PulseAudio daemon alone when
// none is, so that its tests say why they are skipped.
std::vector<ServerKind> ServersToTest();
std::string ServerName(ServerKind kind);
// So that a test's parameter is printed by its name, not as its bytes.
inline void PrintTo(ServerKind kind, std::ostream* os) {
  *os << ServerName(kind);
}
// For INSTANTIATE_TEST_SUITE_P's name generator.
std::string ServerTestName(const ::testing::TestParamInfo<ServerKind>& info);

// Stops pid with signal, then SIGKILL if it has not ended within 5 s; reaped.
void StopProcess(pid_t pid, int signal);

// The frames from the first one louder than threshold on (for lining up two
// recordings of the same sound that began at different moments).
Sound FromFirstSound(const Sound& sound, float threshold = 1e-4f);
// The frames without any run of at least minFrames frames of exact silence,
// wherever it is: the leading and trailing silence of a recording, and the
// silence a loaded machine's late buffer puts into the middle of a sound
// (which changes when, but not what, the device played).
Sound WithoutSilentRuns(const Sound& sound, size_t minFrames = 64);

// count 8-bit samples of noise in which any 16 in a row are found in one
// place only (for finding where a recording stands in what was played).
std::vector<uint8_t> NoiseSamples(size_t count);
// Where samples, any run of silence (128) taken out, stand in played; npos
// when they are not one stretch of it.
size_t StretchAt(const std::vector<uint8_t>& played, const std::vector<uint8_t>& samples);
