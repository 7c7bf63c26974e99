// The picker window.
#include "picker/picker.h"

#include "platform/textscreen.h"

void PickerStartUp() {
  MouseColumnThreshold = 3;
}

PickCode PickFile(std::string_view mask, std::string& path) {
  (void)mask;
  path.clear();
  return PickCancelled;
}
