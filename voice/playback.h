// The playback screen and its controls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The VOC file chosen for playback or named for recording: the whole path
// (the screens show its first 80 characters).
extern std::string FileName;
extern int32_t FileLength;
extern double PlaybackStep;

void PlayFile(std::string_view name);
void PlaybackScreen();
