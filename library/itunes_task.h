#pragma once
// CiTunesThreadedTask: the application's one iTunes import. Its thread reads the iTunes library once
// the start-up drive's library is loaded (the drive's kImportFinished says so) and the task list runs
// it; the main thread then merges what
// was read into the song database and shows the playlists in the "Main Library" browser
// (ExchangeLists), or throws it away (DropImport). An import holds its results until one of the two;
// a second import is refused while the lists of the first exist (ReImport removes them first).
//
// Thread: SetLibraryReady from any thread; DoWork on the task's thread; everything else on the main
// thread. The task lock keeps the reading and the merge apart.

#include "bus/message_dispatcher.h"
#include "foundation/lock.h"
#include "foundation/threaded_task.h"

#include <atomic>
#include <memory>
#include <string>

class CDatabaseManager;
class CiTunesImporter;

class CiTunesThreadedTask : public CThreadedTask, public CMessageReceiver {
public:
    // The loading text of the progress widget; the status texts of a failed import.
    static constexpr const char16_t* kLoadingText = u"Loading: iTunes Library";
    static constexpr const char16_t* kNotFoundText = u"iTunes library not found";
    static constexpr const char16_t* kUnreadableText = u"iTunes library could not be read";

    explicit CiTunesThreadedTask(CDatabaseManager* database);
    // Stops the thread when the owner has not, withdraws the lists from the browser and deletes them.
    ~CiTunesThreadedTask() override;

    // The start-up drive's library is loaded: the import may read. Set by kImportFinished once the
    // start-up drive has read its song database file (or at construction when it already has).
    void SetLibraryReady(bool ready) { m_libraryReady.store(ready, std::memory_order_release); }
    bool IsLibraryReady() const { return m_libraryReady.load(std::memory_order_acquire); }
    // Where the loading text is shown (null: nowhere). Not owned.
    void SetProgressWidget(CTaskProgressText* widget) { m_progress = widget; }
    // The library file to read; empty (the default) reads the preference or the usual place.
    void SetLibraryPath(const std::string& path) { m_path = path; }

    // (now - the last run) x rate: grows once an import is asked for.
    float GetPriority(uint32_t now) override;
    // Resets the rate (a finished import is not repeated until asked) and wakes the thread.
    void Run() override;
    void DoWork() override;
    bool Receive(int message, intptr_t value, void* sender) override;

    // Asks for an import (the task list runs it soon).
    void ScheduleImport();
    // Removes the current lists, then asks for a new import.
    void ReImport();
    // Removes the current lists unless an import is reading.
    void RemoveListsWhenIdle();
    // The import is read: merges it into the library and shows its lists; posts kFinishedImportingiTunes.
    void ExchangeLists();
    // The import is not wanted: forgets what was read.
    void DropImport();
    // Withdraws and deletes the lists, removes the iTunes songs that no crate holds, and tells the
    // library screens (kUpdateVisiblePlaylists, kFinishedImportingiTunes).
    void RemoveiTunesLists();

    void LockTask() { m_taskLock.Lock(); }
    void UnlockTask() { m_taskLock.Unlock(); }
    void SetRate(float rate) { m_rate.store(rate, std::memory_order_relaxed); }
    CiTunesImporter* GetImporter() { return m_importer.get(); }

private:
    void ShowProgress(const char16_t* text);
    void WithdrawContainers();

    CDatabaseManager* m_database;
    std::atomic<float> m_rate{0.0f};
    std::unique_ptr<CiTunesImporter> m_importer;
    CLock m_taskLock;
    CTaskProgressText* m_progress = nullptr;
    std::string m_path;
    std::atomic<bool> m_libraryReady{false};
    // Set by a reading that failed; the main thread then hides the loading text.
    std::atomic<bool> m_failed{false};
    bool m_showsContainers = false;
};
