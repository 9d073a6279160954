/*
 * Runs external programs as child processes and keeps their tasks in a process-wide linked list.
 * Start records the child's pid, by which later calls signal it, collect it and find its task. An
 * end noticed by polling goes through HandleProcessTerminated and reaches the callback, while Stop
 * and Kill collect the child themselves and call no callback.
 */
#include "bus/process_task.h"

#include "foundation/clock.h"
#include "foundation/wstr.h"
#include "platform/jack_server.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
CProcessTask* g_processTasks = nullptr;
}

CProcessTask::CProcessTask(const char16_t* path, const char16_t* extra, TerminationCallback callback)
    : m_path(WStrDup(path)), m_extra(WStrDup(extra)), m_callback(callback)
{
    m_nextTask = g_processTasks;
    g_processTasks = this;
}

CProcessTask::~CProcessTask()
{
    // Walks the links rather than the tasks, so removing the head needs no special case.
    for (CProcessTask** link = &g_processTasks; *link; link = &(*link)->m_nextTask) {
        if (*link == this) {
            *link = m_nextTask;
            break;
        }
    }
    delete[] m_path;
    delete[] m_extra;
}

bool CProcessTask::Start()
{
    SetTimeStamp(GetMilliseconds());
    if (m_running)
        return true;
    char* path = WStrToUTF8(m_path);
    // Anything but an absolute path is not launched, and m_running stays false.
    if (path && path[0] == '/') {
        char* argv[] = {path, nullptr};
        pid_t process = 0;
        if (posix_spawn(&process, path, nullptr, nullptr, argv, platform::ChildEnvironment()) == 0) {
            m_process = process;
            m_running = true;
        }
    }
    delete[] path;
    return true;
}

bool CProcessTask::Stop(bool)
{
    if (!m_running)
        return true;
    // A program that ignores the request to quit must not hold the main thread: after a grace
    // time it is killed.
    if (kill(m_process, SIGTERM) == 0 && CollectWithin(kQuitGraceMilliseconds))
        return true;
    // Reached when the signal could not be sent or the grace time ran out; SIGKILL cannot be
    // ignored, so the wait in Reap ends.
    kill(m_process, SIGKILL);
    Reap();
    return true;
}

void CProcessTask::Kill()
{
    if (!m_running)
        return;
    kill(m_process, SIGKILL);
    Reap();
}

bool CProcessTask::CollectWithin(uint32_t milliseconds)
{
    const uint32_t start = GetMilliseconds();
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(m_process, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so the task counts as ended too.
        if (ended == m_process || (ended < 0 && errno == ECHILD)) {
            m_running = false;
            m_process = 0;
            return true;
        }
        if (MillisecondsBetween(start, GetMilliseconds()) >= milliseconds)
            return false;
        // Five milliseconds between checks.
        timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
    }
}

// Collects the ended program (waiting for it: it has been told to end) and forgets it.
void CProcessTask::Reap()
{
    int status = 0;
    while (waitpid(m_process, &status, 0) < 0 && errno == EINTR) {
    }
    m_running = false;
    m_process = 0;
}

void CProcessTask::HandleProcessTerminated(pid_t process)
{
    for (CProcessTask* task = g_processTasks; task; task = task->m_nextTask) {
        if (task->IsProcess(process)) {
            // The state is cleared before the callback, so the callback can start the program
            // again.
            task->m_running = false;
            task->m_process = 0;
            if (task->m_callback)
                task->m_callback(task);
            return;
        }
    }
}

void CProcessTask::PollProcessTasks()
{
    for (CProcessTask* task = g_processTasks; task;) {
        // Read first, because the callback may delete this task.
        CProcessTask* next = task->m_nextTask;
        int status = 0;
        if (task->m_running && waitpid(task->m_process, &status, WNOHANG) == task->m_process)
            HandleProcessTerminated(task->m_process);
        task = next;
    }
}
