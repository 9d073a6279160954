/*
 * Carries one deck's sync and sync-off presses to the global sync manager and answers the light
 * requests from the deck's sync state. A sync press runs through ChoosePartner, which ranks the
 * other decks, and then hands master and follower to SyncTwoDecks. Both buttons finish in
 * ResetCueMode, which sends kCuePointMode back through the same event system this control listens
 * to, so the handler has to tell its own message from a button's. The two cue-mode flags hold that
 * reset back while the cue-mode button is down.
 */
#include "controls/sync_control.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "deck/deck_manager.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"

namespace {

constexpr int kEvents[] = {kBeatSync, kCuePointMode, kSyncOff};
constexpr int kOutputs[] = {kBeatSync, kSyncOff, kHardwareBeatSync};
// One past the worst usable rank: lower ranks are better, and ChoosePartner keeps a deck when its
// rank is below this.
constexpr int kNoPartner = 4;

// Whether a sync request reached the sync manager in this run, and whether the run's report went out.
std::atomic<bool> g_syncUsed{false};
std::atomic<bool> g_syncReported{false};

// 0 synced and playing, 1 synced, 2 playing with a tempo, 3 stopped with a tempo, 4 not a partner.
int Rank(const CTurntableDecoder* decoder)
{
    // The negated comparison also refuses a NaN tempo, along with zero and negative ones.
    if (decoder == nullptr || !(decoder->GetBPM() > 0.0))
        return kNoPartner;
    const bool synced = decoder->GetSyncState() > CSyncableObject::kStateOff;
    const bool playing = !decoder->IsStopped();
    if (synced)
        return playing ? 0 : 1;
    return playing ? 2 : 3;
}

}  // namespace

CUserIOSyncControl::CUserIOSyncControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider,
                                       int (*hardwareDecks)())
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider), m_hardwareDecks(hardwareDecks)
{
    // The destructor unregisters with this deck number, so it must stay the same for the control's
    // lifetime.
    m_receiverDeck = deckIndex;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
}

CUserIOSyncControl::~CUserIOSyncControl()
{
    // The exchange lets a single control through, even if several are destroyed at once; the later
    // ones find the flag already set.
    if (!g_syncReported.exchange(true))
        GetControlsHooks().SendAnalyticsEvent("Sync", "Sync used in session", g_syncUsed.load() ? "true" : "false", -1);
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
}

bool CUserIOSyncControl::WasSyncUsed() { return g_syncUsed.load(); }

void CUserIOSyncControl::ResetSessionFlagsForTesting()
{
    g_syncUsed.store(false);
    g_syncReported.store(false);
}

int CUserIOSyncControl::ChoosePartner()
{
    const int d = m_receiverDeck;
    if (m_hardwareDecks && m_hardwareDecks() == 2)
        return d == 0 ? 1 : 0;
    // Decks 0 and 2 sit on side 0, 1 and 3 on side 1: first the deck the opposite side drives, then
    // the other deck of that side, then the deck's layer partner.
    const int opposite = 1 - (d & 1);
    // These defaults serve a provider that is not a CDeckManager. For deck 2 the opposite side is
    // 1, so decks 1 and 3 are looked at, and the partner of -1 is dropped by the loop.
    int partner = -1;
    int active = opposite;
    int inactive = opposite + 2;
    if (auto* manager = dynamic_cast<CDeckManager*>(m_playerProvider)) {
        partner = manager->GetLayerPartnerDeck(d);
        active = manager->GetActiveDeck(opposite);
        inactive = manager->GetInactiveDeck(opposite);
    }
    // The order is the preference among decks of equal rank. The candidate array has room for
    // exactly these three, so a fourth entry here needs a larger array.
    const int decks[] = {active, inactive, partner};
    CSyncManager::Candidate candidates[3];
    int count = 0;
    for (int deck : decks) {
        if (deck < 0 || deck == d)
            continue;
        const int rank = Rank(GetDeck(deck));
        if (rank < kNoPartner)
            candidates[count++] = CSyncManager::Candidate{deck, rank};
    }
    return CSyncManager::PickSyncPartner(d, candidates, count);
}

