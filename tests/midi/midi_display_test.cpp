// The MixDeck family's displays: the slot messages byte for byte (pitch pairs, text system-exclusive
// messages), the budget and its order, and the text lines' scrolling rhythm against a real deck with
// a song made by sox.

#include "tests/midi/midi_test_support.h"
#include "tests/support/null_hooks.h"

#include <chrono>
#include <thread>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_message_data.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "formats/wave_info.h"
#include "midi/midi_display_manager.h"
#include "midi/midi_hc4500_display.h"
#include "midi/midi_model_output_managers.h"
#include "deck/turntable_decoder.h"
#include "foundation/wstr.h"
#include "midi/midi_output_manager.h"

using namespace miditest;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes SlotBytes(const CMIDIMixDeckStyleDisplayManager& display, int deck, int slot)
{
    const MIDIPacketRecord& record = display.GetSlot(deck, slot);
    return Bytes(record.data, record.data + record.length);
}

void Output(CMIDIMixDeckStyleDisplayManager& display, int event, int deck, float value)
{
    std::unique_ptr<UserIO_MessageData> record(NewUserIOFloatMessage(event, kDefaultDecks, deck, value, 0));
    display.OnOutput(record.get());
}

class MIDIDisplayTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        output = std::make_unique<CMIDIOutputManager>(5, u"Numark MIXDECK");
    }
    void TearDown() override
    {
        output.reset();
        if (gDeckManager) {
            delete gDeckManager;
            gDeckManager = nullptr;
            SetDeckHooks(nullptr);
        }
        for (CSongInfo* song : songs)
            song->Release();
        DeliverQueuedMessages();
        MIDITest::TearDown();
    }
    template <typename Display, typename... Args>
    Display* Install(Args... args)
    {
        auto display = std::make_unique<Display>(output.get(), args...);
        Display* raw = display.get();
        output->SetDisplayManager(std::move(display));
        return raw;
    }
    // A deck manager with a short tone named `name` on deck 0 (or on `deck` of the deck manager there is).
    void LoadSong(const std::string& name, int deck = 0)
    {
        if (!gDeckManager) {
            SetDeckHooks(&deckHooks);
            gDeckManager = new CDeckManager(kDefaultDecks);
        }
        const std::string path = temp / name;
        const std::string command =
            "sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 3 sine 440 gain -6 >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "sox is needed";
        std::u16string wide(path.begin(), path.end());
        auto* song = new CWaveInfo(0, wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false));
    }
    // The text of a line slot: `count` bytes from `first`.
    static std::string Line(const CMIDIMixDeckStyleDisplayManager& display, int slot, int first, int count)
    {
        const MIDIPacketRecord& record = display.GetSlot(0, slot);
        return std::string(reinterpret_cast<const char*>(record.data + first), size_t(count));
    }
    // Runs the display every 10 ms for `ms` and notes each change of the line: (time, text).
    template <typename Display>
    std::vector<std::pair<uint32_t, std::string>> Watch(Display* display, int first, int count, uint32_t ms)
    {
        std::vector<std::pair<uint32_t, std::string>> changes;
        const uint32_t start = gNow;
        std::string last = Line(*display, Display::kTextSlot, first, count);
        changes.emplace_back(0, last);
        for (uint32_t t = 0; t <= ms; t += 10) {
            gNow = start + t;
            display->Update();
            const std::string now = Line(*display, Display::kTextSlot, first, count);
            if (now != last)
                changes.emplace_back(t, now);
            last = now;
        }
        return changes;
    }

    std::unique_ptr<CMIDIOutputManager> output;
    CNullDeckHooks deckHooks;  // no controller
    std::vector<CSongInfo*> songs;
};

}  // namespace

