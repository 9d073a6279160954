#pragma once
// CUserIOCuePointControl: the five hot-cue pads of one deck. An empty pad sets a cue at the play
// position in the pad's colour; a set pad jumps there and previews while held (a stopped deck plays
// until the pad is let go and returns to the cue). Delete pads, a delete-mode button that latches on a
// tap and acts momentarily while held, in/out pads that turn a cue into a loop, a pad-bank offset and
// a record-cue mode (the Pioneer pads set instead of jump, with a blinking light). The loop lamps of
// pads 0 to 2 show whether the deck plays the pad's loop: the in lamp takes its alternate state (3)
// while it plays, the out lamp while a linked loop waits.
//
// Thread: Handle runs on the sender's thread; GetOutput and Receive on the main thread. The flags are
// atomics written by one handler at a time; marker writes go through the song's own lock and queue.

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "controls/toggle_control.h"
#include "deck/deck_component.h"
#include "deck/turntable_decoder.h"
#include "foundation/timer.h"
#include "metadata/song_info.h"
class CUserIOCuePointControl : public CUserOutputController, public CDeckUserIOReceiver, public CMessageReceiver {
public:
    static constexpr int kPads = 5;

    CUserIOCuePointControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIOCuePointControl() override;
    CUserIOCuePointControl(const CUserIOCuePointControl&) = delete;
    CUserIOCuePointControl& operator=(const CUserIOCuePointControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    bool HandleEvent(int event, UserIO_MessageData* record);
    // kGlobalSetCuePointMode: marks the held mode button as used, else sets the delete mode.
    bool Receive(int message, intptr_t value, void* sender) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // The colour of pad `index` (RGB).
    static uint32_t CueColor(int index);

    bool IsDeleteMode() const { return m_deleteMode.load(); }
    int GetPadOffset() const { return m_padOffset.load(); }
    int GetHeldHotCue() const { return m_heldHotCue.load(); }

private:
    // The deck's song, held: events arrive on the MIDI thread while the main thread may load another.
    CTurntableDecoder::HeldSong Song(int deck) const;
    // Whether the pad's cue exists (set, with a kind); its values, read under the song's field lock,
    // go to `values`.
    bool ExistingCue(CSongInfo* song, int pad, CSongInfo::MarkerValues* values = nullptr) const;
    int LoopLink(CSongInfo* song, int pad) const;
    // Whether the deck's current loop is the pad's: its linked loop record is the selected saved loop,
    // or, for a cue that carries its own loop end (no saved-loop slot holds it), no saved loop is
    // selected and the deck's loop is the cue's.
    bool IsPadLoopCurrent(int deck, CSongInfo* song, int pad);
    bool Set(int deck, int pad);
    bool HotCue(int deck, int pad, bool pressed);
    bool Delete(int deck, int pad, bool numark);
    bool CueLoopIn(int deck, int pad, bool pressed);
    bool CueLoopOut(int deck, int pad, bool pressed);
    bool DeleteLoopParts(int deck, int pad, bool wholeLoop);
    bool ModeButton(const UserIO_MessageData* record);

    std::atomic<bool> m_deleteMode{false};
    std::atomic<bool> m_loopEngagedByPad{false};
    std::atomic<bool> m_modeHeld{false};
    std::atomic<bool> m_modeUsed{false};
    CUserIOToggleControl m_recordCue;
    CBlinkTimer m_blink;
    std::atomic<int> m_heldHotCue{-1};
    std::atomic<int> m_padOffset{0};
    std::atomic<int> m_pendingLoopPad{-1};
};
