// The voice engine (stub until the real one lands).
#include "platform/voiceengine.h"

// Every function returns at once and changes nothing: the two detectors report 0, the others that
// return a value report VoiceOk, and VoiceStatus stays 0, its idle value.
uint16_t SoundCardPort = 0x220;
uint8_t SoundCardIrq = 7;
std::atomic<uint16_t> VoiceStatus{0};

uint8_t DetectCard() {
  return 0;
}
uint8_t DetectIrq() {
  return 0;
}
int InitVoice(int) {
  return VoiceOk;
}
void SetSpeaker(int) {}
int StartOutput(uint16_t) {
  return VoiceOk;
}
int StartInput(uint16_t, int) {
  return VoiceOk;
}
void PauseOutput() {}
void ContinueOutput() {}
void StopVoice() {}
int VoiceError() {
  return VoiceOk;
}
void EndVoice() {}
