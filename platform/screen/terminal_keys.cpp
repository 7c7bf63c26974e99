// Terminal input to DOS key bytes and mouse reports.
#include "platform/screen/terminal_keys.h"

#include <algorithm>

#include "platform/screen/cp437.h"

namespace {

constexpr uint8_t Esc = 0x1B;

// The keys that come as escape sequences.
enum class Key {
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12
};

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
void EmitKey(Key key, Mods m, std::deque<uint8_t>& keys) {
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
    default: {
      // F1-F10: 3B-44, Shift 54-5D, Ctrl 5E-67, Alt 68-71; F11, F12: 85, 86
      // and Shift 87, 88, Ctrl 89, 8A, Alt 8B, 8C.
      int n = static_cast<int>(key) - static_cast<int>(Key::F1);
      if (n < 10) {
        int base = m.alt ? 0x68 : m.ctrl ? 0x5E : m.shift ? 0x54 : 0x3B;
        return Extended(keys, static_cast<uint8_t>(base + n));
      }
      int base = m.alt ? 0x8B : m.ctrl ? 0x89 : m.shift ? 0x87 : 0x85;
      return Extended(keys, static_cast<uint8_t>(base + n - 10));
    }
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

// An escape sequence as the terminal sent it: "ESC [" (CSI) or "ESC O"
// (SS3), numeric parameters, a final byte.
enum class Intro : uint8_t { Csi, Ss3, LinuxConsole };  // the console's F1-F5: "ESC [ ["

// What a sequence stands for.
enum class Does : uint8_t {
  Key,        // a key, its modifiers from the parameters (or the final byte)
  Char,       // a character key
  BackTab,    // Shift+Tab
  CodePoint,  // a character as its code point, in the parameter numbered by n
};

constexpr int AnyCode = -1;

struct KeyRow {
  Intro intro;
  uint8_t final;
  int code;  // the first parameter, which names the key; AnyCode: it does not
  Does does;
  Key key = Key::Up;
  int n = 0;          // Char: the character; CodePoint: the parameter
  bool ctrl = false;  // the form itself stands for Ctrl
};

// Every key sequence the decoder knows, as xterm, VT220, rxvt and the Linux
// console send them. A CSI key takes xterm's modifier from its second
// parameter ("ESC [ 1 ; 5 A": Ctrl+Up); an SS3 key from its second or first.
// rxvt's Ctrl, Shift and Ctrl+Shift forms end in ^, $ and @ where the plain
// key ends in ~ (see RxvtMods).
constexpr KeyRow KeyTable[] = {
    // Cursor keys, Home, End, F1-F4 by a final letter.
    {Intro::Csi, 'A', AnyCode, Does::Key, Key::Up},
    {Intro::Csi, 'B', AnyCode, Does::Key, Key::Down},
    {Intro::Csi, 'C', AnyCode, Does::Key, Key::Right},
    {Intro::Csi, 'D', AnyCode, Does::Key, Key::Left},
    {Intro::Csi, 'H', AnyCode, Does::Key, Key::Home},
    {Intro::Csi, 'F', AnyCode, Does::Key, Key::End},
    {Intro::Csi, 'P', AnyCode, Does::Key, Key::F1},
    {Intro::Csi, 'Q', AnyCode, Does::Key, Key::F2},
    {Intro::Csi, 'R', AnyCode, Does::Key, Key::F3},
    {Intro::Csi, 'S', AnyCode, Does::Key, Key::F4},
    {Intro::Csi, 'Z', AnyCode, Does::BackTab},
    // The "~" codes of VT220 and rxvt.
    {Intro::Csi, '~', 1, Does::Key, Key::Home},
    {Intro::Csi, '~', 7, Does::Key, Key::Home},
    {Intro::Csi, '~', 2, Does::Key, Key::Ins},
    {Intro::Csi, '~', 3, Does::Key, Key::Del},
    {Intro::Csi, '~', 4, Does::Key, Key::End},
    {Intro::Csi, '~', 8, Does::Key, Key::End},
    {Intro::Csi, '~', 5, Does::Key, Key::PgUp},
    {Intro::Csi, '~', 6, Does::Key, Key::PgDn},
    {Intro::Csi, '~', 11, Does::Key, Key::F1},
    {Intro::Csi, '~', 12, Does::Key, Key::F2},
    {Intro::Csi, '~', 13, Does::Key, Key::F3},
    {Intro::Csi, '~', 14, Does::Key, Key::F4},
    {Intro::Csi, '~', 15, Does::Key, Key::F5},
    {Intro::Csi, '~', 17, Does::Key, Key::F6},
    {Intro::Csi, '~', 18, Does::Key, Key::F7},
    {Intro::Csi, '~', 19, Does::Key, Key::F8},
    {Intro::Csi, '~', 20, Does::Key, Key::F9},
    {Intro::Csi, '~', 21, Does::Key, Key::F10},
    {Intro::Csi, '~', 23, Does::Key, Key::F11},
    {Intro::Csi, '~', 24, Does::Key, Key::F12},
    // Modified keys as characters: "CSI 27 ; mod ; code ~" and "CSI code ; mod u".
    {Intro::Csi, '~', 27, Does::CodePoint, Key::Up, 2},
    {Intro::Csi, 'u', AnyCode, Does::CodePoint, Key::Up, 0},
    // SS3: application cursor and keypad keys, rxvt's Ctrl+cursor keys.
    {Intro::Ss3, 'A', AnyCode, Does::Key, Key::Up},
    {Intro::Ss3, 'B', AnyCode, Does::Key, Key::Down},
    {Intro::Ss3, 'C', AnyCode, Does::Key, Key::Right},
    {Intro::Ss3, 'D', AnyCode, Does::Key, Key::Left},
    {Intro::Ss3, 'H', AnyCode, Does::Key, Key::Home},
    {Intro::Ss3, 'F', AnyCode, Does::Key, Key::End},
    {Intro::Ss3, 'P', AnyCode, Does::Key, Key::F1},
    {Intro::Ss3, 'Q', AnyCode, Does::Key, Key::F2},
    {Intro::Ss3, 'R', AnyCode, Does::Key, Key::F3},
    {Intro::Ss3, 'S', AnyCode, Does::Key, Key::F4},
    {Intro::Ss3, 'a', AnyCode, Does::Key, Key::Up, 0, true},
    {Intro::Ss3, 'b', AnyCode, Does::Key, Key::Down, 0, true},
    {Intro::Ss3, 'c', AnyCode, Does::Key, Key::Right, 0, true},
    {Intro::Ss3, 'd', AnyCode, Does::Key, Key::Left, 0, true},
    {Intro::Ss3, 'M', AnyCode, Does::Char, Key::Up, 13},
    // The keypad in application mode: * + , - . / 0-9 and =.
    {Intro::Ss3, 'j', AnyCode, Does::Char, Key::Up, '*'},
    {Intro::Ss3, 'k', AnyCode, Does::Char, Key::Up, '+'},
    {Intro::Ss3, 'l', AnyCode, Does::Char, Key::Up, ','},
    {Intro::Ss3, 'm', AnyCode, Does::Char, Key::Up, '-'},
    {Intro::Ss3, 'n', AnyCode, Does::Char, Key::Up, '.'},
    {Intro::Ss3, 'o', AnyCode, Does::Char, Key::Up, '/'},
    {Intro::Ss3, 'p', AnyCode, Does::Char, Key::Up, '0'},
    {Intro::Ss3, 'q', AnyCode, Does::Char, Key::Up, '1'},
    {Intro::Ss3, 'r', AnyCode, Does::Char, Key::Up, '2'},
    {Intro::Ss3, 's', AnyCode, Does::Char, Key::Up, '3'},
    {Intro::Ss3, 't', AnyCode, Does::Char, Key::Up, '4'},
    {Intro::Ss3, 'u', AnyCode, Does::Char, Key::Up, '5'},
    {Intro::Ss3, 'v', AnyCode, Does::Char, Key::Up, '6'},
    {Intro::Ss3, 'w', AnyCode, Does::Char, Key::Up, '7'},
    {Intro::Ss3, 'x', AnyCode, Does::Char, Key::Up, '8'},
    {Intro::Ss3, 'y', AnyCode, Does::Char, Key::Up, '9'},
    {Intro::Ss3, 'X', AnyCode, Does::Char, Key::Up, '='},
    // The Linux console's F1-F5.
    {Intro::LinuxConsole, 'A', AnyCode, Does::Key, Key::F1},
    {Intro::LinuxConsole, 'B', AnyCode, Does::Key, Key::F2},
    {Intro::LinuxConsole, 'C', AnyCode, Does::Key, Key::F3},
    {Intro::LinuxConsole, 'D', AnyCode, Does::Key, Key::F4},
    {Intro::LinuxConsole, 'E', AnyCode, Does::Key, Key::F5},
};

// A sequence's parameters: only the first three say anything.
struct Params {
  int value[3] = {-1, -1, -1};
  size_t count = 0;
  void Add(int v) {
    if (count < 3) value[count] = v;
    ++count;
  }
  int operator()(size_t index, int fallback) const {
    return index < count && index < 3 && value[index] >= 0 ? value[index] : fallback;
  }
};

// rxvt's modifier forms of the "~" keys: the final byte says what is held.
bool RxvtMods(uint8_t final, Mods& m) {
  if (final != '^' && final != '@' && final != '$') return false;
  m = Mods{};
  m.ctrl = final != '$';
  m.shift = final != '^';
  return true;
}

const KeyRow* Find(Intro intro, uint8_t final, int code) {
  for (const KeyRow& row : KeyTable) {
    if (row.intro == intro && row.final == final && (row.code == AnyCode || row.code == code)) {
      return &row;
    }
  }
  return nullptr;
}

// The keys of a whole sequence; one the table does not know gives none.
void EmitSequence(Intro intro, uint8_t final, const Params& p, std::deque<uint8_t>& keys) {
  Mods mods;
  const KeyRow* row = nullptr;
  if (intro == Intro::Csi && RxvtMods(final, mods)) {
    row = Find(intro, '~', p(0, 0));
    if (row && row->does != Does::Key) row = nullptr;
  } else {
    row = Find(intro, final, p(0, 0));
    if (intro == Intro::Csi) mods = FromParameter(p(1, 1));
    if (intro == Intro::Ss3) mods = FromParameter(p(1, p(0, 1)));
  }
  if (!row) return;
  switch (row->does) {
    case Does::Key:
      if (row->ctrl) mods.ctrl = true;
      return EmitKey(row->key, mods, keys);
    case Does::Char:
      keys.push_back(static_cast<uint8_t>(row->n));
      return;
    case Does::BackTab:
      return Extended(keys, 0x0F);
    case Does::CodePoint:
      return EmitCodePoint(p(static_cast<size_t>(row->n), 0), mods, keys);
  }
}

// How much of in, which starts with "ESC [" or "ESC O", one key or mouse
// report uses; 0 when the rest has yet to come.
size_t DecodeSequence(std::string_view in, bool final, std::deque<uint8_t>& keys,
                      MouseState& mouse) {
  const size_t n = in.size();
  auto at = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
  const uint8_t next = at(1);
  size_t k = 2;
  if (next == '[' && k < n && at(k) == '[') {
    if (k + 1 >= n) {
      if (!final) return 0;
    } else {
      EmitSequence(Intro::LinuxConsole, at(k + 1), Params{}, keys);
      return k + 2;
    }
  }
  if (next == '[' && k < n && at(k) == 'M') {
    // The older mouse report: three bytes of button, column and row.
    if (k + 3 >= n) {
      if (!final) return 0;
      keys.push_back(Esc);
      return 1;
    }
    int b = at(k + 1) - 32, x = at(k + 2) - 32, y = at(k + 3) - 32;
    MouseReport(b, x, y, (b & 3) == 3 && !(b & 32), mouse);
    return k + 4;
  }
  const bool sgrMouse = next == '[' && k < n && at(k) == '<';
  if (sgrMouse) ++k;
  // Parameters, intermediates, a final byte.
  Params params;
  int value = -1;
  bool complete = false;
  uint8_t finalByte = 0;
  for (; k < n && k < 40; ++k) {
    uint8_t b = at(k);
    if (b >= '0' && b <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (b - '0');
      if (value > 1000000) value = 1000000;
    } else if (b == ';' || b == ':') {
      params.Add(value);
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
  if (value >= 0 || params.count > 0) params.Add(value);
  if (!complete) {
    bool cutShort = k >= n && k < 40;
    if (cutShort && !final) return 0;
    // A lone Esc, then what followed as it stands ("ESC O" alone is Alt+O).
    if (cutShort && k == 2 && next == 'O') {
      Extended(keys, AltScan('o'));
      return 2;
    }
    keys.push_back(Esc);
    return 1;
  }
  if (sgrMouse) {
    if (finalByte == 'M' || finalByte == 'm') {
      MouseReport(params(0, 0), params(1, 1), params(2, 1), finalByte == 'm', mouse);
    }
    return k;
  }
  EmitSequence(next == 'O' ? Intro::Ss3 : Intro::Csi, finalByte, params, keys);
  return k;
}

}  // namespace

void KeyDecoder::AddSequence(std::string sequence, std::string dosBytes) {
  if (sequence.empty()) return;
  extras_.push_back(Extra{std::move(sequence), std::move(dosBytes)});
}

size_t KeyDecoder::DecodeEscape(std::string_view in, bool final, std::deque<uint8_t>& keys,
                                MouseState& mouse) const {
  // The terminal's own key strings first.
  bool partial = false;
  for (const Extra& e : extras_) {
    if (in.substr(0, e.sequence.size()) == e.sequence) {
      for (char b : e.bytes) keys.push_back(static_cast<uint8_t>(b));
      return e.sequence.size();
    }
    if (in.size() < e.sequence.size() && e.sequence.compare(0, in.size(), in) == 0) {
      partial = true;
    }
  }
  if (in.size() < 2) {
    if (!final) return 0;
    keys.push_back(Esc);
    return 1;
  }
  const uint8_t next = static_cast<uint8_t>(in[1]);
  if (next == '[' || next == 'O') return DecodeSequence(in, final, keys, mouse);
  if (next == Esc) {
    // Esc pressed twice: the first is a key of its own.
    keys.push_back(Esc);
    return 1;
  }
  if (AltScan(next)) {
    Extended(keys, AltScan(next));
    return 2;
  }
  if (partial && !final) return 0;
  keys.push_back(Esc);
  return 1;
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
      size_t used = DecodeEscape(in.substr(i), final, keys, mouse);
      if (used == 0) return i;
      i += used;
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
