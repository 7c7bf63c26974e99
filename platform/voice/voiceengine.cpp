// The voice engine over the host's audio.
//
// Playback: a decoding thread reads the file through its DOS handle, decodes
// it block by block, resamples each piece from its own rate to the device's
// and feeds the output device's voice ring; the output callback plays the
// ring and keeps VoiceStatus in step with what has been played.
//
// Recording: the capture callback fills a byte ring at the recording's own
// rate; a writer thread cuts it into sound blocks of half the buffer and
// writes each through the DOS handle as soon as it is full.
//
// Only the program's thread calls the operations below; the threads they
// start are joined by the next start, by EndVoice or by InitVoice.
#include "platform/voice/voiceengine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audiodevice.h"
#include "platform/dos/dos.h"
#include "platform/hostcause.h"
#include "platform/unfinishedfile.h"
#include "platform/voice/resampler.h"
#include "platform/voice/vocdecode.h"
#include "platform/wake.h"

uint16_t SoundCardPort = 0x220;
uint8_t SoundCardIrq = 7;
std::atomic<uint16_t> VoiceStatus{0};

namespace {

constexpr uint16_t kRunning = 0xFFFF;
constexpr size_t kBufferUnit = 4096;
constexpr size_t kDecodeFrames = 2048;
// The decoding thread refills the ring once this much of it is free.
constexpr size_t kRefillFrames = 4096;
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// A device the host lost during a transfer: the card is no longer there.
constexpr int kDeviceLost = VoiceNotInitialised;
// A recording's first frames are held this long, until the deliveries'
// times show which were captured before the start.
constexpr auto kEarlyWindow = std::chrono::milliseconds(200);
// At most this long is waited at a stop for the capture device's delivery
// that holds the stop's moment (two of its buffers at the lowest rate, and
// a margin).
constexpr auto kCutWait = std::chrono::milliseconds(300);

enum class Mode { None, Output, Input };

// The state the program's thread owns.
bool initialised = false;
std::unique_ptr<uint8_t[]> buffer;
size_t bufferBytes = 0;
bool speakerOn = false;
Mode mode = Mode::None;
std::thread worker;

// Shared with the engine's threads.
std::atomic<int> lastError{VoiceOk};
std::atomic<bool> stopRequested{false};
std::atomic<bool> recordingDone{true};
std::mutex wakeLock;
std::condition_variable wake;

// Records that the output device was lost under the playing voice, unless
// an error of the transfer came first.
void NoteOutputLoss() {
  if (!AudioVoice.Lost()) return;
  // Told before the error is seen: the program's thread may show the error
  // screen the moment it is.
  if (lastError.load(std::memory_order_acquire) == VoiceOk) {
    TellHostCause("the sound device was lost during the playback");
  }
  int expected = VoiceOk;
  lastError.compare_exchange_strong(expected, kDeviceLost, std::memory_order_acq_rel);
}

// Sleeps up to one poll interval; true when a stop was asked for.
bool WaitForStop() {
  std::unique_lock<std::mutex> guard(wakeLock);
  return wake.wait_for(guard, kPollInterval,
                       [] { return stopRequested.load(std::memory_order_acquire); });
}

void RequestStop() {
  {
    std::lock_guard<std::mutex> guard(wakeLock);
    stopRequested.store(true, std::memory_order_release);
  }
  wake.notify_all();
}

// ---- Playback.

class HandleSource : public VocByteSource {
 public:
  explicit HandleSource(uint16_t handle) : handle_(handle) {}
  long Read(uint8_t* out, size_t n) override {
    uint32_t done = 0;
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(n, 1u << 30));
    if (DosRead(handle_, out, count, done) != DosOk) return -1;
    return static_cast<long>(done);
  }
  bool Seek(uint64_t offset) override {
    if (offset > 0xFFFFFFFFu) return false;
    uint32_t position = 0;
    return DosSeek(handle_, static_cast<int64_t>(offset), 0, position) == DosOk;
  }

 private:
  uint16_t handle_;
};

struct Playback {
  std::unique_ptr<HandleSource> source;
  std::unique_ptr<VocDecoder> decoder;
  Resampler resampler{48000};
};

// The resampler as the last output left it at its end, before its last
// frame's owed frames: an output that continues the stream picks it up, so
// that its first frames lead on from the previous one's last. Written by
// the playback thread, read by the program's thread once that is joined.
Resampler endedResampler{48000};

