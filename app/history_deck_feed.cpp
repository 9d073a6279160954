/*
 * Turns two bus messages into history entries. A song change clears the deck's flag in m_noted,
 * and a start of play goes through NoteDeckPlaying, which sets the flag once the entry exists; a
 * deck already playing at the change takes both steps in one message. Decks count from 0 here and
 * from 1 in the history, hence the deck + 1.
 */
#include "app/history_deck_feed.h"

#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "metadata/song_info.h"

CHistoryDeckFeed::CHistoryDeckFeed(CDeckManager* decks, CSongReviewManager* history)
    : m_decks(decks), m_history(history)
{
    RegisterForAppMessage(kSetLastSongOnDeckAsPlayed, this);
    RegisterForAppMessage(kChangedSongDeck, this);
}

CHistoryDeckFeed::~CHistoryDeckFeed()
{
    UnregisterFromAppMessage(kSetLastSongOnDeckAsPlayed, this);
    UnregisterFromAppMessage(kChangedSongDeck, this);
}

bool CHistoryDeckFeed::NoteDeckPlaying(int deck)
{
    if (deck < 0 || deck >= kDecks || m_noted[deck])
        return false;
    CDeck* d = m_decks ? m_decks->GetDeck(deck) : nullptr;
    CSongInfo* song = d ? d->GetSong() : nullptr;
    if (!song || !m_history || !song->GetPath())
        return false;
    // The history's operations below take its table lock themselves.
    if (!m_history->Lock())
        return false;
    // The deck's entry before this one has ended now (unless the session's end or an edit ended it).
    if (CSongReviewSession* session = m_history->GetOpenSession())
        if (CSongReviewEntry* last = session->GetDeckLastEntry(deck + 1); last && !last->HasField(kReviewEnd)) {
            const int32_t now = m_history->Now();
            session->SetEntryField(last, kReviewEnd, &now);
        }
    m_history->Unlock();
    CSongReviewEntry* entry = m_history->AddSongToOpenSession(song);
    if (!entry)
        return false;
    m_history->Lock();
    entry->SetInt(kReviewDeck, deck + 1, true);
    entry->SetFlag(kReviewPlayed, true, true);
    m_history->Unlock();
    // Set last, so a start that failed at an earlier check can be noted at a later message.
    m_noted[deck] = true;
    return true;
}

bool CHistoryDeckFeed::Receive(int message, intptr_t value, void* sender)
{
    if (!m_decks)
        return false;
    if (message == kChangedSongDeck) {
        const int deck = int(value);
        if (deck < 0 || deck >= kDecks)
            return false;
        // Must come before the call below, because NoteDeckPlaying refuses a deck whose flag is
        // still set.
        m_noted[deck] = false;
        // A deck that plays on plays the new song from its load.
        CTurntableDecoder* decoder = m_decks->GetDecoder(deck);
        if (decoder && decoder->IsPlaying() && !decoder->IsStopped())
            NoteDeckPlaying(deck);
        return false;
    }
    if (message != kSetLastSongOnDeckAsPlayed)
        return false;
    // The message carries a decoder and no deck number, so the deck is found by comparison. Both
    // limits apply: one for the deck manager, one for m_noted.
    for (int deck = 0; deck < CDeckManager::kDeckCount && deck < kDecks; ++deck)
        if (MessageCarries(value, m_decks->GetDecoder(deck))) {
            NoteDeckPlaying(deck);
            return true;
        }
    return false;
}
