// A Creative Voice File's sound as the card plays it, written into a WAV or
// a FLAC file of 16-bit samples: no terminal, no sound device.
#pragma once

// Writes the sound of the file at inPath into outPath, whose kind follows
// from its extension (.wav or .flac, any case). OUT is written under a
// temporary name in its directory and takes its name only when complete.
// Every message is one line on standard error. Returns the exit status: 0
// written (perhaps with notes on how), 1 failed with outPath as it was, 2
// an extension of neither kind.
int ExportVoiceFile(const char* inPath, const char* outPath);
