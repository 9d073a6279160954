// The faders, the crossfader and the monitor mix on the user-input and application buses: bound
// controls move their targets, stored values are applied at binding, outputs carry the values and the
// persisted ones come back after a restart, and texts and messages reach the application.

#include "tests/support/null_hooks.h"
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bus/app_hooks.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "deck/deck_component.h"
#include "audio/audio_hooks.h"
#include "audio/crossfader.h"
#include "audio/fader.h"
#include "audio/mixer.h"
#include "audio/record_send.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "foundation/task.h"
#include "test_blocks.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/scoped_temp.h"

namespace {

// The status bar as the application hooks offer it.
class CStatusBar : public CStatusTextAppHooks {
public:
    // Notes the urgency and the two durations, then hands the call on to the base class, whose
    // list of texts the tests read for the wording.
    bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override
    {
        lastUrgent = urgent;
        lastMinimumMs = minimumMs;
        lastMaximumMs = maximumMs;
        return CStatusTextAppHooks::SetStatusBarText(text, urgent, minimumMs, maximumMs);
    }
    // The starting values differ from what the tests expect of a real call (not urgent, 0, 3000),
    // so a check cannot pass when no text was sent.
    bool lastUrgent = true;
    int lastMinimumMs = -1;
    int lastMaximumMs = -1;
};

// A view of one output property at one address.
class CView : public CUserOutputMessageReceiver {
public:
    // Fills in the address fields inherited from the receiver before registering under the same
    // address; the two must agree.
    CView(int outputId, int deck, int deckSet = kDefaultDecks)
    {
        m_outputId = outputId;
        m_deckIndex = deck;
        m_deckSet = deckSet;
        RegisterUserOutputReceiver(outputId, this, deck, deckSet);
    }
    // Keeps each record both as a float and as an integer, so one class serves either kind of
    // output. A test reads the list that fits its property; an empty list means that nothing was
    // published to this address.
    void OnOutput(UserIO_MessageData* record) override
    {
        floats.push_back(record->GetFloat());
        ints.push_back(record->GetInt());
    }
    std::vector<float> floats;
    std::vector<int> ints;
};

// Records the messages and values it receives on the application bus, in order of arrival, and
// answers true to each one.
class CCounter : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void*) override
    {
        messages.push_back(message);
        values.push_back(value);
        return true;
    }
    std::vector<int> messages;
    std::vector<intptr_t> values;
};

// A widget as the sender of kFaderChange.
struct CKnob {
    const char16_t* name;
};

// The audio hooks of these tests answer the knobs' names (the controller mode a test sets goes with
// them); texts and messages keep their default route to the status bar and the application bus.
class CModeAndNames : public CNullAudioHooks {
public:
    // The controller mode is global and outlives the fixture. Resetting it here also covers a test
    // that a failed ASSERT ends while a mode is still set.
    ~CModeAndNames() override { SetCurrentControllerMode(ControllerMode::kNone); }
    bool names = false;
    // While names is on, the sender is read as a CKnob without a check, so a test may turn it on
    // only if the senders that get here are knobs.
    const char16_t* GetSenderName(void* sender) override { return names ? static_cast<CKnob*>(sender)->name : nullptr; }
};

// A seven-bit controller message (maximum 127).
UserIO_IntMessageData* SevenBit(int event, int deck, int value)
{
    // The last argument is the message's property, 0 here. The divisor is set afterwards, so that
    // value / divisor spans 0 to 1 and the relative decoding knows the range.
    UserIO_IntMessageData* record = NewUserIOIntMessage(event, kDefaultDecks, deck, value, 0);
    record->divisor = 127;
    return record;
}

// A source that hands out constant frames.
class CConstant : public CAudioProcessingComponent {
public:
    // Filled once for the largest block, so Process can answer without allocating; it must not be
    // asked for more than kMaxBlockFrames frames.
    CConstant(float left, float right) : m_block(ConstantBlock(kMaxBlockFrames, left, right)) {}
    // Ignores its input and hands out its own buffer, which is not refilled between calls: a
    // caller that wrote into it would change the later blocks too.
    float* Process(float*, int) noexcept override { return m_block.data(); }

private:
    std::vector<float> m_block;
};

// Feeds the fader a block of ones and drops the result; the callers only want its gain ramp to
// advance by that many frames.
void RunFader(CFader& fader, int frames)
{
    std::vector<float> block = ConstantBlock(frames, 1.0f, 1.0f);
    fader.Process(block.data(), frames);
}

