// The supported-controller table: its rows, the connected controller, and each row installed in the
// native mixer building the graph its fields describe when its mode message arrives; the built graph's
// nodes follow their user-input events.

#include <set>
#include <string>
#include <utility>

#include "audio/audio_stream.h"
#include "audio/fader.h"
#include "audio/fx_output_controller.h"
#include "audio/graph/signal_chain.h"
#include "audio/mix_graph_controllers.h"
#include "audio/mixer.h"
#include "controls/supported_controllers.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/null_mixer_host.h"

namespace {

// Two kinds of test share one table. Plain tests walk kSupportedControllers and the process-wide
// connected-controller state directly. The fixture's tests hand the same rows to a CNativeMixer on
// a null host, send mode messages over the bus and inspect the mix graph that results. Sending a
// mode message is what builds the graph, so channel pointers are fetched only afterwards. Set-up
// and tear-down mirror each other: the bus comes up before the mixer and goes down after it.
class MixGraphControllersTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        mixer = std::make_unique<CNativeMixer>(mixerHost);
        mixer->SetControllerTable(GetSupportedAudioControllerRows(), kSupportedControllerCount);
    }
    void TearDown() override
    {
        // Without this reset the mixer would live until the fixture object is destroyed, which is
        // after BusTest::TearDown has run.
        mixer.reset();
        CAudioStream::Close();
        BusTest::TearDown();
    }
    // Declared before the mixer, so it is destroyed after the mixer that was constructed with it.
    nuvio_test::CNullMixerHost mixerHost;
    std::unique_ptr<CNativeMixer> mixer;
};

int CountFX(const CSignalChain* chain)
{
    int count = 0;
    // The comparison yields a bool that adds 1 for an FX node and 0 for any other component, for
    // which the cast gives null.
    for (CAudioProcessingComponent* node : chain->GetComponents())
        count += dynamic_cast<CFXProcessorOutputController*>(node) != nullptr;
    return count;
}

// Runs the fader's ramp to its target.
float SettledGain(CFader* fader)
{
    // Two floats for each of the 512 frames passed to ProcessBuffer. The samples are discarded;
    // only the gain reached after 8 blocks, 4096 frames, matters.
    std::vector<float> block(2 * 512, 1.0f);
    for (int i = 0; i < 8; ++i)
        fader->ProcessBuffer(block.data(), 512);
    return fader->GetCurrentGain();
}

}  // namespace

TEST(SupportedControllersTest, RowsAndTheConnectedController)
{
    // insert().second is false for a value already present, so both sets turn a duplicate row into
    // a failure.
    std::set<int> modes;
    std::set<std::pair<int, int>> ids;
    for (const SupportedControllerInfo& row : kSupportedControllers) {
        SCOPED_TRACE(row.modeMessage);
        EXPECT_TRUE(modes.insert(row.modeMessage).second);
        // Rows share vendor ids; the product id tells them apart.
        EXPECT_TRUE(ids.insert({row.usbVendorId, row.usbProductId}).second);
        // The index is the distance from kConnectedMode, so changing a row's message means
        // changing its index too.
        EXPECT_EQ(row.modelIndex, row.modeMessage - kConnectedMode);
        EXPECT_TRUE(IsControllerModeMessage(row.modeMessage));
        EXPECT_EQ(row.deckCount, row.modeMessage == 850 || row.modeMessage == kReloopBeatMix4Mode ? 4 : 2);
        EXPECT_EQ(row.connectionMessage, -1);
        // startupSequence may be null; otherwise it is a list of records closed by a null pointer.
        // The first byte of a record is its length, which must not be zero.
        for (const uint8_t* const* record = row.startupSequence; record && *record; ++record)
            EXPECT_GT((*record)[0], 0);
    }
    // The two general messages lie outside the model range, so they cannot be mistaken for a
    // particular controller.
    EXPECT_FALSE(IsControllerModeMessage(kConnectedMode));
    EXPECT_FALSE(IsControllerModeMessage(kDisconnectedMode));

    SetConnectedControllerByMessage(kReloopBeatMix2Mode);
    ASSERT_NE(GetConnectedControllerInfo(), nullptr);
    EXPECT_EQ(std::u16string(GetConnectedControllerInfo()->modelName), u"BeatMix2");
    EXPECT_EQ(GetConnectedControllerInfo()->sendPauseMs, 3);
    // A model with its own managers has no row: the state is left empty, as after a disconnect.
    SetConnectedControllerByMessage(839);
    EXPECT_EQ(GetConnectedControllerInfo(), nullptr);
    // The state is already empty here, so a model is connected first; otherwise the null check
    // after the disconnect would prove nothing.
    SetConnectedControllerByMessage(kTyphoonMode);
    SetConnectedControllerByMessage(kDisconnectedMode);
    EXPECT_EQ(GetConnectedControllerInfo(), nullptr);
}

