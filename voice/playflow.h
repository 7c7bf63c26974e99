// The play flow: window, card bring-up, picker, playback.
#pragma once

void PlayFlow();
