// Script playback: the playlist "tebro.scr" played without a screen.
#pragma once

// Returns at once unless the first argument is "script" (any case).
void ScriptPlayback();
void WaitForOutputEnd();
