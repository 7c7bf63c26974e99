// Terminal input to DOS key bytes and mouse reports.
#include "platform/screen/terminal_keys.h"

#include <algorithm>

#include "platform/screen/cp437.h"

namespace {

constexpr uint8_t Esc = 0x1B;

// The keys that come as escape sequences.
enum class Key { None, Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, F1 };

// xterm's modifier parameter: 1 + shift 1 + alt 2 + ctrl 4 (+ meta 8).
struct Mods {
  bool shift = false, alt = false, ctrl = false;
};

Mods FromParameter(int p) {
  Mods m;
  if (p > 1) {
    m.shift = (p - 1) & 1;
    m.alt = (p - 1) & 2 || (p - 1) & 8;
    m.ctrl = (p - 1) & 4;
  }
  return m;
}

void Extended(std::deque<uint8_t>& keys, uint8_t scan) {
  keys.push_back(0);
  keys.push_back(scan);
}

// The PC scan code of a key. Ctrl forms exist for the ones the old
// keyboard had; other modified forms give the plain key.
void EmitKey(Key key, int function, Mods m, std::deque<uint8_t>& keys) {
  switch (key) {
    case Key::Up:
      return Extended(keys, 0x48);
    case Key::Down:
      return Extended(keys, 0x50);
    case Key::Left:
      return Extended(keys, m.ctrl ? 0x73 : 0x4B);
    case Key::Right:
      return Extended(keys, m.ctrl ? 0x74 : 0x4D);
    case Key::Home:
      return Extended(keys, m.ctrl ? 0x77 : 0x47);
    case Key::End:
      return Extended(keys, m.ctrl ? 0x75 : 0x4F);
    case Key::PgUp:
      return Extended(keys, m.ctrl ? 0x84 : 0x49);
    case Key::PgDn:
      return Extended(keys, m.ctrl ? 0x76 : 0x51);
    case Key::Ins:
      return Extended(keys, 0x52);
    case Key::Del:
      return Extended(keys, 0x53);
    case Key::F1: {
      // F1-F10: 3B-44, Shift 54-5D, Ctrl 5E-67, Alt 68-71; F11, F12: 85, 86
      // and Shift 87, 88, Ctrl 89, 8A, Alt 8B, 8C.
      int n = function - 1;
      if (n < 0 || n > 11) return;
      if (n < 10) {
        int base = m.alt ? 0x68 : m.ctrl ? 0x5E : m.shift ? 0x54 : 0x3B;
        return Extended(keys, static_cast<uint8_t>(base + n));
      }
      int base = m.alt ? 0x8B : m.ctrl ? 0x89 : m.shift ? 0x87 : 0x85;
      return Extended(keys, static_cast<uint8_t>(base + n - 10));
    }
    case Key::None:
      return;
  }
}

// Alt+letter and Alt+digit scan codes; 0 when there is none.
uint8_t AltScan(uint8_t c) {
  static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const uint8_t starts[] = {0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r) {
    for (const char* p = rows[r]; *p; ++p) {
      if (*p == c) return static_cast<uint8_t>(starts[r] + (p - rows[r]));
    }
  }
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + c - '1');
  if (c == '0') return 0x81;
  if (c == '-') return 0x82;
  if (c == '=') return 0x83;
  return 0;
}

// A plain character key (as a terminal sends it).
void EmitChar(uint8_t c, std::deque<uint8_t>& keys) {
  keys.push_back(c == 0x7F ? 8 : c);
}

// The "~" codes of VT220 and rxvt.
Key TildeKey(int code, int& function) {
  switch (code) {
    case 1:
    case 7:
      return Key::Home;
    case 2:
      return Key::Ins;
    case 3:
      return Key::Del;
    case 4:
    case 8:
      return Key::End;
    case 5:
      return Key::PgUp;
    case 6:
      return Key::PgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      function = code - 10;
      return Key::F1;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      function = code - 11;
      return Key::F1;
    case 23:
    case 24:
      function = code - 12;
      return Key::F1;
    default:
      return Key::None;
  }
}

// Keys named by a final letter (CSI or SS3).
Key LetterKey(uint8_t c, int& function) {
  switch (c) {
    case 'A':
      return Key::Up;
    case 'B':
      return Key::Down;
    case 'C':
      return Key::Right;
    case 'D':
      return Key::Left;
    case 'H':
      return Key::Home;
    case 'F':
      return Key::End;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      function = c - 'P' + 1;
      return Key::F1;
    default:
      return Key::None;
  }
}

