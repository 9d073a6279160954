#pragma once
// CProcessTask launches an external program and quits it again. The program is started directly
// (posix_spawn, no shell, no search path), quit with SIGTERM and killed with SIGKILL. The end of a
// launched program is noticed by PollProcessTasks, which the main thread calls on its tick (the
// platform reports no such event), or told by HandleProcessTerminated.
// Thread: main.

#include "foundation/task.h"

#include <cstdint>
#include <sys/types.h>

class CProcessTask : public CTask {
public:
    using TerminationCallback = void (*)(CProcessTask* task);

    // Copies `path` (an absolute program path) and `extra`; the callback may be null.
    CProcessTask(const char16_t* path, const char16_t* extra, TerminationCallback callback);
    // Leaves the process-wide list; a running program is left running.
    ~CProcessTask() override;

    // Launches the program when it is not running; a failed launch leaves the task not running.
    // Returns: true.
    bool Start() override;
    // Asks the program to quit (SIGTERM) and waits for it up to kQuitGraceMilliseconds; a program
    // that is still running then, or that cannot be asked, is killed (SIGKILL). Returns: true.
    bool Stop(bool option) override;
    // Ends the program at once.
    void Kill();
    bool IsRunning() override { return m_running; }
    // The tick of the last launch.
    uint32_t GetStartTime() const { return GetTimeStamp(); }
    bool IsProcess(pid_t process) const { return m_running && process == m_process; }
    const char16_t* GetPath() const { return m_path; }
    const char16_t* GetExtra() const { return m_extra; }

    // The program `process` has ended: its task becomes not running and its callback is called.
    static void HandleProcessTerminated(pid_t process);
    // Collects every launched program that has ended and reports it as above.
    static void PollProcessTasks();

    static constexpr uint32_t kQuitGraceMilliseconds = 2000;

private:
    void Reap();
    // Returns: true when the program ended within `milliseconds` (it is then collected).
    bool CollectWithin(uint32_t milliseconds);

    char16_t* m_path;
    char16_t* m_extra;
    TerminationCallback m_callback;
    pid_t m_process = 0;
    bool m_running = false;
    CProcessTask* m_nextTask = nullptr;
};
