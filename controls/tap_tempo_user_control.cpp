/*
 * Measures a song's tempo from the spacing of taps and writes it to the song when the user sets it
 * or, with auto-commit, when the tapping stops. m_state carries the progress: 0 idle, 1 armed, 2
 * timing started, 3 a tempo is there, 4 waiting to commit by itself. Tap moves through these
 * states, Octave jumps to 3, and Run watches state 4. CommitTempo, a cancel or a new song on the
 * deck brings it back to 0. While the beat-grid editor has the deck, taps and the set button are
 * passed to it instead.
 */
#include "controls/tap_tempo_user_control.h"

#include <atomic>

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "controls/grid_edit_control.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "deck/virtual_player_manager.h"
#include "foundation/clock.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_info.h"
#include "metadata/song_services.h"

namespace {

constexpr int kEvents[] = {kTapTempo,     kTapTempoSet,    kTapTempoReset,    kTapTempoCancel,
                           kTapTempoHalf, kTapTempoDouble, kHardwareTapTempo, kTapTempoDeckChange};
constexpr int kOutputs[] = {kTapTempo, kTapTempoBPM, kTapTempoState};

// The deck last tapped or picked by a deck change, -1 for none. It is shared by the controls of
// all decks.
std::atomic<int> gTapTempoDeck{-1};

}  // namespace

CUserIOTapTempoControl::CUserIOTapTempoControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider)
{
    // The BPM output goes by two constants; the build stops if they drift apart.
    static_assert(kTapTempoBPMOutput == kTapTempoBPM);
    m_receiverDeck = deckIndex;
    // Creating a control for one deck clears the tapped deck for all of them.
    gTapTempoDeck.store(-1);
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
    RegisterForAppMessage(kChangedSongDeck, this);
}

CUserIOTapTempoControl::~CUserIOTapTempoControl()
{
    UnregisterFromAppMessage(kChangedSongDeck, this);
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
    // Comes after the unregistering, so that no further tap event can call Start again behind it.
    Stop(false);
}

int CUserIOTapTempoControl::GetTapTempoDeck() { return gTapTempoDeck.load(std::memory_order_relaxed); }

void CUserIOTapTempoControl::Tap()
{
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    if (decoder == nullptr)
        return;
    const uint32_t now = GetMilliseconds();
    // The first tap from idle only arms the control and its time is not kept. The second starts
    // the clock and the third gives the first interval.
    if (m_state == 0) {
        m_state = 1;
    } else if (m_state == 1 || (m_state != 2 && !(m_longest > 0.0))) {
        // The timing starts; also when half or double came before any interval was timed, as there is
        // no range yet to fold into (the folding would never end).
        m_lastTap = now;
        m_state = 2;
        m_averaged = 0;
        m_ringIndex = 0;
        m_tapCount = 0;
    } else {
        m_lastTimedTap = now;
        double d = MillisecondsBetween(m_lastTap, now);
        m_lastTap = now;
        // Two taps within the same millisecond give no interval, and 60000 / d would divide by
        // zero.
        if (d > 0.0) {
            if (m_state == 2) {
                // The range is chosen once, from the first interval.
                if (d <= 400.0) {
                    // In each range the longest interval is twice the shortest, so folding by 2
                    // lands on exactly one value inside it. Later taps keep the range, which stops
                    // the result from jumping an octave when a beat is skipped.
                    m_longest = 500.0;
                    m_shortest = 250.0;
                } else if (d < 600.0) {
                    m_longest = 750.0;
                    m_shortest = 375.0;
                } else if (d < 800.0) {
                    m_longest = 1000.0;
                    m_shortest = 500.0;
                } else {
                    m_longest = 1500.0;
                    m_shortest = 750.0;
                }
            }
            // With a first interval of 350 ms the range is 250 to 500. A skipped beat of 700 ms is
            // halved to 350, about 171.4 BPM, and a first interval of 200 ms is doubled to 400,
            // which is 150 BPM.
            while (d > m_longest)
                d *= 0.5;
            while (d <= m_shortest)
                d *= 2.0;
            m_interval = d;
            m_ring[m_ringIndex] = static_cast<float>(60000.0 / d);
            m_ringIndex = (m_ringIndex + 1) % kRingSize;
            float sum = 0.0f;
            // m_averaged is the index of the last value to include, not a count, hence the <= here
            // and the + 1 in the division.
            for (int i = 0; i <= m_averaged; ++i)
                sum += m_ring[i];
            double speed = decoder->GetLastStableSpeed();
            if (!(speed > 0.0))
                speed = 1.0;
            // Taps follow the song as it is heard, so the playing speed is divided out to get the
            // song's own tempo: 132 BPM tapped at speed 1.1 is stored as 120.
            m_tappedBPM = sum / static_cast<float>(m_averaged + 1) / speed;
            // Stops at 9, so at most ten values are averaged; the ring needs at least ten entries.
            if (m_averaged <= 8)
                ++m_averaged;
            ++m_tapCount;
            m_state = 3;
            // m_tapCount counts intervals, not taps: from idle, the third interval comes with the
            // fifth tap. Further timed taps pass through here again and stay in state 4.
            if (m_autoCommit && m_tapCount >= 3) {
                m_state = 4;
                Start();
            }
        }
    }
    gTapTempoDeck.store(m_receiverDeck);
}