void MouseReport(int b, int x, int y, bool release, MouseState& mouse) {
  if (b & 64) return;  // the wheel: not a pointer report
  mouse.column = std::clamp(x - 1, 0, ScreenColumns - 1);
  mouse.row = std::clamp(y - 1, 0, 24);
  // Which buttons are down follows the press and release reports alone. A
  // motion report's button field is not to be trusted: some terminals
  // report plain motion after a release as motion with the left button
  // held, and a click would then wait for a release that never comes.
  int button = b & 3;
  if (b & 32) {
    // Motion: only the pointer's cell.
  } else if (release) {
    if (button == 0 || button == 3) mouse.left = false;
    if (button == 2 || button == 3) mouse.right = false;
  } else {
    if (button == 0) mouse.left = true;
    if (button == 2) mouse.right = true;
  }
  ++mouse.events;
}

// The modified-key forms "CSI 27 ; mod ; code ~" and "CSI code ; mod u".
void EmitCodePoint(int code, Mods m, std::deque<uint8_t>& keys) {
  if (code <= 0 || code > 0x10FFFF) return;
  if (code == 27 || code == 13 || code == 9 || code == 8 || code == 127) {
    if (code == 9 && m.shift) return Extended(keys, 0x0F);
    return EmitChar(static_cast<uint8_t>(code), keys);
  }
  if (code < 0x80) {
    uint8_t c = static_cast<uint8_t>(code);
    if (m.alt && AltScan(c)) return Extended(keys, AltScan(c));
    if (m.ctrl && ((c >= 'a' && c <= 'z') || (c >= '@' && c <= '_'))) {
      return EmitChar(static_cast<uint8_t>(c & 0x1F), keys);
    }
    return EmitChar(c, keys);
  }
  int cp = UnicodeToCp437(static_cast<char32_t>(code));
  if (cp >= 0) keys.push_back(static_cast<uint8_t>(cp));
}

}  // namespace

void KeyDecoder::AddSequence(std::string sequence, std::string dosBytes) {
  if (sequence.empty()) return;
  extras_.push_back(Extra{std::move(sequence), std::move(dosBytes)});
}

