// Feeds arbitrary terminal input to the key decoder, whole and in pieces.
// The first byte chooses where the input is cut; the rest is what the
// terminal sent. Nothing may crash; every call uses at most what it was
// given and takes at most one mouse report; with no more input to come,
// every call makes progress until all is used; the mouse stays on the
// screen; no byte gives more than two key bytes; and input that arrives in
// pieces (the unused rest of each piece kept for the next, as the terminal
// does it) gives exactly the keys and mouse reports of the whole, in the
// same order.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/terminal_keys.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// What was decoded: the keys, and each mouse report with the number of keys
// that came before it.
struct Decoded {
  std::deque<uint8_t> keys;
  MouseState mouse;
  struct Report {
    size_t keysBefore;
    int column, row;
    bool left, right;
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;
};

// Decodes from the front of pending as the terminal does, call after call,
// until everything is used or the rest waits for more.
void DecodeAvailable(const KeyDecoder& decoder, std::string& pending, bool final, Decoded& d) {
  while (!pending.empty()) {
    const uint32_t events = d.mouse.events;
    const size_t keys = d.keys.size();
    const size_t used = decoder.Decode(pending, final, d.keys, d.mouse);
    Check(used <= pending.size());
    Check(d.mouse.events - events <= 1);
    Check(d.keys.size() - keys <= 2 * used);
    Check(d.mouse.column >= 0 && d.mouse.column < 80);
    Check(d.mouse.row >= 0 && d.mouse.row < 25);
    if (d.mouse.events != events) {
      // A call ends with its mouse report: its keys all came before it.
      d.reports.push_back(
          {d.keys.size(), d.mouse.column, d.mouse.row, d.mouse.left, d.mouse.right});
    }
    pending.erase(0, used);
    if (used == 0) {
      Check(!final);  // with nothing more to come, every call gets on
      return;
    }
  }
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
  Decoded whole;
  std::string pending(input);
  DecodeAvailable(decoder, pending, true, whole);
  Check(pending.empty());

  // In pieces of step bytes; more may follow until the last.
  Decoded pieces;
  pending.clear();
  for (size_t at = 0; at < input.size(); at += step) {
    pending += input.substr(at, step);
    DecodeAvailable(decoder, pending, false, pieces);
    // Only the start of an escape sequence or of a character waits.
    Check(pending.size() < 40);
  }
  DecodeAvailable(decoder, pending, true, pieces);
  Check(pending.empty());
  Check(pieces.keys == whole.keys);
  Check(pieces.reports == whole.reports);
  return 0;
}
