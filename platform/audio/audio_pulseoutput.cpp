// The output straight on a sound server that speaks PulseAudio's protocol
// (PulseAudio itself, or PipeWire's pulse service), through its own client
// library, where SDL would take its pulseaudio driver (SdlMayUsePulse).
//
// Why not SDL there: SDL's driver cannot pause at once (a pause is silence
// from its next buffer on, heard after all the server holds), so it must
// keep the server's buffer small, and PipeWire's pulse service runs such a
// stream at a quarter of the latency asked for (256 frames for 1024), which
// costs the server several times the processor time. Here the stream asks
// for a latency the server keeps (kLatency), a pause corks the stream (the
// server stops taking from it at once and keeps what it holds, which plays
// on when it is uncorked), and the voice's stop drops what the server
// holds.
//
// The client library runs its own thread (a threaded main loop): the write
// callback fills what the server asks for by calling MixOutput, a device
// buffer (kChunkFrames) at a time, as SDL's callback would. The stream or
// the connection failing (the server gone, the sink removed) marks the
// output lost.
#include <pulse/pulseaudio.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/audio/audio_internal.h"
#include "platform/audio/audiodevice.h"
#include "platform/hostcause.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// The latency the stream asks the server for. A server that keeps it runs
// its sink at about this (PulseAudio), or its graph at a quantum of 1024
// frames (PipeWire's pulse service): a tenth of the processor time of a
// 256-frame quantum, while a pause is still heard within 25 ms (within a
// quantum on PipeWire). Tones and the start of a voice are heard within it.
constexpr pa_usec_t kLatency = 85000;
// While a voice plays on PulseAudio, whose pause (a cork) is heard at once
// whatever the stream holds: the server's sink then wakes a few times a
// second instead of tens. Asked for once the voice's feed is this far
// ahead, so that filling the larger buffer never finds it short; the
// stream goes back to kLatency once the voice is over.
constexpr pa_usec_t kVoiceLatency = 250000;
// What one call of MixOutput fills at most: what a voice waits for before
// it starts and what its end is committed within, as with SDL's buffer.
constexpr size_t kChunkFrames = 1024;
// The longest the server is waited for (to connect, to give a stream, to
// answer a request).
constexpr pa_usec_t kAnswerWait = 2000000;
// A stream the server fails is asked for this many times, this far apart.
constexpr int kStreamTries = 3;
constexpr auto kStreamAgain = std::chrono::milliseconds(100);

// With audioDeviceLock held (and the main loop's lock where the loop's
// thread reads them).
pa_threaded_mainloop* loop = nullptr;
pa_context* context = nullptr;
pa_stream* stream = nullptr;
bool corked = false;
// PipeWire's pulse service: its graph would run at the larger latency's
// quantum, and a pause would wait for it, so the stream keeps kLatency.
bool onPipeWire = false;
// The loop thread's: the latency asked for now.
pa_usec_t latencyAsked = kLatency;
// Set from the loop's thread.
std::atomic<bool> failed{false};

void OnContextState(pa_context* c, void*) {
  const pa_context_state_t state = pa_context_get_state(c);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
    failed.store(true, std::memory_order_release);
  }
  pa_threaded_mainloop_signal(loop, 0);
}

void OnStreamState(pa_stream* s, void*) {
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    failed.store(true, std::memory_order_release);
  }
  pa_threaded_mainloop_signal(loop, 0);
}

constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32NE, kRate, kChannels};

// The stream's buffer for a latency: the server chooses all but its length.
pa_buffer_attr BufferFor(pa_usec_t latency) {
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(latency, &kSpec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  return attr;
}

// On the loop's thread: the larger latency while a voice plays well ahead.
void AdjustLatency(pa_stream* s) {
  if (onPipeWire) return;
  const pa_sample_spec spec = kSpec;
  const size_t ahead = AudioVoiceFeed::kFrames - AudioVoice.Writable();
  const bool voice =
      !AudioVoice.Done() && ahead >= pa_usec_to_bytes(kVoiceLatency, &spec) / pa_frame_size(&spec);
  const pa_usec_t wanted = voice ? kVoiceLatency : kLatency;
  if (wanted == latencyAsked) return;
  latencyAsked = wanted;
  const pa_buffer_attr attr = BufferFor(wanted);
  pa_operation* op = pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr);
  if (op != nullptr) pa_operation_unref(op);
}