void PlaybackThread(std::unique_ptr<Playback> playback) {
  Resampler& resampler = playback->resampler;
  std::vector<int16_t> decoded(kDecodeFrames * 2);
  std::vector<int16_t> pending;  // resampled frames not yet in the ring
  size_t pendingAt = 0;          // frames of pending already written
  bool markerWaiting = false;
  uint16_t marker = 0;
  bool ended = false;
  std::vector<int16_t> tail;  // the frames owed for the last sample
  int emptyPieces = 0;
  while (!stopRequested.load(std::memory_order_acquire)) {
    // Stopped, or the device closed under it: nothing more will be played.
    if (AudioVoice.Done()) {
      NoteOutputLoss();
      return;
    }
    const size_t pendingFrames = pending.size() / 2 - pendingAt;
    if (pendingFrames > 0) {
      const size_t room = AudioVoice.Writable();
      if (room < std::min(pendingFrames, kRefillFrames)) {
        AudioVoice.WaitForRoom();
        continue;
      }
      const size_t n = std::min(room, pendingFrames);
      AudioVoice.Write(&pending[pendingAt * 2], n);
      pendingAt += n;
      if (pendingAt * 2 == pending.size()) {
        pending.clear();
        pendingAt = 0;
      }
      continue;
    }
    if (markerWaiting) {
      if (!AudioVoice.PushMarker(marker)) {
        WaitForStop();
        continue;
      }
      markerWaiting = false;
    }
    if (ended) {
      AudioVoice.Finish(tail.data(), tail.size() / 2);
      return;
    }
    const VocPiece piece = playback->decoder->Next(decoded.data(), kDecodeFrames);
    switch (piece.kind) {
      case VocPiece::Sound:
        if (piece.frames == 0) {
          // A file that loops over nothing audible must not spin the core.
          if (++emptyPieces >= 64) {
            emptyPieces = 0;
            WaitForStop();
          }
          break;
        }
        emptyPieces = 0;
        resampler.Process(decoded.data(), piece.frames, piece.channels == 2 ? 2 : 1, piece.rate,
                          pending);
        break;
      case VocPiece::Marker:
        markerWaiting = true;
        marker = piece.marker;
        if (++emptyPieces >= 64) {
          emptyPieces = 0;
          WaitForStop();
        }
        break;
      case VocPiece::ReadError:
      case VocPiece::SeekError:
        lastError.store(piece.kind == VocPiece::ReadError ? VoiceReadError : VoiceSeekError,
                        std::memory_order_release);
        [[fallthrough]];
      case VocPiece::End: {
        // The frames owed for the last sample hold it: they sound only when
        // no output follows at once, one that does leads on from here.
        endedResampler = resampler;
        resampler.Flush(tail);
        ended = true;
        break;
      }
    }
  }
}

// ---- Recording.

struct Recording {
  uint16_t handle = 0;
  uint8_t timeConstant = 0;
  size_t blockSamples = 0;
  uint32_t position = 0;     // where the next block goes
  uint8_t* block = nullptr;  // 6 bytes of block header, then the samples
  std::chrono::steady_clock::time_point startedAt;
  // The last block in the file (whole, or as much as reached it), which
  // gives up its last sample when the terminator finds no room.
  uint32_t lastStart = 0;
  uint32_t lastSamples = 0;
  // The terminator stands at position: after the header and each whole
  // block, or in a cut block's place.
  bool terminated = false;
  int crashFd = -1;  // published for the crash handler (unfinishedfile.h)
};

// Writes bytes at the recording's position; VoiceOk, or the code that ends
// the recording. written says how much of it reached the file.
int WriteAt(Recording& recording, const uint8_t* bytes, uint32_t count, uint32_t& written) {
  written = 0;
  const int result = DosWrite(recording.handle, bytes, count, written);
  recording.position += written;
  if (result != DosOk) return VoiceWriteError;
  if (written < count) return VoiceDiskFull;
  return VoiceOk;
}

void PutLength(uint8_t* at, uint32_t length) {
  at[0] = static_cast<uint8_t>(length);
  at[1] = static_cast<uint8_t>(length >> 8);
  at[2] = static_cast<uint8_t>(length >> 16);
}

