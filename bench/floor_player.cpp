// The floor of playback's processor time: about the least a program does to
// play a VOC file through SDL2's audio, measured beside the real program on
// the same file and the same driver. It reads the file's first sound block
// (8-bit mono), lets SDL's audio stream convert it to the device's format
// (48000 Hz, float stereo, 1024-frame buffers, as the real program opens the
// device), plays it from the output callback and sleeps until the callback
// has played it all.
//
//   floor_player FILE            the player alone (the floor of script mode)
//   floor_player FILE --passes   and a pass every 2 ms meanwhile: a wait of
//                                that long for standard input (a terminal)
//                                and nothing else, the floor of the
//                                playback screen, whose passes wait 2 ms
//                                each watching the keyboard
//
// Exit code 0 once the sound has been played, 1 on any failure.
#include <SDL.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

SDL_AudioStream* gStream = nullptr;
SDL_sem* gDone = nullptr;
std::atomic<bool> gEnded{false};

void Callback(void*, Uint8* out, int length) {
  const int got = gStream != nullptr ? SDL_AudioStreamGet(gStream, out, length) : 0;
  const int filled = got > 0 ? got : 0;
  std::memset(out + filled, 0, static_cast<size_t>(length - filled));
  if (filled == 0 && !gEnded.exchange(true)) SDL_SemPost(gDone);
}

// The samples and rate of the first sound block (type 1, 8-bit), or false.
bool ReadFirstSoundBlock(const char* path, std::vector<Uint8>& samples, int& rate) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<Uint8> file((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (file.size() < 26) return false;
  size_t at = file[20] | (file[21] << 8);
  while (at + 4 <= file.size() && file[at] != 0) {
    const size_t length = file[at + 1] | (file[at + 2] << 8) | (file[at + 3] << 16);
    if (file[at] == 1 && length >= 2 && at + 4 + length <= file.size() && file[at + 5] == 0) {
      rate = 1000000 / (256 - file[at + 4]);
      samples.assign(file.begin() + static_cast<long>(at + 6),
                     file.begin() + static_cast<long>(at + 4 + length));
      return true;
    }
    at += 4 + length;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor_player FILE [--passes]\n");
    return 1;
  }
  const bool passes = argc > 2 && std::strcmp(argv[2], "--passes") == 0;
  std::vector<Uint8> samples;
  int rate = 0;
  if (!ReadFirstSoundBlock(argv[1], samples, rate)) return 1;
  if (SDL_Init(SDL_INIT_AUDIO) != 0) return 1;
  gDone = SDL_CreateSemaphore(0);
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = Callback;
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) return 1;
  gStream = SDL_NewAudioStream(AUDIO_U8, 1, rate, have.format, have.channels, have.freq);
  if (gStream == nullptr || SDL_AudioStreamPut(gStream, samples.data(), int(samples.size())) != 0 ||
      SDL_AudioStreamFlush(gStream) != 0) {
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  if (passes) {
    // The cheapest such wait: the set of descriptors is made once.
    const int set = epoll_create1(EPOLL_CLOEXEC);
    epoll_event input{};
    input.events = EPOLLIN;
    input.data.fd = STDIN_FILENO;
    if (set < 0 || epoll_ctl(set, EPOLL_CTL_ADD, STDIN_FILENO, &input) != 0) return 1;
    epoll_event event{};
    while (SDL_SemTryWait(gDone) != 0) epoll_wait(set, &event, 1, 2);
    close(set);
  } else {
    SDL_SemWait(gDone);
  }
  SDL_CloseAudioDevice(device);
  SDL_FreeAudioStream(gStream);
  SDL_DestroySemaphore(gDone);
  SDL_Quit();
  return 0;
}
