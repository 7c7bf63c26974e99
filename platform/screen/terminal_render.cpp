// Text-mode attributes as terminal colours and styles.
#include "platform/screen/terminal_render.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// The VGA colours' nearest entries among xterm's 16-255 (the first 16 differ
// from one terminal to the next).
constexpr int kPalette256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                 240, 63, 83, 87, 203, 207, 227, 231};
// Text mode numbers blue 1 and red 4; ANSI numbers red 1 and blue 4.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Brightness of the VGA colours (0.299 R + 0.587 G + 0.114 B, out of 255).
constexpr int kLuma[16] = {0,  19,  100, 119, 51,  70,  101, 170,
                           85, 104, 185, 204, 136, 155, 236, 255};

}  // namespace

ColourMode ChooseColourMode(int colours, int pairs, bool brightCodes, bool noColour) {
  if (noColour || colours < 8) return ColourMode::Monochrome;
  // Each of the 16 x 8 colour combinations has a pair of its own.
  if (pairs > 128) {
    if (colours >= 256) return ColourMode::Palette256;
    if (colours >= 16) return ColourMode::Ansi16;
  }
  return brightCodes ? ColourMode::Ansi8Bright : ColourMode::Ansi8;
}

bool ShowsBrightForegrounds(std::string_view term) {
  // The kind is the name's first part: "xterm-color", "screen.linux",
  // "rxvt-unicode".
  std::string kind(term.substr(0, term.find_first_of("-.")));
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The Linux console shows 90-97 as its bright colours too.
  static const char* const kinds[] = {"xterm", "screen", "tmux",  "rxvt",    "linux",
                                      "st",    "putty",  "gnome", "konsole", "vte"};
  for (const char* k : kinds) {
    if (kind == k) return true;
  }
  return false;
}

int TerminalColour(int colour, ColourMode mode) {
  if (mode == ColourMode::Palette256) return kPalette256[colour & 15];
  if (mode == ColourMode::Ansi16 && (colour & 8)) return 8 + kAnsi[colour & 7];
  return kAnsi[colour & 7];
}

CellStyle StyleOf(uint8_t attr, ColourMode mode) {
  const int fore = attr & 15, back = (attr >> 4) & 7;
  CellStyle s;
  s.blink = attr & 0x80;
  switch (mode) {
    case ColourMode::Palette256:
    case ColourMode::Ansi16:
      s.pair = 1 + fore + 16 * back;
      s.fg = TerminalColour(fore, mode);
      s.bg = TerminalColour(back, mode);
      break;
    case ColourMode::Ansi8Bright:
    case ColourMode::Ansi8: {
      // 64 pairs; light grey on black is the default pair 0, so that
      // terminals with only 64 pairs have room for the rest.
      int k = (fore & 7) + 8 * back;
      s.pair = k == 7 ? 0 : k < 7 ? k + 1 : k;
      s.fg = kAnsi[fore & 7];
      s.bg = kAnsi[back];
      s.bold = fore >= 8;
      break;
    }
    case ColourMode::Monochrome:
      s.bold = fore >= 8;
      s.reverse = kLuma[back] > kLuma[fore];
      break;
  }
  return s;
}

std::string SgrFor(uint8_t attr, ColourMode mode) {
  CellStyle s = StyleOf(attr, mode);
  std::string out = "\033[0";
  if (mode == ColourMode::Palette256) {
    out += ";38;5;" + std::to_string(s.fg) + ";48;5;" + std::to_string(s.bg);
  } else if (mode == ColourMode::Ansi16 || mode == ColourMode::Ansi8Bright) {
    const int fore = attr & 15;
    out += ";" + std::to_string((fore >= 8 ? 90 : 30) + kAnsi[fore & 7]) + ";" +
           std::to_string(40 + kAnsi[(attr >> 4) & 7]);
    s.bold = false;
  } else if (mode == ColourMode::Ansi8) {
    out += ";" + std::to_string(30 + s.fg) + ";" + std::to_string(40 + s.bg);
  }
  if (s.bold) out += ";1";
  if (s.reverse) out += ";7";
  if (s.blink) out += ";5";
  return out + "m";
}

int CursorShape(const CursorState& cursor) {
  if (cursor.top & 0x20) return 0;
  return cursor.bottom - cursor.top >= 3 ? 2 : 1;
}

std::string BrightForegrounds::Filter(std::string_view bytes) {
  std::string in = std::move(pending_);
  pending_.clear();
  in.append(bytes);
  std::string out;
  out.reserve(in.size() + 16);
  size_t i = 0;
  while (i < in.size()) {
    size_t esc = in.find('\033', i);
    if (esc == std::string::npos) {
      out.append(in, i, std::string::npos);
      break;
    }
    out.append(in, i, esc - i);
    if (esc + 1 >= in.size()) {
      pending_ = in.substr(esc);
      break;
    }
    if (in[esc + 1] != '[') {
      out += '\033';
      i = esc + 1;
      continue;
    }
    // CSI: parameter and intermediate bytes, then a final byte.
    size_t k = esc + 2;
    while (k < in.size() && in[k] >= 0x20 && in[k] <= 0x3F) ++k;
    if (k >= in.size()) {
      pending_ = in.substr(esc);
      break;
    }
    std::string_view params(in.data() + esc + 2, k - esc - 2);
    const char final = in[k];
    if (final == 'm' && params.find_first_not_of("0123456789;") == std::string_view::npos) {
      Sgr(params, out);
      i = k + 1;
    } else if (final >= 0x40 && final <= 0x7E) {
      out.append(in, esc, k + 1 - esc);
      i = k + 1;
    } else {
      out.append(in, esc, k - esc);  // not a sequence after all
      i = k;
    }
  }
  return out;
}

void BrightForegrounds::Sgr(std::string_view params, std::string& out) {
  std::vector<int> ps;
  int value = 0;
  for (char c : params) {
    if (c == ';') {
      ps.push_back(value);
      value = 0;
    } else {
      value = std::min(value * 10 + (c - '0'), 10000);
    }
  }
  ps.push_back(value);
  std::string kept;
  auto keep = [&](int p) { kept += ";" + std::to_string(p); };
  for (size_t n = 0; n < ps.size(); ++n) {
    const int p = ps[n];
    if (p == 0) {
      bold_ = false;
      fg_ = bg_ = -1;
      sentFg_ = 39;
      sentBg_ = 49;
      keep(0);
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 22) {
      bold_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = p - 30;
    } else if (p == 39) {
      fg_ = -1;
    } else if (p >= 40 && p <= 47) {
      bg_ = p - 40;
    } else if (p == 49) {
      bg_ = -1;
    } else if ((p == 38 || p == 48) && n + 1 < ps.size()) {
      // A colour by number or by value (no 8-colour description has one)
      // passes as it stands; its numbers are no codes of their own.
      size_t count = ps[n + 1] == 5 ? 2 : ps[n + 1] == 2 ? 4 : 1;
      for (size_t m = n; m <= n + count && m < ps.size(); ++m) keep(ps[m]);
      n += count;
    } else {
      keep(p);
    }
  }
  const int fg = (bold_ ? 90 : 30) + (fg_ < 0 ? 7 : fg_);
  const int bg = 40 + (bg_ < 0 ? 0 : bg_);
  if (fg != sentFg_) keep(fg);
  if (bg != sentBg_) keep(bg);
  sentFg_ = fg;
  sentBg_ = bg;
  if (!kept.empty()) out += "\033[" + kept.substr(1) + "m";
}
