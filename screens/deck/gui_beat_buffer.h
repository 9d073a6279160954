#pragma once
// CGUIBeatBuffer: the beat-matching strip of one deck. One pixel column per short stretch of the song
// around the play position, each a bar whose length follows the onset strength of that stretch and
// whose colour its spectral balance (low bands red, middle green, high bands blue). The time scale
// follows the deck's speed, so the strips of two decks show beats at the same spacing when their
// tempos match. It reads the analysis records of the deck's block cache in place; inside the waveform
// draw task it renders once per tick, and a column whose records it drew before (the strip scrolled)
// keeps its bar.
// Thread: main thread only.

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "deck/dyn_buffer_block.h"
#include "deck/scratch_dyn_buffer.h"
#include "gui/gui_task_element.h"

#include <memory>
#include <string>
#include <vector>

class CBufferReader;
class COffscreenBitmap;
class CScratchDynBuffer;
class CSongInfo;
class CTurntableDecoder;

class CGUIBeatBuffer : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    static constexpr uint32_t kOutsideSong = 0x111111;

    CGUIBeatBuffer(const char16_t* keyPrefix = nullptr, bool horizontal = true, bool reversed = false);
    CGUIBeatBuffer(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIBeatBuffer() override;

    // The strip bound to deck `deck` of the deck manager (the last one bound), or null.
    static CGUIBeatBuffer* GetDeckStrip(int deck);

    // The deck's binding (null on unload). The song is held by a reference of the strip's own.
    void SetTrack(CSongInfo* song, CBufferReader* reader);
    void SetSampleBuffer(CScratchDynBuffer* cache);
    void SetReversed(bool reversed);
    bool IsReversed() const { return m_reversed; }
    CSongInfo* GetSong() const { return m_song; }
    CSongInfo* GetSongInfo() override { return m_song; }
    double GetReaderPosition() const;
    void SetPlayPosition(double samples) { m_playPosition = samples; }
    double GetPlayPosition() const { return m_playPosition; }

    // The strip never runs from the task list: its container draws it.
    bool Start() override { return true; }
    bool Stop(bool) override { return true; }

    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint*) override { return false; }
    bool MouseUp(const GUIPoint*, uint32_t) override { return false; }
    bool HitTest(const GUIPoint* point) override;
    void Update() override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetLayoutWidth() override { return m_minWidth; }
    int32_t GetLayoutHeight() override { return m_minHeight; }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool Receive(int, intptr_t, void*) override { return false; }

    // The analysis sub-block of a position in samples.
    int32_t SubBlockOf(double samples) const;
    int GetRenders() const { return m_renders; }
    // How many columns the last render took over from the one before.
    int GetKeptColumns() const { return m_keptColumns; }
    COffscreenBitmap* GetOffscreen() const { return m_strip.get(); }

protected:
    virtual CTurntableDecoder* Decoder();

