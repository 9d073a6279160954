// The four effect maps against a recording unit: beat steps from knobs, the Nuvio macro records, the
// NSFX ring LED, the VFX assignable positions and type stepping, the fader map's fades, and the knob
// formulas and display texts that reach the stored sets and the controller displays.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <cmath>
#include <string>
#include <tuple>

#include "effects/maps/effect_catalogue.h"
#include "effects/maps/fader_effect_map.h"
#include "effects/maps/nsfx_effect_map.h"
#include "effects/maps/nuvio_effect_map.h"
#include "effects/maps/vfx_effect_map.h"
#include "effects/processors/delay.h"
#include "effects/processors/filter.h"
#include "effects/processors/flanger.h"
#include "effects/processors/phaser.h"
#include "effects/processors/repeater.h"

namespace {

// Each 16-bit unit is cast to one char, so the result is faithful only for ASCII text, which is
// all the names and displays compared here use. A null pointer gives an empty string.
std::string Narrow(const char16_t* s)
{
    std::string out;
    while (s && *s)
        out.push_back(static_cast<char>(*s++));
    return out;
}

// A unit that owns what the map builds and records names, types, knobs and layout knobs.
class RecordingUnit : public IEffectUnit {
public:
    // The unit takes ownership here: reset deletes the effect that held the position before, so a
    // pointer obtained earlier from GetEffect for that position must not be used afterwards. The
    // position must be 0 to 11.
    void SetEffect(int position, CEffect* effect) override { effects[position].reset(effect); }
    void SetEffectName(int position, const char16_t* name) override { names[position] = Narrow(name); }
    void SetEffectTypeAt(int position, int type) override { types[position] = type; }
    // Null means either an empty position or one outside 0 to 11; the caller still does not own a
    // non-null result.
    CEffect* GetEffect(int position) const override
    {
        return position >= 0 && position < 12 ? effects[position].get() : nullptr;
    }
    int GetSelectedPosition() const override { return selected; }
    // Knob numbers start at 1 while params starts at 0, so knob 2 is params[1]. Other numbers read
    // as 0.
    float GetParam(int kind) const override { return kind >= 1 && kind <= 3 ? params[kind - 1] : 0.0f; }
    float GetMain() const override { return main; }
    NoteDuration GetBeats() const override { return {1, 1}; }
    NoteDuration GetFreeTime() const override { return {1, 1}; }
    bool IsFreeMode() const override { return false; }
    int GetFXMode() const override { return 0; }
    int GetUnitIndex() const override { return unitIndex; }
    int GetSampleRate() const override { return 44100; }
    // The number indexes params directly, so it must be 1 to 3.
    void SetParamValue(int kind, float value) override { params[kind - 1] = value; }
    void SetWidgetKnob(const char16_t* name, float value) override { widgets[Narrow(name)] = value; }
    void ReapplyKnobDefaults(int listIndex) override { reapplied = listIndex; }

