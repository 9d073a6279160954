#pragma once
// The computer-output player's host for the audio layer's tests, which run without the application's
// decks: it keeps each deck's auto-play flag, counts the jog-scratch ends and platter resets it was
// asked for, and records the delayed posts (handing them to the real delayed post when made with
// `postForReal`).

#include "audio/delayed_post.h"
#include "audio/standalone_player.h"

#include <cstdint>
#include <vector>

namespace nuvio_test {

struct RecordedPost {
    int delayMs;
    int message;
    intptr_t value;
    void* sender;
};

class CRecordingPlayerHost : public IStandalonePlayerHost {
public:
    explicit CRecordingPlayerHost(bool postForReal = false) : m_postForReal(postForReal) {}
    bool IsAutoPlayActive(int deck) override { return deck >= 0 && deck < 4 && autoPlay[deck]; }
    void SetAutoPlay(int deck, bool on) override
    {
        if (deck >= 0 && deck < 4)
            autoPlay[deck] = on;
    }
    void EndJogScratch(int) override { ++jogScratchEnds; }
    void EndScratch(int) override { ++scratchEnds; }
    void ResetPlatter(int) override { ++platterResets; }
    void PostAfter(int delayMs, int message, intptr_t value, void* sender) override
    {
        posts.push_back({delayMs, message, value, sender});
        if (m_postForReal)
            PostAppMessageAfter(delayMs, message, value, sender);
    }

    bool autoPlay[4] = {};
    int jogScratchEnds = 0;
    int scratchEnds = 0;
    int platterResets = 0;
    std::vector<RecordedPost> posts;

private:
    bool m_postForReal;
};

}  // namespace nuvio_test
