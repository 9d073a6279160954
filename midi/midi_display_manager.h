#pragma once
// Display managers: the part of a controller's output that is not one lamp per control — character
// displays, time, BPM and pitch readouts, position bars and status lamps the program computes itself.
// The controller's output manager owns at most one. At each flush it first lets the display recompute
// its messages (Update, at the mapping's display interval), then, after its own lamps and raw
// messages, hands it the message budget left over (Flush). Start and Stop tell it the output began or
// ended.
//
// CMIDIMixDeckStyleDisplayManager is the common base of the Numark MixDeck family: two decks, a fixed
// table of prebuilt messages ("slots") per deck with one dirty flag each, the deck state kept from the
// output values, and the LCD text-mode and refresh buttons. A slot goes out when one of its bytes
// changed, when the controller asked for a refresh, or when a flush is forced; deck 0 is served first.
//
// Thread: OnOutput, Receive and Handle on the threads that deliver outputs, application messages and
// events (normally main); Update, Flush, OnStart and OnStop where the output manager ticks, starts and
// stops, under its output lock. The state they share is atomic; a change may reach the display one
// refresh later.

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "midi/midi_packet.h"

#include <atomic>
#include <string>
#include <vector>

class CMIDIOutputManager;
class CSongInfo;

class CMIDIDisplayManager {
public:
    virtual ~CMIDIDisplayManager() = default;
    // Recomputes the messages from the current state.
    virtual void Update() = 0;
    // Hands at most `budget` pending messages to the owner (all non-empty ones when `force`).
    virtual void Flush(int budget, bool force) = 0;
    virtual void OnStart() {}
    virtual void OnStop() {}
};

class CMIDIMixDeckStyleDisplayManager : public CMIDIDisplayManager,
                                        public CUserOutputView,
                                        public CMessageReceiver,
                                        public CUserIOMessageReceiver {
public:
    static constexpr int kDecks = 2;

    ~CMIDIMixDeckStyleDisplayManager() override;

    void Update() override;
    void Flush(int budget, bool force) override;
    void OnOutput(UserIO_MessageData* record) override;
    bool Receive(int message, intptr_t value, void* sender) override;
    bool Handle(int event, UserIO_MessageData* record) override;

    // For tests and the owner: a slot's current message and whether it waits to be sent.
    const MIDIPacketRecord& GetSlot(int deck, int slot) const { return m_slots[deck][size_t(slot)]; }
    bool IsSlotDirty(int deck, int slot) const { return m_dirty[deck][size_t(slot)].load(); }
    int GetSlotCount() const { return m_slotCount; }

protected:
    // Registers for the outputs, messages and events; the subclass then builds its slots.
    explicit CMIDIMixDeckStyleDisplayManager(CMIDIOutputManager* owner);

    virtual void UpdateDeck(int deck) = 0;
    virtual void NextTextMode(int deck) = 0;

    // Slot building: a Note On, a Control Change, two Control Changes in one message, or raw bytes.
    void SetSlotCount(int count);
    void MakeNote(int slot, int number);
    void MakeCC(int slot, int number);
    void MakePair(int slot, int first, int second);
    void MakeBytes(int slot, std::initializer_list<uint8_t> bytes);
    // Rewrites data byte `index` of a slot (clamped to 0..127); the slot turns dirty when it changed.
    void Write(int deck, int slot, int index, int value);
    void WriteValue(int deck, int slot, int value) { Write(deck, slot, 2, value); }
    // The two halves of a 14-bit value into a pair slot: `high` goes to the first controller when
    // `highFirst`, else to the second.
    void WritePair(int deck, int slot, int value, bool highFirst);
    void MarkDirty(int deck, int slot) { m_dirty[deck][size_t(slot)].store(true); }
    void ClearDirty(int deck, int slot) { m_dirty[deck][size_t(slot)].store(false); }
    // Sets a byte of a slot's message while building it (no dirty change).
    void SetSlotByte(int deck, int slot, int index, uint8_t byte) { m_slots[deck][size_t(slot)].data[index] = byte; }
    // Rewrites `count` text bytes of a slot from `offset` of `text` (spaces after its end; characters
    // outside printable ASCII become '?').
    void WriteText(int deck, int slot, int first, int count, const std::string& text, size_t offset);

    // The deck's song and its texts (Latin-1 file name, title, artist, album), from the deck manager.
    static bool HaveDeckManager();
    static CSongInfo* SongOf(int deck);
    static std::string FileNameOf(CSongInfo* song);
    static std::string FieldOf(CSongInfo* song, int field);
    static double PlayTimeMs(int deck);

    // Deck state, from the outputs.
    std::atomic<float> m_pitch[kDecks];
    std::atomic<int> m_bpm[kDecks];
    std::atomic<bool> m_timeRemaining[kDecks];
    std::atomic<bool> m_songLoaded[kDecks];
    std::atomic<bool> m_playing[kDecks];
    std::atomic<bool> m_cue[kDecks];
    std::atomic<bool> m_reloopExit[kDecks];
    std::atomic<bool> m_loopOn[kDecks];
    std::atomic<bool> m_continuous[kDecks];
    std::atomic<bool> m_textRefresh[kDecks];
    std::atomic<bool> m_keylock[kDecks];

    CMIDIOutputManager* m_owner;

private:
    int m_slotCount = 0;
    std::vector<MIDIPacketRecord> m_slots[kDecks];
    std::vector<std::atomic<bool>> m_dirty[kDecks];
};

// The Numark MIXDECK (mode 852) and MIXDECK QUAD (853): 34 slots per deck, a 12-character line that
// scrolls on the MIXDECK and stays on the QUAD.
class CMIDIMixDeckDisplayManager : public CMIDIMixDeckStyleDisplayManager {
public:
    static constexpr int kSlots = 34;
    static constexpr int kTextSlot = 33;
    CMIDIMixDeckDisplayManager(CMIDIOutputManager* owner, int modeMessage);
    ~CMIDIMixDeckDisplayManager() override;

protected:
    void UpdateDeck(int deck) override;
    void NextTextMode(int deck) override;

private:
    void UpdateText(int deck, uint32_t now);

    bool m_scrolls;
    uint8_t m_previousTimeMode[kDecks] = {};
    std::atomic<int> m_textMode[kDecks];
    std::atomic<uint32_t> m_textModeChange[kDecks];
    bool m_haveText[kDecks] = {};
    std::string m_text[kDecks];
    int m_offset[kDecks] = {};
    int m_stepsLeft[kDecks] = {};
    uint32_t m_lastScroll[kDecks] = {};
};

// The MixDeck Express (mode 851): 44 slots per deck, a 9-character line that scrolls once.
class CMIDIMixDeckExpressDisplayManager : public CMIDIMixDeckStyleDisplayManager {
public:
    static constexpr int kSlots = 44;
    static constexpr int kTextSlot = 43;
    explicit CMIDIMixDeckExpressDisplayManager(CMIDIOutputManager* owner);
    ~CMIDIMixDeckExpressDisplayManager() override;
    void OnStart() override;

protected:
    void UpdateDeck(int deck) override;
    void NextTextMode(int deck) override;

private:
    void UpdateText(int deck, uint32_t now);

    std::atomic<int> m_textMode[kDecks];
    bool m_haveText[kDecks] = {};
    std::string m_text[kDecks];
    int m_offset[kDecks] = {};
    int m_stepsLeft[kDecks] = {};
    bool m_scrollDone[kDecks] = {};
    uint32_t m_lastScroll[kDecks] = {};
};
