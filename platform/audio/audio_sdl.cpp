// SDL's audio subsystem brought up and down, and the diagnostics of SDL and
// of the sound libraries under it (ALSA, JACK, PipeWire) kept off the
// screen: SDL's log goes to the file TEBRO_LOG names, or nowhere.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/audio/audio_internal.h"
#include "platform/hostcause.h"

namespace {

bool sdlUp = false;
bool sdlStale = false;
bool quieted = false;
FILE* logFile = nullptr;

void LogToFile(void*, int, SDL_LogPriority, const char* message) {
  if (logFile != nullptr) std::fprintf(logFile, "SDL: %s\n", message);
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its complaints to stderr, over the screen, unless told not
// to. It is reached at run time so that nothing links against it.
void SilenceAlsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (alsa == nullptr) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set != nullptr) set(QuietAlsa);
  // The library stays loaded, so the handler stays in force.
}

void QuietJack(const char*) {}

// JACK, when SDL tries it and no server runs, complains on stderr too.
void SilenceJack() {
  void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (jack == nullptr) return;
  using SetFunction = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    auto set = reinterpret_cast<SetFunction>(dlsym(jack, name));
    if (set != nullptr) set(QuietJack);
  }
}

void Quiet() {
  if (quieted) return;
  quieted = true;
  if (const char* path = std::getenv("TEBRO_LOG"); path != nullptr && *path != '\0') {
    logFile = std::fopen(path, "a");
  }
  SilenceAlsa();
  SilenceJack();
  // PipeWire's client library logs warnings to stderr unless told not to
  // (a level the user set is kept).
  setenv("PIPEWIRE_LOG_SYSTEMD", "false", 0);
  setenv("PIPEWIRE_DEBUG", "0", 0);
}

}  // namespace

void TellSdlCause(const char* what) {
  const char* why = SDL_GetError();
  TellHostCause(why != nullptr && *why != '\0' ? std::string(what) + ": " + why : what);
}

bool SdlAudioStart() {
  if (sdlUp) return true;
  Quiet();
  SDL_LogSetOutputFunction(LogToFile, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // No output can be had from a sound server without a sink.
  if (PulseServerLacksDevices()) {
    TellHostCause("the sound server has no sink to play into");
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    TellSdlCause("no sound device");
    return false;
  }
  sdlUp = true;
  return true;
}

void SdlAudioStop() {
  if (sdlUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlUp = false;
  sdlStale = false;
}

void SdlAudioMarkStale() {
  sdlStale = sdlUp;
}

bool SdlAudioIsStale() {
  return sdlStale;
}

bool SdlAudioIsPipeWire() {
  const char* driver = sdlUp ? SDL_GetCurrentAudioDriver() : nullptr;
  return driver != nullptr && std::strcmp(driver, "pipewire") == 0;
}

bool SdlAudioTellsLosses() {
  return !SdlAudioIsPipeWire();
}

bool SdlAudioIsUp() {
  return sdlUp;
}