TEST_F(MIDIDisplayTest, PitchAndBPMGoOutAsFourteenBitPairsInEachModelsOrder)
{
    struct {
        bool express;
        int deck;
        float pitch;
        Bytes expected;
    } const cases[] = {
        // Tenths of a percent on the MIXDECK, high half on controller 45.
        {false, 0, -0.08f, {0xB0, 45, 0x7F, 0xB0, 77, 0x30}},
        {false, 1, 0.08f, {0xB1, 45, 0x00, 0xB1, 77, 0x50}},
        {false, 0, 0.0f, {0xB0, 45, 0x00, 0xB0, 77, 0x00}},
        // Hundredths on the Express, high half on controller 77.
        {true, 0, -0.08f, {0xB0, 77, 0x79, 0xB0, 45, 0x60}},
        {true, 1, 0.08f, {0xB1, 77, 0x06, 0xB1, 45, 0x20}},
    };
    for (const auto& c : cases) {
        CMIDIMixDeckStyleDisplayManager* display =
            c.express ? static_cast<CMIDIMixDeckStyleDisplayManager*>(Install<CMIDIMixDeckExpressDisplayManager>())
                      : Install<CMIDIMixDeckDisplayManager>(852);
        Output(*display, kPitch, c.deck, c.pitch);
        display->Update();
        EXPECT_EQ(SlotBytes(*display, c.deck, c.express ? 35 : 22), c.expected) << c.express << " " << c.pitch;
    }
    // 128 BPM with a song loaded: CC 44 = 1, CC 76 = 0 on the MIXDECK; the opposite pair on the Express.
    auto* mixdeck = Install<CMIDIMixDeckDisplayManager>(852);
    Output(*mixdeck, kSongLoaded, 0, 1.0f);
    Output(*mixdeck, kPitchedBPM, 0, 128.4f);
    mixdeck->Update();
    EXPECT_EQ(SlotBytes(*mixdeck, 0, 18), (Bytes{0xB0, 44, 1, 0xB0, 76, 0}));
    EXPECT_EQ(SlotBytes(*mixdeck, 0, 17), (Bytes{0xB0, 50, 127}));
    auto* express = Install<CMIDIMixDeckExpressDisplayManager>();
    Output(*express, kSongLoaded, 0, 1.0f);
    Output(*express, kPitchedBPM, 0, 128.0f);
    express->Update();
    EXPECT_EQ(SlotBytes(*express, 0, 34), (Bytes{0xB0, 76, 1, 0xB0, 44, 0}));
}

TEST_F(MIDIDisplayTest, TheBudgetServesDeckZeroFirstAndLowSlotsFirst)
{
    auto* display = Install<CMIDIMixDeckDisplayManager>(852);
    display->Flush(0, false);
    EXPECT_TRUE(hooks.sent.empty());
    EXPECT_TRUE(display->IsSlotDirty(0, 0));

    display->Flush(3, false);
    EXPECT_EQ(hooks.sent, (std::vector<Bytes>{{0x90, 65, 0}, {0x90, 66, 0}, {0x90, 67, 0}}));
    // Slots 18, 25, 26, 27 and 32 start clean; everything else of both decks goes out next, the pitch
    // pair as its two control changes.
    hooks.sent.clear();
    display->Flush(1000, false);
    EXPECT_EQ(hooks.sent.size(), size_t(2 * (34 - 5) - 3 + 2));
    EXPECT_EQ(hooks.sent.back().front(), 0xF0);  // deck 1's text line closes the list
    EXPECT_EQ(hooks.sent.back()[6], 0x22);
    hooks.sent.clear();
    display->Flush(1000, false);
    EXPECT_TRUE(hooks.sent.empty());
    // A forced flush resends every slot up to the budget; a refresh request marks them all again.
    display->Flush(4, true);
    EXPECT_EQ(hooks.sent.size(), 4u);
    hooks.sent.clear();
    std::unique_ptr<UserIO_MessageData> refresh(NewUserIOIntMessage(kNumarkLCDRefresh, kDefaultDecks, 1, 1, 0));
    display->Handle(kNumarkLCDRefresh, refresh.get());
    display->Flush(1000, false);
    EXPECT_EQ(hooks.sent.size(), 68u + 4u);  // two pair slots per deck
}

TEST_F(MIDIDisplayTest, TheOutputManagerLeavesTheDisplayWhatItsLampsDidNotUse)
{
    output->LoadOutputMappingText(R"(<midi><Output userio_event="kPlay" deck_id="0">
        <On event_type="Note On" channel="1" control="1" value="127"/>
        <Off event_type="Note On" channel="1" control="1" value="0"/></Output></midi>)");
    output->SetMessagesPerFlush(3);
    Install<CMIDIMixDeckDisplayManager>(852);
    output->Start();
    output->Tick();
    output->Flush();
    ASSERT_EQ(hooks.sent.size(), 3u);
    EXPECT_EQ(hooks.sent[0], (Bytes{0x90, 1, 0}));     // the lamp first
    EXPECT_EQ(hooks.sent[1], (Bytes{0x90, 65, 127}));  // then the display: continuous mode off lights note 65
    // While the output waits for its start-up messages the display is silent too.
    hooks.sent.clear();
    output->SetPaused(true);
    output->Tick();
    output->Flush();
    EXPECT_TRUE(hooks.sent.empty());
}

