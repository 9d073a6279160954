/*
 * Feeds changed songs through a queue and a batch to the managed smart crates. Receive turns
 * messages into queued songs or removals and sets m_workPending; DoWork then moves songs from
 * m_queue to m_batch, has each crate evaluate them and releases them. A crate's result is applied
 * once its own refill is done and the queue has run empty. Each place in the queue or batch holds
 * one song reference, released after the queue and batch locks are dropped.
 */
#include "library/smart_crate_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/container_list.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/drive_id.h"
#include "library/smart_crate.h"
#include "metadata/song_info.h"

#include <algorithm>

CSmartCrateManager* gSmartCrateManager = nullptr;

namespace {

// The constructor and destructor both walk this table, so what is registered is also unregistered.
// A new case in Receive needs its message listed here.
constexpr int kMessages[] = {kRefreshAllSmartCrates,    kChangedSongBpm, kImportFinished, kUpdatedSongInfo,
                             kRefreshSmartCrateDelayed, kRemoveSongs,    kRecycleSongs,   kRemoveAllSongs};

}  // namespace

CSmartCrateManager::CSmartCrateManager(bool startThread) : CThreadedTask(StandardThreadProc)
{
    m_batch.reserve(kBatchSize);
    if (gMessageDispatcher)
        for (int message : kMessages)
            gMessageDispatcher->Register(message, this);
    if (startThread)
        StartThread();
}

CSmartCrateManager::~CSmartCrateManager()
{
    // The worker ends first: DoWork would otherwise still use the crates and songs let go below.
    StopThread();
    if (gMessageDispatcher)
        for (int message : kMessages)
            gMessageDispatcher->Unregister(message, this);
    std::vector<CSmartCrate*> managed;
    {
        std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
        managed.swap(m_managed);
    }
    for (CSmartCrate* crate : managed)
        crate->SetSmartCrateManager(nullptr);
    ReleaseQueueAndBatch();
}

CDatabaseManager* CSmartCrateManager::Database() { return m_database ? m_database : gDatabaseManager; }

void CSmartCrateManager::AddSmartCrate(CSmartCrate* crate)
{
    if (!crate)
        return;
    std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
    // A crate handed in twice is listed once, or DoWork would evaluate each batch for it twice.
    if (std::find(m_managed.begin(), m_managed.end(), crate) == m_managed.end())
        m_managed.push_back(crate);
    crate->SetSmartCrateManager(this);
}

void CSmartCrateManager::RemoveSmartCrate(CSmartCrate* crate)
{
    std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
    std::erase(m_managed, crate);
}

int CSmartCrateManager::GetSmartCrateCount()
{
    std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
    return int(m_managed.size());
}

bool CSmartCrateManager::IsManaged(CSmartCrate* crate)
{
    std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
    return std::find(m_managed.begin(), m_managed.end(), crate) != m_managed.end();
}

int CSmartCrateManager::GetQueuedCount()
{
    std::lock_guard<std::mutex> hold(m_queueMutex);
    return int(m_queue.size());
}

void CSmartCrateManager::ReleaseQueueAndBatch()
{
    // Songs wait here until both locks are gone: std::mutex is not recursive, so a Release that
    // led back into the manager would block.
    std::vector<CSongInfo*> released;
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        std::lock_guard<std::mutex> batch(m_batchMutex);
        released.assign(m_queue.begin(), m_queue.end());
        m_queue.clear();
        for (CSongInfo* song : m_batch)
            if (song)
                released.push_back(song);
        m_batch.clear();
    }
    for (CSongInfo* song : released)
        song->Release();
}

void CSmartCrateManager::RefreshAll()
{
    // The walk below queues every song again, so songs still waiting would be evaluated twice.
    // With no crate managed the old queue is dropped all the same.
    ReleaseQueueAndBatch();
    if (GetSmartCrateCount() == 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
        for (CSmartCrate* crate : m_managed)
            crate->CancelRefresh();
    }
    CDatabaseManager* database = Database();
    if (!database || !database->LockSongDatabase())
        return;
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        for (CSongInfo* song = database->FirstSong(); song; song = database->NextSong()) {
            song->AddRef();
            m_queue.push_back(song);
        }
    }
    database->UnlockSongDatabase();
    // Set after the queue is filled. DoWork clears the flag only when it finds the queue empty
    // under m_queueMutex, so a clear from before the fill is overridden here.
    m_workPending.store(true);
}

void CSmartCrateManager::QueueDriveSongs(int driveId)
{
    CDatabaseManager* database = Database();
    if (GetSmartCrateCount() == 0 || !database || !database->LockSongDatabase())
        return;
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        for (CSongInfo* song = database->FirstSong(); song; song = database->NextSong()) {
            if (!SameDrive(song->GetDriveId(), driveId))
                continue;
            song->AddRef();
            m_queue.push_back(song);
        }
    }
    database->UnlockSongDatabase();
    m_workPending.store(true);
}

void CSmartCrateManager::QueueSong(CSongInfo* song)
{
    if (!song || GetSmartCrateCount() == 0)
        return;
    {
        // The crates hear of the change at once on the caller's thread; the evaluation follows in
        // DoWork.
        std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
        for (CSmartCrate* crate : m_managed)
            crate->OnSongChanged(song);
    }
    // Referenced before it enters the queue, because the worker may take and release it as soon as
    // it is there.
    song->AddRef();
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_queue.push_back(song);
    }
    m_workPending.store(true);
}

