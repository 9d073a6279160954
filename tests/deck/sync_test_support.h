#pragma once
// A syncable object whose answers the test sets directly.

#include <atomic>

#include "deck/syncable_object.h"

class FakeSyncable : public CSyncableObject {
public:
    std::atomic<double> bpm{120.0};
    std::atomic<double> velocity{1.0};
    std::atomic<double> phase{0.0};
    // The tempo heard, when it differs from the pitched tempo (a loop's); 0: the pitched tempo.
    std::atomic<double> heard{0.0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> grid{true};
    std::atomic<bool> canLead{true};
    std::atomic<bool> arms{true};
    std::atomic<int> applied{0};
    std::atomic<int> snapped{0};

    double GetBPM() const noexcept override { return bpm; }
    double GetPitchedBPM() const noexcept override { return bpm * velocity; }
    double GetCurrentBPM() noexcept override { return heard > 0.0 ? heard.load() : GetPitchedBPM(); }
    // Like a player: a tempo step locks the object to the master.
    void ApplySync() noexcept override
    {
        ++applied;
        if (GetBPM() > 0.0)
            SetSyncLocked(true);
    }
    void SnapPhase() noexcept override
    {
        if (IsSnapOnEngage()) {
            ++snapped;
            SetSnapOnEngage(false);
        }
    }
    bool IsStopped() const noexcept override { return stopped; }
    bool HasBeatGrid() const noexcept override { return grid; }
    double GetBeatPhase() const noexcept override { return phase; }
    bool CanLeadPhase() const noexcept override { return canLead; }
    bool ArmsWhenStopped() const noexcept override { return arms; }
};
