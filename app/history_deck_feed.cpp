#include "app/history_deck_feed.h"

#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "metadata/song_info.h"

#include <string_view>

CHistoryDeckFeed::CHistoryDeckFeed(CDeckManager* decks, CSongReviewManager* history)
    : m_decks(decks), m_history(history)
{
    RegisterForAppMessage(kSetLastSongOnDeckAsPlayed, this);
}

CHistoryDeckFeed::~CHistoryDeckFeed() { UnregisterFromAppMessage(kSetLastSongOnDeckAsPlayed, this); }

bool CHistoryDeckFeed::NoteDeckPlaying(int deck)
{
    CDeck* d = m_decks ? m_decks->GetDeck(deck) : nullptr;
    CSongInfo* song = d ? d->GetSong() : nullptr;
    if (!song || !m_history || !song->GetPath())
        return false;
    // The history's operations below take its table lock themselves.
    if (!m_history->Lock())
        return false;
    CSongReviewSession* session = m_history->GetOpenSession();
    CSongReviewEntry* last = session ? session->GetDeckLastEntry(deck + 1) : nullptr;
    const char16_t* lastPath = last ? last->GetText(kReviewPath) : nullptr;
    const bool same = lastPath && std::u16string_view(lastPath) == std::u16string_view(song->GetPath());
    m_history->Unlock();
    if (same)
        return false;
    CSongReviewEntry* entry = m_history->AddSongToOpenSession(song);
    if (!entry)
        return false;
    m_history->Lock();
    entry->SetInt(kReviewDeck, deck + 1, true);
    entry->SetFlag(kReviewPlayed, true, true);
    m_history->Unlock();
    return true;
}

bool CHistoryDeckFeed::Receive(int message, intptr_t value, void* sender)
{
    if (message != kSetLastSongOnDeckAsPlayed || !m_decks)
        return false;
    for (int deck = 0; deck < CDeckManager::kDeckCount; ++deck)
        if (MessageCarries(value, m_decks->GetDecoder(deck))) {
            NoteDeckPlaying(deck);
            return true;
        }
    return false;
}
