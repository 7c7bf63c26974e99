// The play flow.
#include "voice/playflow.h"

void PlayFlow() {}
