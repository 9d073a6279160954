#pragma once
// CGUITempoDisplay ("Tempo Display"): how the rhythm of two decks lines up. For each deck it computes
// the autocorrelation of the onset strength around the play position and draws it as a filled curve
// against real time: deck 1 hanging from the top in red, deck 2 rising from the bottom in orange, so
// that matching tempos put the peaks of both at the same places. A click asks for the master clock.
// The tick reads what the curves are made of (the onset strengths around each play position and the
// columns per lag) and redraws only when that differs from what the picture shows, so stopped decks
// cost no drawing; the onsets are read again only when the window moved or its records were
// rewritten.
// Thread: main thread only (the block cache is read under its lock).

#include "deck/deck_component.h"
#include "deck/dyn_buffer_block.h"
#include "deck/scratch_dyn_buffer.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_task_element.h"

#include <cstdint>
#include <vector>

constexpr int kTempoWindow = 2048;
constexpr int kTempoLags = 1024;

// Autocorrelation of `onsets` (kTempoWindow onset strengths) under a sin^2 window, with the lowest
// frequencies removed; lags 0..kTempoLags-1 into `lags`, divided by the largest value of lags 8 and up
// (left unscaled when that is 0, as for silence). Returns: false when that largest value is not above 0.
bool TempoAutocorrelation(const float* onsets, float* lags);

class CGUITempoDisplay : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr uint32_t kDeck1Colour = 0xE00000, kDeck2Colour = 0xEBA511;

    CGUITempoDisplay();
    CGUITempoDisplay(int count, const char16_t* const* names, const char16_t* const* values);

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    void SetSize(int32_t width, int32_t height) override;
    float GetUrgency(uint32_t now) override;
    bool Receive(int, intptr_t, void*) override { return false; }

    void SetDecks(int deck1, int deck2);
    // Paints one curve of `lags` (kTempoLags values) at `scale` columns per lag into the window's
    // pixels at the element's place; `flip` grows it from the bottom row.
    void PaintCurve(const float* lags, double scale, uint32_t colour, bool flip);

private:
    // What one deck's curve is drawn from: equal inputs give equal pixels.
    struct CurveInput {
        bool present = false;       // the onsets of the whole window were there
        double scale = 0.6;         // columns per lag
        std::vector<float> onsets;  // kTempoWindow onset strengths, when present
        // Where the onsets were read, when present: equal places give equal onsets.
        const CScratchDynBuffer* cache = nullptr;
        int32_t start = 0;  // the window's first sub-block
        int32_t lastBlock = 0;
        std::vector<CRecordStamp> stamps;
        bool Shows(const CurveInput& other) const;
        bool ReadFromSamePlace(const CurveInput& other) const;
    };

    // The onset strengths of one block as last read, with the block's stamp then.
    struct BlockOnsets {
        const CScratchDynBuffer* cache = nullptr;
        int32_t block = INT32_MIN;
        CRecordStamp stamp;
        std::vector<float> onsets;
    };

    // Reads what the deck's curve is drawn from into `input`. Onsets read from the same place as
    // `shown`'s are taken from it; a block whose stamp is unchanged since it was last read is taken
    // from `blocks` (a table by block number).
    void ReadDeck(CDeckComponent& deck, const CurveInput& shown, std::vector<BlockOnsets>* blocks, CurveInput* input);
    // The onset strengths of the window into `input`. Returns: false when a block is missing.
    static bool ReadWindow(const CScratchDynBuffer& cache, std::vector<BlockOnsets>* blocks, CurveInput* input);
    void ReadDecks();

    CDeckComponent m_deck1, m_deck2;
    CurveInput m_shown[2];  // what the picture was drawn from (nothing before the first draw)
    CurveInput m_read[2];   // the latest read
    std::vector<BlockOnsets> m_blocks[2];
    bool m_readIsFresh = false;  // m_read was taken by the tick that asked for this draw
    std::vector<float> m_lags;
    std::vector<uint16_t> m_coverage;  // height rows of width values
};