TEST_F(MIDIDisplayTest, MixDeckTextLineScrollsInItsRhythmAndTheQuadStaysStill)
{
    LoadSong("An Extremely Long Song.wav");
    auto* display = Install<CMIDIMixDeckDisplayManager>(852);
    display->Update();
    // The whole line message: Numark header, model 0x40, deck 0x02, 12 characters.
    const std::string start = "An Extremely";
    Bytes expected = {0xF0, 0x00, 0x01, 0x3F, 0x00, 0x40, 0x02, 0x00, 0x0C};
    expected.insert(expected.end(), start.begin(), start.end());
    expected.push_back(0xF7);
    EXPECT_EQ(SlotBytes(*display, 0, CMIDIMixDeckDisplayManager::kTextSlot), expected);

    // "An Extremely Long Song.wav" is 26 characters: 14 steps to its end.
    const auto changes = Watch(display, 9, 12, 12000);
    ASSERT_GE(changes.size(), 17u);
    EXPECT_EQ(changes[1].second, "n Extremely ");
    EXPECT_GE(changes[1].first, 2000u);  // holds 2 s at the start
    for (size_t i = 2; i <= 14; ++i)
        EXPECT_EQ(changes[i].first - changes[i - 1].first, 260u) << i;  // one character per 250 ms
    EXPECT_EQ(changes[14].second, "ong Song.wav");
    EXPECT_EQ(changes[15].second, start);  // back to the start after 0.8 s at the end
    EXPECT_EQ(changes[15].first - changes[14].first, 810u);
    EXPECT_EQ(changes[16].first - changes[15].first, 2010u);  // and 2 s there before moving again

    auto* quad = Install<CMIDIMixDeckDisplayManager>(kMixDeckQuadMode);
    quad->Update();
    EXPECT_EQ(SlotBytes(*quad, 0, CMIDIMixDeckDisplayManager::kTextSlot)[5], 0x42);
    const auto still = Watch(quad, 9, 12, 6000);
    EXPECT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].second, start);
}

TEST_F(MIDIDisplayTest, MixDeckTextModeShowsItsLabelForTwoSecondsAndAnEmptyDeckSaysNoTrack)
{
    LoadSong("Short.wav");
    auto* display = Install<CMIDIMixDeckDisplayManager>(852);
    display->Update();
    EXPECT_EQ(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12), "Short.wav   ");
    std::unique_ptr<UserIO_MessageData> press(NewUserIOIntMessage(kNumarkLCDTextMode, kDefaultDecks, 0, 1, 0));
    std::unique_ptr<UserIO_MessageData> release(NewUserIOIntMessage(kNumarkLCDTextMode, kDefaultDecks, 0, 0, 0));
    display->Handle(kNumarkLCDTextMode, release.get());  // a release changes nothing
    display->Update();
    EXPECT_EQ(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12), "Short.wav   ");
    display->Handle(kNumarkLCDTextMode, press.get());
    display->Update();
    EXPECT_EQ(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12), "   Title    ");
    gNow += 1990;
    display->Update();
    EXPECT_EQ(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12), "   Title    ");
    gNow += 20;
    display->Update();
    EXPECT_NE(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12), "   Title    ");
    // Deck 1 holds no song.
    EXPECT_EQ(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12).size(), 12u);
    const MIDIPacketRecord& deck1 = display->GetSlot(1, CMIDIMixDeckDisplayManager::kTextSlot);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(deck1.data + 9), 12), "No Track    ");
    EXPECT_EQ(SlotBytes(*display, 1, 24), (Bytes{0xB1, 49, 0}));
    EXPECT_EQ(SlotBytes(*display, 1, 28), (Bytes{0xB1, 36, 0}));
}