    std::unique_ptr<CEffect> effects[12];
    std::string names[12];
    // -1 marks a position whose type was never published, which keeps it apart from an effect id
    // of 0.
    int types[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    float params[3] = {};
    float main = 0.0f;
    int selected = 0;
    int unitIndex = 0;
    int reapplied = -1;
    std::map<std::string, float> widgets;
};

// Reads the set the map keeps for the position, not the running effect, so no audio block is
// needed before checking a knob's result. Spec must match the class actually stored, because the
// dynamic_cast gives null otherwise. The reference points into the stored set rather than to a
// copy.
template <class Spec>
const Spec& Left(const CListEffectMap& map, int position)
{
    const stereo_processor_spec* set = map.StoredAt(position);
    EXPECT_NE(set, nullptr);
    auto* left = dynamic_cast<const Spec*>(set->left_spec);
    EXPECT_NE(left, nullptr);
    return *left;
}

// Numerator and denominator are printed as they are stored, without reducing, so 2/4 would not
// match an expected 1/2.
std::string Fraction(const NoteDuration& d)
{
    return std::to_string(d.numerator) + "/" + std::to_string(d.denominator);
}

}  // namespace

// The 0.999 rows pin the knob being cut down to a step rather than rounded: just below full travel
// must still give the step before the last, and only 1.0 reaches the last. Knobs outside 0 to 1
// land on the first or last step.
TEST(EffectMapsTest, KnobToBeatStepTables)
{
    CVFXEffectMap vfx;
    CNuvioEffectMap nuvio;
    struct Case {
        CEffectMap* map;
        int id;
        float knob;
        const char* beats;
    } cases[] = {
        {&vfx, effect_catalogue::kPhaser, 0.0f, "1/8"},
        {&vfx, effect_catalogue::kDelay, 0.0f, "1/32"},
        {&vfx, effect_catalogue::kPhaser, 0.5f, "1/1"},
        {&vfx, effect_catalogue::kEcho, 0.5f, "1/2"},
        {&vfx, effect_catalogue::kPhaser, 0.999f, "16/1"},
        {&vfx, effect_catalogue::kEcho, 0.999f, "4/1"},
        {&vfx, effect_catalogue::kPhaser, 1.0f, "32/1"},
        {&vfx, effect_catalogue::kDelay, 1.0f, "8/1"},
        {&vfx, effect_catalogue::kPhaser, -2.0f, "1/8"},
        {&vfx, effect_catalogue::kPhaser, 3.0f, "32/1"},
        // The Nuvio map's ten steps, the same for every effect.
        {&nuvio, effect_catalogue::kEcho, 0.999f, "4/1"},
        {&nuvio, effect_catalogue::kEcho, 1.0f, "8/1"},
        {&nuvio, effect_catalogue::kEcho, -1.0f, "1/8"},
        {&nuvio, effect_catalogue::kPhaser, 5.0f / 9.0f, "1/1"},
    };
    for (const Case& c : cases) {
        // Adds the effect id and knob to a failure message, since all rows share one EXPECT.
        SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.knob));
        EXPECT_EQ(Fraction(c.map->BeatsFromKnob(c.id, c.knob)), c.beats);
    }
    // Indices are held to the ends of the table as knobs are, so -3 gives the first step and 40
    // the last.
    EXPECT_EQ(Fraction(vfx.BeatsFromIndex(effect_catalogue::kPhaser, -3)), "1/8");
    EXPECT_EQ(Fraction(vfx.BeatsFromIndex(effect_catalogue::kPhaser, 40)), "32/1");
    EXPECT_EQ(Fraction(nuvio.BeatsFromIndex(effect_catalogue::kEcho, 40)), "8/1");
    EXPECT_EQ(nuvio.GetBeatStepCount(), 10);
}