// Writes the block of samples samples (already in place after its header)
// together with the terminator after it, so that the file is whole after
// every write: the next block takes the terminator's place.
int WriteBlock(Recording& recording, size_t samples) {
  uint8_t* block = recording.block;
  block[0] = 1;
  PutLength(block + 1, static_cast<uint32_t>(samples + 2));
  block[4] = recording.timeConstant;
  block[5] = 0;
  block[6 + samples] = 0;
  const uint32_t start = recording.position;
  const uint32_t size = static_cast<uint32_t>(samples + 6);
  uint32_t written = 0;
  const int result = WriteAt(recording, block, size + 1, written);
  if (written > 6) {
    recording.lastStart = start;
    recording.lastSamples = std::min(written, size) - 6;
  }
  uint32_t position = 0;
  if (result == VoiceOk) {
    // The next write goes over the terminator.
    recording.position = start + size;
    recording.terminated = true;
    MoveUnfinishedFileEnd(recording.position);
    return DosSeek(recording.handle, recording.position, 0, position) == DosOk ? VoiceOk
                                                                               : VoiceWriteError;
  }
  // Nothing of it reached the file: the terminator before it still stands.
  if (written == 0) return result;
  // A block cut short: keep what reached the file by making the block as long
  // as that, or, with not even one sample of it there, end the file where the
  // block began.
  recording.terminated = false;
  if (DosSeek(recording.handle, start, 0, position) != DosOk) return result;
  uint32_t done = 0;
  if (written > 6) {
    uint8_t header[4] = {1, 0, 0, 0};
    PutLength(header + 1, written - 6 + 2);
    DosWrite(recording.handle, header, 4, done);
    DosSeek(recording.handle, start + written, 0, position);
  } else {
    const uint8_t end = 0;
    DosWrite(recording.handle, &end, 1, done);
    DosSeek(recording.handle, start + done, 0, position);
    recording.position = start + done;
    recording.terminated = done == 1;
    if (recording.terminated) DosWrite(recording.handle, nullptr, 0, done);  // the rest goes
  }
  return result;
}

// The disk is full to its last byte and the terminator is still to come:
// the last block gives up its last sample for it (a block of one sample
// goes, the terminator standing where it began and the file ending there).
void MakeRoomForTheTerminator(Recording& recording) {
  if (recording.lastSamples == 0) return;
  uint32_t position = 0;
  uint32_t done = 0;
  uint32_t at = recording.lastStart;
  if (recording.lastSamples > 1) {
    uint8_t length[3];
    PutLength(length, recording.lastSamples - 1 + 2);
    if (DosSeek(recording.handle, recording.lastStart + 1, 0, position) != DosOk) return;
    DosWrite(recording.handle, length, 3, done);
    if (done != 3) return;
    at = recording.lastStart + 6 + recording.lastSamples - 1;
  }
  if (DosSeek(recording.handle, at, 0, position) != DosOk) return;
  const uint8_t end = 0;
  DosWrite(recording.handle, &end, 1, done);
  if (done == 1 && recording.lastSamples == 1) DosWrite(recording.handle, nullptr, 0, done);
}

