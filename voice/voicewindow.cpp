// The full-screen window shared by the play and record flows.
#include "voice/voicewindow.h"

#include <algorithm>
#include <string>

#include "platform/screen/textscreen.h"
#include "voice/creditline.h"

void OpenVoiceWindow(std::string_view title) {
  constexpr int inner = 78;  // columns 2 to 79
  // Clamped at 0 because a negative count would turn into a huge size in the std::string padding
  // below.
  const int spare = std::max(0, inner - static_cast<int>(title.size()));
  const int left = spare / 2;
  // The right side takes the odd cell: "Play VOC File" has 13 characters, so spare is 65, left 32
  // and right 33.
  const int right = spare - left;

  OpenWindow(1, 1, 80, 25, 7, 0, 1);
  FillArea(2, 4, 79, 22, 4, 0, 176);
  SetForeground(14);
  SetBackground(1);
  MoveCursor(2, 2);
  WriteText(std::string(left, ' ') + std::string(title) + std::string(right, ' '));
  FillArea(2, 3, 79, 3, 14, 0, 205);
  FillArea(2, 23, 79, 23, 14, 0, 205);
  SetForeground(15);
  SetBackground(4);
  // The three pieces, 39 + 1 + 38 cells, exactly fill columns 2 to 79.
  MoveCursor(2, 24);
  WriteText("   Tebro, Version 1.00\xE1, July 1991     ");
  SetBackground(0);
  WriteText(" ");
  SetBackground(4);
  WriteText(CreditLine);
}
