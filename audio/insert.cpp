/*
 * Turns assignment and tap events into two results: which slots hold the insert, and which tempo
 * its effects follow. Handle receives the events; an assign press normally moves the insert
 * between slots, but once a long tap hold has armed source select, the next press picks the tempo
 * deck instead. Changes of deck tempo, source or tap state lead to UpdateTempo, which stores the
 * tempo atomically for readers. The slot list and the current slot change under m_slotLock, while
 * the input block is summed separately without it.
 */
#include "audio/insert.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "foundation/clock.h"

namespace {

constexpr uint32_t kTapHoldMs = 1000;
constexpr int kInsertEvents[] = {kEffectSingleSouceAssign, kEffectMultiSouceAssign, kEffectMixAssign, kEffectAuxAssign,
                                 kInsertTask};

void SendInt(int event, int deck, int value, int property)
{
    SendUserIOMessage(event, NewUserIOIntMessage(event, kDefaultDecks, deck, value, property));
}

}  // namespace

CInsert::CInsert(int insertId)
    : CUserIOMessageReceiver(kDefaultDecks, nullptr), m_insertId(insertId), m_input(new float[2 * kMaxInputFrames]())
{
    m_slots.reserve(8);
    for (int event : kInsertEvents)
        RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
    // Registration alone brings in just later events, so values already stored are replayed here.
    // No slot has been added yet, so the replay cannot take one.
    for (int event = kEffectSingleSouceAssign; event <= kEffectAuxAssign; ++event)
        for (int deck = 0; deck < kDeckCount; ++deck)
            ReplayUserIOValue(event, deck, kDefaultDecks, m_insertId);
}

CInsert::~CInsert()
{
    CTask::Stop(false);
    for (int event : kInsertEvents)
        UnregisterUserIOReceiver(event, this, -1, kDefaultDecks);
    {
        m_slotLock.Lock();
        m_slots.clear();
        m_currentSlot = nullptr;
        m_slotLock.Unlock();
    }
    delete[] m_input;
}

float CInsert::GetTapPriority() const { return m_tapActive ? 1.0f : -10.0f; }

void CInsert::ReplayUserIOValue(int event, int deck, int deckSet, int property)
{
    // The looked-up record belongs to this function and is freed after Handle returns.
    std::unique_ptr<UserIO_MessageData> stored(GetUserIOValue(event, deck, deckSet, property));
    if (stored)
        Handle(event, stored.get());
}

void CInsert::OnAssignmentChanged(int code) { SendAppMessage(kEffectAssignmentChanged, code, this); }

float CInsert::UpdateTempo()
{
    float tempo = 0.0f;
    // Tap mode wins as long as there is an average to use; otherwise the tempo comes from a deck.
    if (m_tapMode == 1 && m_tapTempo.GetAverage() != 0.0)
        tempo = static_cast<float>(m_tapTempo.GetAverage());
    else {
        // The higher of the two deck numbers is used, so -1 for "none assigned" gives way to the
        // source deck: -1 and 2 read deck 2. A deck that has no tempo yet yields 0 and ends up at
        // the 120 fallback.
        int deck = std::max(m_singleAssignDeck, m_bpmSourceDeck);
        if (deck >= 0 && deck < kDeckCount)
            tempo = m_pitchedTempo[deck];
    }
    if (tempo == 0.0f)
        tempo = 120.0f;
    // TempoChanged runs after the store, so an override that calls GetTempo sees the new value. An
    // unchanged tempo does not trigger it.
    if (tempo != m_tempo.load(std::memory_order_relaxed)) {
        m_tempo.store(tempo, std::memory_order_relaxed);
        TempoChanged();
    }
    return tempo;
}

void CInsert::SetPitchedTempo(int deck, float bpm)
{
    if (deck < 0 || deck >= kDeckCount)
        return;
    m_pitchedTempo[deck] = bpm;
    RefreshTempo();
}

void CInsert::SetBPMDeck(int deck)
{
    m_singleAssignDeck = deck;
    m_bpmSourceDeck = deck;
    RefreshTempo();
    m_sourceSelectArmed = false;
}

