// The audio device (stub until the real one lands).
#include "platform/audio.h"

void AudioTone(int) {}