void CUserIOTapTempoControl::CommitTempo()
{
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    const CTurntableDecoder::HeldSong held = decoder != nullptr ? decoder->HoldSong() : nullptr;
    CSongInfo* song = held.get();
    // Something must have been measured or set by half or double; otherwise the song is left
    // untouched. The state is reset below either way.
    if ((m_averaged > 0 || m_octaveBPM > 0.0) && song != nullptr) {
        song->SetBPM(m_tappedBPM);
        GetMetadataHooks().QueueTagWrite(song, kTagWriteAll);
        SendAppMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), this);
        SendAppMessage(kUpdateLoopPanel, m_receiverDeck, this);
        SendAppMessage(kUpdateVisiblePlaylists, 0, this);
    }
    // m_tappedBPM is kept, so half or double after a commit go on from the tempo just set.
    m_state = 0;
    m_averaged = 0;
    gTapTempoDeck.store(-1);
}

// A cancelled measurement, or one of the song that left the deck, is never written by a later set,
// and half or double then start from the song's own tempo.
void CUserIOTapTempoControl::ForgetTempo()
{
    m_averaged = 0;
    m_octaveBPM = 0.0;
    m_tappedBPM = 0.0;
}

void CUserIOTapTempoControl::Octave(bool up)
{
    double x = m_tappedBPM;
    if (x == 0.0)
        if (CTurntableDecoder* decoder = GetDeck(m_receiverDeck))
            if (const CTurntableDecoder::HeldSong song = decoder->HoldSong())
                x = song->GetBPM();
    // Set even when the limit below refuses the step, so the set button can still write the tempo.
    // Without a tempo or a song it stays 0, and 0 alone is never written.
    m_octaveBPM = x;
    // The limit is tested before the step: 174 doubles to 348, and a second double leaves 348
    // because it is not below 300.
    if (up ? x < 300.0 : x > 30.0) {
        x = up ? x * 2.0 : x / 2.0;
        m_octaveBPM = x;
    }
    m_tappedBPM = x;
    // Leaving state 4 also ends a pending auto-commit, as Run stops once it sees another state.
    m_state = 3;
}

