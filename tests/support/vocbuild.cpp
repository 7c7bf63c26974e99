/*
 * Assembles a voice file in memory as one growing byte vector and moves whole files between disk
 * and memory. The constructor lays down the header, and each later call appends at the end, so
 * blocks lie in the file in the order of the calls. The typed block methods only arrange their
 * payload and leave the type byte and length to Block. Nothing checks that the sequence makes
 * sense, so malformed files can be built as easily as good ones.
 */
#include "tests/support/vocbuild.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

VocBuilder::VocBuilder(uint16_t version, uint16_t dataOffset) {
  const std::string_view signature = "Creative Voice File\x1A";
  bytes_.assign(signature.begin(), signature.end());
  // Low byte first, whatever the byte order of the host.
  auto word = [this](uint16_t w) {
    bytes_.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(w >> 8));
  };
  word(dataOffset);
  word(version);
  // The cast keeps the low 16 bits of the sum: version 0x010A gives 0xFEF5 + 0x1234 = 0x11129,
  // stored as 0x1129.
  word(static_cast<uint16_t>(~version + 0x1234));
  // Only ever pads: an offset below 26 is still written in the header word, but the header keeps
  // its 26 bytes.
  if (dataOffset > bytes_.size()) bytes_.resize(dataOffset, 0);
}

// The signature takes 20 bytes and the two words before this one 4, hence 24 and 25.
VocBuilder& VocBuilder::CheckWord(uint16_t word) {
  bytes_[24] = static_cast<uint8_t>(word & 0xFF);
  bytes_[25] = static_cast<uint8_t>(word >> 8);
  return *this;
}

VocBuilder& VocBuilder::Block(uint8_t type, const std::vector<uint8_t>& payload,
                              int64_t lengthOverride) {
  // An override changes only the stated length; the payload still goes out whole, so the two can
  // disagree.
  const uint32_t length =
      lengthOverride >= 0 ? static_cast<uint32_t>(lengthOverride) : payload.size();
  bytes_.push_back(type);
  bytes_.push_back(static_cast<uint8_t>(length & 0xFF));
  bytes_.push_back(static_cast<uint8_t>((length >> 8) & 0xFF));
  bytes_.push_back(static_cast<uint8_t>((length >> 16) & 0xFF));
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

VocBuilder& VocBuilder::Sound(uint8_t timeConstant, uint8_t packing,
                              const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload{timeConstant, packing};
  payload.insert(payload.end(), data.begin(), data.end());
  return Block(1, payload);
}

VocBuilder& VocBuilder::Continuation(const std::vector<uint8_t>& data) {
  return Block(2, data);
}

VocBuilder& VocBuilder::Silence(uint16_t period, uint8_t timeConstant) {
  return Block(
      3, {static_cast<uint8_t>(period & 0xFF), static_cast<uint8_t>(period >> 8), timeConstant});
}

VocBuilder& VocBuilder::Marker(uint16_t value) {
  return Block(4, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
}

// The added NUL counts towards the length: "AB" makes a block of length 3.
VocBuilder& VocBuilder::Text(std::string_view text) {
  std::vector<uint8_t> payload(text.begin(), text.end());
  payload.push_back(0);
  return Block(5, payload);
}

VocBuilder& VocBuilder::RepeatStart(uint16_t count) {
  return Block(6, {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)});
}

VocBuilder& VocBuilder::RepeatEnd() {
  return Block(7, {});
}

VocBuilder& VocBuilder::Extended(uint16_t timeConstant, uint8_t packing, uint8_t mode) {
  return Block(8, {static_cast<uint8_t>(timeConstant & 0xFF),
                   static_cast<uint8_t>(timeConstant >> 8), packing, mode});
}

VocBuilder& VocBuilder::NewSound(uint32_t rate, uint8_t bits, uint8_t channels, uint16_t format,
                                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload{static_cast<uint8_t>(rate & 0xFF),
                               static_cast<uint8_t>((rate >> 8) & 0xFF),
                               static_cast<uint8_t>((rate >> 16) & 0xFF),
                               static_cast<uint8_t>(rate >> 24),
                               bits,
                               channels,
                               static_cast<uint8_t>(format & 0xFF),
                               static_cast<uint8_t>(format >> 8),
                               0,
                               0,
                               0,
                               0};
  payload.insert(payload.end(), data.begin(), data.end());
  return Block(9, payload);
}

// A lone byte without a length, so it can't go through Block.
VocBuilder& VocBuilder::Terminator() {
  bytes_.push_back(0);
  return *this;
}

VocBuilder& VocBuilder::Bytes(const std::vector<uint8_t>& raw) {
  bytes_.insert(bytes_.end(), raw.begin(), raw.end());
  return *this;
}

void VocBuilder::WriteTo(const std::string& path) const {
  WriteFileBytes(path, bytes_);
}

// Integer division drops the fraction: 11,025 Hz gives 256 - 90 = 166. The rate must not be 0.
uint8_t TimeConstantFor(int rateHz) {
  return static_cast<uint8_t>(256 - 1000000 / rateHz);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so this one test covers it too.
  if (!out) throw std::runtime_error("cannot write " + path);
}
