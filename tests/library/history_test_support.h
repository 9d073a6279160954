#pragma once
// The history tests' common ground: a bus of the test's own that records what is sent and posted,
// a fixed clock, and entries made from fields.

#include "bus/message_dispatcher.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"

#include <cstdint>
#include <string>
#include <vector>

struct HistoryMessage {
    int id;
    intptr_t value;
};

// Installs its own dispatcher for the test's lifetime and records every message of `ids`.
class HistoryBus : public CMessageReceiver {
public:
    explicit HistoryBus(std::vector<int> ids) : m_ids(std::move(ids))
    {
        m_saved = gMessageDispatcher;
        gMessageDispatcher = &m_dispatcher;
        for (int id : m_ids)
            m_dispatcher.Register(id, this);
    }
    ~HistoryBus() override
    {
        m_dispatcher.Clear();
        gMessageDispatcher = m_saved;
    }
    bool Receive(int message, intptr_t value, void*) override
    {
        messages.push_back({message, value});
        return false;
    }
    void Deliver() { m_dispatcher.DeliverPosted(); }
    int Count(int id) const
    {
        int n = 0;
        for (const HistoryMessage& m : messages)
            n += m.id == id;
        return n;
    }
    std::vector<HistoryMessage> messages;

private:
    CMessageDispatcher m_dispatcher;
    CMessageDispatcher* m_saved = nullptr;
    std::vector<int> m_ids;
};

// The history's clock in tests.
inline int gHistoryTestNow = 1700000000;
inline int HistoryTestClock() { return gHistoryTestNow; }

inline std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(u"<null>"); }

// A new entry (one reference, the caller's) with a title, artist, path and deck.
inline CSongReviewEntry* MakeEntry(int id, const char16_t* title, const char16_t* artist, const char16_t* path,
                                   int deck)
{
    auto* entry = new CSongReviewEntry;
    entry->AddRef();
    entry->SetInt(kReviewId, id, false);
    if (title)
        entry->SetText(kReviewTitle, title, false);
    if (artist)
        entry->SetText(kReviewArtist, artist, false);
    if (path)
        entry->SetText(kReviewPath, path, false);
    if (deck)
        entry->SetInt(kReviewDeck, deck, false);
    return entry;
}