void CInsert::ChooseBPMSource(int deck)
{
    m_singleAssignDeck = deck;
    m_bpmSourceDeck = deck;
    RefreshTempo();
    m_sourceSelectArmed = false;
}

void CInsert::OnTap(bool pressed)
{
    if (!pressed) {
        SendInt(kInsertTask, -1, 0, 0);
        m_tapActive = false;
        return;
    }
    // Each press restarts the hold time that RunTask measures.
    m_tapPressTime = GetMilliseconds();
    m_tapActive = true;
    CTask::Start();
    SendInt(kInsertTask, -1, 1, 0);
    m_tapTempo.Tap();
    // The average is truncated first, so tap mode needs at least 1 BPM. A press that yields no
    // average leaves the mode as it was.
    if (static_cast<int>(m_tapTempo.GetAverage()) > 0)
        m_tapMode = 1;
    UpdateTempo();
}

// A hold acts in up to two stages. In tap mode, a press at 5000 ms clears the taps and falls back
// to the deck tempo at 6000, then restarts the timer. If the button is still down at 7000, the
// mode is already 0, so the task stops and source select is armed. Outside tap mode the first
// second is enough to arm it.
void CInsert::RunTask()
{
    uint32_t now = GetMilliseconds();
    if (!m_tapActive || MillisecondsBetween(m_tapPressTime, now) < kTapHoldMs)
        return;
    m_tapTempo.ResetAll();
    m_tapTempo.Stop(false);
    // The mode is saved before it is cleared, since it decides below whether this hold is used up
    // or goes on to arming.
    int wasTapMode = m_tapMode;
    m_tapMode = 0;
    UpdateTempo();
    m_tapPressTime = now;
    if (wasTapMode == 1)
        return;
    m_tapActive = false;
    CTask::Stop(false);
    if (m_sourceSelectAllowed)
        m_sourceSelectArmed = true;
}

void CInsert::TrackAssignment(int event, int deck, bool assigned)
{
    int previousSource = m_bpmSourceDeck;
    int d = deck;
    if (event == kEffectSingleSouceAssign) {
        if (assigned)
            m_singleAssignDeck = deck;
        else
            d = m_singleAssignDeck;
    } else {
        // For a multi-source press, the first assigned deck keeps the lead. With none set,
        // assigning deck 2 makes it the source, and adding deck 3 leaves it at 2. Releasing deck 2
        // sets the lead to -1 but keeps deck 2 as the BPM source, so the tempo does not jump.
        if (m_singleAssignDeck < 0) {
            if (!assigned || deck < 0)
                return;
            m_singleAssignDeck = deck;
        } else if (!assigned && m_singleAssignDeck == deck) {
            m_singleAssignDeck = -1;
            return;
        }
        d = m_singleAssignDeck;
    }
    if (d >= 0) {
        m_bpmSourceDeck = d;
        if (m_bpmSourceDeck != previousSource)
            RefreshTempo();
    }
}