// Every start-up record read as a MIDI byte stream: each message begins with a status byte, carries
// the data bytes its status asks for, and a system-exclusive message holds only data bytes up to its F7.
TEST(SupportedControllersTest, StartupRecordsAreValidMIDIStreams)
{
    // Gives the data byte count for a status: 0x90 gives 2, 0xC0 gives 1, 0xF2 gives 2 and 0xF8
    // gives 0. 0xF0 is handled by the caller, because its length is open.
    const auto dataBytes = [](uint8_t status) {
        if (status >= 0xF0)
            return status == 0xF2 ? 2 : status == 0xF1 || status == 0xF3 ? 1 : 0;
        return status >= 0xC0 && status < 0xE0 ? 1 : 2;
    };
    for (const SupportedControllerInfo& row : kSupportedControllers) {
        for (const uint8_t* const* record = row.startupSequence; record && *record; ++record) {
            // Steps over the length byte, so offsets run from 0 to size - 1.
            const uint8_t* bytes = *record + 1;
            const int size = (*record)[0];
            SCOPED_TRACE(testing::Message() << "row " << row.modeMessage << " record " << record - row.startupSequence);
            // There is no increment: each pass sets the offset to the end of the message just
            // read, which is at least one byte further on.
            for (int at = 0; at < size;) {
                const uint8_t status = bytes[at];
                ASSERT_GE(status, 0x80) << "a data byte where a message should begin, at " << at;
                // F4 and F5 are undefined in MIDI, and F7 may only close a system-exclusive
                // message.
                ASSERT_TRUE(status != 0xF4 && status != 0xF5 && status != 0xF7) << "stray status at " << at;
                int end = at + 1;
                if (status == 0xF0) {
                    // Stops at the first byte with its high bit set, or at the record's end. For
                    // F0 00 20 F7 the end moves from 1 to 3, finds F7 there and then steps to 4.
                    while (end < size && bytes[end] < 0x80)
                        ++end;
                    ASSERT_TRUE(end < size && bytes[end] == 0xF7) << "sysex at " << at << " is not closed by F7";
                    ++end;
                } else {
                    // The bounds check comes before the read, so a message cut short by the
                    // record's end fails without reading past it.
                    for (int n = dataBytes(status); n > 0; --n, ++end)
                        ASSERT_TRUE(end < size && bytes[end] < 0x80) << "message at " << at << " lacks data";
                }
                at = end;
            }
        }
    }
}

TEST_F(MixGraphControllersTest, ModeMessagesSetTheConnectedController)
{
    {
        // The inner block bounds the tracker's life, so the checks after it see the state its
        // destruction leaves.
        CConnectedControllerTracker tracker;
        SendAppMessage(kChangeModeRequest, kReloopTM2Mode, nullptr);
        ASSERT_NE(GetConnectedControllerInfo(), nullptr);
        EXPECT_EQ(GetConnectedControllerInfo()->modeMessage, kReloopTM2Mode);
        EXPECT_EQ(GetCurrentControllerMode(), ControllerModeOf(kReloopTM2Mode));
        SendAppMessage(kDisconnectedMode, 1, nullptr);
        EXPECT_EQ(GetConnectedControllerInfo(), nullptr);
        EXPECT_EQ(GetCurrentControllerMode(), ControllerMode::kDisconnected);
        SendAppMessage(kChangeModeRequest, 850, nullptr);
        EXPECT_EQ(GetConnectedControllerInfo()->deckCount, 4);
        // A request that names no mode message leaves the mode.
        SendAppMessage(kChangeModeRequest, kChangeModeRequest, nullptr);
        EXPECT_EQ(GetCurrentControllerMode(), ControllerModeOf(850));
    }
    // Gone with the tracker.
    EXPECT_EQ(GetConnectedControllerInfo(), nullptr);
    EXPECT_EQ(GetCurrentControllerMode(), ControllerMode::kNone);
    // With no tracker alive, a mode request leaves the connected controller unset.
    SendAppMessage(kChangeModeRequest, kTyphoonMode, nullptr);
    EXPECT_EQ(GetConnectedControllerInfo(), nullptr);
}