TEST_F(MIDIDisplayTest, MixDeckTextModeLabelEndsAfterTwoSecondsAcrossTheClocksWrap)
{
    LoadSong("Short.wav");
    auto* display = Install<CMIDIMixDeckDisplayManager>(852);
    gNow = kMillisecondWrap - 1000;
    display->Update();
    std::unique_ptr<UserIO_MessageData> press(NewUserIOIntMessage(kNumarkLCDTextMode, kDefaultDecks, 0, 1, 0));
    display->Handle(kNumarkLCDTextMode, press.get());
    display->Update();
    EXPECT_EQ(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12), "   Title    ");
    gNow = 990;  // 1990 ms after the press, past the wrap
    display->Update();
    EXPECT_EQ(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12), "   Title    ");
    gNow = 1010;
    display->Update();
    EXPECT_NE(Line(*display, CMIDIMixDeckDisplayManager::kTextSlot, 9, 12), "   Title    ");
}

TEST_F(MIDIDisplayTest, ExpressLineScrollsOnceAndStays)
{
    LoadSong("An Extremely Long Song.wav");
    auto* display = Install<CMIDIMixDeckExpressDisplayManager>();
    gNow += 5000;
    display->Update();
    Bytes expected = {0xF0, 0x00, 0x01, 0x3F, 0x42, 0x01, 0x00, 0x09};
    const std::string start = "An Extrem";
    expected.insert(expected.end(), start.begin(), start.end());
    expected.push_back(0xF7);
    EXPECT_EQ(SlotBytes(*display, 0, CMIDIMixDeckExpressDisplayManager::kTextSlot), expected);
    // Deck 1 without a song shows an empty line.
    const MIDIPacketRecord& deck1 = display->GetSlot(1, CMIDIMixDeckExpressDisplayManager::kTextSlot);
    EXPECT_EQ(deck1.data[5], 0x20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(deck1.data + 8), 9), "         ");

    const auto changes = Watch(display, 8, 9, 12000);
    // 26 characters: 17 steps, then back to the start, then nothing more.
    ASSERT_EQ(changes.size(), 19u);
    EXPECT_GE(changes[1].first, 1600u);
    for (size_t i = 2; i <= 17; ++i)
        EXPECT_EQ(changes[i].first - changes[i - 1].first, 210u) << i;
    EXPECT_EQ(changes[17].second, " Song.wav");  // the end shown
    EXPECT_EQ(changes[18].second, start);
    EXPECT_EQ(changes[18].first - changes[17].first, 810u);
}

TEST_F(MIDIDisplayTest, ExpressShowsBothDecksNewTextsWhenTheyChangeTogether)
{
    LoadSong("First.wav", 0);
    LoadSong("Second.wav", 1);
    auto* display = Install<CMIDIMixDeckExpressDisplayManager>();
    auto line = [&](int deck) {
        const MIDIPacketRecord& record = display->GetSlot(deck, CMIDIMixDeckExpressDisplayManager::kTextSlot);
        return std::string(reinterpret_cast<const char*>(record.data + 8), 9);
    };
    for (int t = 0; t < 40; ++t, gNow += 100)
        display->Update();
    EXPECT_EQ(line(0), "First.wav");
    EXPECT_EQ(line(1), "Second.wa");
    // Both decks get new songs before the display's next update (or a song on both decks changes).
    LoadSong("Third.wav", 0);
    LoadSong("Fourth.wav", 1);
    DeliverQueuedMessages();
    display->Receive(kChangedSongDeck, 0, nullptr);
    display->Receive(kChangedSongDeck, 1, nullptr);
    for (int t = 0; t < 40; ++t, gNow += 100)
        display->Update();
    EXPECT_EQ(line(0), "Third.wav");
    EXPECT_EQ(line(1), "Fourth.wa");
}

namespace {

// The byte a line shows at `position`, put together from its two nibble records.
int LineByte(const CMIDIHC4500DisplayManager& display, int deck, bool upper, int position)
{
    const int high = upper ? 10 + position : 34 + position;
    const MIDIPacketRecord& h = display.GetData(deck, high);
    const MIDIPacketRecord& l = display.GetData(deck, high + 12);
    return h.data[2] << 4 | l.data[2];
}

std::string LineText(const CMIDIHC4500DisplayManager& display, int deck, bool upper)
{
    std::string text;
    for (int i = 0; i < 12; ++i)
        text.push_back(char(LineByte(display, deck, upper, i)));
    return text;
}

Bytes Readout(const CMIDIHC4500DisplayManager& display, int deck)
{
    return {display.GetData(deck, 5).data[2], display.GetData(deck, 6).data[2], display.GetData(deck, 7).data[2]};
}

}  // namespace

