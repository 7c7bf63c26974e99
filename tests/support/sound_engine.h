// Driving the voice engine in a test: a device on SDL's disk driver in the
// test's own directory, VOC fixtures opened by DOS handle, waits with time
// limits, and the device's output read back once it is closed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/audiodevice.h"
#include "platform/dos/dos.h"
#include "platform/voice/voiceengine.h"
#include "tests/support/sound.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

// 8-bit unsigned samples of a sine wave.
inline std::vector<uint8_t> Sine8(double rate, double hz, double seconds, int amplitude = 100) {
  std::vector<uint8_t> out(static_cast<size_t>(std::lround(rate * seconds)));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(
        std::lround(128 + amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
  }
  return out;
}

// 16-bit signed little-endian samples of a sine wave (amplitude 0 gives silence).
inline std::vector<int16_t> Sine16(double rate, double hz, double seconds, int amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(std::lround(rate * seconds)));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
  }
  return out;
}

// True once condition holds, false after limit.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Each test in its own directory (the working directory while it runs), the
// output device on the disk driver writing out.raw there.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioShutdown();
    UseDiskAudio(OutputPath(), InputPath(), DiskDelayMs());
  }
  void TearDown() override {
    EndVoice();
    for (uint16_t handle : handles_) DosClose(handle);
    AudioShutdown();
  }

  // The disk driver takes a device buffer (1024 frames, 21 ms of sound)
  // every this many ms: 5 runs it four times faster than a real device, so
  // a test plays quickly, yet the engine's feeder keeps ahead of it on a
  // busy machine or under a sanitizer (at 1 ms it had to decode twenty
  // times faster than real time, and fell behind into silent gaps there).
  virtual int DiskDelayMs() const { return 5; }
  std::string OutputPath() const { return dir_.File("out.raw"); }
  std::string InputPath() const { return dir_.File("in.raw"); }

  // Writes the file and opens it for reading by DOS handle.
  uint16_t OpenVoc(const std::vector<uint8_t>& bytes, const std::string& name = "TEST.VOC") {
    WriteFileBytes(dir_.File(name), bytes);
    uint16_t handle = 0;
    EXPECT_EQ(DosOpen(name, 0, handle), DosOk);
    handles_.push_back(handle);
    return handle;
  }
  uint16_t CreateFile(const std::string& name) {
    uint16_t handle = 0;
    EXPECT_EQ(DosCreate(name, 0x20, handle), DosOk);
    handles_.push_back(handle);
    return handle;
  }
  void Close(uint16_t handle) {
    DosClose(handle);
    std::erase(handles_, handle);
  }

  // The card brought up as the flows do it.
  void BringUp() {
    ASSERT_EQ(DetectCard() & 4, 4);
    ASSERT_NE(DetectIrq(), 0);
    ASSERT_EQ(InitVoice(16), VoiceOk);
  }

  // Plays to the end (VoiceStatus 0); false on a time-out.
  bool PlayToEnd(uint16_t handle) {
    SetSpeaker(1);
    if (StartOutput(handle) != VoiceOk) return false;
    return WaitUntil([] { return VoiceStatus.load() == 0; });
  }

  // Plays the handles one after another, each started as soon as the one
  // before has ended (as script playback does), to the end of the last.
  // False when this machine was too busy to start one within a few
  // milliseconds of that end: the engine joins files without a break only
  // when the next starts within a device buffer, so such a run proves
  // nothing about the join.
  bool PlayOneAfterAnother(const std::vector<uint16_t>& handles) {
    SetSpeaker(1);
    bool prompt = true;
    for (size_t i = 0; i < handles.size(); ++i) {
      while (VoiceStatus.load() != 0) std::this_thread::yield();
      const auto ended = std::chrono::steady_clock::now();
      EXPECT_EQ(StartOutput(handles[i]), VoiceOk);
      // In time when the device had not yet played past the last one's end
      // (the feed says the new voice continues its stream) and its start
      // was quick.
      if (i > 0 && (!AudioVoice.Joined() ||
                    std::chrono::steady_clock::now() - ended > std::chrono::milliseconds(5))) {
        prompt = false;
      }
    }
    EXPECT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
    EXPECT_EQ(VoiceError(), VoiceOk);
    return prompt;
  }

  // What the disk driver plays of file (the reference a real server's
  // sound is held against): the device there is shut down first.
  Sound DiskOutputOf(const std::vector<uint8_t>& file) {
    AudioShutdown();
    UseDiskAudio(OutputPath());
    BringUp();
    EXPECT_TRUE(PlayToEnd(OpenVoc(file, "DISK.VOC")));
    return DeviceOutput();
  }

  // Closes the device and reads everything it played.
  Sound DeviceOutput() {
    AudioOutputFormat format;
    const bool open = AudioOutputFormatOf(format);
    EXPECT_TRUE(open) << "the output device is not open";
    AudioCloseOutput();
    if (!open) return {};
    return ReadRawSound(OutputPath(), format.rate, format.channels, format.isFloat);
  }

  TempDir dir_{true};
  std::vector<uint16_t> handles_;
};
