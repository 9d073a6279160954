/*
 * Thin entry points over the installed application hooks, together with small helpers for
 * sleeping, formatting and the library's display settings. Widget lookup, status text, CD messages
 * and movie-audio questions go to whatever GetAppHooks returns at the moment of the call. The text
 * size and its three derived sizes are plain globals without a lock; SetLibraryFontSize changes
 * them together, and StepLibraryFontSize goes through it.
 */
#include "bus/app_utils.h"

#include "foundation/wstr.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Main-thread state.
int g_libraryFontSize = kLibraryFontSizeMin;
int g_libraryFontLarger = kLibraryFontSizeMin + 1;
int g_libraryFontSmaller = kLibraryFontSizeMin - 1;
int g_libraryFontSmallest = kLibraryFontSizeMin - 2;
int g_libraryAlbumArtSize = 3;

}  // namespace

void* GetElementAtPoint(int v, int h) { return GetAppHooks().GetElementAtPoint(v, h); }

bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs)
{
    return GetAppHooks().SetStatusBarText(text, urgent, minimumMs, maximumMs);
}

void AnnounceAudioCD(void* cdTask)
{
    GetAppHooks().SendMessage(AppUtilityMessage::kAddAudioCD, reinterpret_cast<intptr_t>(cdTask));
}

void WithdrawAudioCD(void* cdTask)
{
    GetAppHooks().SendMessage(AppUtilityMessage::kRemoveAudioCD, reinterpret_cast<intptr_t>(cdTask));
}

bool IsQuickTimeAvailable() { return GetAppHooks().IsMovieAudioAvailable(); }

bool IsQuickTimeUsable()
{
    CAppHooks& hooks = GetAppHooks();
    return hooks.IsMovieAudioAvailable() && hooks.IsMovieAudioUsable();
}

bool BeginLibraryWrite() { return true; }

void EndLibraryWrite() {}

bool BeginITunesUpdate() { return true; }

void EndITunesUpdate() {}

void SleepMilliseconds(unsigned milliseconds)
{
    // Keeps each usleep argument below one second, the limit POSIX allows: 1200 ms becomes one
    // sleep of 500 and a last one of 700.
    while (milliseconds > 999) {
        usleep(500 * 1000);
        milliseconds -= 500;
    }
    usleep(milliseconds * 1000);
}

CWideString FormatHoursMinutesSeconds(int seconds)
{
    char16_t text[255];
    // Hours are not wrapped at a day: 3725 gives 01:02:05 and 360000 gives 100:00:00.
    WStrPrintf(text, 255, u"%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return CWideString(text);
}

char16_t* NewLetterString(int index)
{
    char16_t* text = new char16_t[2];
    // The index is not checked; 0 to 25 give A to Z.
    text[0] = static_cast<char16_t>(u'A' + index);
    text[1] = 0;
    return text;
}

void PrintToStandardError(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    fputs(utf8, stderr);
    delete[] utf8;
}

int GetLibraryFontSize() { return g_libraryFontSize; }

int GetLibraryFontSizeLarger() { return g_libraryFontLarger; }

int GetLibraryFontSizeSmaller() { return g_libraryFontSmaller; }

int GetLibraryFontSizeSmallest() { return g_libraryFontSmallest; }

void SetLibraryFontSize(int size)
{
    if (size < kLibraryFontSizeMin)
        size = kLibraryFontSizeMin;
    if (size > kLibraryFontSizeMax)
        size = kLibraryFontSizeMax;
    // Compared after clamping, so asking for 40 when the size is already 37 posts nothing.
    if (size == g_libraryFontSize)
        return;
    g_libraryFontSize = size;
    g_libraryFontLarger = size + 1;
    g_libraryFontSmaller = size - 1;
    g_libraryFontSmallest = size - 2;
    // All four sizes are stored before the hooks run, so code they call reads the new values.
    GetAppHooks().SetLibraryTextStyleSize(size);
    GetAppHooks().SendMessage(AppUtilityMessage::kLibraryFontSizeChanged, 0);
}

void StepLibraryFontSize(bool up)
{
    int size = g_libraryFontSize;
    // The two thresholds make steps from the minimum reversible: 17, 19, 21, 23, 25, 29, 33, 37
    // and the same way down.
    if (up)
        size += size <= 24 ? 2 : 4;
    else
        size -= size < 26 ? 2 : 4;
    // A step past the range is dropped, not clamped: 36 up would be 40, so it stays 36.
    if (size >= kLibraryFontSizeMin && size <= kLibraryFontSizeMax)
        SetLibraryFontSize(size);
}

int GetLibraryAlbumArtSize() { return g_libraryAlbumArtSize; }

void SetLibraryAlbumArtSize(int step)
{
    if (step >= 1 && step <= 5)
        g_libraryAlbumArtSize = step;
    GetAppHooks().SendMessage(AppUtilityMessage::kLibraryAlbumArtSizeChanged, 0);
}
