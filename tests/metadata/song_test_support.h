#pragma once
// A minimal format for the track record tests, and services that record what the record asks for.

#include "metadata/song_info.h"
#include "metadata/song_services.h"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class CTestSong : public CSongInfo {
public:
    CTestSong(const char16_t* path, int driveId = 0, bool setDateAdded = false) : CSongInfo(driveId, path, setDateAdded) {}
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

// What the record asked the layers above for.
struct ServiceLog {
    std::mutex lock;
    std::vector<std::pair<int, void*>> posted;
    std::vector<std::pair<int, void*>> sent;
    std::vector<std::pair<CSongInfo*, int>> queued;
    std::vector<CSongInfo*> updated;

    static ServiceLog& Get()
    {
        static ServiceLog log;
        return log;
    }
    static void Install(bool withQueue = true)
    {
        ServiceLog& log = Get();
        std::lock_guard<std::mutex> guard(log.lock);
        log.posted.clear();
        log.sent.clear();
        log.queued.clear();
        log.updated.clear();
        CSongServices s;
        s.postMessage = [](int m, intptr_t, void* sender) {
            std::lock_guard<std::mutex> g(Get().lock);
            Get().posted.push_back({m, sender});
        };
        s.sendMessage = [](int m, intptr_t, void* sender) {
            std::lock_guard<std::mutex> g(Get().lock);
            Get().sent.push_back({m, sender});
            return true;
        };
        if (withQueue)
            s.queueTagWrite = [](CSongInfo* song, int kind) {
                std::lock_guard<std::mutex> g(Get().lock);
                Get().queued.push_back({song, kind});
            };
        s.updateSongRecord = [](CSongInfo* song) {
            std::lock_guard<std::mutex> g(Get().lock);
            Get().updated.push_back(song);
        };
        s.driveIdForPath = [](const char16_t* path) { return path && path[0] == u'/' && path[1] == u'm' ? 7 : 0; };
        s.copyDriveRoot = [](int drive) -> char16_t* {
            if (drive != 7)
                return nullptr;
            char16_t* root = new char16_t[4]{u'/', u'm', u'/', 0};
            return root;
        };
        SetSongServices(s);
    }
    static int Count(int message)
    {
        std::lock_guard<std::mutex> g(Get().lock);
        int n = 0;
        for (auto& p : Get().posted)
            n += p.first == message;
        return n;
    }
};