size_t KeyDecoder::Decode(std::string_view in, bool final, std::deque<uint8_t>& keys,
                          MouseState& mouse) const {
  size_t i = 0;
  const size_t n = in.size();
  auto at = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
  const uint32_t eventsBefore = mouse.events;
  while (i < n) {
    // One mouse report at a time: a press and a release that arrive
    // together must be seen one after the other, or the click is lost.
    if (mouse.events != eventsBefore) return i;
    uint8_t c = at(i);
    if (c == Esc) {
      // The terminal's own key strings first.
      bool partial = false, matched = false;
      for (const Extra& e : extras_) {
        std::string_view rest = in.substr(i);
        if (rest.substr(0, e.sequence.size()) == e.sequence) {
          for (char b : e.bytes) keys.push_back(static_cast<uint8_t>(b));
          i += e.sequence.size();
          matched = true;
          break;
        }
        if (rest.size() < e.sequence.size() && e.sequence.compare(0, rest.size(), rest) == 0) {
          partial = true;
        }
      }
      if (matched) continue;
      if (i + 1 >= n) {
        if (!final) return i;
        keys.push_back(Esc);
        ++i;
        continue;
      }
      uint8_t next = at(i + 1);
      if (next == '[' || next == 'O') {
        // CSI or SS3: parameters, intermediates, a final byte.
        size_t k = i + 2;
        if (next == '[' && k < n && at(k) == '[') {
          // The Linux console's F1-F5: "ESC [ [ A" to "ESC [ [ E".
          if (k + 1 >= n) {
            if (!final) return i;
          } else {
            uint8_t f = at(k + 1);
            if (f >= 'A' && f <= 'E') EmitKey(Key::F1, f - 'A' + 1, Mods{}, keys);
            i = k + 2;
            continue;
          }
        }
        if (next == '[' && k < n && at(k) == 'M') {
          // The older mouse report: three bytes of button, column and row.
          if (k + 3 >= n) {
            if (!final) return i;
            keys.push_back(Esc);
            ++i;
            continue;
          }
          int b = at(k + 1) - 32, x = at(k + 2) - 32, y = at(k + 3) - 32;
          MouseReport(b, x, y, (b & 3) == 3 && !(b & 32), mouse);
          i = k + 4;
          continue;
        }
        bool sgrMouse = next == '[' && k < n && at(k) == '<';
        if (sgrMouse) ++k;
        std::vector<int> params;
        int value = -1;
        bool complete = false;
        uint8_t finalByte = 0;
        for (; k < n && k - i < 40; ++k) {
          uint8_t b = at(k);
          if (b >= '0' && b <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (b - '0');
            if (value > 1000000) value = 1000000;
          } else if (b == ';' || b == ':') {
            params.push_back(value);
            value = -1;
          } else if (b == '$' || (b >= 0x40 && b <= 0x7E)) {
            // '$' ends rxvt's Shift forms ("ESC [ 2 $").
            finalByte = b;
            complete = true;
            ++k;
            break;
          } else if (b >= 0x20 && b <= 0x3F) {
            // Other parameter or intermediate bytes: kept out of the numbers.
          } else {
            break;  // not a sequence after all
          }
        }
        if (value >= 0 || !params.empty()) params.push_back(value);
        if (!complete) {
          bool cutShort = k >= n && k - i < 40;
          if (cutShort && !final) return i;
          // A lone Esc, then what followed as it stands ("ESC O" alone is Alt+O).
          if (cutShort && k == i + 2 && next == 'O') {
            Extended(keys, AltScan('o'));
            i += 2;
            continue;
          }
          keys.push_back(Esc);
          ++i;
          continue;
        }
        auto param = [&](size_t index, int fallback) {
          return index < params.size() && params[index] >= 0 ? params[index] : fallback;
        };
        i = k;
        if (sgrMouse) {
          if (finalByte == 'M' || finalByte == 'm') {
            MouseReport(param(0, 0), param(1, 1), param(2, 1), finalByte == 'm', mouse);
          }
          continue;
        }
        int function = 0;
        Key key = Key::None;
        Mods mods;
        if (next == 'O') {
          // SS3: application cursor and keypad keys, rxvt's Ctrl+cursor keys.
          mods = FromParameter(param(1, param(0, 1)));
          key = LetterKey(finalByte, function);
          if (key == Key::None) {
            if (finalByte >= 'a' && finalByte <= 'd') {
              static const Key ctrl[] = {Key::Up, Key::Down, Key::Right, Key::Left};
              mods.ctrl = true;
              key = ctrl[finalByte - 'a'];
            } else if (finalByte == 'M') {
              keys.push_back(13);
            } else if (finalByte >= 'j' && finalByte <= 'y') {
              // The keypad in application mode: * + , - . / 0-9.
              keys.push_back(static_cast<uint8_t>(finalByte - 'j' + '*'));
            } else if (finalByte == 'X') {
              keys.push_back('=');
            }
          }
        } else {
          switch (finalByte) {
            case '~':
              key = TildeKey(param(0, 0), function);
              mods = FromParameter(param(1, 1));
              if (param(0, 0) == 27) EmitCodePoint(param(2, 0), FromParameter(param(1, 1)), keys);
              break;
            case '^':  // rxvt: Ctrl
            case '@':  // rxvt: Ctrl+Shift
            case '$':  // rxvt: Shift
              key = TildeKey(param(0, 0), function);
              mods.ctrl = finalByte != '$';
              mods.shift = finalByte != '^';
              break;
            case 'Z':
              Extended(keys, 0x0F);
              break;
            case 'u':
              EmitCodePoint(param(0, 0), FromParameter(param(1, 1)), keys);
              break;
            default:
              key = LetterKey(finalByte, function);
              mods = FromParameter(param(1, 1));
              break;
          }
        }
        EmitKey(key, function, mods, keys);
        continue;
      }
      if (next == Esc) {
        // Esc pressed twice: the first is a key of its own.
        keys.push_back(Esc);
        ++i;
        continue;
      }
      if (AltScan(next)) {
        Extended(keys, AltScan(next));
        i += 2;
        continue;
      }
      if (partial && !final) return i;
      keys.push_back(Esc);
      ++i;
      continue;
    }
    if (c < 0x80) {
      EmitChar(c, keys);
      ++i;
      continue;
    }
    // UTF-8: a typed character that CP437 has arrives as its code.
    int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || c >= 0xF8) {
      ++i;  // a stray continuation byte
      continue;
    }
    if (i + length > n) {
      if (!final) return i;
      i = n;
      break;
    }
    char32_t cp = c & (0x3F >> (length - 1));
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      uint8_t b = at(i + k);
      if ((b & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!valid) {
      ++i;
      continue;
    }
    i += length;
    int code = UnicodeToCp437(cp);
    if (code >= 0) keys.push_back(static_cast<uint8_t>(code));
  }
  return i;
}
