/*
 * Gives velocity tests a player that also records the last velocity handed to it and how often.
 * The fields are atomic because the concurrency test uses them from two threads.
 */
#pragma once
// A player whose song the test sets directly.

#include <atomic>

#include "deck/velocity_manager.h"

class FakeVelocityPlayer : public CVelocityPlayer {
public:
    std::atomic<bool> song{true};
    std::atomic<double> bpm{120.0};
    std::atomic<double> position{0.0};
    std::atomic<double> taken{0.0};
    std::atomic<int> takes{0};

    bool HasSong() const noexcept override { return song; }
    // Without a song the tempo is 0, whatever bpm holds.
    double GetSongBPM() const noexcept override { return song ? bpm.load() : 0.0; }
    double GetPlayPositionSeconds() const noexcept override { return position; }
    void TakeVelocity(double v) noexcept override
    {
        taken = v;
        ++takes;
    }
    CBeatGridHolder* GetSongBeatGridHolder() noexcept override { return nullptr; }
};
