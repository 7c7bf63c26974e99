/*
 * Writes a PulseAudio script into the test's directory, then runs a daemon on it and waits until
 * the daemon answers. Kill leaves the script in place, so Start can bring the same server back.
 * What StartPlaying feeds into the capture sink reaches clients through that sink's monitor, the
 * default source.
 */
#include "tests/support/pulse_server.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>

PulseServer::PulseServer(int captureRate) : SoundServer(ServerKind::PulseAudio, captureRate) {
  std::ofstream config(File("server.pa"));
  config << "load-module module-null-sink sink_name=" << kTestSink
         << " rate=48000 channels=2 format=float32le norewinds=1\n";
  if (captureRate > 0) {
    config << "load-module module-null-sink sink_name=" << kCaptureSink << " rate=" << captureRate
           << " channels=1 format=u8 norewinds=1\n";
  }
  config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << PulseSocket()
         << "\n"
         << "set-default-sink " << kTestSink << "\n"
         << "set-default-source " << (captureRate > 0 ? kCaptureSink : kTestSink) << ".monitor\n";
  // Flushes the script to disk before the daemon reads it.
  config.close();
  Start();
}

PulseServer::~PulseServer() {
  StopPlaying();
  StopRecorder();
  StopProcess(pid_, SIGTERM);
}

bool PulseServer::Start() {
  if (pid_ > 0) return true;
  // A daemon ended by SIGKILL leaves its socket file behind.
  unlink(PulseSocket().c_str());
  // Not as a system daemon even when the tests run as root (the daemon warns
  // about that and carries on); no D-Bus, no real-time scheduling.
  pid_ = Spawn({"pulseaudio", "--daemonize=no", "-n", "-F", File("server.pa"),
                "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                "--disable-shm=yes", "--log-target=stderr"},
               "", File("pulseaudio.log"));
  if (AwaitAnswer({{"info", "Server Name"}}, pid_, "pulseaudio")) return true;
  // Matters after a time-out; if the daemon ended by itself, AwaitAnswer has already set pid_ to
  // -1 and this does nothing.
  StopProcess(pid_, SIGKILL);
  pid_ = -1;
  return false;
}

void PulseServer::Kill() {
  StopProcess(pid_, SIGKILL);
  pid_ = -1;
  // The clients see the server go and end.
  StopPlaying();
  StopRecorder();
}

bool PulseServer::StartPlaying(const std::string& rawPath) {
  // player_ stays set after pacat ends, until StopPlaying.
  if (captureRate_ == 0 || player_ > 0) return false;
  player_ = Spawn({"pacat", "--playback", "--device=" + std::string(kCaptureSink), "--format=u8",
                   "--rate=" + std::to_string(captureRate_), "--channels=1", "--raw",
                   "--latency-msec=60", rawPath},
                  "", File("pacat.log"));
  // True means only that the fork succeeded.
  return player_ > 0;
}
