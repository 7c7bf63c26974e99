// Linear interpolation from a piece's own rate to an output rate (the
// device's when playing, the highest of the file's rates when exporting).
// The state carries across pieces, so block boundaries and rate changes do
// not click or lose time: n input frames at rate r become n * outputRate / r
// frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Resampler {
 public:
  explicit Resampler(double outputRate) : outputRate_(outputRate) {}

  // Appends the resampled stereo frames of count input frames (channels 1
  // or 2, interleaved) to out.
  void Process(const int16_t* in, size_t count, int channels, double rate,
               std::vector<int16_t>& out);

  // The frames still owed for the last input frame.
  void Flush(std::vector<int16_t>& out);

 private:
  static int16_t Round(float value) {
    return static_cast<int16_t>(value >= 0 ? value + 0.5f : value - 0.5f);
  }
  static void Emit(float left, float right, std::vector<int16_t>& out) {
    out.push_back(Round(left));
    out.push_back(Round(right));
  }

  double outputRate_;
  bool started_ = false;
  double position_ = 0;  // of the next output frame, in input frames after previous_
  double step_ = 1;
  float previousLeft_ = 0;
  float previousRight_ = 0;
};
