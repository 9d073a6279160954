#pragma once
// CAutoLoopManager: a deck's auto-loop length in beats (1/32 to 32) and the auto-loop buttons that
// engage, release, halve and double auto loops on the deck's decoder. The deck manager creates one
// per deck. Thread: main.

#include "deck/deck_component.h"

class CAutoLoopManager : public CDeckComponent {
public:
    static constexpr double kMinBeats = 0.03125;
    static constexpr double kMaxBeats = 32.0;

    double GetLoopLength() const { return m_length; }
    // Stores the length clamped to 1/32..32 beats (a non-finite value leaves it unchanged), also when
    // an instant double copies another deck's length.
    void SetLoopLength(double beats);
    // Engages an auto loop of the stored length and selects the deck's auto-loop slot.
    void EngageAutoLoop();
    void ReleaseAutoLoop();
    // Engages again when the deck has a decoder.
    void ReengageAutoLoop();
    // Halve or double the engaged loop (when one is engaged) or else the stored length. An engaged
    // loop that would leave 1/32..32 beats stays as it is.
    void HalveLength() { ScaleLength(0.5); }
    void DoubleLength() { ScaleLength(2.0); }
    bool IsAutoLoopEngaged();
    // The auto-loop panel shows it; no control sets it yet.
    bool IsRollOn() const { return m_roll; }

private:
    void ScaleLength(double factor);
    void PostPanelUpdate();

    double m_length = 1.0;
    bool m_roll = false;
};
