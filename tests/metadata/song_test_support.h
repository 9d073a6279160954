#pragma once
// A minimal format for the track record tests, and services that record what the record asks for.

#include "metadata/song_info.h"
#include "metadata/song_services.h"
#include "tests/support/null_hooks.h"
#include "bus/message_dispatcher.h"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class CTestSong : public CSongInfo {
public:
    CTestSong(const char16_t* path, int driveId = 0, bool setDateAdded = false) : CSongInfo(driveId, path, setDateAdded)
    {
    }
    void ReadStoredOverview() override { ++overviewReads; }
    void ReadInfo() override
    {
        CSongInfo::ReadInfo();
        if (onRead)
            onRead(this);
    }
    bool OnLastRelease(bool) override
    {
        ++lastReleases;
        return false;
    }

    std::function<void(CTestSong*)> onRead;
    int overviewReads = 0;
    int lastReleases = 0;
};

// A record that lives in a test's scope: the scope holds its one reference, so messages that keep
// the record alive while queued never bring its count to zero, and what was posted about it is
// delivered before it goes.
class CLocalTestSong : public CTestSong {
public:
    template <typename... Args>
    explicit CLocalTestSong(Args&&... args) : CTestSong(std::forward<Args>(args)...)
    {
        AddRef();
    }
    ~CLocalTestSong() override
    {
        if (gMessageDispatcher)
            gMessageDispatcher->DeliverPosted();
    }
};

// What the record asked the layers above for. Messages travel through a real bus: a message seen
// before the posted queue is delivered was sent, one seen at delivery was posted.
struct ServiceLog : CMessageReceiver {
    std::mutex lock;
    std::vector<std::pair<int, void*>> arrived;  // not yet sorted into sent or posted
    std::vector<std::pair<int, void*>> posted;
    std::vector<std::pair<int, void*>> sent;
    std::vector<std::pair<CSongInfo*, int>> queued;
    std::vector<CSongInfo*> updated;
    bool ownBus = false;

    static constexpr int kWatched[] = {kSongMarkerChanged, kBeatGridModeToggled, kUpdateVisiblePlaylists,
                                       kReadXMLMetadata};

    bool Receive(int message, intptr_t, void* sender) override
    {
        std::lock_guard<std::mutex> g(lock);
        arrived.push_back({message, sender});
        return true;
    }

    // The song layer's hooks: queued writes and record updates are recorded; paths under "/m" are on
    // drive 7, whose root is "/m/".
    class Hooks : public CNullMetadataHooks {
    public:
        bool withQueue = true;
        bool HasTagWriteQueue() override { return withQueue; }
        void QueueTagWrite(CSongInfo* song, int kind) override
        {
            if (!withQueue)
                return;
            std::lock_guard<std::mutex> g(Get().lock);
            Get().queued.push_back({song, kind});
        }
        void UpdateSongRecord(CSongInfo* song) override
        {
            std::lock_guard<std::mutex> g(Get().lock);
            Get().updated.push_back(song);
        }
        int GetDriveIdForPath(const char16_t* path) override
        {
            return path && path[0] == u'/' && path[1] == u'm' ? 7 : 0;
        }
        char16_t* CopyDriveRoot(int drive) override
        {
            if (drive != 7)
                return nullptr;
            return new char16_t[4]{u'/', u'm', u'/', 0};
        }
    };
    Hooks hooks;

    static ServiceLog& Get()
    {
        static ServiceLog log;
        return log;
    }
    static void Install(bool withQueue = true)
    {
        ServiceLog& log = Get();
        if (!gMessageDispatcher) {
            gMessageDispatcher = new CMessageDispatcher;
            log.ownBus = true;
        }
        for (int id : kWatched)
            RegisterForAppMessage(id, &log);
        {
            std::lock_guard<std::mutex> guard(log.lock);
            log.arrived.clear();
            log.posted.clear();
            log.sent.clear();
            log.queued.clear();
            log.updated.clear();
        }
        log.hooks.withQueue = withQueue;
        SetMetadataHooks(&log.hooks);
    }
    static void Uninstall()
    {
        ServiceLog& log = Get();
        SetMetadataHooks(nullptr);
        if (!gMessageDispatcher)
            return;
        for (int id : kWatched)
            UnregisterFromAppMessage(id, &log);
        gMessageDispatcher->Clear();
        if (log.ownBus) {
            delete gMessageDispatcher;
            gMessageDispatcher = nullptr;
            log.ownBus = false;
        }
    }
    // Thread: main (the test's). Sorts what arrived so far into sent, then delivers the posted queue.
    static void Drain()
    {
        ServiceLog& log = Get();
        {
            std::lock_guard<std::mutex> g(log.lock);
            log.sent.insert(log.sent.end(), log.arrived.begin(), log.arrived.end());
            log.arrived.clear();
        }
        gMessageDispatcher->DeliverPosted();
        std::lock_guard<std::mutex> g(log.lock);
        log.posted.insert(log.posted.end(), log.arrived.begin(), log.arrived.end());
        log.arrived.clear();
    }
    static int Count(int message)
    {
        Drain();
        std::lock_guard<std::mutex> g(Get().lock);
        int n = 0;
        for (auto& p : Get().posted)
            n += p.first == message;
        return n;
    }
    static size_t SentCount()
    {
        Drain();
        std::lock_guard<std::mutex> g(Get().lock);
        return Get().sent.size();
    }
};