// Gives each test fresh bus singletons, a private preferences folder and recording hooks. The
// faders and mixers are locals of the test bodies, so they are gone before TearDown deletes the
// buses they were bound to.
class AudioBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // preferences folder that could not be made.
        ASSERT_TRUE(m_folder.IsValid());
        nuvio_test::CreateBusSingletons();
        SetAppHooks(&m_statusBar);
        SetAudioHooks(&m_audioHooks);
    }
    void TearDown() override
    {
        // The hooks are members of the fixture, so the global pointers to them are cleared before
        // the fixture is destroyed.
        SetAppHooks(nullptr);
        SetAudioHooks(nullptr);
        nuvio_test::DeleteBusSingletons();
    }

    // As after a restart: the store is written out and read back, and the dispatcher starts empty.
    void Restart()
    {
        // The store has to be written before it is reset below, or the values of this run would be
        // lost. The tests end the scope of their bound faders and mixers before calling this,
        // because the manager those were bound to is deleted here.
        SynchronizePreferences();
        delete gUserIOManager;
        // The new manager knows none of the control values sent earlier, so whatever a newly bound
        // fader gets back must come from the preferences.
        gUserIOManager = new CUserIOManager;
        ResetPreferencesForTesting();
    }

    // Must stay above m_config, whose initializer reads the folder's path. Members are destroyed
    // in reverse order, so the environment variable goes before the folder.
    nuvio_test::ScopedTempFolder m_folder{"nuvio-audio-bus"};
    nuvio_test::ScopedEnv m_config{"XDG_CONFIG_HOME", m_folder.Path().string()};
    CStatusBar m_statusBar;
    CModeAndNames m_audioHooks;
};

}  // namespace

// The upper half of the range counts as negative: value - (maximum + 1). So 126 of 127 gives 126 -
// 128 = -2, and 200 of 255 gives 200 - 256 = -56. With a maximum of 1 the value is already a
// signed step and comes back unchanged, even 3 or -1.
TEST(UserIORelativeDeltaTest, DecodesRelativeEncoders)
{
    struct Case {
        int value;
        int maximum;
        int delta;
    } cases[] = {{1, 127, 1}, {63, 127, 63}, {64, 127, -64}, {126, 127, -2}, {127, 127, -1}, {0, 127, 0},
                 {1, 1, 1},   {-1, 1, -1},   {3, 1, 3},      {0, 1, 0},      {200, 255, -56}};
    for (const Case& c : cases) {
        UserIO_IntMessageData* record = NewUserIOIntMessage(kCueMixCrossfaderRelative, 0, 0, c.value, 0);
        record->divisor = c.maximum;
        EXPECT_EQ(GetUserIORelativeDelta(record), c.delta) << c.value << "/" << c.maximum;
        // The record is never sent, so the test still owns it and frees it itself.
        delete record;
    }
    EXPECT_EQ(GetUserIORelativeDelta(nullptr), 0);
}