// Waits for the capture's delivery that holds the moment of the stop (it is
// kept up to that moment), at most kCutWait.
void AwaitTheCut() {
  const auto until = std::chrono::steady_clock::now() + kCutWait;
  while (!AudioCaptured.CutReached() && !AudioCaptureLost() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void RecordThread(Recording recording) {
  size_t filled = 0;
  int result = VoiceOk;
  bool stopping = false;
  bool lost = false;
  // The first frames wait until the times of the first deliveries show
  // which of them the device had captured before the start; those go.
  while (!stopping && std::chrono::steady_clock::now() < recording.startedAt + kEarlyWindow) {
    stopping = WaitForStop();
  }
  AudioCaptured.Skip(AudioCaptured.Early());
  while (result == VoiceOk) {
    stopping = WaitForStop();
    // A device the host lost delivers nothing more. Stopped by StopVoice:
    // what was captured up to that moment is kept. Once the device is
    // closed nothing more arrives: what is in the ring is the whole
    // recording.
    lost = AudioCaptureLost();
    if (stopping) {
      if (AudioCaptured.CutAsked()) AwaitTheCut();
      AudioCloseCapture();
    }
    while (result == VoiceOk) {
      const size_t got =
          AudioCaptured.Read(recording.block + 6 + filled, recording.blockSamples - filled);
      if (got == 0) break;
      filled += got;
      if (filled == recording.blockSamples) {
        result = WriteBlock(recording, filled);
        filled = 0;
      }
    }
    if (stopping || lost) break;
  }
  if (result == VoiceOk && filled > 0) result = WriteBlock(recording, filled);
  if (result != VoiceOk) AudioCloseCapture();
  // The terminator, also after a failure; on a full disk in the place of the
  // last sample.
  if (!recording.terminated) {
    const uint8_t end = 0;
    uint32_t written = 0;
    const int ending = WriteAt(recording, &end, 1, written);
    if (ending == VoiceDiskFull) MakeRoomForTheTerminator(recording);
    if (result == VoiceOk) result = ending;
  }
  if (result == VoiceOk && lost) {
    result = kDeviceLost;
    TellHostCause("the sound device was lost during the recording");
  }
  if (result != VoiceOk) lastError.store(result, std::memory_order_release);
  if (WithdrawUnfinishedFile() >= 0) close(recording.crashFd);
  recordingDone.store(true, std::memory_order_release);
  VoiceStatus.store(0, std::memory_order_release);
  RingWake();
}

// ---- Transfers.

bool TransferRunning() {
  switch (mode) {
    case Mode::Output:
      return !AudioVoice.Done();
    case Mode::Input:
      return !recordingDone.load(std::memory_order_acquire);
    case Mode::None:
      break;
  }
  return false;
}

// Ends the transfer (a recording is finished as a file) and joins its thread.
// keepEnded: an output that has ended is left to wait for the next one, so
// that it continues the same stream.
void FinishTransfer(bool keepEnded = false) {
  if (mode == Mode::Output) {
    NoteOutputLoss();
    if (!(keepEnded && AudioVoice.Done())) AudioVoice.Stop();
  }
  RequestStop();
  if (worker.joinable()) worker.join();
  if (mode != Mode::None) VoiceStatus.store(0, std::memory_order_release);
  mode = Mode::None;
  stopRequested.store(false, std::memory_order_release);
}

int Fail(int code) {
  lastError.store(code, std::memory_order_release);
  return code;
}

}  // namespace

uint8_t DetectCard() {
  // The card is looked for anew: an earlier failure explains nothing now.
  ForgetHostCause();
  if (!AudioOpenOutput()) return 0;
  return AudioCaptureExists() ? 5 : 4;
}

uint8_t DetectIrq() {
  // Asked after DetectCard: the device it found serves as it is.
  if (!AudioKeepOutput()) return 0;
  // The lines the card can use; the present one is kept when it is one.
  if (SoundCardIrq != 2 && SoundCardIrq != 3 && SoundCardIrq != 5 && SoundCardIrq != 7) {
    SoundCardIrq = 7;
  }
  return SoundCardIrq;
}

int InitVoice(int bufferUnits) {
  // A program that ends without EndVoice still finishes its recording and
  // joins the engine's thread before the engine's state goes away.
  static const bool exitHook = [] { return std::atexit([] { EndVoice(); }) == 0; }();
  (void)exitHook;
  if (initialised) EndVoice();
  if (bufferUnits <= 0) bufferUnits = 8;
  if (bufferUnits > 32) bufferUnits = 32;
  const size_t bytes = static_cast<size_t>(bufferUnits) * kBufferUnit;
  buffer.reset(new (std::nothrow) uint8_t[bytes]);
  if (!buffer) return VoiceNoMemory;
  bufferBytes = bytes;
  initialised = true;
  lastError.store(VoiceOk, std::memory_order_release);
  SetSpeaker(1);
  return VoiceOk;
}

void SetSpeaker(int on) {
  speakerOn = on != 0;
  AudioVoice.SetAudible(speakerOn);
}

int StartOutput(uint16_t handle) {
  if (!initialised) return Fail(VoiceNotInitialised);
  if (TransferRunning()) return Fail(VoiceBusy);
  FinishTransfer(true);
  uint32_t position = 0;
  if (DosSeek(handle, 0, 0, position) != DosOk) return Fail(VoiceSeekError);
  auto playback = std::make_unique<Playback>();
  playback->source = std::make_unique<HandleSource>(handle);
  playback->decoder = std::make_unique<VocDecoder>(*playback->source);
  const int start = playback->decoder->Start();
  // Too short to hold any sound: nothing starts and nothing is wrong.
  if (start == -1) return Fail(VoiceOk);
  if (start == VoiceNotVoiceFile) TellHostCause(DosHandleHostPath(handle) + " is not a VOC file");
  if (start != 0) return Fail(start);
  AudioOutputFormat format;
  if (!AudioKeepOutput() || !AudioOutputFormatOf(format)) return Fail(VoiceNotInitialised);
  lastError.store(VoiceOk, std::memory_order_release);
  VoiceStatus.store(kRunning, std::memory_order_release);
  AudioVoice.SetAudible(speakerOn);
  if (!AudioVoice.Begin(&VoiceStatus)) {
    VoiceStatus.store(0, std::memory_order_release);
    return Fail(VoiceNotInitialised);
  }
  playback->resampler =
      AudioVoice.Joined() ? endedResampler : Resampler(static_cast<double>(format.rate));
  mode = Mode::Output;
  worker = std::thread(PlaybackThread, std::move(playback));
  return VoiceOk;
}

int StartInput(uint16_t handle, int rateHz) {
  if (!initialised) return Fail(VoiceNotInitialised);
  if (TransferRunning()) return Fail(VoiceBusy);
  FinishTransfer();
  // The card's rate is 1,000,000 / (256 - time constant): recording at it
  // makes the file play back at the speed it was heard.
  const long divisor = std::clamp<long>(rateHz > 0 ? 1000000L / rateHz : 256, 1, 256);
  Recording recording;
  recording.handle = handle;
  recording.timeConstant = static_cast<uint8_t>(256 - divisor);
  recording.blockSamples = bufferBytes / 2 - 6;
  recording.block = buffer.get();
  if (DosSeek(handle, 0, 1, recording.position) != DosOk) return Fail(VoiceWriteError);
  const int captureRate = static_cast<int>(std::lround(1000000.0 / divisor));
  recording.startedAt = std::chrono::steady_clock::now();
  if (!AudioOpenCapture(captureRate)) return Fail(VoiceNotInitialised);
  // The header and the terminator after it, or nothing: a file this
  // recording made is removed again, one that was there stays as empty as
  // it was given.
  static const uint8_t header[27] = {'C', 'r',  'e',  'a',  't',  'i',  'v',  'e',  ' ',
                                     'V', 'o',  'i',  'c',  'e',  ' ',  'F',  'i',  'l',
                                     'e', 0x1A, 0x1A, 0x00, 0x0A, 0x01, 0x29, 0x11, 0x00};
  const uint32_t start = recording.position;
  uint32_t written = 0;
  const int result = WriteAt(recording, header, sizeof header, written);
  if (result != VoiceOk) {
    AudioCloseCapture();
    uint32_t position = 0;
    uint32_t none = 0;
    if (written > 0 && DosSeek(handle, start, 0, position) == DosOk) {
      DosWrite(handle, nullptr, 0, none);
    }
    DosRemoveIfMadeEmpty(handle);
    return Fail(result);
  }
  recording.position = start + sizeof header - 1;
  recording.terminated = true;
  uint32_t position = 0;
  if (DosSeek(handle, recording.position, 0, position) != DosOk) {
    AudioCloseCapture();
    return Fail(VoiceWriteError);
  }
  recording.crashFd = DosDuplicateDescriptor(handle);
  if (recording.crashFd >= 0) PublishUnfinishedFile(recording.crashFd, recording.position);
  lastError.store(VoiceOk, std::memory_order_release);
  recordingDone.store(false, std::memory_order_release);
  VoiceStatus.store(kRunning, std::memory_order_release);
  mode = Mode::Input;
  worker = std::thread(RecordThread, recording);
  return VoiceOk;
}

void PauseOutput() {
  if (mode == Mode::Output) AudioVoice.SetPaused(true);
}

void ContinueOutput() {
  if (mode == Mode::Output) AudioVoice.SetPaused(false);
}

void StopVoice() {
  if (mode == Mode::Output) {
    AudioVoice.Stop();
    RequestStop();
    VoiceStatus.store(0, std::memory_order_release);
  } else if (mode == Mode::Input) {
    // The writer keeps what is captured up to now, finishes the file and
    // then clears VoiceStatus.
    AudioCaptured.CutAt(std::chrono::steady_clock::now());
    RequestStop();
  }
}

int VoiceError() {
  if (mode == Mode::Output) NoteOutputLoss();
  return lastError.load(std::memory_order_acquire);
}

void EndVoice() {
  FinishTransfer();
  SetSpeaker(0);
  buffer.reset();
  bufferBytes = 0;
  initialised = false;
}
