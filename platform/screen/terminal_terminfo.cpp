// What the terminal's description says, looked up once at start: which
// description curses draws with, the colours it can show, the key sequences
// it sends, the cursor's sequences and whether it reports the mouse.
#include <curses.h>
#include <stdlib.h>
#include <term.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/screen/terminal_backend.h"

namespace terminal {

namespace {

bool NoColorAsked() {
  const char* v = getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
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
    int colours = tigetnum(const_cast<char*>("colors"));
    int pairs = tigetnum(const_cast<char*>("pairs"));
    mode_ = ChooseColourMode(colours, pairs,
                             ShowsBrightForegrounds(termName_.empty() && term ? term : termName_),
                             NoColorAsked());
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
    mouseWanted_ = !Capability("kmous").empty();
    del_curterm(set_curterm(nullptr));
  }
  if (cnorm_.empty()) cnorm_ = "\033[?25h";
  if (civis_.empty()) civis_ = "\033[?25l";
}

}  // namespace terminal
