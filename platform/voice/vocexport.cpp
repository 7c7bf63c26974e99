// The output's format, its cue points and its labels must be known before
// the first sample is written. Most files are one stream at one rate
// without markers: they are written in one walk with the decoder, on the
// guess that the whole file is like its first sound block. A file the guess
// does not hold is walked again, each walk the same sequence of pieces: a
// survey (the rates, the channels, the markers and where the sound ends),
// when the rate changes a count of where the markers fall once converted,
// and the writing.
//
// A file at one rate is written one sample in for one sample out, each
// silence block as zeros of its length at that rate. A file whose rate
// changes is written at its highest rate, everything through the voice
// engine's interpolation, as playback converts it for the device.
#include "platform/voice/vocexport.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/voice/resampler.h"
#include "platform/voice/vocdecode.h"

namespace {

constexpr size_t kChunkFrames = 64 * 1024;
// A WAV file's sizes are 32-bit: the sound stops short of that, whatever
// its loops ask for.
constexpr uint64_t kMaxDataBytes = 4'000'000'000;
// The survey stops after this many frames in or this many blocks read: a
// file whose loops go on for longer is cut there.
constexpr uint64_t kMaxSurveyFrames = uint64_t{1} << 31;
constexpr uint64_t kMaxBlocks = uint64_t{1} << 26;
// The library writes a WAV file's cue points and labels in its header,
// which has room for about this many.
constexpr size_t kMaxCues = 1000;
// The rate of a file without any sound.
constexpr int kEmptyRate = 8000;
constexpr size_t kOutputBuffer = 1 << 20;

typedef SF_CUES_VAR(kMaxCues) CueList;

void Say(const char* file, const std::string& text) {
  std::fprintf(stderr, "tebro: %s: %s\n", file, text.c_str());
  std::fflush(stderr);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// ---- The input.

class FileSource : public VocByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  long Read(uint8_t* buffer, size_t n) override {
    for (;;) {
      const ssize_t got = read(fd_, buffer, n);
      if (got >= 0) return static_cast<long>(got);
      if (errno != EINTR) {
        error = errno;
        return -1;
      }
    }
  }
  bool Seek(uint64_t offset) override {
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    error = errno;
    return false;
  }
  int error = 0;

 private:
  int fd_;
};

// Opens a regular file for reading (the open never waits on a pipe or a
// device); -1 with the cause in why.
int OpenInput(const char* path, std::string& why) {
  int fd = -1;
  do fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A file too short for the decoder to start on: a header with its check
// word and nothing after it is an empty sound, anything else is not a
// Creative Voice File.
bool EmptyVoiceFile(VocByteSource& source) {
  uint8_t header[26];
  size_t got = 0;
  if (!source.Seek(0)) return false;
  while (got < sizeof header) {
    const long n = source.Read(header + got, sizeof header - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof header && VocCheckWordHolds(header);
}

// ---- Walking the pieces.

// Misfit: a piece the guessed shape does not hold (see Guess).
enum class WalkEnd { Finished, Cut, ReadError, SeekError, Misfit };

// Hands each sound and marker piece to take(piece) until the sound ends,
// take returns false, limit pieces have gone by or too many blocks have
// been read. Every walk of a file gives the same pieces.
// endless: whether an endless repeat was met, played once.
template <typename Take>
WalkEnd Walk(VocByteSource& source, std::vector<int16_t>& buffer, uint64_t limit, Take take,
             bool* endless = nullptr) {
  VocDecoder decoder(source);
  decoder.PlayEndlessRepeatsOnce();
  if (decoder.Start() != 0) return WalkEnd::Finished;
  for (uint64_t pieces = 0;; ++pieces) {
    if (pieces >= limit || decoder.BlocksRead() > kMaxBlocks) return WalkEnd::Cut;
    const VocPiece piece = decoder.Next(buffer.data(), kChunkFrames);
    if (endless != nullptr) *endless = decoder.MetEndlessRepeat();
    switch (piece.kind) {
      case VocPiece::Sound:
      case VocPiece::Marker:
        if (!take(piece)) return WalkEnd::Cut;
        break;
      case VocPiece::End:
        return WalkEnd::Finished;
      case VocPiece::ReadError:
        return WalkEnd::ReadError;
      case VocPiece::SeekError:
        return WalkEnd::SeekError;
    }
  }
}

int WholeHz(double rate) {
  return static_cast<int>(std::lround(rate));
}

struct Marker {
  uint64_t frame;  // where it falls in the output
  uint16_t value;
};

// What the survey found, or the guess that the whole file is like its
// first sound block.
struct Shape {
  bool guessed = false;
  int lowRate = 0;  // of the sound blocks, in whole Hz (0: none)
  int highRate = 0;
  int silenceRate = 0;  // the highest of the silence blocks
  int channels = 1;
  bool endless = false;
  bool cut = false;              // the sound goes on beyond what is written
  uint64_t pieces = UINT64_MAX;  // the pieces written
  uint64_t frames = 0;           // at one rate: the frames written
  std::vector<Marker> markers;
  bool markersDropped = false;

  int Rate() const { return highRate > 0 ? highRate : silenceRate > 0 ? silenceRate : kEmptyRate; }
  bool Converted() const { return lowRate != highRate; }
  uint64_t MaxFrames() const { return kMaxDataBytes / (2 * static_cast<uint64_t>(channels)); }
};

// Silence at one rate: the zeros that are due once seconds of it have been
// met, counted the same way by every walk.
uint64_t SilenceFrames(double seconds, int rate) {
  return static_cast<uint64_t>(std::llround(seconds * rate));
}

struct MarkerSeen {
  uint64_t soundFrames;
  double silenceSeconds;
  uint16_t value;
};

WalkEnd Survey(VocByteSource& source, std::vector<int16_t>& buffer, Shape& shape) {
  shape = Shape{};
  shape.pieces = 0;
  uint64_t framesIn = 0;
  uint64_t soundFrames = 0;
  double silenceSeconds = 0;
  std::vector<MarkerSeen> seen;
  const WalkEnd end = Walk(
      source, buffer, UINT64_MAX,
      [&](const VocPiece& piece) {
        if (framesIn > kMaxSurveyFrames) return false;
        ++shape.pieces;
        if (piece.kind == VocPiece::Marker) {
          if (seen.size() < kMaxCues)
            seen.push_back({soundFrames, silenceSeconds, piece.marker});
          else
            shape.markersDropped = true;
          return true;
        }
        if (piece.frames == 0) return true;
        framesIn += piece.frames;
        const int rate = WholeHz(piece.rate);
        if (piece.silence) {
          shape.silenceRate = std::max(shape.silenceRate, rate);
          silenceSeconds += static_cast<double>(piece.frames) / rate;
          return true;
        }
        shape.lowRate = shape.lowRate == 0 ? rate : std::min(shape.lowRate, rate);
        shape.highRate = std::max(shape.highRate, rate);
        shape.channels = std::max(shape.channels, piece.channels);
        soundFrames += piece.frames;
        return true;
      },
      &shape.endless);
  shape.cut = end == WalkEnd::Cut;
  if (!shape.cut) shape.pieces = UINT64_MAX;
  if (!shape.Converted()) {
    // At one rate the output's length and the markers' places follow from
    // the survey alone.
    const int rate = shape.Rate();
    shape.frames = std::min(shape.MaxFrames(), soundFrames + SilenceFrames(silenceSeconds, rate));
    if (shape.frames == shape.MaxFrames()) shape.cut = true;
    for (const MarkerSeen& m : seen) {
      const uint64_t frame = m.soundFrames + SilenceFrames(m.silenceSeconds, rate);
      if (frame <= shape.frames) shape.markers.push_back({frame, m.value});
    }
  } else {
    for (const MarkerSeen& m : seen) shape.markers.push_back({0, m.value});
  }
  return end;
}

// Most files are one stream at one rate without markers: for them the
// first sound block's rate and channels are the output's, and the file is
// written in one walk without a survey. The guess needs a sound block
// before any marker.
bool Guess(VocByteSource& source, std::vector<int16_t>& buffer, Shape& shape) {
  bool found = false;
  uint64_t framesIn = 0;
  Walk(source, buffer, UINT64_MAX, [&](const VocPiece& piece) {
    if (piece.kind == VocPiece::Marker || framesIn > kMaxSurveyFrames) return false;
    framesIn += piece.frames;
    if (piece.frames == 0 || piece.silence) return true;
    shape.lowRate = shape.highRate = WholeHz(piece.rate);
    shape.channels = piece.channels;
    found = true;
    return false;
  });
  shape.guessed = found;
  return found;
}

// Renders the file's output frames (shape.channels interleaved) into
// put(frames, count), which returns false to stop; at most MaxFrames come.
// marker(frameSoFar) is told where each marker falls. On a guessed shape a
// marker, a stereo block in a mono output or another rate is a Misfit;
// endless says whether an endless repeat was met.
template <typename Put, typename OnMarker>
WalkEnd Render(VocByteSource& source, std::vector<int16_t>& buffer, const Shape& shape,
               uint64_t& written, bool& endless, Put put, OnMarker marker) {
  const int rate = shape.Rate();
  const int channels = shape.channels;
  const uint64_t maxFrames = shape.MaxFrames();
  written = 0;
  bool full = false;
  std::vector<int16_t> out;
  out.reserve(2 * kChunkFrames);
  // Hands count frames on, no further than the limit.
  const auto emit = [&](const int16_t* frames, uint64_t count) {
    if (full || count == 0) return !full;
    if (written + count >= maxFrames) {
      count = maxFrames - written;
      full = true;
    }
    written += count;
    return put(frames, static_cast<size_t>(count)) && !full;
  };
  // The interpolation gives stereo frames: a mono output keeps the left.
  const auto emitStereo = [&](std::vector<int16_t>& frames) {
    const size_t count = frames.size() / 2;
    if (channels == 1)
      for (size_t i = 0; i < count; ++i) frames[i] = frames[2 * i];
    return emit(frames.data(), count);
  };
  Resampler resampler(rate);
  uint64_t silenceDone = 0;
  double silenceSeconds = 0;
  bool ok = true;
  bool misfit = false;
  const WalkEnd end = Walk(
      source, buffer, shape.pieces,
      [&](const VocPiece& piece) {
        if (piece.kind == VocPiece::Marker) {
          if (shape.guessed) return !(misfit = true);
          marker(written);
          return true;
        }
        if (piece.frames == 0) return true;
        const int pieceRate = WholeHz(piece.rate);
        if (shape.guessed && !piece.silence && (pieceRate != rate || piece.channels > channels))
          return !(misfit = true);
        if (shape.Converted()) {
          out.clear();
          resampler.Process(buffer.data(), piece.frames, piece.channels, pieceRate, out);
          return ok = emitStereo(out);
        }
        if (piece.silence) {
          silenceSeconds += static_cast<double>(piece.frames) / pieceRate;
          const uint64_t due = SilenceFrames(silenceSeconds, rate);
          out.assign(kChunkFrames * static_cast<size_t>(channels), 0);
          while (silenceDone < due) {
            const uint64_t n = std::min<uint64_t>(due - silenceDone, kChunkFrames);
            silenceDone += n;
            if (!(ok = emit(out.data(), n))) return false;
          }
          return true;
        }
        if (piece.channels == channels) return ok = emit(buffer.data(), piece.frames);
        // A mono block in a stereo output sounds in both channels.
        out.resize(2 * piece.frames);
        for (size_t i = 0; i < piece.frames; ++i) out[2 * i] = out[2 * i + 1] = buffer[i];
        return ok = emit(out.data(), piece.frames);
      },
      &endless);
  if (misfit) return WalkEnd::Misfit;
  if (shape.Converted() && ok && (end == WalkEnd::Finished || end == WalkEnd::Cut)) {
    out.clear();
    resampler.Flush(out);
    emitStereo(out);
  }
  return end;
}

// ---- The output.

// The temporary file, removed by an ending signal.
const char* volatile temporaryPath = nullptr;

void RemoveAndEnd(int signal) {
  if (const char* path = temporaryPath) unlink(path);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void BlockEndingSignals(bool block, sigset_t& previous) {
  if (!block) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &previous);
}

// The file the library writes through: a large buffer in front of the
// descriptor, and the first error kept for the message.
struct OutputFile {
  int fd = -1;
  int error = 0;
  std::unique_ptr<uint8_t[]> buffer{new uint8_t[kOutputBuffer]};
  size_t used = 0;
  sf_count_t bufferAt = 0;  // the offset buffer[0] goes to
  sf_count_t position = 0;

  bool Flush() {
    size_t done = 0;
    while (error == 0 && done < used) {
      const ssize_t n = pwrite(fd, buffer.get() + done, used - done, bufferAt + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        error = n < 0 ? errno : ENOSPC;
      else
        done += static_cast<size_t>(n);
    }
    bufferAt += static_cast<sf_count_t>(used);
    used = 0;
    return error == 0;
  }
  sf_count_t Length() {
    struct stat st {};
    const sf_count_t onDisk = fstat(fd, &st) == 0 ? st.st_size : 0;
    return std::max(onDisk, bufferAt + static_cast<sf_count_t>(used));
  }
};

sf_count_t OutLength(void* data) {
  return static_cast<OutputFile*>(data)->Length();
}

sf_count_t OutSeek(sf_count_t offset, int whence, void* data) {
  OutputFile& f = *static_cast<OutputFile*>(data);
  const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.Length() : 0;
  if (base + offset < 0) return -1;
  f.position = base + offset;
  return f.position;
}

sf_count_t OutRead(void* ptr, sf_count_t count, void* data) {
  OutputFile& f = *static_cast<OutputFile*>(data);
  if (!f.Flush()) return 0;
  ssize_t n;
  do n = pread(f.fd, ptr, static_cast<size_t>(count), f.position);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    f.error = errno;
    return 0;
  }
  f.position += n;
  return n;
}

sf_count_t OutWrite(const void* ptr, sf_count_t count, void* data) {
  OutputFile& f = *static_cast<OutputFile*>(data);
  if (f.error != 0) return 0;
  if (f.position != f.bufferAt + static_cast<sf_count_t>(f.used)) {
    if (!f.Flush()) return 0;
    f.bufferAt = f.position;
  }
  const auto* bytes = static_cast<const uint8_t*>(ptr);
  if (static_cast<size_t>(count) >= kOutputBuffer / 4) {
    // A large write goes straight to the file, in its place after what is
    // buffered.
    if (!f.Flush()) return 0;
    for (sf_count_t done = 0; done < count;) {
      const ssize_t n =
          pwrite(f.fd, bytes + done, static_cast<size_t>(count - done), f.position + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        f.error = n < 0 ? errno : ENOSPC;
        return 0;
      }
      done += n;
    }
    f.position += count;
    f.bufferAt = f.position;
    return count;
  }
  sf_count_t left = count;
  while (left > 0) {
    const size_t k = std::min<size_t>(static_cast<size_t>(left), kOutputBuffer - f.used);
    std::memcpy(f.buffer.get() + f.used, bytes, k);
    f.used += k;
    bytes += k;
    left -= static_cast<sf_count_t>(k);
    if (f.used == kOutputBuffer && !f.Flush()) return 0;
  }
  f.position += count;
  return count;
}

sf_count_t OutTell(void* data) {
  return static_cast<OutputFile*>(data)->position;
}

// Where OUT goes: its kind, and nothing at its name that must not be
// replaced. 0, or the exit status after the message.
int CheckOutput(const char* outPath, bool& flac, mode_t& mode) {
  const std::string name = Lower(outPath);
  const auto endsWith = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0 &&
           name[name.size() - n - 1] != '/';
  };
  flac = endsWith(".flac");
  if (!flac && !endsWith(".wav")) {
    Say(outPath, "the name must end in .wav (a WAV file) or .flac (a FLAC file)");
    return 2;
  }
  struct stat st {};
  const bool existed = lstat(outPath, &st) == 0;
  if (!existed && errno != ENOENT) {
    Say(outPath, std::strerror(errno));
    return 1;
  }
  if (existed) {
    if (S_ISLNK(st.st_mode)) {
      Say(outPath, "is a symbolic link: not replaced");
      return 1;
    }
    if (S_ISDIR(st.st_mode)) {
      Say(outPath, "is a directory");
      return 1;
    }
    if (!S_ISREG(st.st_mode)) {
      Say(outPath, "is not a regular file: not replaced");
      return 1;
    }
    // As a recording never overwrites a read-only file.
    if ((st.st_mode & S_IWUSR) == 0) {
      Say(outPath, "is read-only: not replaced");
      return 1;
    }
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  return 0;
}

std::string TemporaryNameFor(const std::string& outPath) {
  const size_t slash = outPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : outPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? outPath : outPath.substr(slash + 1);
  return (slash == std::string::npos ? "./" : directory) + "." + base + ".XXXXXX";
}

// The markers: cue points with a label holding each value in a WAV file, a
// comment listing them (frame:value) in a FLAC file.
struct MarkerMetadata {
  std::unique_ptr<CueList> cues;
  std::string labels;
  std::string comment;
};

void PutLong(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

bool AttachMarkers(SNDFILE* file, bool flac, const std::vector<Marker>& markers,
                   MarkerMetadata& meta) {
  if (markers.empty()) return true;
  if (flac) {
    meta.comment = "markers (frame:value)";
    for (const Marker& m : markers)
      meta.comment += " " + std::to_string(m.frame) + ":" + std::to_string(m.value);
    return sf_set_string(file, SF_STR_COMMENT, meta.comment.c_str()) == 0;
  }
  meta.cues = std::make_unique<CueList>();
  std::memset(meta.cues.get(), 0, sizeof(CueList));
  meta.cues->cue_count = static_cast<uint32_t>(markers.size());
  meta.labels = "adtl";
  for (size_t i = 0; i < markers.size(); ++i) {
    SF_CUE_POINT& cue = meta.cues->cue_points[i];
    cue.indx = static_cast<int32_t>(i + 1);
    cue.position = static_cast<uint32_t>(markers[i].frame);
    cue.fcc_chunk = 0x61746164;  // "data"
    cue.sample_offset = static_cast<uint32_t>(markers[i].frame);
    const std::string text = std::to_string(markers[i].value);
    std::snprintf(cue.name, sizeof cue.name, "%s", text.c_str());
    meta.labels += "labl";
    PutLong(meta.labels, static_cast<uint32_t>(4 + text.size() + 1));
    PutLong(meta.labels, static_cast<uint32_t>(i + 1));
    meta.labels += text;
    meta.labels.push_back('\0');
    if (meta.labels.size() % 2 == 1) meta.labels.push_back('\0');
  }
  if (sf_command(file, SFC_SET_CUE, meta.cues.get(), sizeof(CueList)) != SF_TRUE) return false;
  SF_CHUNK_INFO chunk{};
  std::memcpy(chunk.id, "LIST", 4);
  chunk.id_size = 4;
  chunk.datalen = static_cast<unsigned>(meta.labels.size());
  chunk.data = meta.labels.data();
  return sf_set_chunk(file, &chunk) == SF_ERR_NO_ERROR;
}

std::string Duration(uint64_t frames, int rate) {
  const uint64_t seconds = frames / static_cast<uint64_t>(rate);
  char text[64];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

// WriteSound's answer when the guessed shape does not hold the file.
constexpr int kMisfit = -1;

// Writes the sound into the open temporary file. 0 (shape.endless and
// shape.cut then tell how it went), kMisfit, or the exit status after the
// message.
int WriteSound(const char* inPath, const char* outPath, FileSource& source,
               std::vector<int16_t>& buffer, Shape& shape, bool flac, OutputFile& out) {
  if (flac && shape.Rate() > 65535 && shape.Rate() % 10 != 0) {
    // FLAC's frame headers name such a rate only in whole tens of Hz.
    Say(outPath, "a FLAC file cannot hold a rate of " + std::to_string(shape.Rate()) +
                     " Hz (above 65535 Hz only whole tens): export to a .wav file");
    return 1;
  }
  SF_VIRTUAL_IO io{OutLength, OutSeek, OutRead, OutWrite, OutTell};
  SF_INFO info{};
  info.samplerate = shape.Rate();
  info.channels = shape.channels;
  info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &out);
  const auto failed = [&](SNDFILE* f) {
    Say(outPath, out.error != 0 ? std::strerror(out.error) : sf_strerror(f));
    return 1;
  };
  if (file == nullptr) return failed(nullptr);
  MarkerMetadata meta;
  if (!AttachMarkers(file, flac, shape.markers, meta)) {
    const int status = failed(file);
    sf_close(file);
    return status;
  }
  uint64_t written = 0;
  const WalkEnd end = Render(
      source, buffer, shape, written, shape.endless,
      [&](const int16_t* frames, size_t count) {
        return sf_writef_short(file, frames, static_cast<sf_count_t>(count)) ==
               static_cast<sf_count_t>(count);
      },
      [](uint64_t) {});
  if (end == WalkEnd::ReadError || end == WalkEnd::SeekError) {
    sf_close(file);
    Say(inPath, source.error != 0 ? std::strerror(source.error) : "cannot be read");
    return 1;
  }
  const bool writeFailed = out.error != 0 || sf_error(file) != SF_ERR_NO_ERROR;
  const std::string libraryError = sf_strerror(file);
  const int closed = sf_close(file);
  if (writeFailed || closed != 0 || !out.Flush()) {
    Say(outPath, out.error != 0 ? std::strerror(out.error) : libraryError);
    return 1;
  }
  if (end == WalkEnd::Misfit) return kMisfit;
  shape.cut = end == WalkEnd::Cut || written >= shape.MaxFrames();
  shape.frames = written;
  return 0;
}

// Where the markers fall once the sound is converted.
WalkEnd PlaceConvertedMarkers(FileSource& source, std::vector<int16_t>& buffer, Shape& shape) {
  size_t next = 0;
  uint64_t written = 0;
  bool endless = false;
  const WalkEnd end = Render(
      source, buffer, shape, written, endless, [](const int16_t*, size_t) { return true; },
      [&](uint64_t frame) {
        if (next < shape.markers.size()) shape.markers[next++].frame = frame;
      });
  shape.markers.resize(next);
  return end;
}

// The survey, and where the markers fall: 0, or the exit status after the
// message.
int Prepare(const char* inPath, FileSource& source, std::vector<int16_t>& buffer, Shape& shape) {
  WalkEnd end = Survey(source, buffer, shape);
  if ((end == WalkEnd::Finished || end == WalkEnd::Cut) && shape.Converted() &&
      !shape.markers.empty())
    end = PlaceConvertedMarkers(source, buffer, shape);
  if (end == WalkEnd::ReadError || end == WalkEnd::SeekError) {
    Say(inPath, std::strerror(source.error != 0 ? source.error : EIO));
    return 1;
  }
  return 0;
}

}  // namespace

int ExportVoiceFile(const char* inPath, const char* outPath) {
  bool flac = false;
  mode_t mode = 0;
  const int refused = CheckOutput(outPath, flac, mode);
  if (refused != 0) return refused;

  std::string why;
  const int inFd = OpenInput(inPath, why);
  if (inFd < 0) {
    Say(inPath, why);
    return 1;
  }
  struct CloseInput {
    int fd;
    ~CloseInput() { close(fd); }
  } closeInput{inFd};
  FileSource source(inFd);
  {
    VocDecoder decoder(source);
    const int start = decoder.Start();
    if ((start == -1 && source.error == 0 && !EmptyVoiceFile(source)) || start == 7) {
      Say(inPath, "is not a Creative Voice File");
      return 1;
    }
    if (start == 3 || start == 5 || source.error != 0) {
      Say(inPath, std::strerror(source.error != 0 ? source.error : EIO));
      return 1;
    }
  }

  std::vector<int16_t> buffer(2 * kChunkFrames);
  Shape shape;
  if (!Guess(source, buffer, shape)) {
    const int failed = Prepare(inPath, source, buffer, shape);
    if (failed != 0) return failed;
  }

  // Ignored, a file grown past the process's limit fails its write as on a
  // full disk, and a message to a closed pipe is lost, and either way the
  // temporary file goes.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaction(s, &action, nullptr);

  std::string temporary = TemporaryNameFor(outPath);
  sigset_t previous;
  BlockEndingSignals(true, previous);
  OutputFile out;
  out.fd = mkostemp(temporary.data(), O_CLOEXEC);
  const int createError = errno;
  if (out.fd >= 0) temporaryPath = temporary.c_str();
  BlockEndingSignals(false, previous);
  if (out.fd < 0) {
    Say(outPath, std::strerror(createError));
    return 1;
  }
  const auto discard = [&] {
    BlockEndingSignals(true, previous);
    unlink(temporary.c_str());
    temporaryPath = nullptr;
    BlockEndingSignals(false, previous);
    close(out.fd);
  };

  int status = WriteSound(inPath, outPath, source, buffer, shape, flac, out);
  if (status == kMisfit) {
    // The guess was wrong: the file goes again from the start, surveyed.
    if (ftruncate(out.fd, 0) != 0) {
      Say(outPath, std::strerror(errno));
      status = 1;
    } else {
      out.used = 0;
      out.bufferAt = out.position = 0;
      status = Prepare(inPath, source, buffer, shape);
      if (status == 0) status = WriteSound(inPath, outPath, source, buffer, shape, flac, out);
    }
  }
  if (status == 0 && fchmod(out.fd, mode) != 0) {
    Say(outPath, std::strerror(errno));
    status = 1;
  }
  if (status == 0) {
    // The name is OUT's from the rename on: a signal comes after.
    BlockEndingSignals(true, previous);
    if (rename(temporary.c_str(), outPath) == 0) {
      temporaryPath = nullptr;
    } else {
      Say(outPath, std::strerror(errno));
      status = 1;
    }
    BlockEndingSignals(false, previous);
  }
  if (status != 0) {
    discard();
    return status;
  }
  close(out.fd);
  if (shape.Converted())
    Say(inPath, "the rate changes (" + std::to_string(shape.lowRate) + " to " +
                    std::to_string(shape.highRate) + " Hz): written at " +
                    std::to_string(shape.highRate) + " Hz, the rest converted");
  if (shape.endless) Say(inPath, "an endless loop: written once");
  if (shape.cut)
    Say(inPath, "the sound goes on too long for one file: written up to " +
                    Duration(shape.frames, shape.Rate()));
  if (shape.markersDropped)
    Say(inPath, "over " + std::to_string(kMaxCues) + " markers: the first " +
                    std::to_string(kMaxCues) + " kept");
  return 0;
}
