/*
 * Binds layout elements, output views and input handlers to one player of a player manager, and
 * loads dropped items onto a deck. SetPlayerManagers publishes two shared manager pointers;
 * SetAttributes copies one of them into a component, and the forwarders then ask that manager with
 * the component's player index at each call. Threads that may run during shut-down bracket their
 * use of the deck manager with a visit and a leave. Shut-down has to clear the pointer first and
 * wait for the visits after that.
 */
#include "deck/deck_component.h"

#include "bus/userio_message_data.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "metadata/song_info.h"
#include "foundation/wstr.h"

#include <atomic>
#include <thread>

namespace {
// Neither pointer is owned here: storing a new value does not delete the old manager.
std::atomic<CVirtualPlayerManager*> g_deckManager{nullptr};
std::atomic<CVirtualPlayerManager*> g_samplePlayerManager{nullptr};
// Visits of the deck manager from other threads. A visit counts itself before it reads the manager
// and the manager is cleared before the count is read (both sequentially consistent), so either the
// visit sees no manager or the shut-down sees the visit.
std::atomic<int> g_deckManagerVisits{0};
}  // namespace

void SetPlayerManagers(CVirtualPlayerManager* deckManager, CVirtualPlayerManager* samplePlayerManager)
{
    // Sequentially consistent, unlike the store below, because the visit protocol needs this store
    // ordered against the visit count. With release alone, a visitor could still read the old
    // manager while the waiting thread reads a count of zero.
    g_deckManager.store(deckManager);
    g_samplePlayerManager.store(samplePlayerManager, std::memory_order_release);
}

// Takes no visit, so WaitForDeckPlayerManagerVisits does not wait for users of this pointer.
CVirtualPlayerManager* GetDeckPlayerManager() { return g_deckManager.load(std::memory_order_acquire); }

// A non-null result must be paired with one LeaveDeckPlayerManager. A null result has already
// taken its count back, so leaving after it would drive the count below zero.
CVirtualPlayerManager* VisitDeckPlayerManager()
{
    g_deckManagerVisits.fetch_add(1);
    CVirtualPlayerManager* manager = g_deckManager.load();
    if (manager == nullptr)
        g_deckManagerVisits.fetch_sub(1);
    return manager;
}

void LeaveDeckPlayerManager() { g_deckManagerVisits.fetch_sub(1); }

// Call it after the deck manager has been cleared, since otherwise new visits can keep the count
// above zero. A thread that holds a visit itself would wait here forever.
void WaitForDeckPlayerManagerVisits()
{
    while (g_deckManagerVisits.load() != 0)
        std::this_thread::yield();
}

CVirtualPlayerManager* GetSamplePlayerPlayerManager() { return g_samplePlayerManager.load(std::memory_order_acquire); }

// ---- CDeckSyncPool

CDeckSyncPool::CDeckSyncPool(int playerCount)
    : m_count(playerCount > 0 ? playerCount : 0), m_a(new double[playerCount > 0 ? playerCount : 1]()),
      m_b(new double[playerCount > 0 ? playerCount : 1]()),
      m_flag(new unsigned char[playerCount > 0 ? playerCount : 1]())
{
}

CDeckSyncPool::~CDeckSyncPool()
{
    delete[] m_a;
    delete[] m_b;
    delete[] m_flag;
}

void CDeckSyncPool::Set(int index, double a, double b, bool flag)
{
    // The constructor allocates at least one element even for a count of zero, so this test goes
    // by m_count: with 0 players, index 0 is refused although the array has room for it.
    if (index < 0 || index >= m_count)
        return;
    m_a[index] = a;
    m_b[index] = b;
    m_flag[index] = flag ? 1 : 0;
}

void CDeckSyncPool::Get(int index, double* a, double* b, bool* flag) const
{
    // An index out of range still fills all three outputs, with zeros and false.
    if (index < 0 || index >= m_count) {
        *a = *b = 0.0;
        *flag = false;
        return;
    }
    *a = m_a[index];
    *b = m_b[index];
    *flag = (m_flag[index] & 1) != 0;
}

