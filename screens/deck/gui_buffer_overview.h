#pragma once
// CGUIBufferOverview: the whole loaded track of one deck as a strip. The song's overview (240 columns
// of 16 colour cells) is stretched over the strip's length with minute ticks; the loop region, the
// play head, the first five cue points and the deck's current cue point are drawn over it, and a
// click or drag seeks the deck. While the deck decodes, the strip builds the columns the song does not
// have yet itself from the block cache, for the stretches already decoded (the deck's overview filler
// writes the whole overview from its own decode). Between full redraws only the 13 columns around
// the old and the new play head are drawn again, and only they are copied to the window unless the
// container painted over the strip's place.
// Thread: main thread, except the strip's lock, which the overview filler takes around its own
// column writes (COverviewFillerView).

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "deck/analysis/overview_filler.h"
#include "foundation/lock.h"
#include "gui/gui_task_element.h"

#include <memory>
#include <vector>

class CBufferReader;
class COffscreenBitmap;
class CScratchDynBuffer;
class CSongOverview;
class CTurntableDecoder;

class CGUIBufferOverview : public CGUITaskElement,
                           public CDeckComponent,
                           public CMessageReceiver,
                           public COverviewFillerView {
public:
    enum Redraw { kFull = 1, kPlayHead = 2 };

    explicit CGUIBufferOverview(bool reverse = false);
    CGUIBufferOverview(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIBufferOverview() override;

    void SetSeekEnabled(bool on) { m_seekEnabled = on; }
    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }
    CLock& GetOverviewLock() override { return m_lock; }
    CSongInfo* GetShownSong() override { return GetSongInfo(); }

    void Draw() override;
    // The strip is blitted whole over the place when it fits it.
    bool CoversBounds() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint*, uint32_t) override { return false; }
    bool HitTest(const GUIPoint* point) override;
    // Any value marks the strip dirty for a full redraw (its own draw clears the flag).
    void SetDirty(bool dirty) override;
    void Run() override;
    void Update() override;
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    // Loads the dragged track (or file) onto the strip's deck; always accepted.
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    bool IsHorizontal() const { return m_horizontal; }
    int GetRedrawFlags() const { return m_redraw; }
    int GetColumnsDrawn() const { return m_columnsDrawn; }
    bool IsColumnBuilt(int column) const { return column >= 0 && column < 240 && m_built[column]; }
    // Whether the strip fills the song's missing overview columns from what the deck has read ("Auto
    // Fill Overviews Button"; on at start). Switched off it shows only the overview the song brought.
    void SetAutoFill(bool on);
    bool IsAutoFill() const { return m_autoFill; }

    // A palette index as 0xRRGGBB (a 6 x 6 x 6 cube; codes past the cube are black).
    static uint32_t PaletteColour(uint8_t code);

protected:
    virtual CTurntableDecoder* Decoder();

private:
    int Length() const { return m_horizontal ? m_bounds.Width() : m_bounds.Height(); }
    int Thickness() const { return m_horizontal ? m_bounds.Height() : m_bounds.Width(); }
    uint32_t* Pixel(int along, int across) const;
    double SongLength() const;
    double SampleRate() const;
    void Seek(const GUIPoint* point);
    // Seeks the deck to where the named track search knob stands.
    void SearchFromKnob(const char16_t* knobName);
    // Returns: whether a column was built.
    bool BuildFromCache();
    // What the last walk over the columns in BuildFromCache depended on: the inputs and the cache's
    // run of blocks [m_walkedFirst, m_walkedEnd) it saw. While they hold, a new walk would find no
    // column to build; a walk whose copy failed leaves them unset, so that the column is tried again.
    struct BuildInputs {
        const void* cache = nullptr;
        const void* overview = nullptr;
        const void* song = nullptr;
        int64_t length = 0;
        int blockSize = 0, perBlock = 0;
        bool operator==(const BuildInputs&) const = default;
    };
    BuildInputs m_walked;
    int32_t m_walkedFirst = 0, m_walkedEnd = 0;
    bool m_walkedValid = false;
    bool m_autoFill = true;
    // `background`: the display's background colour.
    void DrawColumn(int a, const uint8_t* c0, const uint8_t* c1, double x, double minutes, uint32_t background);
    // DrawColumn, or the column's pixels from the last time it was drawn from the same inputs.
    void DrawColumnCached(int a, const uint8_t* c0, const uint8_t* c1, double x, double minutes, uint32_t background);
    // The overlays, limited to the strip columns [first, last].
    void DrawLoop(int first, int last);
    void TintRegion(double from, double to, uint32_t colour, int first, int last);
    void DrawMarker(double position, uint32_t colour, bool fromFarEdge, int first, int last);

    bool m_seekEnabled = true;
    int32_t m_runFirst = 0, m_runEnd = 0;
    double m_songLength = 0.0;
    bool m_reverse = false;
    bool m_built[240] = {};
    double m_lastPlayPosition = 0.0;
    bool m_horizontal = true;
    bool m_loopActive = false, m_loopPending = false;
    double m_loopStart = -1.0, m_loopEnd = -1.0;
    double m_currentCue = -1.0;
    bool m_overviewChanged = false;
    CLock m_lock;
    int m_redraw = kFull;
    std::unique_ptr<COffscreenBitmap> m_strip;
    std::vector<CBandRecord> m_bands;
    std::vector<CLevelRecord> m_levels;
    int m_columnsDrawn = 0;
    // Each column's inputs and pixels when DrawColumn last drew it (the overlays come on top later);
    // valid for the strip's length, thickness and direction it was drawn at.
    struct ColumnInputs {
        bool valid = false;
        bool have = false;
        uint8_t c0[16] = {}, c1[16] = {};
        double minutes = 0.0;
        uint32_t background = 0;
    };
    std::vector<ColumnInputs> m_columnInputs;
    std::vector<uint32_t> m_columnPixels;
    int m_cachedLength = -1, m_cachedThickness = -1;
    bool m_cachedReverse = false;
    // The colours a whole drawing of the strip takes from the skin.
    struct StripColours {
        uint32_t background = 0, playHead = 0, loopOn = 0, loopOff = 0;
        bool operator==(const StripColours&) const = default;
    };
    static StripColours CurrentColours();
    // The strip holds a whole drawing (made in m_wholeColours) that later drawings kept up to date.
    bool m_stripWhole = false;
    StripColours m_wholeColours;
};
