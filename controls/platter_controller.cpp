/*
 * Turns one deck's wheel and strip events into grabs, nudges, loop-point moves and seeks on its
 * decoder. Handle converts wheel messages to signed steps, and MoveRelative scales them to
 * revolutions and picks the action from the wheel mode, which UpdateMode leaves alone while the
 * wheel is touched or the deck scratches. A grab sets m_scratching; GetPriority and Run end the
 * scratch after movement has paused and nothing is touched. Wheel and strip share m_touched,
 * m_scratching and m_lastMove, so a change to one path affects the other.
 */
#include "controls/platter_controller.h"

#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "controls/supported_controllers.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "metadata/song_info.h"

namespace {

// The constructor and destructor both walk this list, so a new case in Handle needs its event here
// as well.
constexpr int kEvents[] = {
    kPlatterTouch, kPlatterWrapping, kPlatterRelative, kPlatterRelativeForNoPlatterTouch, kToggleScratchNudgeMode,
    kSetScratchMode, kSetScrubMode, kPlatterShuttle,
    // The touch strip's functions (its jog steps come in revolutions, its needle drop as a fraction of
    // the song, its seek position in seconds).
    kStripNudge, kStripTouchScratch, kStripScratch, kStripDrop, kStripSeek};
constexpr int kOutputs[] = {kSetScratchMode, kSetScrubMode, kScratchScrubMode};

}  // namespace

