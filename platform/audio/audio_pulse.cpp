// A look at a PulseAudio server (or PipeWire's, through pipewire-pulse)
// before SDL's pulseaudio driver is brought up: that driver takes the
// server's default sink and source names as they come, and dies (strlen of
// a null name) inside SDL_InitSubSystem when the server has none, as a
// server whose last sink has gone does. Such a server has no output to
// give: the program finds no card there.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/audio/audio_internal.h"

namespace {

// A server that does not answer within this is left to SDL as it is.
constexpr auto kAnswerLimit = std::chrono::milliseconds(1000);
// A server without a default sink is asked this many times, this far apart.
constexpr int kLooks = 3;
constexpr auto kLookAgain = std::chrono::milliseconds(100);

struct Look {
  bool answered = false;
  bool lacking = false;
};

void ServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* look = static_cast<Look*>(data);
  look->answered = true;
  look->lacking =
      info == nullptr || info->default_sink_name == nullptr || info->default_source_name == nullptr;
}

// Runs the loop until look has the server's answer (false: no server that
// answers by until).
bool AskServer(pa_mainloop* loop, pa_context* context, std::chrono::steady_clock::time_point until,
               Look& look) {
  look = {};
  bool asked = false;
  while (!look.answered) {
    const pa_context_state_t state = pa_context_get_state(context);
    // No server (or none that lets us in): SDL's driver fails to connect
    // as well, and goes on to the next.
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    if (state == PA_CONTEXT_READY && !asked) {
      pa_operation* operation = pa_context_get_server_info(context, ServerInfo, &look);
      if (operation == nullptr) return false;
      pa_operation_unref(operation);
      asked = true;
    }
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    if (pa_mainloop_prepare(loop, static_cast<int>(us)) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool SdlMayUsePulse() {
  const char* drivers = std::getenv("SDL_AUDIODRIVER");
  return drivers == nullptr || *drivers == '\0' || std::strstr(drivers, "pulse") != nullptr;
}

bool PulseServerLacksDevices() {
  if (!SdlMayUsePulse()) return false;
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tebro");
  bool lacking = false;
  if (context != nullptr &&
      pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    // A server between two default sinks (one going, the next being
    // chosen) has none for a moment: it is asked again before it counts.
    Look look;
    for (int time = 0; time < kLooks && AskServer(loop, context, until, look); ++time) {
      lacking = look.lacking;
      if (!lacking) break;
      if (time + 1 < kLooks) std::this_thread::sleep_for(kLookAgain);
    }
    pa_context_disconnect(context);
  }
  if (context != nullptr) pa_context_unref(context);
  pa_mainloop_free(loop);
  return lacking;
}
