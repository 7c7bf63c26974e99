/*
 * Walks a WAV file's chunks in memory and gathers format, samples, cue points and labels into one
 * WavFile, whose valid flag is set only once the last chunk is passed. Cues and labels are stored
 * apart by id, as either may come first, and Markers joins them afterwards. The sox and ffmpeg
 * readers share one path: run a command and turn its output's byte pairs into samples.
 */
#include "tests/support/wav_read.h"

#include <cstring>

#include "tests/support/sound.h"
#include "tests/support/vocbuild.h"

namespace {

uint32_t Long(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::vector<int16_t> LittleEndian16(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return out;
}

std::vector<int16_t> Decoded(const std::string& command) {
  std::string out;
  if (RunCommand(command, out) != 0) return {};
  return LittleEndian16(out);
}

}  // namespace

std::multimap<uint32_t, std::string> WavFile::Markers() const {
  std::multimap<uint32_t, std::string> out;
  // Cues on the same frame are both kept, in id order; one without a label gets an empty text.
  for (const auto& [id, frame] : cues) {
    const auto label = labels.find(id);
    out.emplace(frame, label == labels.end() ? "" : label->second);
  }
  return out;
}

WavFile ReadWav(const std::string& path) {
  WavFile wav;
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const uint8_t* d = bytes.data();
  if (bytes.size() < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
    return wav;
  // The RIFF size leaves out the first eight bytes: a 44-byte file must say 36.
  if (Long(d + 4) != bytes.size() - 8) return wav;
  bool format = false;
  bool data = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint8_t* chunk = d + at;
    const uint32_t size = Long(chunk + 4);
    // valid is still false here, though earlier chunks may have filled other fields.
    if (at + 8 + size > bytes.size()) return wav;
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      format = Word(body) == 1 && Word(body + 14) == 16;
      wav.channels = Word(body + 2);
      wav.rate = static_cast<int>(Long(body + 4));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = true;
      wav.samples.resize(size / 2);
      for (size_t i = 0; i < wav.samples.size(); ++i)
        wav.samples[i] = static_cast<int16_t>(Word(body + 2 * i));
    } else if (std::memcmp(chunk, "cue ", 4) == 0 && size >= 4) {
      const uint32_t count = Long(body);
      // Stops at the points that fit, whatever count says: a size of 28 holds one (4 + 24).
      for (uint32_t i = 0; i < count && 4 + 24 * (i + 1) <= size; ++i) {
        const uint8_t* point = body + 4 + 24 * i;
        wav.cues[Long(point)] = Long(point + 20);
      }
    } else if (std::memcmp(chunk, "LIST", 4) == 0 && size >= 4 &&
               std::memcmp(body, "adtl", 4) == 0) {
      for (size_t in = 4; in + 8 <= size;) {
        const uint8_t* sub = body + in;
        const uint32_t length = Long(sub + 4);
        if (in + 8 + length > size) break;
        // length includes the four id bytes, so 9 leaves at most five of text, fewer if a NUL
        // comes sooner.
        if (std::memcmp(sub, "labl", 4) == 0 && length >= 4)
          wav.labels[Long(sub + 8)] =
              std::string(reinterpret_cast<const char*>(sub + 12),
                          strnlen(reinterpret_cast<const char*>(sub + 12), length - 4));
        in += 8 + length + (length & 1);
      }
    }
    // The pad byte after an odd chunk is not in size: 5 moves on by 14.
    at += 8 + size + (size & 1);
  }
  wav.valid = format && data;
  return wav;
}

std::vector<int16_t> SoxSamples(const std::string& path) {
  return Decoded(std::string(TEBRO_SOX) + " -V1 '" + path + "' -t s16 -");
}

std::vector<int16_t> FfmpegSamples(const std::string& path) {
  return Decoded(std::string(TEBRO_FFMPEG) + " -v error -i '" + path + "' -f s16le -");
}
