// VOC file access: by DOS handle for the voice engine, by name for the
// program's own look at a file.
#pragma once

#include <cstdint>
#include <string_view>

uint16_t OpenVoiceFile(std::string_view name, bool& failed);
uint16_t CreateVoiceFile(std::string_view name, bool& failed);
void CloseVoiceFile(uint16_t handle);
bool FileExists(std::string_view name);
int32_t FileSizeOf(std::string_view name);
double ReadPlaybackStep(std::string_view name);
