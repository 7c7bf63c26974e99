// Toolkit input: keys and mouse events as one-byte codes.
#include "platform/textscreen.h"

uint8_t MouseColumnThreshold = 1;

uint8_t ReadKeyCode() {
  return ReadKeyChar();
}
