/*
 * Keeps a locked list of referenced songs and advances them one step at a time on a worker thread.
 * ThreadProc wakes and calls DoWork, which has Choose scan the list at the current time;
 * GetPriority makes the same choice but only reports its urgency.
 */
#include "library/song_task_manager.h"

#include "foundation/clock.h"
#include "foundation/wstr.h"
#include "metadata/song_info.h"

#include <algorithm>

CSongTaskManager::CSongTaskManager() : CThreadedTask(&CSongTaskManager::ThreadProc)
{
    SetName(WStrDup(u"CSongTaskManager"));
}

CSongTaskManager::~CSongTaskManager()
{
    // The worker must end before the list is emptied, because DoWork uses both the list and its
    // lock.
    StopThread();
    m_lock.Lock();
    std::vector<CSongInfo*> songs;
    songs.swap(m_songs);
    m_lock.Unlock();
    for (CSongInfo* song : songs)
        song->Release();
}

void CSongTaskManager::AddSong(CSongInfo* song)
{
    if (!song)
        return;
    m_lock.Lock();
    if (std::find(m_songs.begin(), m_songs.end(), song) == m_songs.end()) {
        song->AddRef();
        m_songs.push_back(song);
    }
    m_lock.Unlock();
}

void CSongTaskManager::RemoveSong(CSongInfo* song)
{
    if (!song)
        return;
    m_lock.Lock();
    auto it = std::find(m_songs.begin(), m_songs.end(), song);
    const bool listed = it != m_songs.end();
    if (listed)
        m_songs.erase(it);
    m_lock.Unlock();
    // A second removal finds nothing listed, so it can't drop a reference held elsewhere.
    if (listed)
        song->Release();
}

bool CSongTaskManager::IsListed(CSongInfo* song)
{
    m_lock.Lock();
    const bool listed = std::find(m_songs.begin(), m_songs.end(), song) != m_songs.end();
    m_lock.Unlock();
    return listed;
}

CSongInfo* CSongTaskManager::Choose(uint32_t now, float* priority)
{
    CSongInfo* winner = nullptr;
    float best = 0.0f;
    for (CSongInfo* song : m_songs) {
        const float p = song->GetPriority(now);
        // Priorities 0, 2, 5, 5 pick the third song; all zeros leave the winner null.
        if (p > best) {
            best = p;
            winner = song;
        }
    }
    *priority = best;
    return winner;
}

float CSongTaskManager::GetPriority(uint32_t now)
{
    if (!m_lock.TryLock())
        return 0.0f;
    float priority = 0.0f;
    Choose(now, &priority);
    m_lock.Unlock();
    return priority;
}

void CSongTaskManager::DoWork()
{
    m_lock.Lock();
    float priority = 0.0f;
    CSongInfo* song = Choose(GetMilliseconds(), &priority);
    // Keeps the song alive through DoTask if RemoveSong drops the list's reference meanwhile.
    if (song)
        song->AddRef();
    m_lock.Unlock();
    if (!song)
        return;
    song->DoTask();
    song->Release();
}

int CSongTaskManager::ThreadProc(CThreadedTask* task)
{
    while (!task->IsStopped()) {
        task->WaitForWake(0);
        // A stop may arrive during the wait, so it is tested again before a step starts.
        if (!task->IsStopped())
            task->DoWork();
        task->ClearWoken();
    }
    task->OnThreadExit();
    return 0;
}
