// Script playback: the playlist "tebro.scr" played without a screen.
#include "voice/script.h"

void ScriptPlayback() {}

void WaitForOutputEnd() {}
