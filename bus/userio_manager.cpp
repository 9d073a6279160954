/*
 * Carries input messages to receivers, keeps the latest record per address and property, and
 * publishes output changes. Send delivers at once or queues the record; DeliverQueued drains that
 * queue in posting order and then publishes the outputs, so state changed by an input shows in the
 * same tick. Sending, queueing and value lookup take no lock on their usual path: they rely on
 * atomics and on the send gate, with replaced records and arrays retired rather than freed
 * directly. Receiver lists are changed under m_writeLock, and outputs and views are guarded by
 * m_registryLock. A record passed to Send or Post belongs to the manager from then on.
 */
#include "bus/userio_manager.h"

#include "foundation/lock.h"
#include "foundation/preferences.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

// The free functions at the end of the file go through this pointer and cope with it being null,
// so components can call them while no manager exists.
CUserIOManager* gUserIOManager = nullptr;

namespace {

// Marks a value entry whose record is moving to a larger array; readers and writers retry.
UserIO_MessageData* const kMoved = reinterpret_cast<UserIO_MessageData*>(uintptr_t{1});
constexpr int kInitialProperties = 16;

// The CRetired is embedded in the record it releases, so it must not be touched after this call.
void ReleaseRecord(CRetired* retired) { delete static_cast<UserIO_MessageData*>(retired->object); }

// Same clamping as for stored fractions: NaN gives 0, and values outside the int32_t range give
// its nearest limit instead of an undefined cast.
int32_t TruncateToInt32(float value)
{
    if (!(value > -2147483648.0f))
        return value != value ? 0 : -2147483647 - 1;
    if (!(value < 2147483648.0f))
        return 2147483647;
    return static_cast<int32_t>(value);
}

}  // namespace

// The constructing thread becomes the main thread, so the manager has to be created on the thread
// that will drain the queue. Every event starts as deliverable from any thread, and the three
// lists then take out the main-thread-only ones.
CUserIOManager::CUserIOManager() : m_mainThread(GetCurrentThreadId())
{
    for (int event = 0; event < kNumUserIOMessages; ++event) {
        m_anyThread[event] = true;
        m_pending[event].store(0, std::memory_order_relaxed);
    }
    for (int32_t event : kMainThreadOnlyUserIOEvents)
        m_anyThread[event] = false;
    for (int32_t event : kMainThreadOnlyEffectEvents)
        m_anyThread[event] = false;
    for (int32_t event : kMainThreadOnlyControlEvents)
        m_anyThread[event] = false;
    for (auto& values : m_values)
        values.store(nullptr, std::memory_order_relaxed);
    ReserveUserIORecords(1024);
}

CUserIOManager::~CUserIOManager()
{
    {
        // Emptied first: a send already under way checks list.Contains before each call and so
        // skips the receivers removed here.
        std::lock_guard<std::mutex> guard(m_writeLock);
        for (CReceiverList& list : m_receivers)
            list.Clear();
    }
    SynchronizeSends();
    for (auto& slot : m_values) {
        ValueArray* array = slot.exchange(nullptr);
        if (!array)
            continue;
        for (int i = 0; i < array->capacity; ++i) {
            UserIO_MessageData* record = array->items[i].load();
            // The marker is not a real record and must not reach delete.
            if (record && record != kMoved)
                delete record;
        }
        std::free(array);
    }
    // Records still queued are dropped without delivery. The next pointer is read before the
    // delete because it lives inside the record.
    UserIO_MessageData* queued = TakeQueue();
    while (queued) {
        UserIO_MessageData* next = queued->m_queueNext;
        delete queued;
        queued = next;
    }
    std::lock_guard<std::mutex> guard(m_registryLock);
    // The manager owns the value records but not the controllers, which their owners destroy.
    for (OutputRecord* output : m_outputs) {
        delete output->last;
        delete output->working;
        delete output;
    }
    m_outputs.clear();
    m_published.clear();
}

bool CUserIOManager::IsMainThread() const { return GetCurrentThreadId() == m_mainThread; }

bool CUserIOManager::IsAnyThreadEvent(int event) const
{
    return event >= 0 && event < kNumUserIOMessages && m_anyThread[event];
}

