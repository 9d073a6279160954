#pragma once
// CLibraryMigrator: copies or moves songs, crates or whole folders to another place (typically another
// drive) and keeps the library pointing at the right files. Items are queued (a folder tree, a crate
// tree, one song or one file); kLibraryMigratorFinishedAddtoQueue then checks the free space of the
// destination drive and asks the user Move or Copy (kLibraryMigratorPopup). The answer starts a worker
// thread that copies the files one by one; the library work that follows (relinking moved songs,
// duplicating copied ones into every list at the old song's place, removing moved sources and the
// folders they leave empty) runs on the main thread, handed over with an application message.
//
// Thread: the queueing operations, Cancel, Receive and the destructor on the main thread.

#include "bus/message_dispatcher.h"
#include "foundation/threaded_task.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CCrate;
class CCrateManager;
class CDatabaseManager;
class CSongInfo;

class CLibraryMigrator : public CThreadedTask, public CMessageReceiver {
public:
    // The message the copy thread posts to itself when its files are copied.
    static constexpr int kFinishMessage = 1307;
    static constexpr int kMessageMs = 3000;
    static constexpr const char16_t* kNoSpaceText =
        u"Not enough space on destination drive, please create more space or select less files.";

    enum class Mode { kMove = 0, kCopy = 1 };

    // Both outlive the migrator.
    CLibraryMigrator(CDatabaseManager* database, CCrateManager* crates);
    ~CLibraryMigrator() override;
    CLibraryMigrator(const CLibraryMigrator&) = delete;
    CLibraryMigrator& operator=(const CLibraryMigrator&) = delete;

    // Every file under `source` goes to the same place under `destination`; files the library knows
    // are queued as songs.
    void QueueFolder(const std::u16string& destination, const std::u16string& source);
    // The crate's songs go into `destination`, each child crate's into a folder of its short name.
    void QueueCrate(const std::u16string& destination, CCrate* crate);
    // A crate's name as one plain folder name inside its parent's folder: "/", NUL, control units and
    // a leading "." are written "~" + two hex digits (as crate files write them), so "..", "." or "a/b"
    // never lead out of the folder the user chose; every other name, accents too, stays as it is.
    static std::u16string FolderName(const std::u16string& crateName);
    // `destination` is the new file's whole path.
    void QueueSong(const std::u16string& destination, CSongInfo* song);
    void QueueFile(const std::u16string& destination, const std::u16string& source);
    // Stops the copy, forgets every item and hides the migration row (kShowLibraryMigratorRow 0).
    void Cancel();

    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    int GetQueuedCount();
    // Whether the destination drive (of the first item) has more free bytes than all queued files need.
    bool HasSpaceForQueue();
    // Whether a queued song came from the iTunes library (its file may only be copied).
    bool HasITunesSong();

    void DoWork() override;
    // kLibraryMigratorPopupCopy (value: update the library's references), kLibraryMigratorPopupMove,
    // kLibraryMigratorPopupCancel, kLibraryMigratorFinishedAddtoQueue, kCancelLibraryMigrationButton and
    // kFinishMessage from this migrator.
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    struct Item {
        std::u16string source, destination;
        CSongInfo* song = nullptr;  // one reference, or null for a file the library does not know
        bool moved = false;
        bool updateReference = false;
    };

    static int OnePass(CThreadedTask* task);
    void StartMigration(Mode mode, bool updateReferences);
    void AddItem(Item item);
    void AddFolder(std::vector<std::u16string>& folders, const std::u16string& folder);
    void QueueCrateTree(const std::u16string& destination, CCrate* crate);
    void CopyItems();
    void FinishItems();
    void FinishItem(Item& item);
    void DuplicateSong(Item& item);
    void RemoveEmptySources();
    void ReleaseItems();

    CDatabaseManager* m_database;
    CCrateManager* m_crates;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    Mode m_mode = Mode::kCopy;
    bool m_updateReferences = false;
    int m_total = 0;

    std::mutex m_lock;  // guards the two item lists
    std::vector<Item> m_queue;
    std::vector<Item> m_done;
    std::vector<std::u16string> m_sourceFolders;       // in the order recorded
    std::vector<std::u16string> m_destinationFolders;  // made by the copy thread before it copies
};
