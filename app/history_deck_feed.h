#pragma once
// CHistoryDeckFeed: puts what the decks play into the history. A deck's decoder posts
// kSetLastSongOnDeckAsPlayed when it starts playing, and a song loaded onto a deck that plays on
// (auto play, a load while playing) starts playing at its load; each load then becomes the open
// session's newest entry once (a session opens when none is), with the deck's number and marked
// played. Pausing and playing the same load again adds nothing. A new entry on a deck ends the
// deck's previous one: its end time is now and its play time the span since it started.
// Thread: main thread (messages).

#include "bus/message_dispatcher.h"

class CDeckManager;
class CSongReviewManager;

class CHistoryDeckFeed : public CMessageReceiver {
public:
    static constexpr int kDecks = 4;

    CHistoryDeckFeed(CDeckManager* decks, CSongReviewManager* history);
    ~CHistoryDeckFeed() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    // Adds the song on `deck` (0-based) unless this load of it has its entry already.
    // Returns: whether an entry was added.
    bool NoteDeckPlaying(int deck);

private:
    CDeckManager* m_decks;
    CSongReviewManager* m_history;
    // The song loaded on each deck has its entry.
    bool m_noted[kDecks] = {};
};
