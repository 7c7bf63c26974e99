// The picker window: choose one file from a directory listing.
#pragma once

#include <string>
#include <string_view>

enum PickCode {
  PickChosen = 0,
  PickCancelled = 1,
  PickOutOfMemory = 2,
  PickNoEntries = 3,
  PickNoDirectory = 99,
};

// The picker's start-up: colour set by MonochromeScreen, MouseColumnThreshold 3.
void PickerStartUp();
PickCode PickFile(std::string_view mask, std::string& path);
