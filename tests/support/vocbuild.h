// Builds Creative Voice Files byte by byte for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VocBuilder {
 public:
  // The 26-byte header (or dataOffset bytes, padded with zeros) with the
  // right check word for version, or checkWord when given.
  explicit VocBuilder(uint16_t version = 0x010A, uint16_t dataOffset = 26);
  VocBuilder& CheckWord(uint16_t word);  // overwrites the header's check word

  // Type 1: time constant, packing, data (for ADPCM the first byte is the reference).
  VocBuilder& Sound(uint8_t timeConstant, uint8_t packing, const std::vector<uint8_t>& data);
  VocBuilder& Continuation(const std::vector<uint8_t>& data);                  // type 2
  VocBuilder& Silence(uint16_t period, uint8_t timeConstant);                  // type 3
  VocBuilder& Marker(uint16_t value);                                          // type 4
  VocBuilder& Text(std::string_view text);                                     // type 5 (NUL added)
  VocBuilder& RepeatStart(uint16_t count);                                     // type 6
  VocBuilder& RepeatEnd();                                                     // type 7
  VocBuilder& Extended(uint16_t timeConstant, uint8_t packing, uint8_t mode);  // type 8
  VocBuilder& NewSound(uint32_t rate, uint8_t bits, uint8_t channels, uint16_t format,
                       const std::vector<uint8_t>& data);  // type 9
  // Any block: type byte, 24-bit length of payload (or lengthOverride), payload.
  VocBuilder& Block(uint8_t type, const std::vector<uint8_t>& payload, int64_t lengthOverride = -1);
  VocBuilder& Terminator();  // type 0
  VocBuilder& Bytes(const std::vector<uint8_t>& raw);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void WriteTo(const std::string& path) const;

 private:
  std::vector<uint8_t> bytes_;
};

// The time constant of a rate in Hz: 256 - 1,000,000 / rate.
uint8_t TimeConstantFor(int rateHz);
// Reads a whole file (empty when missing).
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