int CUserIOManager::GetPendingCount(int event) const
{
    return event >= 0 && event < kNumUserIOMessages ? m_pending[event].load() : 0;
}

// Flattens event, deck set and deck into one index. If sets 0 and 1 had 4 and 2 decks, deck 1 of
// set 2 would get offset 4 + 2 + 1 = 7 within its event's block. Nothing is checked here: callers
// must already have brought the set and deck into range.
int CUserIOManager::AddressIndex(int event, int deckSet, int deck)
{
    int offset = 0;
    for (int set = 0; set < deckSet; ++set)
        offset += kUserIODeckCounts[set];
    return event * kAddressesPerEvent + offset + deck;
}

// ---- sending

bool CUserIOManager::Send(int event, UserIO_MessageData* record, bool force)
{
    if (!record)
        return false;
    bool known = event >= 0 && event < kNumUserIOMessages;
    // Without force, a record is queued when its event is reserved for the main thread and this is
    // another one, or when an earlier record of the event still waits, which keeps the event's
    // order. The false returned then means only that nothing has handled it yet.
    if (!force && known &&
        ((!m_anyThread[event] && !IsMainThread()) || m_pending[event].load(std::memory_order_acquire) >= 1)) {
        Post(event, record);
        return false;
    }
    // A negative deck set or deck means the first one. A record whose address does not exist is
    // deleted here, since the caller has already given it up.
    int deckSet = record->deckSet < 0 ? 0 : record->deckSet;
    int deck = record->deck < 0 ? 0 : record->deck;
    if (!known || deckSet >= kUserIODeckSetCount || deck >= kUserIODeckCounts[deckSet]) {
        delete record;
        return false;
    }
    int address = AddressIndex(event, deckSet, deck);
    // Entered before the lists and the store are read, and held until the function returns,
    // because retired arrays and records are released only with regard to sends inside the gate.
    CSendGateScope gate;
    CReceiverList& list = m_receivers[address];
    CReceiverSnapshot snapshot(list);
    // The delivery keeps the record alive even when another send replaces it in the store meanwhile.
    record->m_deliveries.fetch_add(1, std::memory_order_acq_rel);
    // Stored before the receivers run, so a handler that calls GetValue for this address already
    // finds the new value. False means the property is beyond the stored range, and the record
    // then stays this function's to delete.
    bool stored = StoreValue(address, record);
    bool handled = false;
    for (int i = 0; i < snapshot.GetCount(); ++i) {
        void* receiver = snapshot.GetAt(i);
        if (!list.Contains(receiver))
            continue;  // unregistered since the snapshot
        // All receivers still registered are called, even after one has handled the record; the
        // result tells whether at least one did.
        if (static_cast<CUserIOMessageReceiver*>(receiver)->Handle(event, record))
            handled = true;
    }
    // After this a stored record may be replaced and released, so it must not be used any further
    // here.
    record->m_deliveries.fetch_sub(1, std::memory_order_acq_rel);
    if (!stored)
        delete record;
    return handled;
}

