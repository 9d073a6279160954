#pragma once
// The application utilities every subsystem shares. The file, folder and big-endian text utilities
// live in foundation (the library files below the application use them) and are included here, so
// that this header offers the whole set. The status bar and the messages go through the hooks of
// app_hooks.h; the questions about songs are the song layer's (metadata_hooks.h).
// Thread: the caller's; the library display settings are main-thread state.

#include "bus/app_hooks.h"
#include "foundation/support_folder.h"
#include "foundation/utf16_be_io.h"
#include "foundation/wide_string.h"

void* GetElementAtPoint(int v, int h);
// Returns: false when there is no status bar (3000 ms is the usual maximum).
bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs);
void AnnounceAudioCD(void* cdTask);
void WithdrawAudioCD(void* cdTask);
bool IsQuickTimeAvailable();
bool IsQuickTimeUsable();
// Hooks around writes of library files and the iTunes import's update: allow, do nothing.
bool BeginLibraryWrite();
void EndLibraryWrite();
bool BeginITunesUpdate();
void EndITunesUpdate();

// Sleeps in steps of 500 ms while more than 999 ms remain, then the rest.
void SleepMilliseconds(unsigned milliseconds);
// "hh:mm:ss".
CWideString FormatHoursMinutesSeconds(int seconds);
// A one-letter text: "A" plus the index. Returns: a new array (delete[]).
char16_t* NewLetterString(int index);
void PrintToStandardError(const CWideString& text);

// Library text size: 17 to 37 (17 at first); the derived sizes are size + 1, size - 1, size - 2.
constexpr int kLibraryFontSizeMin = 17;
constexpr int kLibraryFontSizeMax = 37;
int GetLibraryFontSize();
int GetLibraryFontSizeLarger();
int GetLibraryFontSizeSmaller();
int GetLibraryFontSizeSmallest();
// Clamps to 17..37; a change sets the text styles and posts kLibraryFontSizeChanged.
void SetLibraryFontSize(int size);
// Down: 2 below 26, else 4; up: 2 up to 24, else 4. Applied only when the result stays in 17..37.
void StepLibraryFontSize(bool up);
// Album-art size step 1 to 5 (3 at first).
int GetLibraryAlbumArtSize();
// Stores steps 1 to 5 (others are ignored) and always sends kLibraryAlbumArtSizeChanged.
void SetLibraryAlbumArtSize(int step);
