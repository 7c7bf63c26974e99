// A private PipeWire (see sound_server.h): pipewire with its null sinks,
// wireplumber linking the streams to them (no device of the machine's is
// looked at), pipewire-pulse for PulseAudio's clients, and a D-Bus session
// bus of their own; every socket in the test's temporary directory.
#pragma once

#include "tests/support/sound_server.h"

class PipeWireServer : public SoundServer {
 public:
  // kind: which of SDL's drivers the clients use.
  PipeWireServer(ServerKind kind, int captureRate = 0);
  ~PipeWireServer() override;

  std::vector<pid_t> Pids() const override { return {pid_, pulse_, session_}; }
  bool Start() override;
  void Kill() override;
  // Plays into the capture source's input through pw-cat, linked by hand.
  bool StartPlaying(const std::string& rawPath) override;

 protected:
  std::string PulseSocket() const override { return File("runtime/native"); }
  std::vector<std::string> OwnVariables() const override;

 private:
  void StopServer(int signal);

  pid_t bus_ = -1;
  pid_t pulse_ = -1;
  pid_t session_ = -1;
};
