// A private PulseAudio daemon for one test: a null sink (48000 Hz, stereo,
// float, so that what is played passes unchanged) whose monitor is the
// default source, reached only through a socket in the test's temporary
// directory. The daemon is stopped by its process id when the fixture goes,
// whatever the test's outcome.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/sound.h"
#include "tests/support/tempdir.h"

class PulseServer {
 public:
  // Starts the daemon; Running() says whether it came up (Problem() why not).
  // With captureRate, a second null sink of 8-bit mono at that rate is there
  // too and its monitor is the default source: what is played into it at
  // that rate is recorded from it unchanged.
  explicit PulseServer(int captureRate = 0);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Problem() const { return problem_; }
  pid_t Pid() const { return pid_; }

  // Starts it (again, after Kill): true once it answers.
  bool Start();
  // Kills it at once (SIGKILL), as a crash or a lost device would.
  void Kill();

  // The variables a client of this server needs, as "NAME=value", and
  // "SDL_AUDIODRIVER" alone (removed: SDL chooses its driver itself).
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
  // Starts playing raw 8-bit mono samples at captureRate into the capture
  // sink, once (with a low latency, so that its monitor delivers at once).
  bool StartPlaying(const std::string& rawPath);
  void StopPlaying();

 private:
  std::string Socket() const { return dir_.File("native"); }
  void SetClientVariables() const;

  TempDir dir_;
  pid_t pid_ = -1;
  pid_t recorder_ = -1;
  pid_t player_ = -1;
  int captureRate_ = 0;
  std::string problem_;
};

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
// Where samples stand in played; npos when they are not one stretch of it.
size_t StretchAt(const std::vector<uint8_t>& played, const std::vector<uint8_t>& samples);