void OnWrite(pa_stream* s, size_t bytes, void*) {
  constexpr size_t kFrameBytes = sizeof(float) * kChannels;
  OutputCalledBack();
  AdjustLatency(s);
  while (bytes >= kFrameBytes) {
    void* data = nullptr;
    size_t length = std::min(bytes, kChunkFrames * kFrameBytes);
    if (pa_stream_begin_write(s, &data, &length) < 0 || data == nullptr) return;
    const size_t frames = std::min(length, bytes) / kFrameBytes;
    if (frames == 0) {
      pa_stream_cancel_write(s);
      return;
    }
    MixOutput(static_cast<float*>(data), frames, kChannels);
    if (pa_stream_write(s, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= frames * kFrameBytes;
  }
}

void OnOperationDone(pa_stream*, int, void*) {
  pa_threaded_mainloop_signal(loop, 0);
}

void OnServerInfo(pa_context*, const pa_server_info* info, void*) {
  if (info != nullptr && info->server_name != nullptr) {
    onPipeWire = std::strstr(info->server_name, "PipeWire") != nullptr;
  }
  pa_threaded_mainloop_signal(loop, 0);
}

bool awaitTimedOut = false;

void OnAwaitTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*) {
  awaitTimedOut = true;
  pa_threaded_mainloop_signal(loop, 0);
}

// With the loop's lock held: until done() holds or kAnswerWait has passed
// (a server that stopped answering is not waited for); whether it holds.
template <typename Done>
bool AwaitServer(Done done) {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  timeval deadline;
  pa_timeval_add(pa_gettimeofday(&deadline), kAnswerWait);
  awaitTimedOut = false;
  pa_time_event* timer = api->time_new(api, &deadline, OnAwaitTimeout, nullptr);
  while (!done() && !awaitTimedOut) pa_threaded_mainloop_wait(loop);
  if (timer != nullptr) api->time_free(timer);
  return done();
}

// With the loop's lock held: until op is done or the output failed; true
// when it is done.
bool Await(pa_operation* op) {
  if (op == nullptr) return false;
  AwaitServer([op] {
    return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
           failed.load(std::memory_order_acquire);
  });
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

// Everything taken down (the loop's thread joined).
void DropStream() {
  if (stream == nullptr) return;
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

void TearDown() {
  if (loop != nullptr) pa_threaded_mainloop_stop(loop);
  DropStream();
  if (context != nullptr) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  if (loop != nullptr) {
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
  corked = false;
}

// With the loop's lock held: the connection is ready; false when it failed
// or the server did not answer in time.
bool AwaitContext() {
  AwaitServer([] {
    return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
           pa_context_get_state(context) == PA_CONTEXT_READY;
  });
  return pa_context_get_state(context) == PA_CONTEXT_READY;
}

bool AwaitStream() {
  AwaitServer([] {
    return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ||
           pa_stream_get_state(stream) == PA_STREAM_READY;
  });
  return pa_stream_get_state(stream) == PA_STREAM_READY;
}

}  // namespace

PulseOutputOpened PulseOutputOpen(AudioOutputFormat& format) {
  PulseOutputClose();
  failed.store(false, std::memory_order_release);
  loop = pa_threaded_mainloop_new();
  if (loop == nullptr) return PulseOutputOpened::NoServer;
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tebro");
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
  context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Tebro", properties);
  pa_proplist_free(properties);
  if (context == nullptr) {
    TearDown();
    return PulseOutputOpened::NoServer;
  }
  pa_context_set_state_callback(context, OnContextState, nullptr);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop) < 0) {
    TearDown();
    return PulseOutputOpened::NoServer;
  }
  pa_threaded_mainloop_lock(loop);
  if (!AwaitContext()) {
    // A server that takes the connection but never answers is one that
    // hangs (SDL's driver would wait on it for ever): no output.
    const bool hangs = PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    pa_threaded_mainloop_unlock(loop);
    TearDown();
    if (!hangs) return PulseOutputOpened::NoServer;
    TellHostCause("no sound device: the sound server does not answer");
    return PulseOutputOpened::Failed;
  }
  // A server answers: from here on its answer is the output's.
  onPipeWire = false;
  latencyAsked = kLatency;
  Await(pa_context_get_server_info(context, OnServerInfo, nullptr));
  const pa_sample_spec spec = kSpec;
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  bool ready = false;
  // A server that has just started may fail the first stream (its session
  // manager still setting up the sink): one that fails is asked for again,
  // a moment later; one that does not answer is not.
  for (int time = 0; time < kStreamTries; ++time) {
    if (time > 0) {
      DropStream();
      failed.store(false, std::memory_order_release);
      pa_threaded_mainloop_unlock(loop);
      std::this_thread::sleep_for(kStreamAgain);
      pa_threaded_mainloop_lock(loop);
      if (pa_context_get_state(context) != PA_CONTEXT_READY) break;
    }
    stream = pa_stream_new(context, "Tebro", &spec, &map);
    if (stream == nullptr) break;
    pa_stream_set_state_callback(stream, OnStreamState, nullptr);
    pa_stream_set_write_callback(stream, OnWrite, nullptr);
    const pa_buffer_attr attr = BufferFor(kLatency);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    ready = pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) == 0 &&
            AwaitStream();
    if (ready || pa_stream_get_state(stream) != PA_STREAM_FAILED) break;
  }
  if (ready) {
    const pa_sample_spec* had = pa_stream_get_sample_spec(stream);
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
    format.rate = static_cast<int>(had->rate);
    format.channels = had->channels;
    format.isFloat = true;
    format.bufferFrames = static_cast<int>(kChunkFrames);
    // The most it may hold: the larger latency while a voice plays.
    const size_t most =
        onPipeWire ? (attr != nullptr ? attr->tlength : 0) : pa_usec_to_bytes(kVoiceLatency, had);
    format.serverFrames = static_cast<int>(most / pa_frame_size(had));
  }
  if (!ready) {
    TellHostCause(std::string("no sound device: the sound server gave no stream: ") +
                  pa_strerror(pa_context_errno(context)));
  }
  pa_threaded_mainloop_unlock(loop);
  if (!ready) {
    TearDown();
    return PulseOutputOpened::Failed;
  }
  return PulseOutputOpened::Opened;
}