TEST_F(MIDIDisplayTest, HC4500SendsEachCharacterAsTwoNibblesOnItsControllers)
{
    LoadSong("tone.wav");
    songs[0]->SetTitle(WStrDup(u"Cash $ Money"));
    songs[0]->SetArtist(WStrDup(u"Band"));
    CMIDIHC4500DisplayManager display(output.get(), 2);
    EXPECT_EQ(display.GetChannelNibble(0), 2);  // unit 2: decks on channels 3 and 4
    display.Update();
    // Upper line position 0 'C' (0x43): controller 1 = 4, controller 33 = 3.
    EXPECT_EQ(Bytes(display.GetData(0, 10).data, display.GetData(0, 10).data + 3), (Bytes{0xB2, 1, 4}));
    EXPECT_EQ(Bytes(display.GetData(0, 22).data, display.GetData(0, 22).data + 3), (Bytes{0xB2, 33, 3}));
    // Position 5 ('$', sent as 0xAB) skips controllers 6 and 38.
    EXPECT_EQ(Bytes(display.GetData(0, 15).data, display.GetData(0, 15).data + 3), (Bytes{0xB2, 7, 0x0A}));
    EXPECT_EQ(Bytes(display.GetData(0, 27).data, display.GetData(0, 27).data + 3), (Bytes{0xB2, 39, 0x0B}));
    EXPECT_EQ(LineByte(display, 0, true, 5), 0xAB);
    // Lower line position 0 'B' (0x42): controllers 14 and 46.
    EXPECT_EQ(Bytes(display.GetData(0, 34).data, display.GetData(0, 34).data + 3), (Bytes{0xB2, 14, 4}));
    EXPECT_EQ(Bytes(display.GetData(0, 46).data, display.GetData(0, 46).data + 3), (Bytes{0xB2, 46, 2}));
    EXPECT_EQ(LineText(display, 0, false), "Band        ");
    // Deck 1 holds nothing: time 111, position 0, no ring lamp lit, empty lines.
    EXPECT_EQ(display.GetData(1, 2).data[2], 111);
    EXPECT_EQ(display.GetData(1, 8).data[2], 0);
    EXPECT_EQ(display.GetLamp(1, 34).data[1], CMIDIHC4500DisplayManager::kLampOff);
    EXPECT_EQ(LineText(display, 1, true), std::string(12, ' '));

    // A flush takes a character's two records for one unit of the budget, deck 0's upper line first.
    display.Flush(2, false);
    ASSERT_EQ(hooks.sent.size(), 4u);
    EXPECT_EQ(hooks.sent[0], (Bytes{0xB2, 1, 4}));
    EXPECT_EQ(hooks.sent[1], (Bytes{0xB2, 33, 3}));
    EXPECT_EQ(hooks.sent[2], (Bytes{0xB2, 2, 6}));  // 'a'
    // Unit unknown counts as the first unit.
    EXPECT_EQ(CMIDIHC4500DisplayManager(output.get(), 0).GetChannelNibble(1), 1);
}

TEST_F(MIDIDisplayTest, HC4500PitchAndBPMReadouts)
{
    LoadSong("tone.wav");
    CMIDIHC4500DisplayManager display(output.get(), 1);
    CTurntableDecoder* decoder = gDeckManager->GetDecoder(0);
    struct {
        double velocity;
        Bytes readout;  // sign, value / 100, value % 100
    } const pitches[] = {{1.08, {1, 8, 0}}, {0.995, {2, 0, 50}}, {1.0, {0, 0, 0}}};
    for (const auto& p : pitches) {
        decoder->SetVelocity(p.velocity);
        display.Update();
        EXPECT_EQ(Readout(display, 0), p.readout) << p.velocity;
    }
    // BPM mode: two decimals below 100 BPM (lamp 11), one decimal above (lamp 10).
    decoder->SetVelocity(1.0);
    SendAppMessage(k4500BPMButtonA, 1, nullptr);
    struct {
        double bpm;
        Bytes readout;
        int lamp;
    } const bpms[] = {{128.5, {0, 12, 85}, 10}, {95.25, {0, 95, 25}, 11}};
    for (const auto& b : bpms) {
        songs[0]->SetBPM(b.bpm);
        display.Update();
        EXPECT_EQ(Readout(display, 0), b.readout) << b.bpm;
        EXPECT_EQ(display.GetLamp(0, b.lamp).data[1], CMIDIHC4500DisplayManager::kLampOn) << b.bpm;
        EXPECT_EQ(display.GetLamp(0, b.lamp == 10 ? 11 : 10).data[1], CMIDIHC4500DisplayManager::kLampOff);
    }
}

