// The audio device (SDL2, audio only): one output stream that carries the
// voice and the tones, mixed, and one capture stream for recording.
#pragma once

#include <chrono>

// Starts a square-wave tone at hz (> 0) or stops it (0), from the moment
// at: the change sounds at the point of the output that stands for that
// time, so that a tone lasts exactly the time between its start and its
// stop. Opens the output device when first needed; with no device the tone
// is silent.
void AudioTone(int hz, std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