void CUserIOSyncControl::ResetCueMode()
{
    // While the button is down the reset is only noted; the release branch of HandleEvent sends it
    // later.
    if (m_cueModeHeld.load(std::memory_order_relaxed)) {
        m_cueModeResetPending.store(true, std::memory_order_relaxed);
        return;
    }
    UserIO_IntMessageData* record = NewUserIOIntMessage(kCuePointMode, m_receiverDeckSet, m_receiverDeck, 0, 0);
    // Marks the record as the control's own. HandleEvent skips absolute records, which keeps this
    // one from being taken for a button release.
    record->absolute = true;
    SendUserIOMessage(kCuePointMode, record);
}

bool CUserIOSyncControl::HandleEvent(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    const int d = m_receiverDeck;
    switch (event) {
    case kBeatSync: {
        if (!record->GetBool())
            return false;
        // With a 2-deck controller the pressed deck leads; otherwise it follows.
        const bool leads = m_hardwareDecks && m_hardwareDecks() == 2;
        // With a 2-deck controller this is the follower, otherwise the master. A press on deck 0
        // there gives master 0 and follower 1; without such a controller, a choice of deck 1 gives
        // master 1 and follower 0.
        const int other = ChoosePartner();
        const int master = leads ? d : other;
        const int follower = leads ? other : d;
        CSyncManager* sync = GetGlobalSyncManager();
        CTurntableDecoder* masterDeck = GetDeck(master);
        CTurntableDecoder* followerDeck = GetDeck(follower);
        // A missing manager or player skips the sync and leaves the session flag alone, but the
        // cue mode is still reset below.
        if (sync && masterDeck && followerDeck) {
            // A held platter keeps the follower where the DJ's hand has it: no snap onto the beat.
            sync->SyncTwoDecks(sync->GetActivePosition(masterDeck), sync->GetActivePosition(followerDeck),
                               [](CSyncableObject* object) {
                                   // The callback receives the base type; an object that is not a
                                   // turntable decoder counts as not held.
                                   const auto* deck = dynamic_cast<CTurntableDecoder*>(object);
                                   return deck != nullptr && deck->IsScratching();
                               });
            g_syncUsed.store(true);
        }
        ResetCueMode();
        return false;
    }
    case kSyncOff:
        // Stored before the release check, so the sync-off light goes out again when the button
        // comes up.
        m_syncOffHeld.store(record->GetBool(), std::memory_order_relaxed);
        if (!record->GetBool())
            return false;
        if (CTurntableDecoder* decoder = GetDeck(d)) {
            CSyncManager* sync = GetGlobalSyncManager();
            if (sync)
                sync->SetObjectSyncState(decoder, CSyncableObject::kStateOff);
            else
                decoder->SetSyncState(CSyncableObject::kStateOff, false);
            // The player goes along as the sender: the sample slot of the same number is another.
            SendAppMessage(kResetPitch, d, decoder);
            // A deck that has left sync must not stay the requested master, so the request is
            // cleared if it named this one.
            if (sync && sync->GetRequestedMaster() == decoder)
                sync->SetRequestedMaster(nullptr);
        }
        ResetCueMode();
        return false;
    case kCuePointMode:
        if (record->absolute)
            return false;
        if (record->GetBool()) {
            m_cueModeHeld.store(true, std::memory_order_relaxed);
            return false;
        }
        // Cleared before the pending check: ResetCueMode would otherwise see the button as held
        // and postpone the reset again.
        m_cueModeHeld.store(false, std::memory_order_relaxed);
        // The exchange takes the request and clears it in one step, so one postponed reset is sent
        // once.
        if (m_cueModeResetPending.exchange(false, std::memory_order_relaxed)) {
            ResetCueMode();
        }
        return true;
    default:
        return false;
    }
}

UserIO_MessageData* CUserIOSyncControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    const CTurntableDecoder* decoder = GetDeck(deck);
    const int state = decoder ? decoder->GetSyncState() : CSyncableObject::kStateOff;
    int value = 0;
    switch (outputId) {
    case kBeatSync:
        value = state > CSyncableObject::kStateOff ? 1 : 0;
        break;
    // States 2 and 3 light steadily, 4 and 5 blink with 250 ms on and 250 ms off: at 1600 ms the
    // remainder is 100 and the light is on, at 1800 ms it is 300 and the light is off. kBeatSync
    // stays steady in all of them.
    case kHardwareBeatSync:
        if (decoder && (state == 2 || state == 3))
            value = 1;
        else if (decoder && (state == 4 || state == 5))
            value = GetMilliseconds() % 500 < 250 ? 1 : 0;
        break;
    case kSyncOff:
        value = m_syncOffHeld.load(std::memory_order_relaxed) ? 1 : 0;
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, 0);
}