void PulseOutputClose() {
  TearDown();
}

bool PulseOutputLost() {
  return stream != nullptr && failed.load(std::memory_order_acquire);
}

bool PulseOutputAnswers() {
  if (stream == nullptr || failed.load(std::memory_order_acquire)) return false;
  pa_threaded_mainloop_lock(loop);
  const bool answered = Await(pa_context_get_server_info(context, OnServerInfo, nullptr));
  pa_threaded_mainloop_unlock(loop);
  return answered && !failed.load(std::memory_order_acquire);
}

void PulseOutputLock() {
  if (loop != nullptr) pa_threaded_mainloop_lock(loop);
}

void PulseOutputUnlock() {
  if (loop != nullptr) pa_threaded_mainloop_unlock(loop);
}

void PulseOutputPause(bool paused) {
  if (stream == nullptr || paused == corked) return;
  pa_threaded_mainloop_lock(loop);
  Await(pa_stream_cork(stream, paused ? 1 : 0, OnOperationDone, nullptr));
  corked = paused;
  pa_threaded_mainloop_unlock(loop);
}

bool PulseOutputPaused() {
  return corked;
}

void PulseOutputDrop() {
  if (stream == nullptr) return;
  pa_threaded_mainloop_lock(loop);
  Await(pa_stream_flush(stream, OnOperationDone, nullptr));
  pa_threaded_mainloop_unlock(loop);
}
