#include "voice/recordflow.h"

int16_t SampleRate = 8000;

// Recording is not built yet: the menu item returns at once.
void RecordFlow() {}

void RecordScreen() {}