private:
    static constexpr int kDeckStrips = 8;
    static CGUIBeatBuffer* s_deckStrips[kDeckStrips];
    int m_stripDeck = -1;  // the entry of s_deckStrips this strip holds
    void Render();
    void RenderEmpty();
    // Sub-blocks per column at the deck's stable speed.
    float Step();
    void DrawMarker(uint32_t* pixels, int row, int height, int width);

    CSongInfo* m_song = nullptr;
    CBufferReader* m_reader = nullptr;
    CScratchDynBuffer* m_cache = nullptr;
    double m_playPosition = 0.0;
    int32_t m_shownSubBlock = 0;
    int32_t m_drawnSubBlock = -1;
    bool m_needsRedraw = true;
    bool m_reversed = false;
    // What the last blit showed: whether there was one, with a song, at which step, and whether
    // records were missing from the cache.
    bool m_onScreen = false;
    bool m_drawnWithSong = false;
    float m_drawnStep = 0.0f;
    bool m_incomplete = false;
    std::unique_ptr<COffscreenBitmap> m_strip;
    CBigRect m_savedBounds;
    std::u16string m_keyPrefix;
    std::vector<COnsetRecord> m_onsets;
    std::vector<CBandRecord> m_bands;

    // What a column shows: the colour of its bar and its length, from its records.
    struct Bar {
        float red = 0.0f, green = 0.0f, blue = 0.0f, a = 0.0f;
    };
    // kKept: the column shows what a column of the last render showed, moved there with the strip.
    enum class ColumnKind : uint8_t { kOutside, kMissing, kBar, kKept };
    struct Column {
        ColumnKind kind = ColumnKind::kMissing;
        Bar bar;
    };
    // What a pixel column of the strip shows: a bar of records [first, last] read in place, the
    // outside of the song, or something a later render cannot take over (kMissing).
    struct ColumnKey {
        int32_t first = 0;
        int32_t last = 0;
        ColumnKind kind = ColumnKind::kMissing;
        int since = 0;  // of a bar: the render from which its blocks hold the records they hold now
        bool Shows(const ColumnKey& o) const { return first == o.first && last == o.last && kind == o.kind; }
    };
    // The bars of columns drawn before, by their records [first, last]: a column of a later render
    // with the same records takes its bar from here. Entries of a block are dropped when its stamp
    // changes (its records were rewritten) or it leaves the table.
    struct KnownBar {
        int32_t first = INT32_MIN;
        int32_t last = 0;
        Bar bar;
    };
    struct KnownBlock {
        int32_t block = INT32_MIN;
        CRecordStamp stamp;
        int changedAt = 0;  // the render that first saw these records
    };
    static Bar BarOf(const CBandRecord* const* bands, const COnsetRecord* const* onsets, int32_t n);
    // Sizes the tables for `span` sub-blocks and drops the bars of the blocks of sub-blocks [first,
    // last] whose records changed since they were drawn. Under the cache's lock.
    void CheckKnownBlocks(int32_t first, int32_t last, int32_t span);
    // The render from which the block `block`, checked in this render, holds its records (INT_MAX:
    // missing).
    int BlockSince(int32_t block) const;

    // A picture drawn by an earlier render, in its bitmap: what its columns show, and the position,
    // scale, direction and background it was drawn with.
    struct Picture {
        std::vector<ColumnKey> keys;
        bool valid = false;
        int render = 0;
        int32_t subBlock = 0;
        float step = 0.0f;
        bool reversed = false;
        uint32_t background = 0;
    };
    // The move, in columns, from `picture` to a render at sub-block `subBlock` (false when that
    // picture cannot be taken over), and how far from a whole number of columns it is.
    bool ShiftFrom(const Picture& picture, int32_t subBlock, float step, uint32_t background, int* shift,
                   double* off) const;
    // Marks kKept the columns of this render (m_keys) that show what the column `shift` columns to
    // their right showed in `picture`. Returns: how many.
    int KeepColumns(const Picture& picture, int shift);
    void ForgetPicture()
    {
        m_picture.valid = false;
        m_olderPicture.valid = false;
    }
    void ForgetBlock(int32_t block, int32_t subBlocksPerBlock);
    KnownBar& KnownBarAt(int32_t first, int32_t last);
    void ForgetBars();
    // The bar of the records [first, last] read in place. Returns: false when a block is missing.
    bool ReadBar(int32_t first, int32_t last, Bar* bar) const;
    // The same from copies (a column at the end of the song, where the band records wrap).
    bool CopyBar(int32_t first, int32_t last, Bar* bar);

    std::vector<Column> m_columns;
    // The columns of this render; the pictures of the last render (in m_strip) and of the one before
    // it (in m_olderStrip, which the next render draws into). Two pictures: at a step of two
    // sub-blocks a move by an odd number of sub-blocks finds its columns in the older one.
    std::vector<ColumnKey> m_keys;
    Picture m_picture;
    Picture m_olderPicture;
    std::unique_ptr<COffscreenBitmap> m_olderStrip;
    std::vector<KnownBar> m_knownBars;
    std::vector<KnownBlock> m_knownBlocks;
    int m_renders = 0;
    int m_keptColumns = 0;
};