TEST_F(MixGraphControllersTest, EveryRowBuildsItsShape)
{
    // Entries are matched to table rows by index, so a row added or moved in the table needs the
    // same change here.
    struct Expected {
        int message;
        int decks;
        bool programMixes;
        bool aux;
        bool monitorMix;
    };
    // The rows as the audio engine reads them.
    const Expected rows[kSupportedControllerCount] = {
        {846, 2, 1, 1, 1}, {849, 2, 1, 1, 1}, {851, 2, 0, 1, 1}, {852, 2, 0, 1, 1}, {847, 2, 1, 1, 1},
        {854, 2, 1, 0, 0}, {856, 2, 1, 1, 1}, {855, 2, 1, 0, 1}, {857, 2, 1, 0, 1}, {858, 2, 1, 0, 1},
        {859, 2, 1, 0, 1}, {860, 2, 1, 0, 1}, {853, 2, 0, 1, 1}, {861, 2, 1, 0, 1}, {863, 2, 1, 0, 0},
        {864, 2, 1, 0, 1}, {865, 2, 1, 0, 1}, {866, 2, 1, 0, 1}, {850, 4, 1, 0, 1}, {867, 2, 1, 0, 1},
        {868, 4, 1, 0, 1}};
    for (int r = 0; r < kSupportedControllerCount; ++r) {
        const Expected& e = rows[r];
        SCOPED_TRACE(e.message);
        // Comparing addresses checks the row order as well as the lookup, and that the mixer
        // refers to the table itself instead of a copy.
        ASSERT_EQ(mixer->FindRowByMessage(e.message), &GetSupportedAudioControllerRows()[r]);
        // A model connects after the previous one went away.
        SendAppMessage(kDisconnectedMode, 0, nullptr);
        SendAppMessage(e.message, 0, nullptr);
        CMixGraph& graph = mixer->GetGraph();
        ASSERT_TRUE(graph.IsBuilt());
        // The aux channel, where there is one, follows the decks: message 846 gives 2 + 1 = 3
        // channels, message 850 gives 4 + 0 = 4.
        int channels = e.decks + (e.aux ? 1 : 0);
        ASSERT_EQ(graph.GetChannelCount(), channels);
        // The master mixer has two inputs beyond the decks whether or not there is an aux channel,
        // so four decks give six.
        EXPECT_EQ(graph.GetMasterMixer()->GetInputCount(), e.decks + 2);
        EXPECT_EQ(graph.GetCueMixer()->GetInputCount(), channels);
        EXPECT_EQ(graph.GetMonitorMix() != nullptr, e.monitorMix);
        // Headroom depends on the deck count, not the channel count: four decks get half the gain
        // of two, and an aux channel shares the decks' value.
        float headroom = CMixGraph::HeadroomGain(e.decks, false);
        EXPECT_NEAR(headroom, e.decks == 2 ? 0.66742f : 0.33371f, 1e-5f);
        for (int k = 0; k < channels; ++k) {
            const CMixGraph::Channel& channel = graph.GetChannel(k);
            bool isDeck = k < e.decks;
            EXPECT_NEAR(channel.headroom->GetTargetGain(), headroom, 1e-5f);
            EXPECT_EQ(CountFX(channel.strip), isDeck && e.programMixes ? 3 : 0);
            EXPECT_EQ(channel.filter != nullptr, isDeck);
            EXPECT_EQ(channel.ducking != nullptr, isDeck);
            EXPECT_EQ(channel.trim->GetValueEvent(), isDeck ? kTrim : kAuxTrim);
            // An event of -1 means the aux line fader is bound to no user input.
            EXPECT_EQ(channel.lineFader->GetValueEvent(), isDeck ? kUpfader : -1);
        }
        // The FX units sit in the separate-deck chains exactly when the interface mixes.
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(CountFX(graph.GetDeckChain(side)), e.programMixes ? 0 : 3);
            if (!e.programMixes) {
                EXPECT_EQ(graph.GetDeckChainFX(side, 2)->GetChannelDeck(), side);
            }
        }
        // The build's mode message connected every unit.
        CFXProcessor* unit = e.programMixes ? graph.GetChannel(e.decks - 1).fx[0] : graph.GetDeckChainFX(1, 0);
        // The unit comes from the last deck's strip or the second side's chain, so connecting only
        // the first one would not pass.
        ASSERT_NE(unit, nullptr);
        EXPECT_TRUE(unit->IsConnected());
        EXPECT_EQ(unit->GetFXMode(), CFXProcessor::kModeNuvio);
    }
}

TEST_F(MixGraphControllersTest, NodesFollowTheirEvents)
{
    SendAppMessage(kTyphoonMode, 0, nullptr);
    CMixGraph& graph = mixer->GetGraph();
    ASSERT_EQ(graph.GetChannelCount(), 3);
    const CMixGraph::Channel& deck2 = graph.GetChannel(1);
    const CMixGraph::Channel& aux = graph.GetChannel(2);
    // The persisted aux gain (its default 0.5) arrives as a queued input.
    gUserIOManager->DeliverQueued();
    // Both baselines are taken once the ramps have settled, so a later difference comes from an
    // event and not from a ramp still under way.
    float deckTrim = SettledGain(deck2.trim);
    float auxTrim = SettledGain(aux.trim);
    SendUserIOFloat(kTrim, 1, 0.0f, kDefaultDecks, true);
    SendUserIOFloat(kUpfader, 1, 0.0f, kDefaultDecks, true);
    EXPECT_LT(SettledGain(deck2.trim), deckTrim);
    // The aux trim listens to kAuxTrim, so a kTrim event must leave it where it was.
    EXPECT_FLOAT_EQ(SettledGain(aux.trim), auxTrim);
    EXPECT_FLOAT_EQ(SettledGain(deck2.lineFader), 0.0f);
    SendUserIOFloat(kAuxTrim, 0, 0.0f, kDefaultDecks, true);
    EXPECT_LT(SettledGain(aux.trim), auxTrim);
    // Deck 0 is compared with deck 1's baseline, which relies on both trims starting equal. It
    // shows that neither deck 1's kTrim nor the kAuxTrim sent with deck index 0 moved it.
    EXPECT_FLOAT_EQ(SettledGain(graph.GetChannel(0).trim), deckTrim);
}
