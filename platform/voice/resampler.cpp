/*
 * Draws a straight line between neighbouring input frames and reads it at steps of input rate over
 * output rate. Process runs one input frame behind, keeping that frame and the fractional position
 * between calls, and Flush pays out what the last frame still owes.
 */
#include "platform/voice/resampler.h"

void Resampler::Process(const int16_t* in, size_t count, int channels, double rate,
                        std::vector<int16_t>& out) {
  if (count == 0) return;
  const double step = rate / outputRate_;
  step_ = step;
  size_t i = 0;
  if (!started_) {
    started_ = true;
    previousLeft_ = in[0];
    previousRight_ = channels == 2 ? in[1] : in[0];
    position_ = 0;
    i = 1;
  }
  // At most this many frames come out of the rest.
  const size_t base = out.size();
  out.resize(base + 2 * (static_cast<size_t>(static_cast<double>(count) / step) + 2));
  int16_t* o = out.data() + base;
  double position = position_;
  float previousLeft = previousLeft_;
  float previousRight = previousRight_;
  for (; i < count; ++i) {
    const float left = in[i * channels];
    const float right = channels == 2 ? in[i * channels + 1] : left;
    const float deltaLeft = left - previousLeft;
    const float deltaRight = right - previousRight;
    // With step 2.5, position goes from 0 to 2.5 and then 1.5, so the next input frame yields
    // nothing.
    while (position < 1.0) {
      const auto at = static_cast<float>(position);
      *o++ = Round(previousLeft + deltaLeft * at);
      *o++ = Round(previousRight + deltaRight * at);
      position += step;
    }
    position -= 1.0;
    previousLeft = left;
    previousRight = right;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  position_ = position;
  previousLeft_ = previousLeft;
  previousRight_ = previousRight;
}

void Resampler::Flush(std::vector<int16_t>& out) {
  if (!started_) return;
  // Holds the last value, having no next frame: at step 0.5, two input frames give two outputs in
  // Process and two here.
  while (position_ < 1.0) {
    Emit(previousLeft_, previousRight_, out);
    position_ += step_;
  }
  started_ = false;
}
