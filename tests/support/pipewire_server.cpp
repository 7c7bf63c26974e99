#include "tests/support/pipewire_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/vocbuild.h"

namespace {

// A null sink as pipewire.conf describes one; it may drive the graph.
void WriteNullNode(std::ostream& out, const char* name, const char* mediaClass, const char* format,
                   int rate, int channels) {
  out << "  { factory = adapter\n"
      << "    args = {\n"
      << "      factory.name = support.null-audio-sink\n"
      << "      node.name = " << name << "\n"
      << "      media.class = " << mediaClass << "\n"
      << "      audio.format = " << format << "\n"
      << "      audio.rate = " << rate << "\n"
      << "      audio.channels = " << channels << "\n"
      << "      audio.position = [ " << (channels == 1 ? "MONO" : "FL FR") << " ]\n"
      << "      priority.session = 2000\n"
      << "      priority.driver = 2000\n"
      << "    }\n"
      << "  }\n";
}

// A WAV file of raw 8-bit mono samples at rate (pw-cat reads no raw files).
void WriteWav8(const std::string& path, const std::vector<uint8_t>& samples, int rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.put(static_cast<char>(v));
    out.put(static_cast<char>(v >> 8));
  };
  const auto size = static_cast<uint32_t>(samples.size());
  out << "RIFF";
  u32(36 + size);
  out << "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate));
  u16(1);
  u16(8);
  out << "data";
  u32(size);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(size));
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool WaitForFile(const std::string& path, pid_t maker) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (Exists(path)) return true;
    if (kill(maker, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

PipeWireServer::PipeWireServer(ServerKind kind, int captureRate) : SoundServer(kind, captureRate) {
  const std::string config = dir_.MakeDir("config");
  dir_.MakeDir("state");
  std::ofstream pipewire(dir_.MakeDir("config/pipewire/pipewire.conf.d") + "/50-tebro.conf");
  // Recording at the capture rate: the graph runs at it, so that nothing is
  // resampled on its way from the player to the recording.
  if (captureRate > 0) {
    pipewire << "context.properties = { default.clock.rate = " << captureRate << " }\n";
  }
  pipewire << "context.objects = [\n";
  WriteNullNode(pipewire, kTestSink, "Audio/Sink", "F32", 48000, 2);
  // A source whose input ports take what it is to capture.
  if (captureRate > 0) {
    WriteNullNode(pipewire, kCaptureSink, "Audio/Source/Virtual", "U8", captureRate, 1);
  }
  pipewire << "]\n";
  pipewire.close();
  // The session manager links streams but looks at no device of the
  // machine's (a desktop's cards stay the desktop's).
  std::ofstream(dir_.MakeDir("config/wireplumber/main.lua.d") + "/51-tebro.lua")
      << "alsa_monitor.enabled = false\n"
      << "v4l2_monitor.enabled = false\n"
      << "libcamera_monitor.enabled = false\n";
  std::ofstream(dir_.MakeDir("config/wireplumber/bluetooth.lua.d") + "/51-tebro.lua")
      << "bluez_monitor.enabled = false\n";
  Start();
}

PipeWireServer::~PipeWireServer() {
  StopPlaying();
  StopRecorder();
  StopServer(SIGTERM);
  StopProcess(bus_, SIGTERM);
}

std::vector<std::string> PipeWireServer::OwnVariables() const {
  return {"PIPEWIRE_RUNTIME_DIR=" + File("runtime"), "XDG_CONFIG_HOME=" + File("config"),
          "XDG_STATE_HOME=" + File("state"), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + File("bus")};
}

void PipeWireServer::StopServer(int signal) {
  // The clients of pipewire first, so that none of them sees it go.
  StopProcess(pulse_, signal);
  StopProcess(session_, signal);
  StopProcess(pid_, signal);
  pulse_ = session_ = pid_ = -1;
}

bool PipeWireServer::Start() {
  if (pid_ > 0) return true;
  if (bus_ <= 0) {
    bus_ = Spawn({"dbus-daemon", "--session", "--address=unix:path=" + File("bus"), "--nofork",
                  "--nopidfile"},
                 "", File("dbus.log"));
    if (!WaitForFile(File("bus"), bus_)) {
      problem_ = "dbus-daemon did not start (Debian's dbus-daemon package)";
      StopProcess(bus_, SIGKILL);
      bus_ = -1;
      return false;
    }
  }
  unlink(File("runtime/pipewire-0").c_str());
  unlink(PulseSocket().c_str());
  pid_ = Spawn({"pipewire"}, "", File("pipewire.log"));
  if (!WaitForFile(File("runtime/pipewire-0"), pid_)) {
    problem_ = "pipewire did not start (Debian's pipewire package)";
    StopServer(SIGKILL);
    return false;
  }
  session_ = Spawn({"wireplumber"}, "", File("wireplumber.log"));
  pulse_ = Spawn({"pipewire-pulse"}, "", File("pipewire-pulse.log"));
  // Ready once the session manager has made the sinks the defaults and the
  // PulseAudio front end knows them (a stream to a default it does not know
  // yet fails).
  std::vector<std::pair<std::string, std::string>> wanted{
      {"info", std::string("Default Sink: ") + kTestSink},
      {"list short sinks", std::string("\t") + kTestSink + "\t"}};
  if (captureRate_ > 0) {
    wanted.push_back({"info", std::string("Default Source: ") + kCaptureSink});
    wanted.push_back({"list short sources", std::string("\t") + kCaptureSink + "\t"});
  }
  const bool ready = AwaitAnswer(wanted, pulse_, "pipewire-pulse");
  if (!ready) StopServer(SIGKILL);
  return ready;
}

void PipeWireServer::Kill() {
  // pipewire first: its clients see it go, as on a crash.
  StopProcess(pid_, SIGKILL);
  pid_ = -1;
  StopServer(SIGKILL);
  StopPlaying();
  StopRecorder();
}

bool PipeWireServer::StartPlaying(const std::string& rawPath) {
  if (captureRate_ == 0 || player_ > 0) return false;
  const std::string wav = File("playing.wav");
  WriteWav8(wav, ReadFileBytes(rawPath), captureRate_);
  // Linked to nothing by the session manager: its output goes into the
  // capture source's input, by hand.
  player_ = Spawn({"pw-cat", "--playback", "--target", "0", "-P", "{ node.name = tebro_feed }",
                   "--latency", std::to_string(captureRate_ * 60 / 1000), wav},
                  "", File("pw-cat.log"));
  const std::string link = "PIPEWIRE_RUNTIME_DIR=" + File("runtime") +
                           " pw-link tebro_feed:output_MONO " + kCaptureSink +
                           ":input_MONO 2>/dev/null";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string out;
  while (std::chrono::steady_clock::now() < until) {
    if (RunCommand(link, out) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StopPlaying();
  return false;
}