TEST(EffectMapsTest, NuvioMacroRecordsDriveTheThreeParameters)
{
    using R = CNuvioEffectMap;
    struct Case {
        int id;
        float macro;
        float p1, p2, p3;
    } cases[] = {
        {effect_catalogue::kEcho, 0.0f, 0.0f, 0.215f, 0.205f},
        {effect_catalogue::kEcho, 1.0f, 1.0f, 1.0f, 0.67f},
        {effect_catalogue::kFlanger, 0.335f, 0.536f, 0.34f, 0.167365f},
        {effect_catalogue::kReverb, 0.0f, 0.0f, 0.75f, 0.0f},
        {effect_catalogue::kReverb, 1.0f, 0.789878f, 0.75f, 0.0f},
        {effect_catalogue::kSweptHPF, 1.0f, 0.85f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.macro));
        const R::MacroRecord* record = R::RecordOf(c.id);
        // This has to be an ASSERT, because the record is dereferenced just below.
        ASSERT_NE(record, nullptr);
        // MacroValue counts the parameters from 0, unlike the unit's GetParam, which counts from
        // 1.
        EXPECT_NEAR(R::MacroValue(*record, 0, c.macro), c.p1, 1e-5f);
        EXPECT_NEAR(R::MacroValue(*record, 1, c.macro), c.p2, 1e-5f);
        EXPECT_NEAR(R::MacroValue(*record, 2, c.macro), c.p3, 1e-5f);
    }
    // An effect without a macro record is reported by null, so callers have to check before using
    // the result.
    EXPECT_EQ(R::RecordOf(effect_catalogue::kDelay), nullptr);

    // Through a unit: entering publishes names only; selecting builds; the macro sets knobs and sets.
    CNuvioEffectMap map;
    RecordingUnit unit;
    map.PublishEffectNames(&unit);
    EXPECT_EQ(unit.names[0], "HPF");
    EXPECT_EQ(unit.names[4], "ECHO");
    EXPECT_EQ(unit.types[5], effect_catalogue::kReverb);
    EXPECT_EQ(unit.GetEffect(4), nullptr);
    unit.selected = 4;
    map.RebuildEffect(&unit, 4);
    ASSERT_NE(unit.GetEffect(4), nullptr);
    unit.main = 1.0f;
    // Parameter 0 is the macro here: the map reads the unit's main value and writes the knobs
    // back. At 1.0 the knobs must match the second ECHO row of the table above.
    map.ApplyParam(0, &unit, 4);
    EXPECT_FLOAT_EQ(unit.params[0], 1.0f);
    EXPECT_FLOAT_EQ(unit.params[2], 0.67f);
    const auto& echo = Left<delay_spec>(map, 4);
    EXPECT_FLOAT_EQ(echo.wet_level, 1.0f);
    EXPECT_FLOAT_EQ(echo.input_level, 1.0f);
    EXPECT_FLOAT_EQ(echo.feedback, 1.625f);
    EXPECT_FLOAT_EQ(echo.filter_frequency, delay::EchoFrequencyFromKnob(0.67f));
    // A phaser's beat fraction is multiplied by eight: 1/1 sweeps once per eight beats.
    unit.selected = 3;
    map.RebuildEffect(&unit, 3);
    map.ApplyBeatFraction(&unit, {1, 1});
    // At 120 BPM there are 120 / 60 = 2 beats a second; divided by 8 that is 0.25 Hz.
    EXPECT_NEAR(Left<phaser_spec>(map, 3).lfo_frequency, 120.0 / 60.0 / 8.0, 1e-6);
    // A slot without a builder is emptied.
    unit.effects[7].reset(effect_catalogue::CreateEffect(effect_catalogue::kDelay, nullptr));
    // The position was filled by hand just before, so the null below shows a removal and not a
    // slot that was empty all along.
    map.RebuildEffect(&unit, 7);
    EXPECT_EQ(unit.GetEffect(7), nullptr);
}

TEST(EffectMapsTest, NSFXRingLedFollowsKnobTwoInElevenSteps)
{
    CNSFXEffectMap map;
    RecordingUnit unit;
    unit.unitIndex = 1;
    unit.selected = 0;
    // No effects built yet: the ring still moves.
    for (auto [knob, step] : {std::pair{0.0f, 1}, {0.95f, 10}, {1.0f, 11}, {-1.0f, 1}, {2.0f, 11}}) {
        // Knob 2 is params[1]. Values below 0 and above 1 stay on steps 1 and 11.
        unit.params[1] = knob;
        map.ApplyParam(2, &unit, 0);
        EXPECT_FLOAT_EQ(unit.widgets["NSFX Right Ring LED"], step / 127.0f) << knob;
    }
    // count is used because operator[] would insert the missing key.
    EXPECT_EQ(unit.widgets.count("NSFX Left Ring LED"), 0u);

    // The sets read through Left below need the effects to be built first.
    map.CreateEffects(&unit);
    EXPECT_EQ(unit.names[11], "CRUSHER");
    EXPECT_FLOAT_EQ(Left<repeater_spec>(map, 8).wet_level, 1.0f);
    // Knob 1 on DELAY: wet up to the middle, then feedback.
    for (auto [knob, wet, feedback] : {std::tuple{0.25f, 0.5f, 0.0f}, {0.75f, 1.0f, 0.25f}}) {
        unit.params[0] = knob;
        map.ApplyParam(1, &unit, 0);
        EXPECT_FLOAT_EQ(Left<delay_spec>(map, 0).wet_level, wet);
        EXPECT_FLOAT_EQ(Left<delay_spec>(map, 0).feedback, feedback);
    }
    // Knob 1 at 0.02 on HPF: mix 0.4, cutoff from table entry 2 of 20..16000 Hz.
    unit.selected = 3;
    unit.params[0] = 0.02f;
    map.ApplyParam(1, &unit, 3);
    EXPECT_FLOAT_EQ(Left<filter_spec>(map, 3).mix, 0.4f);
    // 0.02 * 127 = 2.54, cut down to entry 2. The table spans a ratio of 16000 / 20 = 800 over 127
    // equal ratios, which puts this entry near 22.2 Hz.
    EXPECT_NEAR(Left<filter_spec>(map, 3).frequency, 20.0 * std::pow(800.0, 2.0 / 127.0), 1e-3);
    // Knob 2 at 0.5 on DELAY: 1/2 beat of the effect's tempo (120) on a 32-second line.
    unit.selected = 0;
    unit.params[1] = 0.5f;
    map.ApplyParam(2, &unit, 0);
    // Half a beat at 120 BPM is 0.25 s, and 0.25 * 44100 = 11025 samples.
    EXPECT_EQ(Left<delay_spec>(map, 0).delay_samples, 11025u);
    EXPECT_EQ(Left<delay_spec>(map, 0).max_delay_samples, 32u * 44100u);
    char16_t text[CEffectMap::kTextCapacity];
    // The text functions share one buffer, so each result is copied out by Narrow before the next
    // call overwrites it.
    EXPECT_EQ(Narrow(map.GetParamHeader2(text, 0, effect_catalogue::kRingmod, 0)), "FREQ");
    EXPECT_EQ(Narrow(map.GetParamHeader1(text, 0, effect_catalogue::kBraker, 0)), "CHANCE");
    EXPECT_EQ(Narrow(map.GetParamValueText2(text, 0.5f, effect_catalogue::kEcho, 0)), "1/2");
}

