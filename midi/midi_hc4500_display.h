#pragma once
// CMIDIHC4500DisplayManager: the two-deck surface of the Denon HC4500 display protocol. Per deck two
// 12-character lines (title above, artist below; each character sent as its two nibbles on two
// controllers, "$" as the byte 0xAB), a time readout, a pitch or BPM readout, a position percentage, a
// ring of 32 lamps that turns with the platter speed, and about 30 status lamps — all Control Changes
// on the deck's channel (base nibble 2 × (unit − 1), plus the deck). Every message is rewritten in
// place and goes out only when it changed, on a refresh request or on a forced flush.
//
// Thread: Receive and OnOutput on the main thread; Update, Flush, OnStart and OnStop where the owning
// output manager ticks, starts and stops (under its output lock). The flags they share are atomic.

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "midi/midi_display_manager.h"

#include <atomic>
#include <string>

class CMIDIHC4500DisplayManager : public CMIDIDisplayManager, public CMessageReceiver, public CUserOutputView {
public:
    static constexpr int kDecks = 2;
    static constexpr int kLamps = 66;
    static constexpr int kData = 58;
    static constexpr int kLampOn = 77, kLampOff = 78, kLampThird = 79;
    static constexpr int kNoValue = 111;  // a readout digit pair that shows nothing

    // `unit`: the HC4500 unit number the audio hardware reported; an unknown unit (0 or less) counts
    // as unit 1.
    CMIDIHC4500DisplayManager(CMIDIOutputManager* owner, int unit);
    ~CMIDIHC4500DisplayManager() override;

    void Update() override;
    void Flush(int budget, bool force) override;
    void OnStart() override;
    void OnStop() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void OnOutput(UserIO_MessageData* record) override;

    // The records as they stand (empty: never written), for tests.
    const MIDIPacketRecord& GetLamp(int deck, int lamp) const { return m_lamps[deck][lamp]; }
    const MIDIPacketRecord& GetData(int deck, int record) const { return m_data[deck][record]; }
    int GetChannelNibble(int deck) const { return (m_base + deck) & 0x0F; }

private:
    void SetLamp(int deck, int lamp, int state);
    void SetData(int deck, int record, int controller, int value);
    void WriteLine(int deck, bool upper, const std::string& text, size_t offset);
    void UpdateLamps(int deck, uint32_t now);
    void UpdateReadouts(int deck, uint32_t now);
    void StepScroll(int deck, uint32_t now);
    // Takes each record that is due (and not empty) into `list`.
    static bool Take(MIDIPacketRecord& record, std::atomic<bool>& dirty, bool force,
                     std::vector<const MIDIPacketRecord*>* list);

    CMIDIOutputManager* m_owner;
    int m_base;
    MIDIPacketRecord m_lamps[kDecks][kLamps];
    MIDIPacketRecord m_data[kDecks][kData];
    std::atomic<bool> m_lampDirty[kDecks][kLamps];
    std::atomic<bool> m_dataDirty[kDecks][kData];

    std::atomic<bool> m_timeRemaining[kDecks];
    std::atomic<bool> m_bpmMode[kDecks];
    std::atomic<bool> m_scrollReset[kDecks];
    std::atomic<uint32_t> m_pitchRangeChange[kDecks];
    std::atomic<int> m_pitchRange[kDecks];
    std::atomic<bool> m_relayMode{false};
    std::atomic<uint32_t> m_relayChange{0};
    std::atomic<double> m_rpm{100.0 / 3.0};

    std::string m_upper[kDecks], m_lower[kDecks];
    int m_upperOffset[kDecks] = {}, m_lowerOffset[kDecks] = {};
    uint32_t m_lastStep[kDecks] = {}, m_scrollStart[kDecks] = {}, m_stepInterval[kDecks] = {};
};
