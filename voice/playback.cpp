// The playback screen and its controls.
#include "voice/playback.h"

std::string FileName;
int32_t FileLength = 0;
double PlaybackStep = 0.0;

void PlayFile(std::string_view) {}

void PlaybackScreen() {}