bool CInsert::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    bool pressed = record->GetInt() != 0;
    switch (event) {
    case kEffectSingleSouceAssign:
    case kEffectMixAssign:
    case kEffectAuxAssign: {
        if (!pressed || record->property != m_insertId)
            return false;
        m_auxAssigned = event == kEffectAuxAssign;
        int deck = record->deck;
        // An armed press is consumed here: it picks the tempo deck and disarms, and no slot
        // changes.
        if (m_sourceSelectArmed) {
            ChooseBPMSource(deck);
            return true;
        }
        m_slotLock.Lock();
        // Pressing the button of the slot already held releases it, so the same press toggles. Any
        // other press hands the insert to the matching slots and releases it from the rest.
        if (m_currentSlot && m_currentSlot->Takes(event, deck)) {
            m_currentSlot->ReleaseInsert(this);
            m_currentSlot = nullptr;
        } else {
            for (CInsertSlot* slot : m_slots) {
                if (slot->Takes(event, deck)) {
                    m_currentSlot = slot;
                    slot->TakeInsert(this);
                    if (event == kEffectSingleSouceAssign)
                        TrackAssignment(event, deck, true);
                } else {
                    slot->ReleaseInsert(this);
                }
            }
        }
        m_slotLock.Unlock();
        int code = 2;
        if (event == kEffectMixAssign)
            code = 0;
        else if (event == kEffectAuxAssign)
            code = 1;
        else if (deck == 1)
            code = 3;
        OnAssignmentChanged(code);
        return true;
    }
    case kEffectSourceSelector:
    case kEffectSourceSelectorPioneer: {
        if (record->property != m_insertId)
            return false;
        int v = record->GetInt();
        if (v <= 1) {
            SendInt(kEffectSingleSouceAssign, v, 1, m_insertId);
        } else {
            // The two selector events number aux and mix in opposite order: 2 means aux for
            // kEffectSourceSelector and mix for the other one. Values up to 1 are deck numbers and
            // were sent as single-source assigns above.
            bool aux = event == kEffectSourceSelector ? v == 2 : v == 3;
            bool mix = event == kEffectSourceSelector ? v == 3 : v == 2;
            if (aux)
                SendInt(kEffectAuxAssign, 0, 1, m_insertId);
            else if (mix)
                SendInt(kEffectMixAssign, 0, 1, m_insertId);
        }
        PostAppMessage(kUpdateMonitorMix, 0, this);
        return true;
    }
    case kEffectMultiSouceAssign: {
        if (!pressed || record->property != m_insertId)
            return false;
        int deck = record->deck;
        if (m_sourceSelectArmed) {
            ChooseBPMSource(deck);
            return true;
        }
        m_slotLock.Lock();
        for (CInsertSlot* slot : m_slots) {
            // Slots are asked with the single-source event, so both kinds of press find the same
            // deck slot. Just the first match is toggled and the others keep the insert, which
            // lets several decks feed it at once.
            if (!slot->Takes(kEffectSingleSouceAssign, deck))
                continue;
            bool assigned = !slot->Holds(this);
            if (assigned)
                slot->TakeInsert(this);
            else
                slot->ReleaseInsert(this);
            TrackAssignment(kEffectMultiSouceAssign, deck, assigned);
            m_currentSlot = slot;
            break;
        }
        m_slotLock.Unlock();
        SendAppMessage(kUpdateEffectsChain, 0, this);
        return true;
    }
    case kInsertTask:
        // OnTap sends 1 on press and 0 on release, so the hold check runs just while the button is
        // down.
        if (record->GetBool())
            CTask::Start();
        else
            CTask::Stop(false);
        return true;
    default:
        return false;
    }
}

void CInsert::AddSlot(CInsertSlot* slot)
{
    if (!slot)
        return;
    m_slotLock.Lock();
    if (std::find(m_slots.begin(), m_slots.end(), slot) == m_slots.end())
        m_slots.push_back(slot);
    m_slotLock.Unlock();
}

void CInsert::RemoveSlot(CInsertSlot* slot)
{
    m_slotLock.Lock();
    m_slots.erase(std::remove(m_slots.begin(), m_slots.end(), slot), m_slots.end());
    // Clears the current slot too, so a later press does not call into a slot that has been
    // removed.
    if (m_currentSlot == slot)
        m_currentSlot = nullptr;
    m_slotLock.Unlock();
}

void CInsert::SyncPassThrough(bool flag)
{
    m_slotLock.Lock();
    bool assigned = false;
    for (CInsertSlot* slot : m_slots)
        assigned |= slot->IsAssignedTo(m_insertId);
    m_slotLock.Unlock();
    // One assigned slot is enough to leave pass-through as it is. With none, a `flag` of true
    // makes the node do its work and false makes it skip it.
    if (!assigned)
        SetPassThrough(!flag);
}

// ---- Audio thread ----

void CInsert::AccumulateInput(const float* block, int frames) noexcept
{
    if (!block || frames <= 0)
        return;
    frames = std::min(frames, kMaxInputFrames);
    // Blocks of equal size add up until the unit clears them. When the size changes, say from 256
    // to 512 frames, the whole buffer is zeroed first so that sums from the old size do not mix
    // with the new block.
    if (m_inputFrames != frames) {
        std::memset(m_input, 0, sizeof(float) * 2 * kMaxInputFrames);
        m_inputFrames = frames;
    }
    for (int i = 0; i < 2 * frames; ++i)
        m_input[i] += block[i];
}
