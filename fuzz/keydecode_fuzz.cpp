// Feeds arbitrary terminal input to the key decoder, whole and in pieces.
// The first byte chooses where the input is cut; the rest is what the
// terminal sent. Nothing may crash; every call uses at most what it was
// given; with no more input to come, everything is used; the mouse stays on
// the screen; no byte gives more than two key bytes; and input that arrives
// in pieces (the unused rest of each piece kept for the next, as the
// terminal does it) gives exactly the keys and mouse state of the whole.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "platform/terminal_keys.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameMouse(const MouseState& a, const MouseState& b) {
  return a.column == b.column && a.row == b.row && a.left == b.left && a.right == b.right &&
         a.events == b.events;
}

void CheckMouse(const MouseState& m) {
  Check(m.column >= 0 && m.column < 80);
  Check(m.row >= 0 && m.row < 25);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 16;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  KeyDecoder decoder;
  // The user's terminal may bring key strings of its own.
  if (data[0] & 0x80) decoder.AddSequence("\x1b[99~", std::string("\0\x3b", 2));

  // All at once, with nothing more to come.
  std::deque<uint8_t> whole;
  MouseState wholeMouse;
  Check(decoder.Decode(input, true, whole, wholeMouse) == input.size());
  Check(whole.size() <= 2 * input.size());
  CheckMouse(wholeMouse);

  // In pieces of step bytes; more may follow until the last.
  std::deque<uint8_t> pieces;
  MouseState piecesMouse;
  std::string pending;
  for (size_t at = 0; at < input.size(); at += step) {
    pending += input.substr(at, step);
    const size_t before = pending.size();
    const size_t used = decoder.Decode(pending, false, pieces, piecesMouse);
    Check(used <= before);
    pending.erase(0, used);
    // Only the start of an escape sequence or of a character waits.
    Check(pending.size() < 40);
    CheckMouse(piecesMouse);
  }
  Check(decoder.Decode(pending, true, pieces, piecesMouse) == pending.size());
  Check(pieces == whole);
  Check(SameMouse(piecesMouse, wholeMouse));
  return 0;
}