CUserIOPlatterController::CUserIOPlatterController(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CDeckUserIOReceiver(deckSet, provider), CUserOutputController(deckSet, provider)
{
    m_receiverDeck = deckIndex;
    m_lastShuttle.store(GetMilliseconds());
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
    RegisterForAppMessage(kConnectedMode, this);
}

CUserIOPlatterController::~CUserIOPlatterController()
{
    Stop(false);
    UnregisterFromAppMessage(kConnectedMode, this);
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
}

// Takes the shorter way round. `range` is the highest value, so the counter has range + 1
// positions: with 127, going from 126 to 1 gives d = -125, which is below -63 and becomes -125 +
// 128 = 3; going back gives -3. A jump of half the range or more is read as the opposite
// direction.
int CUserIOPlatterController::WrapSteps(int last, int value, int range)
{
    if (last == -1)
        return 0;
    int d = value - last;
    if (d >= range / 2)
        d = d - range - 1;
    else if (d <= -range / 2)
        d = d + range + 1;
    return d;
}

void CUserIOPlatterController::ResetState()
{
    // With -1 the next wrapping value only sets a starting point and moves nothing.
    m_lastWrap.store(-1);
    m_lastMove.store(0);
    m_scratching.store(false);
    m_touched.store(false);
    m_scrubMode.store(false);
    m_scratchOff.store(false);
    m_resolution.store(kDefaultResolution);
    m_wheelMode.store(0);
    m_shuttle.store(0.0);
    m_lastShuttle.store(GetMilliseconds());
}

// Must run before m_touched changes: a press can then still choose a mode, while its release finds
// the flag set and is handled in the mode the press chose. Scrub is tested first and so wins even
// on a stopped deck.
void CUserIOPlatterController::UpdateMode()
{
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    if (decoder == nullptr || m_touched.load() || decoder->IsScratching())
        return;
    if (m_scrubMode.load())
        m_wheelMode.store(2);
    else if (decoder->IsStopped())
        m_wheelMode.store(0);  // a stopped deck is grabbed or moved, never nudged
    else
        m_wheelMode.store(m_scratchOff.load() ? 1 : 0);
}

// Moves the held record, grabbing it first if the wheel is touched but the deck is not scratching
// yet. In scrub mode the grab happens here, because Touch returns early in that mode. Callers must
// have checked that the deck exists.
void CUserIOPlatterController::Zevariz(double revolutions)
{
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    if (!decoder->IsScratching() && m_touched.load()) {
        m_scratching.store(true);
        decoder->TouchPlatter(false);
        Start();
    }
    m_lastMove.store(GetMilliseconds());
    if (decoder->IsScratching())
        decoder->MovePlatter(revolutions);
}

void CUserIOPlatterController::MoveRelative(double steps)
{
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    if (decoder == nullptr)
        return;
    UpdateMode();
    const int resolution = m_resolution.load();
    // At the default resolution 2500 steps are 0.5 revolution: 100 ms on a loop point, or 2
    // revolutions in scrub mode.
    const double x = steps / (resolution > 0 ? resolution : kDefaultResolution);
    // Loop adjusting takes over the wheel, but not in the middle of a scratch, which would lose
    // its movement.
    if ((decoder->IsLoopInAdjustOn() || decoder->IsLoopOutAdjustOn()) && !m_scratching.load()) {
        decoder->AdjustLoopPoint(x * kLoopAdjustMsPerRevolution);
        return;
    }
    switch (m_wheelMode.load()) {
    case 2:
        Zevariz(kScrubFactor * x);
        break;
    case 1:
        decoder->NudgeByJog(x);
        break;
    default:
        if (m_touched.load() || decoder->IsScratching()) {
            Zevariz(x);
        } else {
            decoder->NudgeByJog(x);
        }
        break;
    }
}

void CUserIOPlatterController::Touch(bool touched)
{
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    if (decoder == nullptr)
        return;
    UpdateMode();
    m_touched.store(touched);
    if (m_wheelMode.load() != 0)
        return;
    // While a loop point is adjusted a touch does not grab the record, but a scratch already
    // running still gets its release.
    const bool adjusting = decoder->IsLoopInAdjustOn() || decoder->IsLoopOutAdjustOn();
    if (!decoder->IsScratching() && !m_scratching.load() && adjusting)
        return;
    if (touched) {
        decoder->TouchPlatter(false);
        m_scratching.store(true);
    } else {
        // The scratch does not end here: m_scratching stays set until Run clears it.
        decoder->ReleasePlatter();
        Start();
    }
}

// Collects movement and seeks at most once per 101 ms instead of once per message. At a resolution
// of 5000, 1000 collected steps are 0.2 revolution, a seek of 5 seconds. No timer sends a
// remainder; it waits for the next shuttle message.
void CUserIOPlatterController::Shuttle(int steps)
{
    const int resolution = m_resolution.load();
    double accumulated = m_shuttle.load() + static_cast<double>(steps) / (resolution > 0 ? resolution : 1);
    m_shuttle.store(accumulated);
    const uint32_t now = GetMilliseconds();
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    if (MillisecondsBetween(m_lastShuttle.load(), now) >= kShuttleStepMs && decoder != nullptr) {
        decoder->OffsetPlayPosition(accumulated * kShuttleSecondsPerRevolution);
        m_shuttle.store(0.0);
        m_lastShuttle.store(now);
    }
}

// Unlike Touch, grabs in any wheel mode and during loop adjusting. It also stamps m_lastMove, so
// the idle time runs from the moment the finger leaves.
void CUserIOPlatterController::StripTouch(bool touched)
{
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    if (decoder == nullptr)
        return;
    m_touched.store(touched);
    m_lastMove.store(GetMilliseconds());
    if (touched) {
        decoder->TouchPlatter(false);
        m_scratching.store(true);
    } else if (m_scratching.load()) {
        decoder->ReleasePlatter();
        Start();
    }
}

void CUserIOPlatterController::StripDrop(float fraction)
{
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    const CSongInfo* song = GetPlayers() != nullptr ? GetPlayers()->GetSongInfo(m_receiverDeck) : nullptr;
    if (decoder == nullptr || song == nullptr || !(fraction >= 0.0f && fraction <= 1.0f))
        return;
    const double lengthMs = song->GetLengthMs();
    if (lengthMs > 0.0)
        decoder->SetPlayPositionSeconds(lengthMs / 1000.0 * double(fraction));
}

bool CUserIOPlatterController::Handle(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const bool pressed = record->GetBool();
    switch (event) {
    case kPlatterTouch:
        Touch(record->GetInt() != 0);
        return true;
    case kPlatterRelative:
        MoveRelative(GetUserIORelativeDelta(record));
        return true;
    case kPlatterWrapping: {
        const int value = record->GetInt();
        const int d = WrapSteps(m_lastWrap.load(), value, record->GetDivisor());
        m_lastWrap.store(value);
        MoveRelative(d);
        return true;
    }
    case kPlatterRelativeForNoPlatterTouch: {
        // With the scratch-nudge mode on, a touch stands in for the movement only: whatever the wheel
        // mode, the wheel holds nothing once it stops, and the idle task lets go of the record.
        auto* decks = dynamic_cast<CDeckManager*>(GetPlayers());
        const bool standIn = decks != nullptr && decks->IsScratchNudgeMode();
        // Zevariz reads this flag during the call below. It must be cleared afterwards, or Run
        // would return early and the scratch would not end.
        if (standIn)
            m_touched.store(true);
        MoveRelative(GetUserIORelativeDelta(record));
        if (standIn)
            m_touched.store(false);
        return true;
    }
    case kPlatterShuttle:
        Shuttle(GetUserIORelativeDelta(record));
        return false;
    case kSetScrubMode:
        if (record->absolute)
            m_scrubMode.store(pressed);
        else if (pressed)
            m_scrubMode.store(!m_scrubMode.load());
        return !pressed && !record->absolute;
    case kSetScratchMode:
        if (record->absolute) {
            m_scratchOff.store(!pressed);
            m_scrubMode.store(false);
        } else if (pressed) {
            // From scrub mode the first press only goes back to the earlier scratch or nudge
            // choice; the next press flips it.
            if (m_scrubMode.load())
                m_scrubMode.store(false);
            else
                m_scratchOff.store(!m_scratchOff.load());
        }
        return !pressed && !record->absolute;
    case kStripNudge:
        if (CTurntableDecoder* decoder = GetDeck(m_receiverDeck); decoder != nullptr && !m_scratching.load())
            decoder->NudgeByJog(record->GetFloat());
        return true;
    case kStripTouchScratch:
        StripTouch(record->GetInt() != 0);
        return true;
    case kStripScratch:
        if (m_touched.load() && GetDeck(m_receiverDeck) != nullptr)
            Zevariz(record->GetFloat());
        return true;
    case kStripDrop:
        StripDrop(record->GetFloat());
        return true;
    case kStripSeek:
        if (CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
            decoder != nullptr && std::isfinite(record->GetFloat()))
            decoder->OffsetPlayPosition(record->GetFloat());
        return true;
    case kToggleScratchNudgeMode:
        if (pressed) {
            if (auto* decks = dynamic_cast<CDeckManager*>(GetPlayers()))
                decks->ToggleScratchNudgeMode();
            return false;
        }
        return true;
    default:
        return false;
    }
}

bool CUserIOPlatterController::Receive(int message, intptr_t, void*)
{
    if (message != kConnectedMode)
        return false;
    if (const SupportedControllerInfo* row = GetConnectedControllerInfo()) {
        // The reset comes first because it restores the default resolution and would overwrite the
        // controller's own.
        ResetState();
        if (row->jogSteps > 0)
            m_resolution.store(row->jogSteps);
    }
    return false;
}

// Gives 1 once a scratch has had no movement for more than 100 ms. It ignores m_touched; Run tests
// that, so a record held still stays held.
float CUserIOPlatterController::GetPriority(uint32_t now)
{
    return m_scratching.load() && MillisecondsBetween(m_lastMove.load(), now) > kIdleEndMs ? 1.0f : -1.0f;
}

void CUserIOPlatterController::Run()
{
    if (!m_scratching.load() || m_touched.load())
        return;
    if (CTurntableDecoder* decoder = GetDeck(m_receiverDeck)) {
        // Cancelled first, so that a release begun by Touch or StripTouch does not act on top of
        // the ending below.
        decoder->CancelPlatterRelease();
        if (decoder->IsScratching())
            decoder->StartSpeedRamp(0.02, 0.0, false);
        decoder->EndScratch(false);
    }
    Stop(false);
    // Cleared even without a deck, or GetPriority would keep returning 1.
    m_scratching.store(false);
}

UserIO_MessageData* CUserIOPlatterController::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    int value = 0;
    switch (outputId) {
    case kSetScrubMode:
        value = m_scrubMode.load();
        break;
    case kSetScratchMode:
        value = !m_scratchOff.load();
        break;
    case kScratchScrubMode:
        // 2 is scrub, 1 scratch, 0 nudge. Scrub hides the scratch choice here, while
        // kSetScratchMode goes on reporting it.
        value = m_scrubMode.load() ? 2 : (!m_scratchOff.load() ? 1 : 0);
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, 0);
}
