// The credit line of the voice windows' bottom line, shared by the play and
// record windows.
#pragma once

#include <string_view>

// 38 characters, white on red at columns 42-79 of the bottom line.
inline constexpr std::string_view CreditLine = " Plays and records VOC files on Linux ";
static_assert(CreditLine.size() == 38);
