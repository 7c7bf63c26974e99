// The voice engine: plays a Creative Voice File from an open DOS handle, or
// records one into it, in the background, through the host's audio.
#pragma once

#include <atomic>
#include <cstdint>

extern uint16_t SoundCardPort;  // 0x220 at start
extern uint8_t SoundCardIrq;    // 7 at start; DetectIrq overwrites it

// 0 idle or ended; 0xFFFF while a transfer runs (paused too); a marker's value
// once its place in the sound has been heard.
extern std::atomic<uint16_t> VoiceStatus;

// Status codes.
constexpr int VoiceOk = 0;
constexpr int VoiceNoMemory = 1;
constexpr int VoiceBusy = 2;
constexpr int VoiceReadError = 3;
constexpr int VoiceWriteError = 4;
constexpr int VoiceSeekError = 5;
constexpr int VoiceDiskFull = 6;
constexpr int VoiceNotVoiceFile = 7;
constexpr int VoiceNotInitialised = 8;

// 4 when an output device opens now; 1 added when a capture device opens too.
uint8_t DetectCard();
// SoundCardIrq when the device opens (and stores it), else 0.
uint8_t DetectIrq();
// Buffer size in 4 KB units (0 means 8, above 32 means 32). 0 ready, 1 no memory.
int InitVoice(int bufferUnits);
void SetSpeaker(int on);
// Plays from the file's first byte. 0 started, else 2, 3, 5, 7, 8.
int StartOutput(uint16_t handle);
// Records into the file from the handle's position. 0 started, else 2, 4, 8.
int StartInput(uint16_t handle, int rateHz);
void PauseOutput();
void ContinueOutput();
// Requests the stop; VoiceStatus becomes 0 when the engine has finished.
void StopVoice();
// The status code of the last start or of the background transfer since
// (8 when the host lost the device during the transfer).
int VoiceError();
// Ends any transfer at once (a recording is finished as a valid file),
// speaker off, releases all InitVoice took; harmless when repeated or
// before InitVoice.
void EndVoice();