void CUserIOManager::Post(int event, UserIO_MessageData* record)
{
    if (!record)
        return;
    // The event is kept apart from the record's own fields because the drain sends under this id.
    // An id outside the table is queued uncounted and deleted by Send when it is drained.
    record->m_queuedEvent = event;
    // Counted before it is visible, so the drain never counts below 0.
    if (event >= 0 && event < kNumUserIOMessages)
        m_pending[event].fetch_add(1, std::memory_order_acq_rel);
    UserIO_MessageData* head = m_queue.load(std::memory_order_relaxed);
    do {
        // Set again on every retry, because a failed exchange reloads head. The release order
        // makes the record's contents visible to the acquire in TakeQueue.
        record->m_queueNext = head;
    } while (!m_queue.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
}

// Takes the whole stack in one exchange and reverses it, since Post pushes at the head. Posting A,
// B, C leaves C, B, A, which comes out as A, B, C. Records posted afterwards start a new stack and
// wait for the next drain.
UserIO_MessageData* CUserIOManager::TakeQueue()
{
    UserIO_MessageData* stack = m_queue.exchange(nullptr, std::memory_order_acquire);
    UserIO_MessageData* ordered = nullptr;
    while (stack) {
        UserIO_MessageData* next = stack->m_queueNext;
        stack->m_queueNext = ordered;
        ordered = stack;
        stack = next;
    }
    return ordered;
}

void CUserIOManager::DeliverQueued()
{
    UserIO_MessageData* record = TakeQueue();
    while (record) {
        // Read before Send, which may delete the record or hand it to the store.
        UserIO_MessageData* next = record->m_queueNext;
        record->m_queueNext = nullptr;
        int event = record->m_queuedEvent;
        // One fewer waits: a send of the event made while later records of it still wait is queued
        // behind them, so the records of one event never overtake each other.
        if (event >= 0 && event < kNumUserIOMessages)
            m_pending[event].fetch_sub(1, std::memory_order_acq_rel);
        // Forced, because otherwise a later waiting record of the same event would make Send queue
        // this one again, behind it.
        Send(event, record, true);
        record = next;
    }
    PublishOutputs();
}

// ---- value store

CUserIOManager::ValueArray* CUserIOManager::NewValueArray(int capacity)
{
    // Header and entries share one malloc block, sized for the requested number of entries. The
    // retire header and the atomics are therefore constructed in place, and the block is released
    // with free, not delete.
    size_t bytes = offsetof(ValueArray, items) + sizeof(std::atomic<UserIO_MessageData*>) * capacity;
    auto* array = static_cast<ValueArray*>(std::malloc(bytes));
    if (!array) {
        std::fputs("nuvio: out of memory for user-input values\n", stderr);
        std::abort();
    }
    new (&array->retired) CRetired;
    array->retired.release = &CUserIOManager::ReleaseValueArray;
    array->retired.object = array;
    array->capacity = capacity;
    for (int i = 0; i < capacity; ++i)
        new (&array->items[i]) std::atomic<UserIO_MessageData*>(nullptr);
    return array;
}

void CUserIOManager::ReleaseValueArray(CRetired* retired) { std::free(retired->object); }

// Call only once the record is out of the store. Its embedded CRetired needs no allocation, and
// references points at the delivery count so that a record still being handed to receivers is not
// released under them.
void CUserIOManager::RetireRecord(UserIO_MessageData* record)
{
    record->m_retired.object = record;
    record->m_retired.release = &ReleaseRecord;
    record->m_retired.references = &record->m_deliveries;
    RetireAfterSends(&record->m_retired);
}

// Returns an array with room for at least the given number of entries. The caller must be inside
// the send gate, since other threads may replace and retire the arrays it reads.
CUserIOManager::ValueArray* CUserIOManager::GrowValues(int address, int capacity)
{
    ValueArray* current = m_values[address].load(std::memory_order_acquire);
    if (!current) {
        // The address's first value: installed without a lock.
        ValueArray* array = NewValueArray(std::max(capacity, kInitialProperties));
        if (m_values[address].compare_exchange_strong(current, array, std::memory_order_acq_rel))
            return array;
        // Another thread installed its array first, and the failed exchange put that one in
        // current. This array was never visible to others, so it can be freed at once. If the
        // winner is too small, the code goes on to enlarge it.
        std::free(array);
        if (current->capacity >= capacity)
            return current;
    }
    // A property beyond the array: move the records to a larger one (rare; serialised).
    std::lock_guard<std::mutex> guard(m_growLock);
    // Read again under the lock, because another thread may have enlarged the array while this one
    // waited.
    current = m_values[address].load(std::memory_order_acquire);
    if (current->capacity >= capacity)
        return current;
    // At least doubles, so rising property numbers do not move the records each time: property 20
    // in an array of 16 asks for 21 and gets 32, while property 40 asks for 41 and gets 41.
    ValueArray* array = NewValueArray(std::max(capacity, current->capacity * 2));
    // Each record is swapped for the marker in one atomic step. A writer that read the old entry
    // then fails its exchange and retries; with a plain copy it could store into the abandoned
    // array and its record would be lost.
    for (int i = 0; i < current->capacity; ++i)
        array->items[i].store(current->items[i].exchange(kMoved, std::memory_order_acq_rel), std::memory_order_relaxed);
    // The release store makes the filled entries visible together with the array. Only after it is
    // the old array retired, as others inside the gate may still be reading that one.
    m_values[address].store(array, std::memory_order_release);
    RetireAfterSends(&current->retired);
    return array;
}

// On true the store owns the record; on false ownership stays with the caller. A negative property
// is stored as property 0.
bool CUserIOManager::StoreValue(int address, UserIO_MessageData* record)
{
    int property = record->property < 0 ? 0 : record->property;
    if (property >= kUserIOStoredPropertyLimit)
        return false;
    for (;;) {
        ValueArray* array = m_values[address].load(std::memory_order_acquire);
        if (!array || property >= array->capacity) {
            // The result is not used: the loop loads the array again, which also covers another
            // thread having replaced it since.
            GrowValues(address, property + 1);
            continue;
        }
        UserIO_MessageData* current = array->items[property].load(std::memory_order_acquire);
        // The record is being moved, so this spins until GrowValues has installed the larger
        // array.
        if (current == kMoved)
            continue;
        // The weak exchange may fail because of another writer or for no reason at all; either way
        // both the array and the entry are read afresh.
        if (array->items[property].compare_exchange_weak(current, record, std::memory_order_acq_rel)) {
            // Retired instead of deleted, because a GetValue may be cloning the old record or
            // another send delivering it.
            if (current)
                RetireRecord(current);
            return true;
        }
    }
}

UserIO_MessageData* CUserIOManager::GetValue(int event, int deck, int deckSet, int property)
{
    // A negative deck set is refused, unlike in Send, while a negative deck or property below
    // means the first one.
    if (event < 0 || event >= kNumUserIOMessages || deckSet < 0 || deckSet >= kUserIODeckSetCount)
        return nullptr;
    if (deck < 0)
        deck = 0;
    if (deck >= kUserIODeckCounts[deckSet])
        return nullptr;
    if (property < 0)
        property = 0;
    if (property >= kUserIOStoredPropertyLimit)
        return nullptr;
    int address = AddressIndex(event, deckSet, deck);
    // Keeps the record from being released between its load and the Clone. The caller gets a copy
    // of its own to delete.
    CSendGateScope gate;
    for (;;) {
        ValueArray* array = m_values[address].load(std::memory_order_acquire);
        if (!array || property >= array->capacity)
            return nullptr;
        UserIO_MessageData* record = array->items[property].load(std::memory_order_acquire);
        if (record == kMoved)
            continue;
        return record ? record->Clone() : nullptr;
    }
}

// ---- receivers

void CUserIOManager::RegisterReceiver(int event, CUserIOMessageReceiver* receiver, int deck, int deckSet)
{
    if (!receiver || event < 0 || event >= kNumUserIOMessages || deckSet < 0 || deckSet >= kUserIODeckSetCount)
        return;
    int count = kUserIODeckCounts[deckSet];
    if (deck >= count)
        return;
    std::lock_guard<std::mutex> guard(m_writeLock);
    // A negative deck stands for the whole deck set: with a count of 4, deck -1 visits 0 to 3,
    // whereas deck 2 visits only 2.
    for (int d = deck < 0 ? 0 : deck; d < (deck < 0 ? count : deck + 1); ++d)
        m_receivers[AddressIndex(event, deckSet, d)].Add(receiver);
}

void CUserIOManager::UnregisterReceiver(int event, CUserIOMessageReceiver* receiver, int deck, int deckSet)
{
    if (!receiver || event < 0 || event >= kNumUserIOMessages || deckSet < 0 || deckSet >= kUserIODeckSetCount)
        return;
    int count = kUserIODeckCounts[deckSet];
    if (deck >= count)
        return;
    bool removed = false;
    {
        std::lock_guard<std::mutex> guard(m_writeLock);
        for (int d = deck < 0 ? 0 : deck; d < (deck < 0 ? count : deck + 1); ++d)
            removed |= m_receivers[AddressIndex(event, deckSet, d)].Remove(receiver);
    }
    // Done after m_writeLock is released, because a Handle call still running may itself want to
    // register or unregister. It is skipped when the receiver was in none of the lists.
    if (removed)
        SynchronizeSends();
}

// ---- outputs

void CUserIOManager::RegisterOutputReceiver(int outputId, CUserOutputView* view, int deck, int deckSet)
{
    if (!view || outputId < 0 || outputId >= kNumUserIOMessages || deckSet < 0 || deckSet >= kUserIODeckSetCount)
        return;
    int count = kUserIODeckCounts[deckSet];
    if (deck >= count)
        return;
    std::lock_guard<std::mutex> guard(m_registryLock);
    // An output left out for want of a view may now have to be published, so the list is rebuilt
    // before its next use.
    m_publishedStale = true;
    for (int d = deck < 0 ? 0 : deck; d < (deck < 0 ? count : deck + 1); ++d) {
        CUserOutputViewList& views = m_outputViews[AddressIndex(outputId, deckSet, d)];
        if (std::find(views.begin(), views.end(), view) == views.end())
            views.push_back(view);
    }
    // The new view gets the current value of each deck it shows at the next publication, changed or not.
    for (OutputRecord* output : m_outputs) {
        // The flag belongs to the output, not to the new view, so the other views of the same
        // property are told the unchanged value again as well.
        if (output->outputId == outputId && output->deckSet == deckSet && (deck < 0 || output->deck == deck) &&
            output->last && output->last->property == view->GetProperty())
            output->last->changed = true;
    }
}

void CUserIOManager::UnregisterOutputReceiver(int outputId, CUserOutputView* view, int deck, int deckSet)
{
    if (!view || outputId < 0 || outputId >= kNumUserIOMessages || deckSet < 0 || deckSet >= kUserIODeckSetCount)
        return;
    int count = kUserIODeckCounts[deckSet];
    if (deck >= count)
        return;
    std::lock_guard<std::mutex> guard(m_registryLock);
    // An output whose last view leaves is no longer asked for its value unless it is persisted.
    m_publishedStale = true;
    for (int d = deck < 0 ? 0 : deck; d < (deck < 0 ? count : deck + 1); ++d) {
        CUserOutputViewList& views = m_outputViews[AddressIndex(outputId, deckSet, d)];
        views.erase(std::remove(views.begin(), views.end(), view), views.end());
    }
}

int CUserIOManager::RegisterOutputController(int outputId, CUserOutputController* controller, int deck, int deckSet)
{
    if (!controller || outputId < 0 || outputId >= kNumUserIOMessages || deckSet < 0 || deckSet >= kUserIODeckSetCount)
        return 0;
    int count = kUserIODeckCounts[deckSet];
    if (deck >= count)
        return 0;
    // Counts one record per property and deck: two properties registered with deck -1 in a set of
    // 4 decks make 8. A refused registration returns 0.
    int made = 0;
    int first = controller->GetFirstProperty();
    for (int property = first; property < first + controller->GetPropertyCount(); ++property) {
        {
            // Held only while the records are added; reading the preference and posting the
            // restored value happen outside it.
            std::lock_guard<std::mutex> guard(m_registryLock);
            m_publishedStale = true;
            for (int d = deck < 0 ? 0 : deck; d < (deck < 0 ? count : deck + 1); ++d) {
                // A placeholder that holds only the address. Its changed flag makes the first
                // Publish skip the comparison, so the first real value goes out whatever it is.
                auto* last = new UserIO_MessageData;
                last->event = outputId;
                last->deck = d;
                last->deckSet = deckSet;
                last->property = property;
                last->changed = true;
                // The output keeps a pointer to the view list itself, so views that come and go
                // later are seen without touching the record. The lists must stay at their
                // addresses as long as outputs refer to them.
                const CUserOutputViewList* views = &m_outputViews[AddressIndex(outputId, deckSet, d)];
                auto* output = new OutputRecord{d, outputId, deckSet, property, controller, views, last, nullptr};
                m_outputs.push_back(output);
                ++made;
            }
        }
        // Restore the persisted value once per property, as an absolute input of the output id that
        // the controller's own handler applies at the next tick.
        int restoreDeck = deck < 0 ? 0 : deck;
        int persist = 0;
        char16_t* key = controller->GetPersistKey(outputId, restoreDeck, property, &persist);
        if (!key)
            continue;
        bool isFloat = controller->IsFloatOutput(outputId);
        float fallback = controller->GetDefaultValue(outputId);
        // The default is put into the preference's own scale before the lookup: for a float output
        // 0.75 becomes 7500, and the division below turns it back into 0.75.
        int32_t stored = TruncateToInt32(isFloat ? fallback * 10000.0f : fallback);
        GetPreferenceInt32(key, &stored, persist);
        delete[] key;
        // A value already in the store takes precedence over the preference, but only if it is
        // marked as changed. GetValue returns a copy, so it is deleted on both paths.
        UserIO_MessageData* override = GetValue(outputId, restoreDeck, deckSet, property);
        if (override && !override->changed) {
            delete override;
            override = nullptr;
        }
        UserIO_MessageData* record;
        if (isFloat) {
            float value = override ? override->GetFloat() : static_cast<float>(stored) / 10000.0f;
            record = NewUserIOFloatMessage(outputId, deckSet, restoreDeck, value, property);
        } else {
            int value = override ? override->GetInt() : stored;
            record = NewUserIOIntMessage(outputId, deckSet, restoreDeck, value, property);
        }
        delete override;
        record->changed = true;
        record->absolute = true;
        // Posting also raises the event's pending count, so unforced sends made before the next
        // drain line up behind the restored value and are not overwritten by it.
        Post(outputId, record);
    }
    return made;
}

// Matches on output id and controller alone, so one call removes the controller's records of that
// output for all decks and properties.
void CUserIOManager::UnregisterOutputController(int outputId, CUserOutputController* controller, int, int)
{
    std::lock_guard<std::mutex> guard(m_registryLock);
    // m_published may still point at the records deleted below. Setting the flag under the same
    // lock makes the next publication rebuild the list before reading it.
    m_publishedStale = true;
    // Compacts the list in place: kept records move down to the write position, which never passes
    // the one being read.
    auto keep = m_outputs.begin();
    for (OutputRecord* output : m_outputs) {
        if (output->outputId == outputId && output->controller == controller) {
            delete output->last;
            delete output->working;
            delete output;
        } else {
            *keep++ = output;
        }
    }
    m_outputs.erase(keep, m_outputs.end());
}

int CUserIOManager::GetOutputRecordCount()
{
    std::lock_guard<std::mutex> guard(m_registryLock);
    return static_cast<int>(m_outputs.size());
}

bool CUserIOManager::IsPersisted(OutputRecord& output)
{
    // The key depends on the output and its property only: asked once per property, not every tick.
    if (output.persistProperty != output.property) {
        int persist = 0;
        char16_t* key = output.controller->GetPersistKey(output.outputId, output.deck, output.property, &persist);
        output.persisted = key != nullptr;
        output.persistProperty = output.property;
        // Only the key's presence matters here; delete[] on null does nothing.
        delete[] key;
    }
    return output.persisted;
}

// Call with m_registryLock held, and use the returned list only while holding it. It is rebuilt
// only after a registration change and keeps the order of m_outputs.
const std::vector<CUserIOManager::OutputRecord*>& CUserIOManager::PublishedOutputs()
{
    if (!m_publishedStale)
        return m_published;
    // A value that no view shows and no preference keeps is not asked for: most outputs of the deck
    // sets without a controller have no view. A view that arrives later gets the value then.
    m_published.clear();
    for (OutputRecord* output : m_outputs)
        if (!output->views->empty() || IsPersisted(*output))
            m_published.push_back(output);
    m_publishedStale = false;
    return m_published;
}

// Holds the registry lock for the whole pass, so the controllers and views called from here must
// not register or unregister outputs or views: that would lock the same mutex again.
void CUserIOManager::PublishOutputs()
{
    std::lock_guard<std::mutex> guard(m_registryLock);
    const std::vector<OutputRecord*>& outputs = PublishedOutputs();
    const size_t count = outputs.size();
    // Most outputs are unchanged and cost little more than reading their records, which the rest of
    // the tick has pushed out of the cache: the records a few outputs ahead are fetched meanwhile,
    // then (once a record has come) its last and working values and its controller.
    constexpr size_t kRecordsAhead = 16;
    constexpr size_t kValuesAhead = 8;
    // The main loop fetches only from 16 records ahead, so the first 16 are fetched here.
    for (size_t i = 0; i < count && i < kRecordsAhead; ++i)
        __builtin_prefetch(outputs[i]);
    for (size_t i = 0; i < count; ++i) {
        if (i + kRecordsAhead < count)
            __builtin_prefetch(outputs[i + kRecordsAhead]);
        // This record was itself fetched 8 turns earlier, so reading its pointers should not
        // stall. The working value is fetched for writing, as GetOutput may fill it; it is null
        // before the first publication, and prefetching null does not fault.
        if (i + kValuesAhead < count) {
            const OutputRecord* ahead = outputs[i + kValuesAhead];
            __builtin_prefetch(ahead->last);
            __builtin_prefetch(ahead->working, 1);
            __builtin_prefetch(ahead->controller);
        }
        OutputRecord* output = outputs[i];
        UserIO_MessageData* result =
            output->controller->Publish(output->views, output->last, output->working, output->outputId, output->deck);
        if (!result)
            continue;
        ++m_publishedChanges;
        // The result becomes the last value and a copy becomes the working record. They must be
        // two objects, or GetOutput would overwrite the value it is to be compared with. If the
        // result is the old working record, only the old last one is deleted; if it is new, both
        // old ones go.
        UserIO_MessageData* working = result->Copy();
        if (output->working && output->working != result)
            delete output->working;
        if (output->last != result)
            delete output->last;
        output->last = result;
        output->working = working;
    }
}

// ---- forwarders

bool SendUserIOMessage(int event, UserIO_MessageData* record)
{
    // The record is consumed even without a manager, so callers never delete it after the call.
    if (!gUserIOManager) {
        delete record;
        return false;
    }
    return gUserIOManager->Send(event, record, false);
}

void PostUserIOMessage(int event, UserIO_MessageData* record)
{
    if (!gUserIOManager) {
        delete record;
        return;
    }
    gUserIOManager->Post(event, record);
}

bool SendUserIOInt(int event, int deck, int value, int deckSet, bool absolute)
{
    UserIO_IntMessageData* record = NewUserIOIntMessage(event, deckSet, deck, value, 0);
    // Set before sending, because afterwards the record may already be deleted or visible to other
    // threads.
    record->absolute = absolute;
    return SendUserIOMessage(event, record);
}

bool SendUserIOFloat(int event, int deck, float value, int deckSet, bool absolute)
{
    UserIO_FloatMessageData* record = NewUserIOFloatMessage(event, deckSet, deck, value, 0);
    record->absolute = absolute;
    return SendUserIOMessage(event, record);
}

void RegisterUserIOReceiver(int event, CUserIOMessageReceiver* receiver, int deck, int deckSet)
{
    if (gUserIOManager)
        gUserIOManager->RegisterReceiver(event, receiver, deck, deckSet);
}

void UnregisterUserIOReceiver(int event, CUserIOMessageReceiver* receiver, int deck, int deckSet)
{
    // Without a manager this does nothing, so a receiver may outlive the manager and still
    // unregister.
    if (gUserIOManager)
        gUserIOManager->UnregisterReceiver(event, receiver, deck, deckSet);
}

UserIO_MessageData* GetUserIOValue(int event, int deck, int deckSet, int property)
{
    return gUserIOManager ? gUserIOManager->GetValue(event, deck, deckSet, property) : nullptr;
}

void RegisterUserOutputReceiver(int outputId, CUserOutputView* view, int deck, int deckSet)
{
    if (gUserIOManager)
        gUserIOManager->RegisterOutputReceiver(outputId, view, deck, deckSet);
}

void UnregisterUserOutputReceiver(int outputId, CUserOutputView* view, int deck, int deckSet)
{
    if (gUserIOManager)
        gUserIOManager->UnregisterOutputReceiver(outputId, view, deck, deckSet);
}

int RegisterUserOutputController(int outputId, CUserOutputController* controller, int deck, int deckSet)
{
    // Returns 0 without a manager, the same as for a refused registration.
    return gUserIOManager ? gUserIOManager->RegisterOutputController(outputId, controller, deck, deckSet) : 0;
}

void UnregisterUserOutputController(int outputId, CUserOutputController* controller, int deck, int deckSet)
{
    if (gUserIOManager)
        gUserIOManager->UnregisterOutputController(outputId, controller, deck, deckSet);
}