TEST(EffectMapsTest, VFXAssignablePositionsAndTypeStepping)
{
    CVFXEffectMap map;
    for (int p = 0; p <= 12; ++p)
        EXPECT_EQ(map.IsAssignablePosition(p), p >= 9 && p <= 12) << p;
    EXPECT_FALSE(map.IsAssignablePosition(13));
    EXPECT_EQ(map.NextEffectId(effect_catalogue::kBraker), effect_catalogue::kReverb);
    EXPECT_EQ(map.PreviousEffectId(effect_catalogue::kReverb), effect_catalogue::kBraker);
    // The stepping wraps: REVERB is followed by DELAY.
    EXPECT_EQ(map.NextEffectId(effect_catalogue::kReverb), effect_catalogue::kDelay);
    EXPECT_EQ(map.PreviousEffectId(effect_catalogue::kHPF), effect_catalogue::kBraker);

    RecordingUnit unit;
    map.CreateEffects(&unit);
    EXPECT_EQ(unit.names[10], "REVERSER");
    // Replacing REVERSER by PHASER keeps the node name, shows PHASER and re-applies the knobs.
    unit.selected = 10;
    map.ReplaceEffect(&unit, 10, effect_catalogue::kPhaser);
    EXPECT_EQ(Narrow(unit.GetEffect(10)->GetName()), "REVERSER");
    EXPECT_EQ(unit.GetEffect(10)->effect_id.load(), effect_catalogue::kPhaser);
    EXPECT_EQ(unit.names[10], "PHASER");
    EXPECT_EQ(unit.types[10], effect_catalogue::kPhaser);
    EXPECT_EQ(unit.reapplied, 4);
    // An empty position is not rebuilt.
    unit.effects[9].reset();
    // A replacement needs an effect already in place, which is why the REPEATER below is put in
    // with BuildEffect instead.
    map.ReplaceEffect(&unit, 9, effect_catalogue::kPhaser);
    EXPECT_EQ(unit.GetEffect(9), nullptr);

    // Knob 3 on REPEATER: the repeat count and its display.
    unit.effects[9].reset();
    map.BuildEffect(9, effect_catalogue::kRepeater, &unit, nullptr);
    unit.selected = 9;
    char16_t text[CEffectMap::kTextCapacity];
    for (auto [knob, count, shown] : {std::tuple{0.0f, 2.0f, "1"}, {0.5f, 5.0f, "4"}, {1.0f, 0.0f, "Inf"}}) {
        unit.params[2] = knob;
        map.ApplyParam(3, &unit, 9);
        // The stored count is one more than the number shown: 5 is displayed as 4. At full travel
        // 0 is stored and stands for endless repeats.
        EXPECT_FLOAT_EQ(Left<repeater_spec>(map, 9).repeat_count, count);
        EXPECT_EQ(Narrow(map.GetParamValueText3(text, knob, effect_catalogue::kRepeater, 0)), shown);
    }
    EXPECT_EQ(Narrow(map.GetParamValueText2(text, 1.0f, effect_catalogue::kTremolo, 0)), "5");
    EXPECT_EQ(Narrow(map.GetParamHeader2(text, 0, effect_catalogue::kBraker, 0)), "BRAKE CHANCE");
    // Echo knob 2 asks 1.625 x of feedback.
    unit.selected = 7;
    unit.params[1] = 1.0f;
    map.ApplyParam(2, &unit, 7);
    EXPECT_FLOAT_EQ(Left<delay_spec>(map, 7).feedback, 1.625f);
}

