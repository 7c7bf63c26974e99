// The audio device (SDL2, audio only): one output stream that carries the
// voice and the tones, mixed, and one capture stream for recording.
#pragma once

// Starts a square-wave tone at hz (> 0) or stops it (0). Opens the output
// device when first needed; with no device the tone is silent.
void AudioTone(int hz);