TEST_F(AudioBusTest, FaderStartsAtTheStoredControlAndFollowsItsDeckOnly)
{
    // Sent before any fader exists; the manager keeps the value, and binding below picks it up.
    SendUserIOFloat(kTrim, 2, 0.5f, kDefaultDecks, true);
    CFader trim;
    trim.SetCurve(CFader::kSquare);
    trim.SetScale(2.0);
    trim.BindValueEvent(kTrim, 2, kDefaultDecks);
    EXPECT_FLOAT_EQ(trim.GetTargetGain(), 1.0f);  // (2 x 0.5)^2, applied at binding

    SendUserIOFloat(kTrim, 2, 0.75f, kDefaultDecks, true);
    // The scale is applied before the square: (2 x 0.75)^2 = 2.25.
    EXPECT_FLOAT_EQ(trim.GetTargetGain(), 2.25f);
    SendUserIOFloat(kTrim, 1, 0.0f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(trim.GetTargetGain(), 2.25f);  // another deck's trim

    // The audio thread ramps toward what the control set.
    RunFader(trim, 64);
    EXPECT_GT(trim.GetCurrentGain(), 1.0f);
    // The 64 frames above only have to leave the gain above 1; a further full ramp length must
    // land exactly on the target.
    RunFader(trim, CFader::kRampFrames);
    EXPECT_FLOAT_EQ(trim.GetCurrentGain(), 2.25f);

    // Rebinding leaves the old address.
    trim.BindValueEvent(kTrim, 3, kDefaultDecks);
    // No value was ever sent for deck 3, so rebinding alone leaves the target at 2.25, and deck 2
    // must no longer move it. Deck 3's first value then gives (2 x 0.25)^2 = 0.25.
    SendUserIOFloat(kTrim, 2, 0.0f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(trim.GetTargetGain(), 2.25f);
    SendUserIOFloat(kTrim, 3, 0.25f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(trim.GetTargetGain(), 0.25f);
}

TEST_F(AudioBusTest, OneCurveControlShapesEveryLineFader)
{
    CFader deck0, deck1;
    for (CFader* fader : {&deck0, &deck1}) {
        fader->SetCurve(CFader::kPower);
        fader->BindValueEvent(kUpfader, fader == &deck0 ? 0 : 1, kDefaultDecks);
        fader->BindCurveEvent(kUpfaderCurve, fader == &deck0 ? 0 : 1, kDefaultDecks);
    }
    SendUserIOFloat(kUpfader, 0, 0.5f, kDefaultDecks, true);
    SendUserIOFloat(kUpfader, 1, 0.5f, kDefaultDecks, true);
    EXPECT_NEAR(deck0.GetTargetGain(), 0.5f, 1e-6);  // curve parameter 1 until the curve control moves

    // Sent for deck 1 only, yet both faders must take it. Control value 0 means exponent 0.1, so
    // half way up gives 0.5^0.1, about 0.93; value 1 means exponent 3.33333 and gives about 0.10.
    SendUserIOFloat(kUpfaderCurve, 1, 0.0f, kDefaultDecks, true);
    EXPECT_NEAR(deck0.GetTargetGain(), std::pow(0.5, 0.1), 1e-5);
    EXPECT_NEAR(deck1.GetTargetGain(), std::pow(0.5, 0.1), 1e-5);
    SendUserIOFloat(kUpfaderCurve, 0, 1.0f, kDefaultDecks, true);
    EXPECT_NEAR(deck1.GetTargetGain(), std::pow(0.5, 3.33333), 1e-5);
    // The curve output reports the control's value, 1.0, and not the exponent made from it.
    EXPECT_NEAR(deck0.GetCurveOutput(), 1.0f, 1e-6);
}

TEST_F(AudioBusTest, DisconnectFreezesTheFaderAndReconnectJumpsToTheControl)
{
    CFader line;
    line.SetFollowsDisconnect(true);
    line.BindValueEvent(kUpfader, 1, kDefaultDecks);
    SendUserIOFloat(kUpfader, 1, 0.2f, kDefaultDecks, true);
    SendUserIOInt(kDisconnectFader, 1, 1, kDefaultDecks, true);
    EXPECT_TRUE(line.IsDisconnected());
    // This value must not move the gain while the fader is disconnected, but it is not lost:
    // reconnecting below goes straight to 0.9 without another fader message.
    SendUserIOFloat(kUpfader, 1, 0.9f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(line.GetTargetGain(), 0.2f);
    SendUserIOInt(kDisconnectFader, 1, 0, kDefaultDecks, true);
    EXPECT_FALSE(line.IsDisconnected());
    EXPECT_FLOAT_EQ(line.GetTargetGain(), 0.9f);

    // Not following any more: the disconnect control no longer reaches it.
    line.SetFollowsDisconnect(false);
    SendUserIOInt(kDisconnectFader, 1, 1, kDefaultDecks, true);
    EXPECT_FALSE(line.IsDisconnected());
}

TEST_F(AudioBusTest, FaderPublishesItsValueForItsDeck)
{
    // The second view watches another deck and must stay empty. The curve view sits on deck 3
    // although the fader's curve is bound for deck 0, because the curve output goes to other decks
    // too.
    CView own(kTrim, 2), other(kTrim, 0), curve(kUpfaderCurve, 3);
    CFader trim, line;
    trim.SetCurve(CFader::kSquare);
    trim.SetScale(2.0);
    trim.BindValueEvent(kTrim, 2, kDefaultDecks);
    line.BindCurveEvent(kUpfaderCurve, 0, kDefaultDecks);
    SendUserIOFloat(kTrim, 2, 0.3f, kDefaultDecks, true);
    SendUserIOFloat(kUpfaderCurve, 0, 0.6f, kDefaultDecks, true);
    DeliverQueuedMessages();
    ASSERT_FALSE(own.floats.empty());
    // A published position would have been 2 x 0.3 = 0.6.
    EXPECT_NEAR(own.floats.back(), 0.3f, 1e-6);  // the control value, not the scaled position
    EXPECT_TRUE(other.floats.empty());
    ASSERT_FALSE(curve.floats.empty());
    EXPECT_NEAR(curve.floats.back(), 0.6f, 1e-5);

    // An unchanged value is not published again.
    size_t seen = own.floats.size();
    DeliverQueuedMessages();
    EXPECT_EQ(own.floats.size(), seen);
}

TEST_F(AudioBusTest, PersistedFaderValueComesBackAfterARestart)
{
    {
        CFader aux;
        aux.SetCurve(CFader::kSquare);
        aux.SetScale(2.0);
        aux.SetDefaultValue(0.5f);
        aux.SetPersistKey(u"Audio_Aux_Gain");
        aux.BindValueEvent(kAuxTrim, 0, kDefaultDecks);
        DeliverQueuedMessages();  // nothing stored yet: the default
        // The default goes through scale and curve like a control value: (2 x 0.5)^2 = 1.
        EXPECT_FLOAT_EQ(aux.GetTargetGain(), 1.0f);
        SendUserIOFloat(kAuxTrim, 0, 0.8f, kDefaultDecks, true);
        DeliverQueuedMessages();
        int32_t stored = 0;
        EXPECT_TRUE(GetPreferenceInt32(u"Audio_Aux_Gain", &stored, 1));
        // The preference holds the control value in steps of 1/10000, so 0.8 is stored as 8000;
        // this is also why the checks after the restart allow a small tolerance.
        EXPECT_EQ(stored, 8000);
    }
    Restart();
    CFader aux;
    aux.SetCurve(CFader::kSquare);
    aux.SetScale(2.0);
    aux.SetDefaultValue(0.5f);
    aux.SetPersistKey(u"Audio_Aux_Gain");
    aux.BindValueEvent(kAuxTrim, 0, kDefaultDecks);
    // The stored value arrives with the queued messages, not during binding, so the checks have to
    // come after this call.
    DeliverQueuedMessages();
    EXPECT_NEAR(aux.GetValueOutput(), 0.8f, 1e-4);
    EXPECT_NEAR(aux.GetTargetGain(), 1.6f * 1.6f, 1e-3);
}

TEST_F(AudioBusTest, NamedOnScreenControlDrivesItsFaderThroughFaderChange)
{
    m_audioHooks.names = true;
    CFader master, headphones;
    master.SetName(u"Master Gain");
    headphones.SetName(u"Headphone Overdrive");
    CKnob masterKnob{u"Master Gain"}, otherKnob{u"Mix Overdrive"};
    float value = 0.25f;
    // The message carries the address of the float, so value must stay alive during the call. The
    // result is true because a fader bears the knob's name.
    EXPECT_TRUE(SendAppMessage(kFaderChange, reinterpret_cast<intptr_t>(&value), &masterKnob));
    EXPECT_FLOAT_EQ(master.GetTargetGain(), 0.25f);
    EXPECT_FLOAT_EQ(headphones.GetTargetGain(), 1.0f);
    value = 0.5f;
    // Neither a name that no fader bears nor a missing sender finds a target: the call returns
    // false and no gain changes.
    EXPECT_FALSE(SendAppMessage(kFaderChange, reinterpret_cast<intptr_t>(&value), &otherKnob));
    EXPECT_FALSE(SendAppMessage(kFaderChange, reinterpret_cast<intptr_t>(&value), nullptr));
    EXPECT_FLOAT_EQ(master.GetTargetGain(), 0.25f);
}

TEST_F(AudioBusTest, FaderLeavesTheBusesWhenDestroyed)
{
    CView view(kUpfader, 0);
    {
        CFader line;
        line.SetFollowsDisconnect(true);
        line.BindValueEvent(kUpfader, 0, kDefaultDecks);
        line.BindCurveEvent(kUpfaderCurve, 0, kDefaultDecks);
        // Lets the fader's first outputs go out, so that its destruction has something to withdraw
        // from the output side as well.
        DeliverQueuedMessages();
    }
    // A dangling receiver, output controller or message receiver would be called here.
    SendUserIOFloat(kUpfader, 0, 0.4f, kDefaultDecks, true);
    SendUserIOFloat(kUpfaderCurve, 0, 0.4f, kDefaultDecks, true);
    SendUserIOInt(kDisconnectFader, 0, 1, kDefaultDecks, true);
    float value = 0.1f;
    EXPECT_FALSE(SendAppMessage(kFaderChange, reinterpret_cast<intptr_t>(&value), nullptr));
    DeliverQueuedMessages();
    // No other publisher exists in this test, so any record left over would be the destroyed
    // fader's.
    EXPECT_EQ(gUserIOManager->GetOutputRecordCount(), 0);
}

TEST_F(AudioBusTest, RecordGainControlDrivesTheRecordTap)
{
    SendUserIOFloat(kRecordGain, 0, 0.5f, kDefaultDecks, true);
    CRecordSend tap(0);
    EXPECT_FLOAT_EQ(tap.GetGainFader()->GetTargetGain(), 0.5f);
    // The tap takes the record gain sent for deck 3 just as it took the one for deck 0.
    SendUserIOFloat(kRecordGain, 3, 0.25f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(tap.GetGainFader()->GetTargetGain(), 0.25f);
}

TEST_F(AudioBusTest, CrossfaderControlsMoveTheSides)
{
    SendUserIOFloat(kCrossfader, 0, 1.0f, kDefaultDecks, true);
    CFader a(0), b(1);
    // Declared after the faders, so it is destroyed before them and does not outlive the faders it
    // is assigned.
    CCrossfader xf;
    xf.AssignFader(&a, 0);
    xf.AssignFader(&b, 1);
    xf.BindPositionEvent(kCrossfader, -1, kDefaultDecks);
    xf.BindCurveEvent(kCrossfaderCurve, -1, kDefaultDecks);
    DeliverQueuedMessages();                  // the initial outputs and their restored values
    EXPECT_FLOAT_EQ(xf.GetPosition(), 1.0f);  // the stored position, applied at binding
    EXPECT_FLOAT_EQ(a.GetTargetGain(), 0.0f);

    SendUserIOFloat(kCrossfader, 0, 0.0f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(a.GetTargetGain(), 1.0f);
    EXPECT_FLOAT_EQ(b.GetTargetGain(), 0.0f);

    SendUserIOInt(kCrossfaderReverse, 0, 1, kDefaultDecks, true);  // absolute: reversed
    EXPECT_FLOAT_EQ(a.GetTargetGain(), 0.0f);
    EXPECT_FLOAT_EQ(b.GetTargetGain(), 1.0f);
    // The last argument decides how the 1 is read: true sets the state, false flips it. The
    // crossfader was reversed, so it goes back to normal and side 0 is fully open again at
    // position 0.
    SendUserIOInt(kCrossfaderReverse, 0, 1, kDefaultDecks, false);  // a button press toggles
    EXPECT_FLOAT_EQ(a.GetTargetGain(), 1.0f);

    SendUserIOInt(kCrossFaderCurveFunction, 0, CCrossfader::kPower, kDefaultDecks, true);
    // This control runs opposite to the line faders' curve: 1.0 gives the exponent 0.1 here, where
    // 0.0 gives it there.
    SendUserIOFloat(kCrossFaderCurvePower, 0, 1.0f, kDefaultDecks, true);  // exponent 0.1
    SendUserIOFloat(kCrossfader, 0, 0.25f, kDefaultDecks, true);
    // Side 0 takes the curve of 1 - position and side 1 that of the position itself: 0.75^0.1 is
    // about 0.97 and 0.25^0.1 about 0.87.
    EXPECT_NEAR(a.GetTargetGain(), std::pow(0.75, 0.1), 1e-5);
    EXPECT_NEAR(b.GetTargetGain(), std::pow(0.25, 0.1), 1e-5);

    SendUserIOInt(kCrossFaderCurveFunction, 0, CCrossfader::kCut, kDefaultDecks, true);
    SendUserIOFloat(kCrossfaderCurve, 0, 0.0f, kDefaultDecks, true);  // width 1.0
    SendUserIOFloat(kCrossfader, 0, 0.5f, kDefaultDecks, true);
    // At the middle of the widest cut both sides give 0.49, not 0.5.
    EXPECT_NEAR(a.GetTargetGain(), 0.49f, 1e-6);
    EXPECT_NEAR(b.GetTargetGain(), 0.49f, 1e-6);

    SendUserIOInt(kCrossfaderDisable, 0, 1, kDefaultDecks, true);
    EXPECT_TRUE(xf.GetDisabledOutput());
    // Disabled, the crossfader no longer attenuates: side 0 rises from 0.49 to full gain although
    // the position is still 0.5.
    EXPECT_FLOAT_EQ(a.GetTargetGain(), 1.0f);
    ASSERT_FALSE(m_statusBar.texts.empty());
    EXPECT_EQ(m_statusBar.texts.back(), u"Warning: Crossfader is disabled.");
    EXPECT_FALSE(m_statusBar.lastUrgent);
    EXPECT_EQ(m_statusBar.lastMinimumMs, 0);
    EXPECT_EQ(m_statusBar.lastMaximumMs, 3000);

    // The DDJ-S1 keeps its hardware crossfader: disable is ignored there.
    SetCurrentControllerMode(ControllerMode::kDDJS1);
    // The 0 asks for the crossfader to be enabled again; the output staying true shows that the
    // message was ignored in this mode.
    SendUserIOInt(kCrossfaderDisable, 0, 0, kDefaultDecks, true);
    EXPECT_TRUE(xf.GetDisabledOutput());
    SetCurrentControllerMode(ControllerMode::kNone);
    xf.RemoveFader(&a);
    xf.RemoveFader(&b);
}

TEST_F(AudioBusTest, CrossfaderPublishesAndPersistsItsSettings)
{
    CView curve(kCrossfaderCurve, 1), reverse(kCrossfaderReverse, 0), power(kCrossFaderCurvePower, 0);
    {
        CCrossfader xf;
        xf.BindPositionEvent(kCrossfader, -1, kDefaultDecks);
        xf.BindCurveEvent(kCrossfaderCurve, -1, kDefaultDecks);
        // Delivers the initial outputs and their restored values first, so that they cannot arrive
        // later and overwrite the settings sent below.
        DeliverQueuedMessages();
        SendUserIOFloat(kCrossfaderCurve, 0, 0.25f, kDefaultDecks, true);
        SendUserIOInt(kCrossfaderReverse, 0, 1, kDefaultDecks, true);
        SendUserIOFloat(kCrossFaderCurvePower, 0, 0.75f, kDefaultDecks, true);
        DeliverQueuedMessages();
        ASSERT_FALSE(curve.floats.empty());
        EXPECT_NEAR(curve.floats.back(), 0.25f, 1e-5);
        ASSERT_FALSE(reverse.ints.empty());
        EXPECT_EQ(reverse.ints.back(), 1);
        ASSERT_FALSE(power.floats.empty());
        EXPECT_NEAR(power.floats.back(), 0.75f, 1e-5);
    }
    int reversed = 0;
    EXPECT_TRUE(GetPreferenceInt(u"Audio_Crossfader_Reversed", &reversed, 1));
    EXPECT_EQ(reversed, 1);
    int32_t power32 = 0;
    // The curve power is published to its view like the other settings but kept out of the
    // preferences; after the restart it is therefore 0.5 again and not 0.75.
    EXPECT_FALSE(GetPreferenceInt32(u"crossfader curve power", &power32, 1));  // never stored

    Restart();
    CCrossfader xf;
    xf.BindPositionEvent(kCrossfader, -1, kDefaultDecks);
    xf.BindCurveEvent(kCrossfaderCurve, -1, kDefaultDecks);
    DeliverQueuedMessages();
    EXPECT_TRUE(xf.GetReversedOutput());
    EXPECT_NEAR(xf.GetCurveOutput(), 0.25f, 1e-3);
    EXPECT_NEAR(xf.GetCurvePowerOutput(), 0.5f, 1e-5);  // not stored: back at its default
}

TEST_F(AudioBusTest, FaderStartFollowsTheStoredAndSentSwitches)
{
    struct Host : ICrossfaderHost {
        void SetSideClosed(int, bool) override {}
        void FaderStart(int, bool) override {}
        // Only the enable calls are recorded, in order, since they are all this test checks.
        void SetFaderStartEnabled(int deck, bool enabled) override { calls.emplace_back(deck, enabled); }
        bool CanDisable() override { return true; }
        std::vector<std::pair<int, bool>> calls;
    } host;
    SendUserIOInt(kFaderStartEnable, 1, 1, kDefaultDecks, true);
    CFader a(0), b(1);
    CCrossfader xf;
    xf.SetHost(&host);
    xf.AssignFader(&a, 0);
    xf.AssignFader(&b, 1);
    xf.BindPositionEvent(kCrossfader, -1, kDefaultDecks);
    // Switching fader start on passes the stored switches to the host. Only deck 1 has one, so
    // there is one call and none for deck 0.
    xf.SetFaderStart(true, true);
    ASSERT_EQ(host.calls.size(), 1u);  // the stored switch of deck 1 (side 1)
    EXPECT_EQ(host.calls[0], std::make_pair(1, true));
    SendUserIOInt(kFaderStartEnable, 0, 1, kDefaultDecks, true);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1], std::make_pair(0, true));
    xf.SetFaderStart(false, false);
    SendUserIOInt(kFaderStartEnable, 0, 0, kDefaultDecks, true);
    // The count covers both steps: switching fader start off makes no call itself, and a deck's
    // switch sent afterwards no longer reaches the host.
    EXPECT_EQ(host.calls.size(), 2u);
    xf.RemoveFader(&a);
    xf.RemoveFader(&b);
}

TEST_F(AudioBusTest, CueMixControlsMoveTheMonitorMix)
{
    CCounter monitor;
    RegisterForAppMessage(kUpdateMonitorMix, &monitor);
    CView position(kCueMixCrossfader, 0), split(kSplitCue, 0);
    CMixer mix(2);
    // The inputs have different levels so that the block checks at the end can tell them apart:
    // 0.25 is the cue bus, 0.5 the master.
    mix.SetInput(new CConstant(0.25f, 0.25f), 0);
    mix.SetInput(new CConstant(0.5f, 0.5f), 1);
    mix.SetName(u"Monitor Mix");
    mix.SetPersistKey(u"Audio_Cue_Mix");
    mix.SetDefaultValue(0.0f);
    mix.BindPositionEvent(kCueMixCrossfader, -1, kDefaultDecks);
    mix.BindRelativeEvent(kCueMixCrossfaderRelative, -1, kDefaultDecks);
    mix.BindSplitEvent(kSplitCue, -1, kDefaultDecks);
    mix.BindSoloEvent(kMonitorMasterOverride, -1, kDefaultDecks);
    DeliverQueuedMessages();  // nothing stored: the default position 0, only the cue bus
    EXPECT_FLOAT_EQ(mix.GetPosition(), 0.0f);
    EXPECT_FLOAT_EQ(mix.GetTargetGain(0), 1.0f);
    EXPECT_FLOAT_EQ(mix.GetTargetGain(1), 0.0f);

    SendUserIOFloat(kCueMixCrossfader, 0, 1.0f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(mix.GetTargetGain(0), 0.0f);
    EXPECT_FLOAT_EQ(mix.GetTargetGain(1), 1.0f);

    // Outside controller mode 6 an integer message is an absolute position (value / maximum).
    SendUserIOMessage(kCueMixCrossfader, SevenBit(kCueMixCrossfader, 0, 127));
    // 127 / 127 = 1.0. Read as a relative step, 127 would have meant one step back and the
    // position would have dropped.
    EXPECT_FLOAT_EQ(mix.GetPosition(), 1.0f);
    // So close to 0 that one step back would go below it, which shows the clamping in the next
    // part.
    SendUserIOFloat(kCueMixCrossfader, 0, 0.02f, kDefaultDecks, true);

    // With the AHDX it is a relative encoder: 127 is one step back, clamped at 0.
    SetCurrentControllerMode(ControllerMode::kAHDX);
    // Emptied so that the count below covers the one encoder message alone.
    m_statusBar.texts.clear();
    SendUserIOMessage(kCueMixCrossfader, SevenBit(kCueMixCrossfader, 0, 127));
    EXPECT_FLOAT_EQ(mix.GetPosition(), 0.0f);
    ASSERT_EQ(m_statusBar.texts.size(), 1u);
    EXPECT_EQ(m_statusBar.texts[0], u"Cue Mix: 0%");
    EXPECT_EQ(m_statusBar.lastMaximumMs, 3000);
    SendUserIOFloat(kCueMixCrossfader, 0, 0.3f, kDefaultDecks, true);  // a float stays absolute
    EXPECT_FLOAT_EQ(mix.GetPosition(), 0.3f);
    SetCurrentControllerMode(ControllerMode::kNone);

    // The relative control always steps, by 0.05 per step.
    SendUserIOMessage(kCueMixCrossfaderRelative, SevenBit(kCueMixCrossfaderRelative, 0, 3));
    // 3 of 127 decodes to three steps forward: 0.3 + 3 x 0.05 = 0.45.
    EXPECT_NEAR(mix.GetPosition(), 0.45f, 1e-6);
    EXPECT_EQ(m_statusBar.texts.back(), u"Cue Mix: 45%");

    SendUserIOInt(kSplitCue, 0, 1, kDefaultDecks, true);
    EXPECT_TRUE(mix.IsSplitCue());
    SendUserIOInt(kSplitCue, 0, 0, kDefaultDecks, true);  // a release changes nothing
    EXPECT_TRUE(mix.IsSplitCue());
    // The one message so far comes from the press that turned split cue on; neither the release
    // nor the position changes sent any.
    ASSERT_EQ(monitor.messages.size(), 1u);
    EXPECT_EQ(monitor.values[0], 0);

    DeliverQueuedMessages();
    ASSERT_FALSE(position.floats.empty());
    EXPECT_NEAR(position.floats.back(), 0.45f, 1e-6);
    ASSERT_FALSE(split.ints.empty());
    EXPECT_EQ(split.ints.back(), 1);
    int32_t stored = 0;
    EXPECT_TRUE(GetPreferenceInt32(u"Audio_Cue_Mix", &stored, 1));
    EXPECT_EQ(stored, 4500);

    // Solo: the input named by the message's property alone, unattenuated, over split cue.
    SendUserIOMessage(kMonitorMasterOverride, NewUserIOIntMessage(kMonitorMasterOverride, kDefaultDecks, 0, 1, 1));
    // The 9.0 appears in neither input, so it would show up if the mixer let its incoming block
    // through.
    std::vector<float> block = ConstantBlock(32, 9.0f, 9.0f);
    mix.Process(block.data(), 32);
    EXPECT_FLOAT_EQ(block[0], 0.5f);
    EXPECT_FLOAT_EQ(block[1], 0.5f);
    // Value 0 ends the solo of input 1; the property still has to name the input.
    SendUserIOMessage(kMonitorMasterOverride, NewUserIOIntMessage(kMonitorMasterOverride, kDefaultDecks, 0, 0, 1));
    mix.Process(block.data(), 32);
    EXPECT_FLOAT_EQ(block[0], 0.5f);  // split cue again: master (mono) in the left ear
    // Cue alone in the right ear at its full 0.25: in split cue the position of 0.45 does not
    // attenuate either side.
    EXPECT_FLOAT_EQ(block[1], 0.25f);
    UnregisterFromAppMessage(kUpdateMonitorMix, &monitor);
}

TEST_F(AudioBusTest, PersistedCueMixComesBackAfterARestart)
{
    {
        CMixer mix(2);
        mix.SetPersistKey(u"Audio_Cue_Mix");
        mix.SetDefaultValue(0.0f);
        mix.BindPositionEvent(kCueMixCrossfader, -1, kDefaultDecks);
        DeliverQueuedMessages();
        SendUserIOFloat(kCueMixCrossfader, 0, 0.7f, kDefaultDecks, true);
        DeliverQueuedMessages();
    }
    Restart();
    CMixer mix(2);
    mix.SetPersistKey(u"Audio_Cue_Mix");
    mix.SetDefaultValue(0.0f);
    mix.BindPositionEvent(kCueMixCrossfader, -1, kDefaultDecks);
    // Straight after binding, the mixer still has its starting position: neither the default 0.0
    // nor the stored 0.7 has been applied yet.
    EXPECT_FLOAT_EQ(mix.GetPosition(), 0.5f);  // queued for the next tick
    DeliverQueuedMessages();
    EXPECT_NEAR(mix.GetPosition(), 0.7f, 1e-4);

    // Without a key the output is published under the node's name and never stored.
    CMixer unnamed(2);
    unnamed.SetName(u"Scratch Mix");
    unnamed.BindPositionEvent(kCueMixCrossfader, -1, kDefaultDecks);
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int persist = -1;
    char16_t* key = unnamed.GetPersistKey(kCueMixCrossfader, 0, 0, &persist);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::u16string(key), u"Scratch Mix");
    EXPECT_EQ(persist, 0);
    // The key comes back as an array that the caller owns and has to free with delete[].
    delete[] key;
}

TEST_F(AudioBusTest, MessagesTakeTheApplicationRouteByDefault)
{
    CCounter monitor;
    RegisterForAppMessage(kUpdateMonitorMix, &monitor);
    GetAudioHooks().SendMessage(AudioMessage::kUpdateMonitorMix, 0);
    EXPECT_EQ(monitor.messages.size(), 1u);

    // Hooks that answer their own way replace the route until they are removed.
    class CSilent : public CNullAudioHooks {
        void SendMessage(AudioMessage, intptr_t) override {}
    } silent;
    SetAudioHooks(&silent);
    GetAudioHooks().SendMessage(AudioMessage::kUpdateMonitorMix, 0);
    EXPECT_EQ(monitor.messages.size(), 1u);
    // With no hooks installed GetAudioHooks falls back to the default route, so the message is
    // counted again. It also has to happen before the local hooks object goes out of scope.
    SetAudioHooks(nullptr);
    GetAudioHooks().SendMessage(AudioMessage::kUpdateMonitorMix, 0);
    EXPECT_EQ(monitor.messages.size(), 2u);
    UnregisterFromAppMessage(kUpdateMonitorMix, &monitor);
}
