#pragma once
// CGUIBuffer: the scrolling waveform of one deck, centred on a fixed play marker. It keeps an
// offscreen ring of rendered columns along the scroll axis (column n in ring slot n mod L) and per
// frame renders only the columns the play position's movement has exposed; on screen the content is
// scrolled by the movement and the exposed strip copied from the ring. A column spans zoom x velocity
// analysis sub-blocks, so the picture moves at the same pixel speed whatever the pitch; a velocity
// change, a jump of a screen or more, a loop or cue change or a resize redraws the whole ring once.
// Cue points, the loop and the slicer are painted into the ring as columns are rendered; the play
// marker and the inset label are drawn onto the window.
//
// The display holds a reference on the song it shows (taken in SetTrack, dropped when the deck
// binds another song or none), so an ejected song is never read after it is freed. The reader and
// the block cache are the deck's; the deck rebinds the display before it deletes them.
// Thread: main thread only. The block cache's records are read without making the audio thread wait.

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "deck/deck_component.h"
#include "gui/gui_element.h"
#include "screens/deck/waveform_column.h"

#include <cstdint>
#include <memory>
#include <atomic>
#include <string>
#include <vector>

class CBufferReader;
class COffscreenBitmap;
class CScratchDynBuffer;
class CSongInfo;
class CTurntableDecoder;