// ---- CVirtualPlayerManager

CVirtualPlayerManager::~CVirtualPlayerManager() { delete m_syncPool; }

void CVirtualPlayerManager::SetSyncSlot(int index, double a, double b, bool flag)
{
    if (m_syncPool)
        m_syncPool->Set(index, a, b, flag);
}

// Without a pool the outputs stay as the caller set them, in contrast to an index out of range,
// which zeroes them. Callers should initialise them first.
void CVirtualPlayerManager::GetSyncSlot(int index, double* a, double* b, bool* flag)
{
    if (m_syncPool)
        m_syncPool->Get(index, a, b, flag);
}

// These defaults answer null for every index, so a component's forwarder can return null even with
// a manager bound.
CScratchDynBuffer* CVirtualPlayerManager::GetDynBuffer(int) { return nullptr; }
COverviewFiller* CVirtualPlayerManager::GetOverviewFiller(int) { return nullptr; }
CSongInfo* CVirtualPlayerManager::GetSongInfo(int) { return nullptr; }
CBufferReader* CVirtualPlayerManager::GetBufferReader(int) { return nullptr; }
CSongOverview* CVirtualPlayerManager::GetSongOverview(int) { return nullptr; }
CAutoLoopManager* CVirtualPlayerManager::GetAutoLoopManager(int) { return nullptr; }

// ---- CDeckComponent

void CDeckComponent::SetDeckIndex(int index) { m_deckIndex = index; }

void CDeckComponent::SetDeckSet(int deckSet) { m_deckSet = deckSet; }

CSongInfo* CDeckComponent::GetSongInfo() { return m_manager ? m_manager->GetSongInfo(m_deckIndex) : nullptr; }

void CDeckComponent::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // Attributes apply in array order, so a later duplicate wins. Null arrays skip the loop but
    // still reach the fallback after it.
    for (int i = 0; i < count && names && values; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        if (!name || !value)
            continue;
        if (WStrCmp(name, u"virtual_player_manager") == 0) {
            if (WStrCmp(value, u"gDeckManager") == 0)
                m_manager = GetDeckPlayerManager();
            else if (WStrCmp(value, u"gSamplePlayerManager") == 0)
                m_manager = GetSamplePlayerPlayerManager();
        } else if (WStrCmp(name, u"deck_id") == 0) {
            // Goes through the virtual setter so that a derived class that overrides it sees the
            // new index.
            SetDeckIndex(WStrToInt(value));
        } else if (WStrCmp(name, u"deck_set") == 0) {
            int deckSet = DeckSetFromName(value);
            // A negative result means an unknown word, and the component keeps the deck set it
            // had.
            if (deckSet >= 0)
                SetDeckSet(deckSet);
        }
    }
    // Also covers a sample player manager that was named but not yet published, as its null
    // pointer was stored above. The pointer is a copy: a later SetPlayerManagers does not change
    // it.
    if (!m_manager)
        m_manager = GetDeckPlayerManager();
}

CScratchDynBuffer* CDeckComponent::GetDynBuffer() { return m_manager ? m_manager->GetDynBuffer(m_deckIndex) : nullptr; }

CBufferReader* CDeckComponent::GetBufferReader()
{
    return m_manager ? m_manager->GetBufferReader(m_deckIndex) : nullptr;
}

CAutoLoopManager* CDeckComponent::GetAutoLoopManager()
{
    return m_manager ? m_manager->GetAutoLoopManager(m_deckIndex) : nullptr;
}

CSongOverview* CDeckComponent::GetSongOverview()
{
    return m_manager ? m_manager->GetSongOverview(m_deckIndex) : nullptr;
}

CTurntableDecoder* CDeckComponent::GetTurntableDecoder()
{
    if (m_manager)
        return m_manager->GetDecoder(m_deckIndex);
    // Used only when no manager is bound; a null decoder from a bound manager is returned as it
    // is.
    CVirtualPlayerManager* deckManager = GetDeckPlayerManager();
    return deckManager ? deckManager->GetDecoder(m_deckIndex) : nullptr;
}

