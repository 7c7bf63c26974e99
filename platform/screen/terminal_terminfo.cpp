// What the terminal's description says, looked up once at start: which
// description curses draws with, the colours it can show, the key sequences
// it sends, the cursor's sequences and whether it reports the mouse.
#include <curses.h>
#include <stdlib.h>
#include <term.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/screen/terminal_backend.h"

namespace terminal {

namespace {

bool Set(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0';
}

bool NoColorAsked() {
  return Set("NO_COLOR");
}

// GNU screen runs us: it sets STY in its windows. While the program asks for
// mouse reports of any kind (modes 9, 1000, 1002, 1003), screen holds a lone
// Esc back until the next key comes, whatever its maptimeout; without them
// Esc comes at once. The mouse is given up there: Esc ends every step.
bool UnderGnuScreen() {
  return Set("STY");
}

// The cursor's shape for a terminal whose description has no way to set it
// (no Ss), where the terminal is known to take xterm's shape sequence
// (DECSCUSR) all the same: rxvt-unicode; inside tmux, which takes the
// sequence itself and hands it on only to an outer terminal that takes it;
// inside GNU screen, which hands it on unchanged, when the outer terminal is
// one that takes it, known by what it sets in its environment (xterm,
// rxvt-unicode, VTE's terminals, konsole, kitty).
bool TakesShapeSequence(std::string_view term) {
  const bool multiplexer = term.starts_with("screen") || term.starts_with("tmux");
  if (term.starts_with("rxvt-unicode")) return true;
  if (multiplexer && Set("TMUX")) return true;
  if (!multiplexer || !UnderGnuScreen()) return false;
  const char* colorterm = getenv("COLORTERM");
  return Set("XTERM_VERSION") || Set("VTE_VERSION") || Set("KONSOLE_VERSION") ||
         Set("KITTY_WINDOW_ID") ||
         (colorterm != nullptr && std::string_view(colorterm).starts_with("rxvt"));
}

}  // namespace

std::string Capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return "";
  return s;
}

// A terminal unknown or without cursor addressing (TERM=dumb) is taken for
// the common kind: a full screen cannot be drawn otherwise. Decided here
// once, before anything asks whether the screen has colours.
void TerminalBackend::Describe() {
  int err = 0;
  int fd = isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO;
  for (const char* name : {"", "xterm-256color", "xterm", "vt100"}) {
    if (setupterm(*name ? name : nullptr, fd, &err) != OK) continue;
    if (Capability("cup").empty()) {
      del_curterm(set_curterm(nullptr));
      continue;
    }
    termName_ = name;
    described_ = true;
    break;
  }
  if (described_) {
    const char* term = getenv("TERM");
    const std::string type = termName_.empty() && term ? term : termName_;
    int colours = tigetnum(const_cast<char*>("colors"));
    int pairs = tigetnum(const_cast<char*>("pairs"));
    mode_ = ChooseColourMode(colours, pairs, ShowsBrightForegrounds(type), NoColorAsked());
    if (mode_ == ColourMode::Ansi8Bright) bright_ = std::make_unique<BrightForegrounds>();
    struct Named {
      const char* cap;
      uint8_t scan;
    };
    static const Named keys[] = {
        {"kcuu1", 0x48}, {"kcud1", 0x50}, {"kcub1", 0x4B}, {"kcuf1", 0x4D}, {"khome", 0x47},
        {"kend", 0x4F},  {"kpp", 0x49},   {"knp", 0x51},   {"kich1", 0x52}, {"kdch1", 0x53},
        {"kf1", 0x3B},   {"kf2", 0x3C},   {"kf3", 0x3D},   {"kf4", 0x3E},   {"kf5", 0x3F},
        {"kf6", 0x40},   {"kf7", 0x41},   {"kf8", 0x42},   {"kf9", 0x43},   {"kf10", 0x44},
        {"kf11", 0x85},  {"kf12", 0x86},  {"kcbt", 0x0F},  {"kHOM5", 0x77}, {"kEND5", 0x75},
        {"kLFT5", 0x73}, {"kRIT5", 0x74}, {"kPRV5", 0x84}, {"kNXT5", 0x76},
    };
    for (const Named& k : keys) {
      std::string seq = Capability(k.cap);
      if (seq.size() > 1 && seq[0] == '\033') {
        decoder_.AddSequence(seq, std::string{'\0', static_cast<char>(k.scan)});
      }
    }
    cnorm_ = Capability("cnorm");
    civis_ = Capability("civis");
    cursorStyle_ = Capability("Ss");
    cursorStyleReset_ = Capability("Se");
    if (cursorStyle_.empty() && TakesShapeSequence(type)) {
      // As xterm's description has them: the shape, and the steady block
      // to end with.
      cursorStyle_ = "\033[%p1%d q";
      if (cursorStyleReset_.empty()) cursorStyleReset_ = "\033[2 q";
    }
    mouseWanted_ = !Capability("kmous").empty() && !UnderGnuScreen();
    del_curterm(set_curterm(nullptr));
  }
  if (cnorm_.empty()) cnorm_ = "\033[?25h";
  if (civis_.empty()) civis_ = "\033[?25l";
}

}  // namespace terminal