TEST(EffectMapsTest, FaderMapFadesTheEffectOutWithKnobTwo)
{
    CFaderEffectMap map;
    RecordingUnit unit;
    map.CreateEffects(&unit);
    EXPECT_EQ(unit.names[6], "REPEATER");
    EXPECT_FLOAT_EQ(Left<repeater_spec>(map, 6).repeat_count, 2.0f);
    // Positions 0 and 1 are the ones whose wet level is faded by knob 2 in the cases below.
    for (int p = 0; p < 7; ++p)
        EXPECT_EQ(map.IsFaderSweptEffect(p), p >= 2) << p;

    struct Case {
        int position;
        float knob;
        float wet;
    } cases[] = {{1, 0.25f, 0.5f}, {1, 0.5f, 0.0f}, {0, 0.5f, 1.0f}, {0, 0.625f, 0.5f}, {0, 0.8f, 0.0f}};
    // Position 1 fades over the first half of the knob: 1 - 2 * 0.25 = 0.5, and nothing is left at
    // 0.5. Position 0 stays full up to the middle and then falls twice as fast: 1 - 4 * (0.625 -
    // 0.5) = 0.5. At 0.8 that line would give -0.2, so the level is held at 0.
    for (const Case& c : cases) {
        unit.selected = c.position;
        unit.params[1] = c.knob;
        map.ApplyParam(2, &unit, c.position);
        EXPECT_FLOAT_EQ(Left<delay_spec>(map, c.position).wet_level, c.wet) << c.position << " " << c.knob;
    }
    // Knob 1 at 0.5: half a beat on ECHO, one beat of LFO on PHASER.
    unit.params[0] = 0.5f;
    unit.selected = 0;
    map.ApplyParam(1, &unit, 0);
    EXPECT_EQ(Left<delay_spec>(map, 0).delay_samples, 11025u);
    unit.selected = 5;
    map.ApplyParam(1, &unit, 5);
    // One beat at 120 BPM lasts 0.5 s, hence 2 Hz; this map does not stretch the phaser's beats by
    // eight as the Nuvio map does.
    EXPECT_NEAR(Left<phaser_spec>(map, 5).lfo_frequency, 2.0, 1e-6);
    // Parameter numbers other than 1 to 3 do nothing.
    unit.params[0] = 1.0f;
    // Knob 1 was just moved to 1.0, so a call that got through as knob 1 would show up as a
    // changed LFO rate. Unlike on the Nuvio map, 0 is not a macro here.
    map.ApplyParam(0, &unit, 5);
    map.ApplyParam(4, &unit, 5);
    EXPECT_NEAR(Left<phaser_spec>(map, 5).lfo_frequency, 2.0, 1e-6);

    char16_t text[CEffectMap::kTextCapacity];
    // On HPF the displayed frequency falls as the knob rises, so knob 0 shows the top of the range
    // and knob 1 the bottom.
    EXPECT_EQ(Narrow(map.GetParamValueText2(text, 0.0f, effect_catalogue::kHPF, 0)), "16000.0 hz");
    EXPECT_EQ(Narrow(map.GetParamValueText2(text, 1.0f, effect_catalogue::kHPF, 0)), "20.0 hz");
    EXPECT_EQ(Narrow(map.GetParamValueText1(text, 0.5f, effect_catalogue::kEcho, 0)), "1/2");
    EXPECT_EQ(Narrow(map.GetParamHeader3(text, 0.0f, effect_catalogue::kEcho, 0)), "P3 Hdr 0");
    EXPECT_EQ(Narrow(map.GetParamValueText3(text, 0.0f, effect_catalogue::kEcho, 0)), "P3 Val 0");
}
