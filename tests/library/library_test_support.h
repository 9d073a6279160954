#pragma once
// Songs for the library tests: a record that reads nothing from disk, and helpers that make them.

#include "metadata/song_info.h"

#include <memory>
#include <string>
#include <vector>

class CLibTestSong : public CSongInfo {
public:
    explicit CLibTestSong(const char16_t* path, int driveId = 0) : CSongInfo(driveId, path, false) {}
    void ReadStoredOverview() override {}
    void ReadInfo() override { ++reads; }
    bool OnLastRelease(bool) override { return false; }
    int reads = 0;
};

// Songs that live for a test's scope: the vector holds one reference on each.
class SongPool {
public:
    ~SongPool()
    {
        for (CSongInfo* song : m_songs)
            song->Release();
    }
    CLibTestSong* Make(const std::u16string& path, int driveId = 0)
    {
        auto* song = new CLibTestSong(path.c_str(), driveId);
        song->AddRef();
        m_songs.push_back(song);
        return song;
    }

private:
    std::vector<CSongInfo*> m_songs;
};
