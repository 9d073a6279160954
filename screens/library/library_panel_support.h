#pragma once
// Small shared pieces of the library panel widgets: named skin colours, skin icons drawn on a row
// background, the text colour, status-bar texts, the natural text order and the drop of tracks and
// files into a crate.
// Thread: main thread only.

#include <cstdint>
#include <string>

class CCrate;
class CGUIDragonDrop;

uint32_t PanelColour(const char16_t* name);
// Draws the skin image blended onto `background` with its top-left at the window point; nothing
// when the skin lacks it. The converted images are cached per name and background.
void DrawSkinIcon(const char16_t* name, int x, int y, uint32_t background);
void SetTextColour(uint32_t rgb);
// Shows the text on the status bar for 3000 ms.
void ShowStatusText(const char* text);
int CompareNaturalText(const std::u16string& a, const std::u16string& b);
// Adds the songs of a drag of tracks (kind 0) or outside files (kind 2) to the crate; folders are
// queued for a scan into the crate. Posts kReorderedCrates when outside files filled an empty crate.
// Returns: true (the drop is taken).
bool DropIntoCrate(CCrate* crate, CGUIDragonDrop* drag);
// Whether the file name has the extension of an audio format the decks play.
bool IsSupportedAudioFile(const char16_t* path);
