// A private PulseAudio daemon (see sound_server.h): its null sinks are
// loaded at start, its one socket is in the test's temporary directory, and
// it runs without D-Bus or real-time scheduling.
#pragma once

#include "tests/support/sound_server.h"

class PulseServer : public SoundServer {
 public:
  explicit PulseServer(int captureRate = 0);
  ~PulseServer() override;

  bool Start() override;
  void Kill() override;
  bool StartPlaying(const std::string& rawPath) override;

 protected:
  std::string PulseSocket() const override { return File("native"); }
  std::vector<std::string> OwnVariables() const override { return {}; }
};