TEST_F(MIDIDisplayTest, HC4500TitleScrollsAfterItsResetAndComesBackToItsStart)
{
    LoadSong("tone.wav");
    CMIDIHC4500DisplayManager display(output.get(), 1);
    display.OnStart();
    EXPECT_EQ(LineText(display, 0, true), "FENK        ");
    EXPECT_EQ(LineText(display, 0, false), "Connected   ");
    struct {
        const char16_t* title;
        std::vector<std::pair<uint32_t, std::string>> expected;  // (ms after the reset, line)
    } const cases[] = {
        {u"Twelve Chars", {{0, "Twelve Chars"}}},
        {u"Thirteen Char", {{0, "Thirteen Cha"}, {1010, "hirteen Char"}, {3000, "Thirteen Cha"}}},
    };
    for (const auto& c : cases) {
        songs[0]->SetTitle(WStrDup(c.title));
        SendAppMessage(kChangedSongDeck, 0, nullptr);
        const uint32_t start = gNow;
        std::vector<std::pair<uint32_t, std::string>> changes;
        for (uint32_t t = 0; t <= 5000; t += 10) {
            gNow = start + t;
            display.Update();
            const std::string line = LineText(display, 0, true);
            if (changes.empty() || changes.back().second != line)
                changes.emplace_back(t, line);
        }
        EXPECT_EQ(changes, c.expected);
        gNow += 10000;
    }
}

// Once started, the NS7 shows deck A's speed: the pitch as a signed 14-bit value on controllers 73 and
// 105 and the normal-speed lamp on 55, sent when the speed changed and not before the start.
TEST_F(MIDIDisplayTest, NS7TickSendsTheDecksSpeedOnceStarted)
{
    LoadSong("tone.wav");
    CMIDIOutputManagerNS7 ns7(6, u"Numark NS7", kNumarkNS7Mode, nullptr);
    CTurntableDecoder* decoder = gDeckManager->GetDecoder(0);
    decoder->SetVelocity(1.08);
    ns7.Tick();
    ns7.Flush();
    EXPECT_TRUE(hooks.sent.empty()) << "nothing before the start";
    ns7.Start();
    hooks.sent.clear();
    const struct {
        double velocity;
        std::vector<Bytes> sent;
    } steps[] = {
        {1.08, {{0xB0, 73, 6}, {0xB0, 105, 32}, {0xB0, 55, 0}}},  // +800
        {1.08, {}},                                               // unchanged
        {0.5, {{0xB0, 73, (-5000 >> 7) & 0x7F}, {0xB0, 105, -5000 & 0x7F}, {0xB0, 55, 0}}},
        {0.3, {{0xB0, 73, (-5190 >> 7) & 0x7F}, {0xB0, 105, -5190 & 0x7F}, {0xB0, 55, 0}}},  // limited
        {1.0, {{0xB0, 73, 0}, {0xB0, 105, 0}, {0xB0, 55, 1}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.velocity);
        gNow += 10;
        decoder->SetVelocity(step.velocity);
        ns7.Tick();
        ns7.Flush();
        EXPECT_EQ(hooks.sent, step.sent);
        hooks.sent.clear();
    }
}

TEST_F(MIDIDisplayTest, NS7PlatterSpinsWhileItsDeckPlays)
{
    LoadSong("tone.wav");
    CMIDIOutputManagerNS7 ns7(6, u"Numark NS7", kNumarkNS7Mode, nullptr);
    CTurntableDecoder* decoder = gDeckManager->GetDecoder(0);
    decoder->SetVelocity(1.0);
    ns7.Start();
    hooks.sent.clear();
    const struct {
        bool play;
        std::vector<Bytes> sent;
    } steps[] = {
        {false, {}},               // standing still: nothing to say
        {true, {{0xB0, 65, 0}}},   // deck A plays: its platter starts
        {true, {}},                // still playing
        {false, {{0xB0, 66, 0}}},  // stopped: the platter stops
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.play);
        gNow += 10;
        decoder->SetPlaying(step.play, false, true);
        ns7.Tick();
        ns7.Flush();
        EXPECT_EQ(hooks.sent, step.sent);
        hooks.sent.clear();
    }
}