bool CUserIOTapTempoControl::HandleEvent(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const bool pressed = record->GetBool();
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    const CTurntableDecoder::HeldSong held = decoder != nullptr ? decoder->HoldSong() : nullptr;
    CSongInfo* song = held.get();
    switch (event) {
    case kTapTempo:
    case kHardwareTapTempo:
        if (song != nullptr && song->IsBeatGridLocked()) {
            SetStatusBarText(u"Error: Cannot edit the bpm, bpm is locked.", false, 0, 3000);
            break;
        }
        // Releases are recorded too, because GetOutput shows the button itself in one controller
        // mode.
        m_lastPressed = pressed;
        if (!pressed)
            break;
        if (IsBeatGridModeEnabled()) {
            if (CUserIOGridEditControl::GetGridEditDeck() != m_receiverDeck)
                SendUserIOInt(kGridEditMode, m_receiverDeck, 1, kDefaultDecks, false);
            // The editor's deck is read again after the request. If the editor did not take this
            // deck, the tap falls through to the normal measurement.
            if (CUserIOGridEditControl::GetGridEditDeck() == m_receiverDeck) {
                SendUserIOInt(kGridTap, m_receiverDeck, 1, kDefaultDecks, false);
                break;
            }
        }
        Tap();
        break;
    case kTapTempoSet:
        if (IsBeatGridModeEnabled() && CUserIOGridEditControl::GetGridEditDeck() == m_receiverDeck)
            SendUserIOInt(kGridEditAccept, m_receiverDeck, 1, kDefaultDecks, false);
        else
            CommitTempo();
        break;
    case kTapTempoReset:
        if (m_state == 1) {
            m_state = 0;
            gTapTempoDeck.store(-1);
        } else if (m_state >= 2) {
            m_state = 1;  // the next tap restarts the timing
        }
        break;
    case kTapTempoCancel:
        m_state = 0;
        ForgetTempo();
        gTapTempoDeck.store(-1);
        break;
    case kTapTempoHalf:
    case kTapTempoDouble:
        Octave(event == kTapTempoDouble);
        break;
    case kTapTempoDeckChange: {
        // From none (-1) the first change picks deck 0; with four decks, 3 moves on to 4 and wraps
        // to 0. Without a deck manager the count is 1, so it stays at 0.
        int n = GetTapTempoDeck() + 1;
        auto* decks = dynamic_cast<CDeckManager*>(GetPlayers());
        const int count = decks != nullptr ? decks->GetHardwareDeckCount() : 1;
        if (n >= count)
            n = 0;
        m_state = 0;
        gTapTempoDeck.store(n);
        // The press goes to the control of the new deck, where a tap from idle arms the
        // measurement.
        SendUserIOInt(kTapTempo, n, 1, kDefaultDecks, false);
        break;
    }
    default:
        break;
    }
    return false;
}

bool CUserIOTapTempoControl::Receive(int message, intptr_t value, void*)
{
    if (message != kChangedSongDeck || value != m_receiverDeck)
        return false;
    m_state = 0;
    ForgetTempo();
    gTapTempoDeck.store(-1);
    return true;
}

float CUserIOTapTempoControl::GetPriority(uint32_t) { return 1.0f; }

void CUserIOTapTempoControl::Run()
{
    if (m_state != 4) {
        Stop(false);
        return;
    }
    // No tempo means no beat length to wait for, and the division below needs a value above zero.
    if (!(m_tappedBPM > 0.0))
        return;
    // At 120 BPM a beat is 500 ms, so the commit comes once more than 2500 ms have passed since
    // the last timed tap. Each further timed tap starts the wait anew.
    const uint32_t fiveBeats = static_cast<uint32_t>(60000.0 / m_tappedBPM * 5.0);
    if (MillisecondsBetween(m_lastTimedTap, GetMilliseconds()) > fiveBeats) {
        CommitTempo();
        Stop(false);
    }
}

UserIO_MessageData* CUserIOTapTempoControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    switch (outputId) {
    case kTapTempoState:
        return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, m_state, 0);
    case kTapTempoBPM:
        return SetUserIOFloatMessage(working, outputId, m_outputDeckSet, deck, static_cast<float>(m_tappedBPM), 0);
    case kTapTempo: {
        // In kDenonHCX mode the light follows the button; in the other modes it is on whenever the
        // deck has a player.
        const bool lit =
            GetDeck(deck) != nullptr && (GetCurrentControllerMode() != ControllerMode::kDenonHCX || m_lastPressed);
        return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, lit ? 1 : 0, 0);
    }
    default:
        return nullptr;
    }
}
