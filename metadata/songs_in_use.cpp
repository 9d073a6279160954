/*
 * Keeps one mutex-guarded list of uses and answers each question by scanning it under the lock.
 * Songs are matched by address alone. The lock is released before the caller gets the answer, so
 * it describes a past moment.
 */
#include "metadata/songs_in_use.h"

#include "metadata/song_info.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Use {
    const CSongInfo* song;
    SongUse use;
    int deck;
};

// Holders come and go with loads and queued writes: a handful of entries at a time.
std::mutex g_lock;
std::vector<Use> g_uses;

// `match` runs with g_lock held, and std::mutex is not recursive, so it must not call back into
// this registry.
template <typename Match>
bool AnyUse(const CSongInfo* song, Match match)
{
    if (song == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(g_lock);
    return std::any_of(g_uses.begin(), g_uses.end(), [&](const Use& u) { return u.song == song && match(u); });
}

}  // namespace

void AddSongUse(const CSongInfo* song, SongUse use, int deck)
{
    if (song == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_uses.push_back(Use{song, use, deck});
}

void RemoveSongUse(const CSongInfo* song, SongUse use, int deck)
{
    if (song == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    // Erases one match only: a song queued in two lists has two equal entries, and one remains.
    auto it = std::find_if(g_uses.begin(), g_uses.end(),
                           [&](const Use& u) { return u.song == song && u.use == use && u.deck == deck; });
    if (it != g_uses.end())
        g_uses.erase(it);
}

bool IsSongUnheld(const CSongInfo* song, int deck)
{
    // With deck 1, a kDeck use on 1 is excused, while one on 0 or a kTagWriter use counts.
    return !AnyUse(song, [deck](const Use& u) { return u.use != SongUse::kDeck || u.deck != deck || deck < 0; });
}

bool IsSongFree(const CSongInfo* song, int deck)
{
    return IsSongUnheld(song, deck) && (song == nullptr || !song->AreTagsUnwritten());
}

bool IsSongLoaded(const CSongInfo* song)
{
    return AnyUse(song, [](const Use& u) { return u.use != SongUse::kTagWriter; });
}

bool IsSongOnDeck(const CSongInfo* song, int exceptDeck)
{
    return AnyUse(song, [exceptDeck](const Use& u) {
        return u.use == SongUse::kDeck && (exceptDeck < 0 || u.deck != exceptDeck);
    });
}
