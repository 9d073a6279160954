#pragma once
// CGUISongEntryData: the row of the library track lists. Its text colours follow the track's state
// (missing, recently played), its status column shows one icon for the track's condition, its
// played-dot column the track's label colour as a small anti-aliased disc, its art column the album
// art, and it draws the tiles of the list, list-grid and grid view modes: art, title and artist, and
// labelled lines for the other columns. The row holds a reference to its record and to the song.
// Thread: main thread only (the shared images and the dot bitmap are guarded by one lock).

#include "screens/library/gui_entry_data.h"

class CSongInfo;

class CGUISongEntryData : public CGUIEntryData {
public:
    // The status icon names in the order of their rules, and the rule's image for a song (null: none).
    static const char16_t* StatusIconFor(CSongInfo* song);
    // The label colour as the dot shows it: the stored value minus 0x666666 (0 gives grey 0x99999A).
    static uint32_t DotColourFor(uint32_t labelColour);
    // Renders the anti-aliased disc of diameter `d` into 16 x 16 pixels (0x00RRGGBB).
    static void RenderDiscPixels(uint32_t* pixels16x16, int d, uint32_t dot, uint32_t background);

    CGUISongEntryData(CEntry* entry, CGUIEntryDataTable* owner);
    ~CGUISongEntryData() override;

    void DrawListTile(int x, int y, const EntryTableColumns& columns, bool focused,
                      const EntryTileGeometry& geometry) override;
    void DrawGridTile(int x, int y, const EntryTableColumns& columns, bool focused,
                      const EntryTileGeometry& geometry) override;
    // The bpm column 15 edits field 16 (the precise BPM).
    int EditFieldForColumn(int columnId) override { return columnId == 15 ? 16 : columnId; }
    uint32_t GetTextColour(bool focused) override;
    void DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour, bool focused,
                  bool flag, bool drawText, bool divider) override;
    void ReleaseEntry() override;
    void DetachEntry(CEntry* entry) override;

    // The list-row drawing with the background of an even line.
    void DrawRowPlain(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns, bool focused);
    uint32_t GetLabelColour(bool focused);
    CSongInfo* GetSong() const { return m_song; }
    CSongInfo* GetRowSong() override { return m_song; }

private:
    void DrawStatusIconCell(int x, int y, int w, int h, uint32_t background, bool divider);
    void DrawPlayedDotCell(int x, int y, int w, int h, uint32_t background, bool divider);
    // The disc of diameter `d` on `background`, drawn through the rows' shared 16 x 16 bitmap with its
    // top-left at the rectangle's top-left (clipped to the rectangle).
    void RenderDisc(const CBigRect& rect, int d, uint32_t dot, uint32_t background);
    void DrawArtCell(int x, int y, int w, int h, uint32_t background, bool divider);
    void DrawTile(int x, int y, const EntryTableColumns& columns, bool focused, const EntryTileGeometry& g, bool grid);

    CSongInfo* m_song = nullptr;
    CEntry* m_heldEntry = nullptr;
};