class CGUIBuffer : public CGUIElement,
                   public CUserOutputMessageReceiver,
                   public CUserIOMessageReceiver,
                   public CMessageReceiver {
public:
    static constexpr int kNaturalThickness = 72;
    static constexpr int kLayoutLength = 60;
    static constexpr int kMarkerCount = 10;

    CGUIBuffer(const char16_t* keyPrefix = nullptr, bool horizontal = true);
    // The layout factory's form.
    CGUIBuffer(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIBuffer() override;

    // ---- Binding by the deck.
    // Stores both (the song with a reference of its own) and clears the loop; a null song also
    // clears the scroll. Then asks for a new layout.
    void SetTrack(CSongInfo* song, CBufferReader* reader);
    void SetSampleBuffer(CScratchDynBuffer* cache);
    CSongInfo* GetSongInfo() override { return m_song; }

    // ---- Element.
    void Draw() override;
    void Update() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint*, uint32_t) override { return false; }
    bool HitTest(const GUIPoint* point) override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    bool Receive(int message, intptr_t value, void* sender) override;
    void OnOutput(UserIO_MessageData* record) override;
    // The deck's EQ knobs (kDeckEQHi, kDeckEQMid, kDeckEQLo): the value x 2 is kept per band and the
    // next draw is a full one. Never reports the event handled, so the knobs keep working.
    // Thread: any (the MIDI thread sends these events); the values are atomics.
    bool Handle(int event, UserIO_MessageData* record) override;
    // Band 0 high, 1 mid, 2 low.
    float GetEQ(int band) const { return band >= 0 && band < 3 ? m_eq[band].load(std::memory_order_relaxed) : 0.0f; }

    // Reads the display's zoom ("buffer_zoom" after the key prefix, 1..8); the key is never stored,
    // so the built-in zoom stands.
    void LoadSettings();
    // Writes the waveform view to "Waveform_View" when it differs from the stored one (absent means
    // view 0) and the zoom (not stored), then synchronises the settings. Called on destruction.
    void SaveSettings();
    int GetZoom() const { return m_zoom; }

    // ---- Settings.
    void SetHorizontal(bool horizontal);
    bool IsHorizontal() const { return m_horizontal; }
    bool IsFullWidthAllowed() const;
    void SetInsetEnabled(bool on, int width = 15);
    void SetLoopInAdjust(bool on);
    void SetLoopOutAdjust(bool on);
    void SetColourMode(int mode);
    void SetZoom(int zoom) { m_zoom = zoom < 1 ? 1 : (zoom > 8 ? 8 : zoom); }
    void SetLabel(const char16_t* text, uint32_t colour);
    void SetHighlighted(bool on);
    void SetGridEditHere(bool on) { m_gridEditHere = on; }

    // The display bound to deck `deck` of the deck manager (the last one bound), or null.
    static CGUIBuffer* GetDeckDisplay(int deck);

    // Statics shared by all displays.
    static void SetWaveformView(int view) { s_waveformView = view & 1; }
    static int GetWaveformView() { return s_waveformView; }
    static void SetWaveformWidth(CGUIBuffer* display, int divisor);
    static void SetSharedDivisor(CGUIBuffer* display, int divisor);
    static int GetSharedDivisor() { return s_divisor; }
    static void SetHighlightTint(bool on) { s_highlightTint = on; }
    static void SetHorizontalPolicy(int policy) { s_horizontalPolicy = policy; }
    static void LoadWaveformView();

    // ---- State for tests and the benchmark.
    struct Stats {
        int fullRenders = 0;      // whole-ring renders
        int scrollRenders = 0;    // incremental steps that rendered columns
        int columnsRendered = 0;  // columns rendered in all
    };
    const Stats& GetStats() const { return m_stats; }
    void ResetStats() { m_stats = {}; }
    int64_t GetCentreColumn() const { return m_centreColumn; }
    int64_t GetRingEnd() const { return m_ringEnd; }
    int GetLastScrollDelta() const { return m_scrollDelta; }
    double GetColumnScale() const { return m_columnScale; }
    bool NeedsFullRedraw() const { return m_needsFullRedraw; }
    COffscreenBitmap* GetRing() const { return m_ring.get(); }
    // Frames of the play position (the reader's extrapolated display position).
    double GetPlayPosition() const { return m_playPosition; }

protected:
    // The deck's decoder (through the bound player manager); null without one.
    virtual CTurntableDecoder* Decoder();

private:
    struct Marker {
        double positionMs = -1.0;
        int kind = 0;
        bool exists = false;
        uint32_t colour = 0;
    };

    void Init(const char16_t* keyPrefix, bool horizontal);
    // Moves the EQ event registration to (deck, deck set); deck -1 drops it.
    void RegisterEQEvents(int deck, int deckSet);
    void LoadColours();
    // The inset label strip is drawn: enabled, and the waveform at least kInsetRoomFactor strips long.
    bool IsInsetShown() const;
    static constexpr int kInsetRoomFactor = 4;
    int Length() const;     // along the scroll axis
    int Thickness() const;  // across it
    double SampleRate() const;
    double SubBlocksPerColumn() const { return double(m_zoom) * m_columnScale; }
    // Column of a frame position at `scale` (floor, so pre-roll columns stay distinct).
    int64_t ColumnOfFrame(double frames, double scale) const;
    int64_t ColumnOfMs(double ms) const;
    double CurrentVelocity();
    int64_t ComputeCentre(double scale);
    void ReadPlayPosition();
    // This deck is the grid-edit deck and its view is frozen.
    bool IsFrozenHere() const;
    // The pixels of ring column n (slot n mod L) and the step between them.
    uint32_t* ColumnPixels(int64_t n, int* step) const;
    WaveformColumnStyle Style() const;
    uint32_t EmptyColour() const;

    // Renders [from, to) under the cache lock. `full` adds nothing per column; the range overlays
    // are drawn by the caller.
    void RenderRange(int64_t from, int64_t to);
    void RenderColumn(int64_t n, std::vector<CLevelRecord>& levels, std::vector<CBandRecord>& bands);
    void RenderAll();
    void RenderScrolled();
    void FillRing(uint32_t colour);

    // Overlays.
    void LoadMarkers();
    void UpdateLoopColumns();
    void OverlayColumn(int64_t n, bool scrolling);
    void DrawCueShape(uint32_t* pixel, int step, int c, uint32_t colour, bool regionEnd);
    void DrawCueMarkers(int64_t n);
    void TintLoopRange();
    void DrawSlicerEndings();
    void DrawPlayMarker();
    // The slicer's play head and ghost play head: one-pixel lines on the window, the old ones restored
    // from the ring when they move (or when the window content scrolled under them).
    void DrawSlicerPlayheads(bool full, bool scrolled = false);
    void RestoreBesideToolTip(int scrollDelta);
    void RestoreFromRing(int fromPixel, int count);  // window strip [from, from + count) along the axis
    void DrawLabel();
    CBigRect VisibleRect() const;

    // Binding.
    CSongInfo* m_song = nullptr;
    CBufferReader* m_reader = nullptr;
    CScratchDynBuffer* m_cache = nullptr;

    std::unique_ptr<COffscreenBitmap> m_ring;
    std::unique_ptr<COffscreenBitmap> m_marker;
    bool m_horizontal = true;
    CBigRect m_drawRect;
    CBigRect m_markerRect;
    int m_zoom = 2;
    double m_columnScale = 1.0;
    double m_playPosition = 0.0;
    int64_t m_centreColumn = 0;
    int64_t m_previousCentre = 0;
    int64_t m_ringEnd = 0;
    int64_t m_previousRingEnd = 0;
    int m_scrollDelta = 0;
    int64_t m_markerOffset = 0;
    bool m_needsFullRedraw = true;
    bool m_songInfoRead = false;
    int64_t m_loopStartColumn = 0;
    int64_t m_loopEndColumn = 0;
    bool m_loopActive = false;
    bool m_loopInAdjust = false;
    bool m_loopOutAdjust = false;
    bool m_lastAdjustWasOut = false;
    bool m_loopChanged = false;
    double m_loopStartMs = -2.0;
    double m_loopEndMs = -2.0;
    bool m_loopPending = false;
    int m_colourMode = 0;
    bool m_viewBeatGrid = true;
    bool m_gridEditHere = false;
    std::u16string m_keyPrefix;
    std::u16string m_label;
    uint32_t m_labelColour = 0xFFFFFF;
    uint32_t m_stripColour = 0xFFFFFF;
    uint32_t m_textColour = 0x000000;
    bool m_insetEnabled = false;
    int m_insetWidth = 15;
    bool m_insetFarSide = false;
    bool m_highlighted = false;
    bool m_forcedFullWidth = false;
    int m_divisor = 2;
    int m_greyOutput = -1;
    std::atomic<float> m_eq[3] = {0.0f, 0.0f, 0.0f};
    std::atomic<bool> m_eqChanged{false};
    int m_eqDeck = -1, m_eqDeckSet = 0;  // the address the EQ events are registered at (deck -1: none)
    bool m_parsingOutputAttributes = false;
    double m_lastCueMs = -1.0;
    double m_lastVelocity = 1.0;
    bool m_slicerActive = false;
    bool m_slicerLooped = false;
    bool m_slicerFollowing = false;
    double m_slicerDomainStart = 0.0, m_slicerDomainEnd = 0.0;
    double m_sliceStart = 0.0, m_sliceEnd = 0.0;
    int64_t m_ghostColumn = -1, m_playheadColumn = -1;
    // Scratching by mouse.
    bool m_scratching = false;
    bool m_platterTaken = false;  // the press took the deck's platter (not a frozen grid-edit view)
    int m_lastMouse = 0;

    Marker m_markers[kMarkerCount];
    Marker* m_sortedMarkers[kMarkerCount] = {};
    uint32_t m_loopOnColour = 0;
    uint32_t m_loopOffColour = 0;
    uint32_t m_slicerColours[14] = {};

    // The column style of the render under way.
    WaveformColumnStyle m_style;
    // Scratch arrays reused across columns and renders.
    std::vector<CLevelRecord> m_levelScratch;
    std::vector<CBandRecord> m_bandScratch;

    Stats m_stats;

    static constexpr int kDeckDisplays = 8;
    static CGUIBuffer* s_deckDisplays[kDeckDisplays];
    int m_displayedDeck = -1;  // the entry of s_deckDisplays this display holds
    static int s_waveformView;
    static int s_divisor;
    static int s_savedDivisor;
    static bool s_highlightTint;
    static int s_horizontalPolicy;
};
