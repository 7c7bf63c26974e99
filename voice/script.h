// Script playback: the playlist "tebro.scr" played without a screen.
#pragma once

// Whether the first argument is "script" (any case): script playback, no
// screen.
bool ScriptModeAsked();
// Returns at once unless the first argument is "script" (any case).
void ScriptPlayback();
void WaitForOutputEnd();
