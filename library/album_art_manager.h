#pragma once
// CAlbumArtManager: the album art of the library's track list. A worker thread decodes each asked-for
// song's embedded picture (library/song_art.h), scales it to at most 300 x 300 pixels and keeps it in
// a ring cache of 75 pictures; when a picture is ready it posts kAlbumArtReady (value = the song,
// sender = the manager) so that the row is drawn again. Drawing a song that is not cached only queues
// it (at most cache size + 1 songs wait; the oldest waiting one is dropped first) and draws nothing.
// A song without a usable picture (none, or a damaged one) gets art state "none" (field 67 = 2) and
// is not queued again; the caller draws DrawPlaceholder for it. kSongArtChanged decodes a song again
// (into its own slot when it is cached).
//
// Thread: DrawArt, Prefetch, ClearRequests, SetCacheSize and Receive on the main thread; the worker
// decodes with no lock held and takes the cache lock only to store a result, so the main thread never
// waits for a decode.

#include "bus/message_dispatcher.h"
#include "foundation/big_rect.h"
#include "foundation/threaded_task.h"
#include "library/song_art.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CSongInfo;

class CAlbumArtManager : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr int kDefaultCacheSize = 75;
    static constexpr int kMaxArtSide = 300;
    // Values of the song's art state field (kFieldArtState).
    static constexpr int32_t kArtUnknown = 0;
    static constexpr int32_t kArtCached = 1;
    static constexpr int32_t kArtNone = 2;

    enum class DrawResult {
        kDrawn,    // the cached picture was drawn
        kPending,  // not cached: the song is queued and kAlbumArtReady follows; nothing was drawn
        kNoArt,    // the song has no usable picture: nothing was drawn (draw DrawPlaceholder)
    };

    // `startThread` false makes no worker thread: LoadRequests then does the work when called
    // (tests and benchmarks).
    explicit CAlbumArtManager(bool startThread = true);
    ~CAlbumArtManager() override;
    CAlbumArtManager(const CAlbumArtManager&) = delete;
    CAlbumArtManager& operator=(const CAlbumArtManager&) = delete;

    // Thread: main. Draws the song's cached picture into `rect` of the current drawing target: a
    // square picture fills the rectangle; any other keeps its proportions, centred on black.
    DrawResult DrawArt(CSongInfo* song, const CBigRect& rect);
    // Thread: main. What a cell shows for a song without art: a dark square with a record.
    static void DrawPlaceholder(const CBigRect& rect);
    // Thread: main. Queues the song when it is not cached and its art state is not "none".
    void Prefetch(CSongInfo* song);
    // Thread: main. Drops every waiting request (when the track list's contents are replaced).
    void ClearRequests();
    // Thread: main. A new number of slots (n > 0, other values ignored); the cache is emptied.
    void SetCacheSize(int n);
    int GetCacheSize();

    // Thread: worker (or the caller without a thread). Decodes up to `n` waiting requests, oldest
    // first. Returns: how many were decoded.
    int LoadRequests(int n);

    // kSongArtChanged (value = the song): decode it again. Other messages are not handled.
    bool Receive(int message, intptr_t value, void* sender) override;

    void OnThreadStart() override;
    void DoWork() override;
    // 0 (sleep until woken) when nothing waits, else 10 ms between decodes.
    int GetWaitTimeout() override;

    // Inspection.
    int GetRequestCount();
    bool IsWaiting(CSongInfo* song);
    // The ring position the next new picture goes to.
    int GetNextIndex();
    // The song's cache slot, or -1.
    int FindSlot(CSongInfo* song);
    // The cached picture's size. Returns: false when the song is not cached.
    bool GetCachedSize(CSongInfo* song, int* width, int* height);
    // Decodes counted since construction.
    int GetDecodeCount() const { return m_decodes.load(); }
    static int32_t GetArtState(CSongInfo* song);

    // The cached size of a picture: the longer side at most kMaxArtSide, proportions kept (a side
    // never below 1).
    static void ScaledSize(int width, int height, int* outWidth, int* outHeight);
    // `source` resampled to width x height (area average when shrinking).
    static platform::DecodedImage Resample(const platform::DecodedImage& source, int width, int height);

protected:
    // The image loader: the song's decoded picture.
    virtual SongArtResult LoadImage(CSongInfo* song, platform::DecodedImage* out);

private:
    struct Entry;

    // `changed`: the song's art changed, so a decode already running for it does not count.
    void RequestArt(CSongInfo* song, bool changed);
    void LoadArt(CSongInfo* song);
    void FreeEntry(int index);  // cache lock held
    int FindSlotLocked(CSongInfo* song);
    static void SetArtState(CSongInfo* song, int32_t state);

    std::mutex m_cacheLock;
    std::vector<std::unique_ptr<Entry>> m_cache;
    int m_nextIndex = 0;

    std::mutex m_requestLock;
    std::deque<CSongInfo*> m_requests;  // one reference each, oldest first
    CSongInfo* m_inFlight = nullptr;    // the song being decoded (queued again only when its art changed)
    std::atomic<int> m_decodes{0};
    bool m_threaded;
};

// The one manager, made at start-up.
extern CAlbumArtManager* gAlbumArtManager;
