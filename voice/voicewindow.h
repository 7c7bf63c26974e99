// The full-screen window of the play and record flows: the frame, the
// title row, the two double separators, the dotted field between them and
// the bottom line with the version and the credit line.
#pragma once

#include <string_view>

// Opens the window (saved, so CloseWindow gives back what it covered) with
// title centred on row 2 between columns 2 and 79, yellow on blue.
// Afterwards the console colours are white on red and the cursor is at the
// end of the bottom line; callers set their own before writing.
void OpenVoiceWindow(std::string_view title);
