#pragma once
// CSongTaskManager: a worker thread that runs the per-song tasks of listed songs by priority. Each
// wake-up runs one step (DoTask) of the song whose own task priority is highest at that moment; ties
// go to the song listed first, and a song whose priority is 0 or less is never chosen. The list holds
// one reference per song; the list lock is held only while choosing, never during a task step.
// Thread: AddSong, RemoveSong and GetPriority on any thread; DoWork on the worker.

#include "foundation/lock.h"
#include "foundation/threaded_task.h"

#include <cstdint>
#include <vector>

class CSongInfo;

class CSongTaskManager : public CThreadedTask {
public:
    CSongTaskManager();
    // Stop the thread first. Releases every listed song.
    ~CSongTaskManager() override;
    CSongTaskManager(const CSongTaskManager&) = delete;
    CSongTaskManager& operator=(const CSongTaskManager&) = delete;

    // Lists the song (a reference is taken only when it was not listed already).
    void AddSong(CSongInfo* song);
    // Takes a listed song off the list and releases it.
    void RemoveSong(CSongInfo* song);
    bool IsListed(CSongInfo* song);
    // The winning song's priority at `now`; 0 when none qualifies or the lock is busy.
    float GetPriority(uint32_t now) override;
    // One task step of the winning song, run without the list lock.
    void DoWork() override;
    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }

    // The thread: one DoWork per wake-up (no time-out) until stopped.
    static int ThreadProc(CThreadedTask* task);

private:
    // Caller holds the lock. The first song whose priority beats every earlier one (from 0).
    CSongInfo* Choose(uint32_t now, float* priority);

    CLock m_lock;
    std::vector<CSongInfo*> m_songs;
};