// ---- CUserOutputMessageReceiver

CUserOutputMessageReceiver::~CUserOutputMessageReceiver() { LeaveOwnerRegistration(m_deckIndex, m_deckSet); }

void CUserOutputMessageReceiver::SetOutputAttributes(int count, const char16_t* const* names,
                                                     const char16_t* const* values)
{
    // The deck binding's own attributes: qualified, because a widget that is also a view overrides
    // SetAttributes (the element's) and calls this from there.
    CDeckComponent::SetAttributes(count, names, values);
    // Must follow the base call, which parses the deck index and deck set passed here.
    ReadOutputAttributes(count, names, values, m_deckIndex, m_deckSet);
}

int CUserOutputMessageReceiver::AddOutputAttribute(const char16_t* attribute, int count, const char16_t* const* names,
                                                   const char16_t* const* values)
{
    // Uses the index and deck set as they are now, so bind the component first.
    return AddOutputAttributeAt(attribute, count, names, values, m_deckIndex, m_deckSet);
}

// ---- CDeckUserIOReceiver

CVirtualPlayerManager* CDeckUserIOReceiver::GetPlayers() const
{
    // The constructor took a CVirtualPlayerManager and the bus keeps it unchanged.
    return static_cast<CVirtualPlayerManager*>(m_playerProvider);
}

CTurntableDecoder* CDeckUserIOReceiver::GetDeck(int index) const
{
    CVirtualPlayerManager* players = GetPlayers();
    return players ? players->GetDecoder(index) : nullptr;
}

CTurntableDecoder* CDeckUserIOReceiver::GetDeckForMessage(const UserIO_MessageData* record) const
{
    return record ? GetDeck(record->deck) : nullptr;
}

// ---- Drops

bool CDeckComponent::LoadDroppedItem(const CDeckDropItem* item)
{
    const int deck = GetDeckIndex();
    // Drops go to the deck manager whichever manager the component is bound to; an index still at
    // its initial -1 is refused.
    if (!item || !gDeckManager || deck < 0)
        return false;
    switch (item->kind) {
    case CDeckDropItem::kCrates: {
        if (item->crates.empty())
            return false;
        // Only the first crate counts; further ones in the drag are ignored.
        CDeckSourceList* list = GetDeckHooks().GetContainerTrackTable(item->crates.front());
        if (!list)
            return false;
        gDeckManager->SetDeckLibraryContainer(deck, list);
        return true;
    }
    case CDeckDropItem::kFiles:
        for (const CDeckDropItem::File& file : item->files) {
            if (file.type != 0 || !file.path)
                continue;
            CSongInfo* song = GetDeckHooks().GetOrCreateLibrarySong(file.path);
            if (!song)
                continue;
            song->SetInLibrary(true);
            // The first file that yields a song decides the result. With files A and B, a refused
            // A returns false and B is not tried, whereas the tracks below go on to the next one.
            return gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false);
        }
        return false;
    case CDeckDropItem::kTracks: {
        CTurntableDecoder* own = GetTurntableDecoder();
        for (const CDeckDropItem::Track& track : item->tracks) {
            // The test for a null own decoder matters: tracks without a source decoder carry null
            // too, and would otherwise all be skipped as the deck's own.
            if (own && track.sourceDecoder == own)
                continue;  // a deck's track dropped on itself
            CSongInfo* song = track.song ? track.song : GetDeckHooks().GetOrCreateLibrarySong(track.path);
            if (!song)
                continue;
            // Set before the load, so a song the deck then refuses stays marked as a library
            // member.
            song->SetInLibrary(true);
            // A track the deck refuses (a file gone, the deck locked) gives way to the next one.
            if (gDeckManager->LoadSongToDeck(deck, song, track.sourceList, false, track.sourceDecoder, false))
                return true;
        }
        return false;
    }
    // Takes in the initial kind of -1, so an item that was never filled loads nothing.
    default:
        return false;
    }
}
