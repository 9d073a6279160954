#pragma once
// The user-input event bus. Every control action travels as an event (0..407) addressed to one deck
// of one deck set and carries one message record. Handlers register per address; the dispatcher
// keeps the last record sent to each address and property; output controllers publish the system's
// state to output views once per GUI tick.
//
// Thread: any thread sends, posts and registers. A send runs the handlers on the sender's thread,
// unless the event is main-thread-only and the sender is another thread, or records of the event
// still wait in the queue: then it queues the record for the main thread's next tick. A send takes
// no lock and allocates nothing (once the record pool and the address's value slot exist), so the
// MIDI and audio threads may send. After UnregisterUserIOReceiver returns, no send calls the handler
// again for that address (the call waits for sends in progress on other threads).

#include "bus/receiver_list.h"
#include "bus/user_output.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "bus/userio_message_receiver.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

enum UserIODeckSet : int {
    kDefaultDecks = 0,
    kSamplePlayerDecks = 1,
    kAbletonDecks = 2,
    kCPRDecks = 3,
};

inline constexpr int kUserIODeckSetCount = 4;
// Properties of one address that the value store keeps (0..1023); a record of a higher property is
// delivered but not stored, so a bad layout number cannot exhaust memory.
inline constexpr int kUserIOStoredPropertyLimit = 1024;
inline constexpr int kUserIODeckCounts[kUserIODeckSetCount] = {4, 4, 8, 2};

class CUserIOManager {
public:
    // Records the calling thread as the main thread.
    CUserIOManager();
    // Unregisters everything and frees every stored, queued and output record.
    ~CUserIOManager();
    CUserIOManager(const CUserIOManager&) = delete;
    CUserIOManager& operator=(const CUserIOManager&) = delete;

    // Takes ownership of `record`. Returns: the OR of the handlers' results; false when queued or
    // refused (event outside 0..407, deck set or deck outside its range).
    bool Send(int event, UserIO_MessageData* record, bool force);
    // Queues `record` for the main thread; takes ownership.
    void Post(int event, UserIO_MessageData* record);

    // Deck -1 (any negative deck): every deck of the set.
    void RegisterReceiver(int event, CUserIOMessageReceiver* receiver, int deck, int deckSet);
    void UnregisterReceiver(int event, CUserIOMessageReceiver* receiver, int deck, int deckSet);
    // A copy of the last record stored at the address and property (a negative deck reads deck 0),
    // or null. The caller owns the copy.
    UserIO_MessageData* GetValue(int event, int deck, int deckSet, int property);

    void RegisterOutputReceiver(int outputId, CUserOutputView* view, int deck, int deckSet);
    void UnregisterOutputReceiver(int outputId, CUserOutputView* view, int deck, int deckSet);
    // Returns: how many output records were made.
    int RegisterOutputController(int outputId, CUserOutputController* controller, int deck, int deckSet);
    void UnregisterOutputController(int outputId, CUserOutputController* controller, int deck, int deckSet);

    // Thread: main, once per GUI tick. Delivers the queue in order, then publishes the outputs.
    void DeliverQueued();
    // Thread: main. Asks the controllers for the values that views show or the preferences keep and
    // tells the views of each change.
    void PublishOutputs();
    // Thread: main. How many output values changed (were published anew) so far: the shell keeps
    // its full tick rate while they change.
    uint64_t GetPublishedChangeCount() const { return m_publishedChanges; }

    bool IsMainThread() const;
    bool IsAnyThreadEvent(int event) const;
    int GetPendingCount(int event) const;
    int GetOutputRecordCount();

private:
    struct ValueArray {
        CRetired retired;
        int capacity;
        std::atomic<UserIO_MessageData*> items[1];
    };
    // One cache line, so that a tick reads (and prefetches) a record in one fetch.
    struct alignas(64) OutputRecord {
        int deck;
        int outputId;
        int deckSet;
        int property;  // of `last`, kept here so that a tick need not read `last` to skip the output
        CUserOutputController* controller;
        // The views of the output's address (an element of m_outputViews, which never moves).
        const CUserOutputViewList* views;
        UserIO_MessageData* last;
        UserIO_MessageData* working;
        // Whether the controller keeps the value in the preferences, as last asked for `persistProperty`.
        int persistProperty = INT_MIN;
        bool persisted = false;
    };
    static_assert(sizeof(OutputRecord) == 64);
    static constexpr int kAddressesPerEvent = 18;
    static constexpr int kAddressCount = kNumUserIOMessages * kAddressesPerEvent;

    static int AddressIndex(int event, int deckSet, int deck);
    static ValueArray* NewValueArray(int capacity);
    static void ReleaseValueArray(CRetired* retired);
    static void RetireRecord(UserIO_MessageData* record);
    // Returns: false when the record was not stored (its property is beyond the limit).
    bool StoreValue(int address, UserIO_MessageData* record);
    ValueArray* GrowValues(int address, int capacity);
    UserIO_MessageData* TakeQueue();
    // Whether the controller keeps the output's value in the preferences.
    static bool IsPersisted(OutputRecord& output);
    // The outputs a tick asks for: those that a view shows or the preferences keep, in registration
    // order; made again after a registration changed. Thread: main, under the registry lock.
    const std::vector<OutputRecord*>& PublishedOutputs();

    uint32_t m_mainThread;
    bool m_anyThread[kNumUserIOMessages];
    std::atomic<int> m_pending[kNumUserIOMessages];
    CReceiverList m_receivers[kAddressCount];
    std::atomic<ValueArray*> m_values[kAddressCount];
    std::mutex m_writeLock;
    std::mutex m_growLock;
    std::atomic<UserIO_MessageData*> m_queue{nullptr};

    // Output side, guarded by the registry lock.
    std::mutex m_registryLock;
    std::vector<OutputRecord*> m_outputs;
    std::vector<OutputRecord*> m_published;
    bool m_publishedStale = true;
    uint64_t m_publishedChanges = 0;
    CUserOutputViewList m_outputViews[kAddressCount];
};

// The one user-input dispatcher; start-up creates it on the main thread.
extern CUserIOManager* gUserIOManager;

// Forwarders to gUserIOManager. Without one, records are freed and sends answer false.
bool SendUserIOMessage(int event, UserIO_MessageData* record);
void PostUserIOMessage(int event, UserIO_MessageData* record);
bool SendUserIOInt(int event, int deck, int value, int deckSet, bool absolute);
bool SendUserIOFloat(int event, int deck, float value, int deckSet, bool absolute);
void RegisterUserIOReceiver(int event, CUserIOMessageReceiver* receiver, int deck, int deckSet);
void UnregisterUserIOReceiver(int event, CUserIOMessageReceiver* receiver, int deck, int deckSet);
// Returns: a copy the caller deletes, or null.
UserIO_MessageData* GetUserIOValue(int event, int deck, int deckSet, int property);
void RegisterUserOutputReceiver(int outputId, CUserOutputView* view, int deck, int deckSet);
void UnregisterUserOutputReceiver(int outputId, CUserOutputView* view, int deck, int deckSet);
int RegisterUserOutputController(int outputId, CUserOutputController* controller, int deck, int deckSet);
void UnregisterUserOutputController(int outputId, CUserOutputController* controller, int deck, int deckSet);
