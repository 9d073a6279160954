#pragma once
// CHistoryDeckFeed: puts what the decks play into the history. A deck's decoder posts
// kSetLastSongOnDeckAsPlayed when it starts playing; the song then becomes the open session's newest
// entry (a session opens when none is), with the deck's number and marked played. Playing the same
// song on the same deck again (pause, play) adds nothing.
// Thread: main thread (messages).

#include "bus/message_dispatcher.h"

class CDeckManager;
class CSongReviewManager;

class CHistoryDeckFeed : public CMessageReceiver {
public:
    CHistoryDeckFeed(CDeckManager* decks, CSongReviewManager* history);
    ~CHistoryDeckFeed() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    // Adds the song on `deck` (0-based) unless it is that deck's newest entry already.
    // Returns: whether an entry was added.
    bool NoteDeckPlaying(int deck);

private:
    CDeckManager* m_decks;
    CSongReviewManager* m_history;
};
