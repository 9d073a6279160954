#pragma once
// The tempo master that synchronised decks follow (the sync manager's elected master while decks are
// in sync, else the engine's master velocity manager):
// CGUIMasterClock shows the master tempo with one numbered corner square per deck, the number black
// while that deck follows the master; CGUIMasterTempoInfoDisplay is a cell showing a deck's number
// coloured by its sync state, whether sync is on, the master BPM or a four-beat clock. A click on the
// cell asks the application to show the master clock.
// Thread: main thread only.

#include "deck/deck_component.h"
#include "gui/gui_task_element.h"

#include <string>

class CVelocityManager;

// Where the two widgets read the master: its tempo, and which decks follow it (a deck in sync, armed
// or engaged, follows it).
double MasterTempo();
bool IsDeckLinkedToMaster(int deck);
int LinkedPlayerCount();
// The lit square (0..3) of the four-beat clock: the beat modulo 4, taken non-negative; -1 while no
// player is linked.
inline int MasterClockSquare(int linked, int beat) { return linked != 0 ? ((beat % 4) + 4) % 4 : -1; }

class CGUIMasterClock : public CGUITaskElement {
public:
    CGUIMasterClock();
    CGUIMasterClock(int count, const char16_t* const* names, const char16_t* const* values);
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    unsigned GetSyncedMask() const { return m_mask; }

private:
    unsigned CurrentMask() const;
    double m_tempo = 0.0;
    unsigned m_mask = 0;
};

class CGUIMasterTempoInfoDisplay : public CGUITaskElement, private CDeckComponent {
public:
    // The master tempo the BPM cell drew last.
    double GetDrawnBPM() const { return m_lastBPM; }
    enum Type { kDeck = 0, kSync = 1, kBPM = 2, kClock = 3 };

    CGUIMasterTempoInfoDisplay();
    CGUIMasterTempoInfoDisplay(int count, const char16_t* const* names, const char16_t* const* values);
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    int GetState() const { return m_state; }
    // The lit square of the clock: the beat modulo 4 (non-negative), -1 while nothing is linked.
    int GetLitSquare() const { return MasterClockSquare(m_state, m_beat); }

private:
    int m_type = kDeck;
    uint32_t m_header = 0xCCCCCC, m_background = 0, m_autoTempo = 0, m_sync = 0;
    int m_alignment = 5;
    int m_font = 4, m_headerFont = 8;
    int m_minHeight = 30;
    int m_state = 0;
    double m_lastBPM = 0.0;
    int m_beat = 0;
};
