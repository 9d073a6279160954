/*
 * Turns a request for an iTunes import into one run of a background reading, then hands the result
 * to the main thread. A request only sets a rate; GetPriority turns that rate into a growing
 * number, Run sets it back to zero and wakes the thread, and DoWork reads the library into the
 * importer under the task lock. Success posts kExchangeiTunesList and the result waits in the
 * importer; failure leaves a flag that the next GetPriority call clears. The containers shown in
 * the browser belong to the importer, so they are withdrawn before it is cleared.
 */
#include "library/itunes_task.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "library/database_manager.h"
#include "library/itunes_importer.h"
#include "library/library_hooks.h"

namespace {

constexpr int kStatusMs = 3000;
// Priority growth per millisecond: an import asked for, and a task that waits for the library.
constexpr float kScheduledRate = 0.0001f;
constexpr float kWaitingRate = 1.0f;

}  // namespace

CiTunesThreadedTask::CiTunesThreadedTask(CDatabaseManager* database)
    : CThreadedTask(&CThreadedTask::StandardThreadProc), m_database(database),
      m_importer(std::make_unique<CiTunesImporter>(database))
{
    // Registered before the drive is checked, so a library that finishes loading between the two
    // steps is noticed by one of them.
    RegisterForAppMessage(kImportFinished, this);
    if (m_database && m_database->IsStartupDriveLoaded())
        SetLibraryReady(true);
}

CiTunesThreadedTask::~CiTunesThreadedTask()
{
    UnregisterFromAppMessage(kImportFinished, this);
    // The thread must not run a step on a task half destroyed.
    StopThread();
    // The browser was given bare pointers to the importer's containers, so they must go before the
    // importer does.
    WithdrawContainers();
    m_importer.reset();
}

float CiTunesThreadedTask::GetPriority(uint32_t now)
{
    // A failed reading hides the loading text here, on the main thread, where the widget lives.
    if (m_failed.exchange(false))
        ShowProgress(u"");
    const float rate = m_rate.load(std::memory_order_relaxed);
    if (rate <= 0.0f)
        return 0.0f;
    // With 5000 ms since the last run, a scheduled import reaches 0.5 and a waiting one 5000.
    return float(MillisecondsBetween(GetTimeStamp(), now)) * rate;
}

void CiTunesThreadedTask::Run()
{
    // Reset before the thread wakes: DoWork may store kWaitingRate, and a later reset would wipe
    // that out and end the retries.
    m_rate.store(0.0f, std::memory_order_relaxed);
    if (IsLibraryReady())
        ShowProgress(kLoadingText);
    CThreadedTask::Run();
}

void CiTunesThreadedTask::DoWork()
{
    if (!IsLibraryReady()) {
        // Asked again soon, until the start-up drive's library is loaded.
        m_rate.store(kWaitingRate, std::memory_order_relaxed);
        return;
    }
    // Held for the whole reading, so a main-thread method that takes this lock waits until Import
    // returns.
    m_taskLock.Lock();
    const std::string path = m_path.empty() ? CiTunesImporter::GetLibraryLocation() : m_path;
    bool found = false;
    const bool read = m_importer->Import(path, nullptr, &found);
    m_taskLock.Unlock();
    if (read) {
        PostAppMessage(kExchangeiTunesList, 0, this);
    } else {
        m_failed.store(true);
        SetStatusBarText(found ? kUnreadableText : kNotFoundText, false, 0, kStatusMs);
    }
}

bool CiTunesThreadedTask::Receive(int message, intptr_t, void*)
{
    // Other senders of kImportFinished (tag reading, imports) are left to their receivers.
    if (message == kImportFinished && !IsLibraryReady() && m_database && m_database->IsStartupDriveLoaded())
        SetLibraryReady(true);
    return false;
}

void CiTunesThreadedTask::ScheduleImport()
{
    // A request made while the task is woken is dropped, not queued.
    m_rate.store(IsWoken() ? 0.0f : kScheduledRate, std::memory_order_relaxed);
}

void CiTunesThreadedTask::ReImport()
{
    if (!IsWoken())
        RemoveiTunesLists();
    ScheduleImport();
}

void CiTunesThreadedTask::RemoveListsWhenIdle()
{
    if (!IsWoken())
        RemoveiTunesLists();
}

void CiTunesThreadedTask::ExchangeLists()
{
    m_taskLock.Lock();
    // A repeated call neither merges nor shows the lists twice, but still reports the import as
    // finished.
    if (!m_importer->IsMerged()) {
        m_importer->MergeIntoLibrary();
        const auto& containers = m_importer->GetContainers();
        const auto& playlists = m_importer->GetPlaylists();
        for (size_t i = 0; i < containers.size() && i < playlists.size(); ++i)
            GetLibraryHooks().ShowContainer(containers[i].get(), playlists[i].list);
        m_showsContainers = true;
    }
    m_taskLock.Unlock();
    PostAppMessage(kFinishedImportingiTunes, 0, this);
    ShowProgress(u"");
}

void CiTunesThreadedTask::DropImport()
{
    m_taskLock.Lock();
    WithdrawContainers();
    m_importer->Clear();
    m_taskLock.Unlock();
    ShowProgress(u"");
}

void CiTunesThreadedTask::RemoveiTunesLists()
{
    m_taskLock.Lock();
    WithdrawContainers();
    m_importer->Clear();
    if (m_database)
        m_database->RemoveITunesSongs();
    m_taskLock.Unlock();
    SendAppMessage(kUpdateVisiblePlaylists, 0, this);
    PostAppMessage(kFinishedImportingiTunes, 0, this);
}

void CiTunesThreadedTask::ShowProgress(const char16_t* text)
{
    if (m_progress)
        m_progress->SetProgressText(text);
}

void CiTunesThreadedTask::WithdrawContainers()
{
    if (!m_showsContainers || !m_importer)
        return;
    for (const auto& container : m_importer->GetContainers())
        GetLibraryHooks().WithdrawContainer(container.get());
    m_showsContainers = false;
}
