// The record flow: name, rate, confirmation, recording.
#pragma once

#include <cstdint>

extern int16_t SampleRate;

void RecordFlow();
void RecordScreen();