void CSmartCrateManager::RemoveSongs(CContainerList* songs)
{
    if (!songs)
        return;
    std::vector<CSongInfo*> released;
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        std::lock_guard<std::mutex> batch(m_batchMutex);
        for (void* item = songs->First(); item; item = songs->Next()) {
            auto* song = static_cast<CSongInfo*>(item);
            // A song can be queued several times. Queued twice and once in the batch, it goes into
            // `released` three times, one for each reference.
            for (auto it = m_queue.begin(); it != m_queue.end();) {
                if (*it == song) {
                    released.push_back(song);
                    it = m_queue.erase(it);
                } else {
                    ++it;
                }
            }
            for (CSongInfo*& slot : m_batch)
                if (slot == song) {
                    released.push_back(song);
                    // Nulled, not erased: DoWork drops the batch lock between two crates, and the
                    // later ones then get the batch with a null in this place.
                    slot = nullptr;
                }
        }
    }
    for (CSongInfo* song : released)
        song->Release();
    // Taken only after the queue and batch locks are gone. DoWork locks the batch while holding
    // this mutex, so the opposite order here could deadlock.
    std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
    for (CSmartCrate* crate : m_managed)
        crate->DropPendingSongs(songs);
}

void CSmartCrateManager::RemoveAllSongs()
{
    ReleaseQueueAndBatch();
    std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
    for (CSmartCrate* crate : m_managed)
        crate->CancelRefresh();
}

// With 2500 songs queued, three steps take 1000, 1000 and 500 and leave 1500, 500 and 0, so
// results can be applied from the third step on. A fourth finds the queue empty and clears the
// flag.
void CSmartCrateManager::DoWork()
{
    if (!m_workPending.load())
        return;
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        if (m_queue.empty()) {
            // Cleared before the crates run, so that a crate with refill steps left can set it
            // again below.
            m_workPending.store(false);
        } else {
            std::lock_guard<std::mutex> batch(m_batchMutex);
            while (!m_queue.empty() && int(m_batch.size()) < kBatchSize) {
                m_batch.push_back(m_queue.front());
                m_queue.pop_front();
            }
        }
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_managedMutex);
        const int queued = GetQueuedCount();
        for (CSmartCrate* crate : m_managed) {
            // Held while a crate reads the batch, so RemoveSongs cannot null a slot in
            // mid-evaluation. Without a batch it is let go before RefreshStep.
            std::unique_lock<std::mutex> batch(m_batchMutex);
            const bool withBatch = !m_batch.empty();
            if (withBatch) {
                crate->SetRefreshing(true, false);
                crate->EvaluateBatch(m_batch.data(), int(m_batch.size()));
            } else {
                batch.unlock();
            }
            const bool done = crate->RefreshStep();
            if (!done)
                m_workPending.store(true);
            else if (queued == 0)
                crate->ApplyRefresh();
            if (withBatch && queued == 0)
                crate->SetRefreshing(false, false);
        }
    }
    std::vector<CSongInfo*> released;
    {
        std::lock_guard<std::mutex> batch(m_batchMutex);
        for (CSongInfo* song : m_batch)
            if (song)
                released.push_back(song);
        m_batch.clear();
    }
    for (CSongInfo* song : released)
        song->Release();
}

bool CSmartCrateManager::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kUpdatedSongInfo:
    case kChangedSongBpm:
        QueueSong(MessageObject<CSongInfo>(value));
        return true;
    case kImportFinished: {
        CDatabaseManager* database = Database();
        bool fromDrive = false;
        int driveId = 0;
        // Only a sender found in the drive list limits the work to one drive. A null sender,
        // another one or a list that cannot be locked ends in RefreshAll;
        // CSongDatabase::CancelTagReading passes itself and so takes that path.
        if (database && sender && database->LockDriveList()) {
            CContainerList* drives = database->GetDriveList();
            for (const CContainerLinked* node = drives->GetHeadNode(); node; node = node->GetNext()) {
                auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
                if (drive == sender) {
                    fromDrive = true;
                    driveId = drive->GetDriveId();
                }
            }
            database->UnlockDriveList();
        }
        if (fromDrive) {
            QueueDriveSongs(driveId);
            return true;
        }
        RefreshAll();
        return true;
    }
    case kRefreshAllSmartCrates:
        RefreshAll();
        return true;
    case kRefreshSmartCrateDelayed: {
        auto* crate = MessageObject<CSmartCrate>(value);
        // The crate may have left the manager before this message arrives, so it must still be in
        // the list.
        if (!crate || !IsManaged(crate))
            return false;
        crate->BeginRefresh();
        m_workPending.store(true);
        return true;
    }
    case kRemoveSongs:
    case kRecycleSongs:  // leaving for the trash is leaving the library too
        RemoveSongs(MessageObject<CContainerList>(value));
        return false;  // the other receivers remove the songs from their lists
    case kRemoveAllSongs:
        RemoveAllSongs();
        return false;
    default:
        return false;
    }
}
