// The effects unit's control side: FX modes and effect maps, selection, parameters, beats and free
// time, on/off, cue routing, thru and the fader-driven parameter of the fader FX layout. User presets and
// saved selections are in fx_presets.cpp.

#include <algorithm>
#include "bus/message_object.h"
#include "bus/controller_mode.h"
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "bus/app_utils.h"
#include "audio/audio_hooks.h"
#include "audio/fx_processor.h"
#include "effects/core/effect.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/preferences.h"
#include "foundation/support_folder.h"
#include "foundation/wide_string.h"
#include "foundation/wstr.h"

// A reserved application-message id (no layout or controller sends it) that an FX unit posts to itself
// to finish on the main thread what a controller thread started.
constexpr int kHandOffMessage = 1306;
// Stops the build if the reserved id ever falls outside the message range that kNumMessages
// bounds.
static_assert(kHandOffMessage < kNumMessages);

namespace {

// InitControl and ShutdownControl walk this table, while Receive and OnFXHardwareMode name the
// same six ids in their own conditions and cases. A new mode message has to be added in all of
// these places.
constexpr int kModeMessages[] = {kNSFXHardwareConnected, kVFXHardwareConnected,      kAHFXHardwareConnected,
                                 kPNFXHardwareConnected, kTwitchFXHardwareConnected, kNuvioFXConnected};
// Both step tables must keep the same length: the loops in InitControl and ShutdownControl choose
// between them with a conditional expression, which yields an array to iterate over only when both
// have the same array type.
constexpr int kUnit0Steps[] = {kEffectsParameterA2Increase,     kEffectsParameterA2Decrease,
                               kEffectsParameterA3Increase,     kEffectsParameterA3Decrease,
                               kEffectsChangeToPrevEffectTypeA, kEffectsChangeToNextEffectTypeA};
// Taken by every unit other than 0, so the B messages are not tied to unit 1 alone.
constexpr int kOtherUnitSteps[] = {kEffectsParameterB2Increase,     kEffectsParameterB2Decrease,
                                   kEffectsParameterB3Increase,     kEffectsParameterB3Decrease,
                                   kEffectsChangeToPrevEffectTypeB, kEffectsChangeToNextEffectTypeB};

// The per-deck events of a unit, in the order they are registered and replayed.
constexpr int kDeckEvents[] = {kEffectSelectMode,
                               kEffectPreSelect,
                               kEffectSelectActivate,
                               kEffectTime,
                               kEffectFreeMode,
                               kEffectCue,
                               kEffectOn,
                               kEffectOnExplicit,
                               kEffectPrev,
                               kEffectNext,
                               kEffectMenuSelect,
                               kEffectMenuSelectRelative,
                               kEffectMain,
                               kEffectMainAbs,
                               kEffectMainRel,
                               kEffectDepth,
                               kEffectDepthRelative,
                               kUpfader,
                               kEffectMod,
                               kEffectModRelative,
                               kEffectWet,
                               kEffectX,
                               kEffectXRelative,
                               kDisplayEffectP3,
                               kEffectAutoMode,
                               kEffectScroll,
                               kEffectNoteDuration1_8,
                               kEffectNoteDuration1_6,
                               kEffectNoteDuration1_4,
                               kEffectNoteDuration1_2,
                               kEffectNoteDuration3_4,
                               kEffectNoteDuration1_1,
                               kEffectNoteDuration3_2,
                               kEffectNoteDuration2_1,
                               kEffectNoteDuration4_1,
                               kEffectNoteDuration8_1,
                               kEffectNoteDuration16_1,
                               kEffectNoteDuration32_1,
                               kEffectBeatsMultIncrease,
                               kEffectBeatsMultDecrease,
                               kEffectBeatsMult,
                               kEffectBeatsMultAbs,
                               kEffectBeatsMultRel,
                               kThruMute};

// Events that carry a state (a knob, a fader, a switch position) rather than a press or a relative
// step: only these are replayed from their stored values when the unit enters a mode, so a stored
// button press or encoder turn is not carried out again at every mode change.
bool IsReplayedEvent(int event)
{
    // kEffectOnExplicit is listed and kEffectOn is not: the first names the state wanted, so
    // repeating it changes nothing, while the second flips the current state and would switch the
    // effect at each replay.
    switch (event) {
    case kThruMute:
    case kUpfader:
    case kEffectWet:
    case kEffectDepth:
    case kEffectMain:
    case kEffectMainAbs:
    case kEffectMod:
    case kEffectX:
    case kEffectOnExplicit:
    case kEffectBeatsMult:
    case kEffectBeatsMultAbs:
        return true;
    default:
        return false;
    }
}

// Handle uses this to separate the unit's own events from those, such as the source selectors,
// that go on to CInsert.
bool IsDeckEvent(int event)
{
    return std::find(std::begin(kDeckEvents), std::end(kDeckEvents), event) != std::end(kDeckEvents);
}

constexpr char16_t kStatusDecks12[] = u"Effects can only be applied to Decks 1 and 2.";

float Clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Brings a position into 0 to count - 1. The remainder takes the sign of the dividend, so a
// negative one is lifted by count: with 12 effects, -1 becomes 11 and 12 becomes 0. An empty map
// gives 0 rather than a division by zero.
int Wrap(int value, int count)
{
    if (count <= 0)
        return 0;
    value %= count;
    return value < 0 ? value + count : value;
}

// True when `text` begins with `prefix`, compared without regard to case over the prefix's length.
bool StartsWithIgnoringCase(const char16_t* text, const char16_t* prefix)
{
    // A text that ends before the prefix does fails the comparison, and an empty prefix matches
    // any text.
    for (; *prefix; ++prefix, ++text) {
        if (!*text || WCharToLower(*text) != WCharToLower(*prefix))
            return false;
    }
    return true;
}

// Works on a copy and replaces each unit by exactly one unit, so the length stays the same and the
// argument is left alone.
CWideString Lowered(const char16_t* text)
{
    CWideString copy(text);
    char16_t* units = copy.GetBuffer();
    for (int i = 0; i < copy.GetLength(); ++i)
        units[i] = WCharToLower(units[i]);
    return copy;
}

}  // namespace

// ---- CFXDelayTask ----

CFXDelayTask::~CFXDelayTask()
{
    // A task still running would call back into its owner, so it is stopped before it goes away.
    if (CTask::IsRunning())
        CTask::Stop(true);
}

// Arming a running task restarts its wait instead of adding a second one. Armed for 300 ms at time
// 0 and again at 200, it fires once, at about 500. The start and interval are stored before Start
// so that the first Run already finds them.
void CFXDelayTask::Arm(uint32_t milliseconds)
{
    m_start = GetMilliseconds();
    m_interval = milliseconds;
    if (!CTask::IsRunning())
        CTask::Start();
}

void CFXDelayTask::Cancel()
{
    if (CTask::IsRunning())
        CTask::Stop(true);
}

float CFXDelayTask::GetPriority(uint32_t) { return 1.0f; }

// Called repeatedly while the task runs, and returns at once until the interval has passed.
void CFXDelayTask::Run()
{
    if (MillisecondsBetween(m_start, GetMilliseconds()) < m_interval)
        return;
    // The task stops before the callback so that it fires once per Arm, and so that a callback
    // which arms the timer again is not cancelled by a stop that follows it.
    CTask::Stop(true);
    (m_owner->*m_callback)();
}

// ---- Shared tables ----

int CFXProcessor::s_effectTypes[kPositions] = {1, 0, 3, 5, 4, 2, 7, 8, 9, 12, 13, 14};
// These tables are static and therefore shared by all units; the index is the effect's position in
// the map, not its type.
bool CFXProcessor::s_presetSaved[kPositions] = {};
float CFXProcessor::s_presetParam2[kPositions] = {};
float CFXProcessor::s_presetParam3[kPositions] = {};
// Read right after LoadUserPresets when a mode is entered. In VFX mode, true rebuilds the
// assignable positions from s_effectTypes, and false writes out a first set of presets.
bool CFXProcessor::s_presetsLoaded = false;

// Affects every unit at once, because the tables are shared. Effects already built keep their type
// until a kUpdateEffectType message rebuilds their position.
void CFXProcessor::ResetSharedTables()
{
    std::copy(std::begin(kDefaultEffectTypes), std::end(kDefaultEffectTypes), s_effectTypes);
    std::fill(std::begin(s_presetSaved), std::end(s_presetSaved), false);
    std::fill(std::begin(s_presetParam2), std::end(s_presetParam2), 0.0f);
    std::fill(std::begin(s_presetParam3), std::end(s_presetParam3), 0.0f);
    s_presetsLoaded = false;
}

// Changes the table only. A running effect follows when kUpdateEffectType is sent with this
// position. Positions outside the table are ignored.
void CFXProcessor::SetEffectTypeAt(int position, int type)
{
    if (position >= 0 && position < kPositions)
        s_effectTypes[position] = type;
}

// A position outside the table yields the type of position 0, so the caller gets a type from the
// table in either case.
int CFXProcessor::GetEffectTypeAt(int position)
{
    return position >= 0 && position < kPositions ? s_effectTypes[position] : s_effectTypes[0];
}

bool CFXProcessor::IsUserPresetSaved(int position)
{
    return position >= 0 && position < kPositions && s_presetSaved[position];
}

// Either pointer may be null when the caller wants just one value. The result tells only that the
// position is valid: a position without a saved preset also returns true, with whatever the tables
// hold, so ask IsUserPresetSaved for that.
bool CFXProcessor::GetUserPresetValues(int position, float* param2, float* param3)
{
    if (position < 0 || position >= kPositions)
        return false;
    if (param2)
        *param2 = s_presetParam2[position];
    if (param3)
        *param3 = s_presetParam3[position];
    return true;
}

// ---- Construction ----

void CFXProcessor::InitControl()
{
    CDeckComponent::SetDeckIndex(GetInsertId());
    for (int message : kModeMessages)
        RegisterForAppMessage(message, this);
    // The ids are formed by adding the unit index, which relies on the id for unit 1 directly
    // following the one for unit 0. Higher units have no such messages. ShutdownControl must
    // repeat the same condition and sums.
    if (m_unitIndex == 0 || m_unitIndex == 1) {
        RegisterForAppMessage(kEffectsParameterA2 + m_unitIndex, this);
        RegisterForAppMessage(kEffectsParameterA3 + m_unitIndex, this);
        RegisterForAppMessage(kEffectProcessor1Toggle + m_unitIndex, this);
    }
    RegisterForAppMessage(kUpdateEffectType, this);
    for (int message : m_unitIndex == 0 ? kUnit0Steps : kOtherUnitSteps)
        RegisterForAppMessage(message, this);
    RegisterForAppMessage(kEffectSelect, this);
    RegisterForAppMessage(kHandOffMessage, this);

    // Starting values only: SelectEffect sets both again from the position it selects.
    if (m_flags & kFaderFXLayout) {
        m_next = 1;
        m_cursor = 0;
    } else {
        m_next = m_unitIndex == 0 ? 3 : 0;
        m_cursor = m_selected;
    }
    // One registration covers the decks; OnOutput sorts the tempos by the deck named in each
    // record.
    RegisterUserOutputReceiver(kPitchedBPM, this, -1, kDefaultDecks);

    // The tables belong to all units, so each unit that starts empties them and has
    // LoadUserPresets fill them again.
    std::fill(std::begin(s_presetSaved), std::end(s_presetSaved), false);
    std::fill(std::begin(s_presetParam2), std::end(s_presetParam2), 0.0f);
    std::fill(std::begin(s_presetParam3), std::end(s_presetParam3), 0.0f);
    LoadUserPresets();
}

void CFXProcessor::ShutdownControl()
{
    // Comes first, while the map and the names that are released below still exist.
    SaveSelection();
    for (int message : kModeMessages)
        UnregisterFromAppMessage(message, this);
    if (m_unitIndex == 0 || m_unitIndex == 1) {
        UnregisterFromAppMessage(kEffectsParameterA2 + m_unitIndex, this);
        UnregisterFromAppMessage(kEffectsParameterA3 + m_unitIndex, this);
        UnregisterFromAppMessage(kEffectProcessor1Toggle + m_unitIndex, this);
    }
    UnregisterFromAppMessage(kUpdateEffectType, this);
    for (int message : m_unitIndex == 0 ? kUnit0Steps : kOtherUnitSteps)
        UnregisterFromAppMessage(message, this);
    UnregisterFromAppMessage(kEffectSelect, this);
    UnregisterFromAppMessage(kHandOffMessage, this);
    UnregisterDeckEvents();
    UnregisterSourceSelector();
    UnregisterUserOutputReceiver(kPitchedBPM, this, -1, kDefaultDecks);
    // Both timers are cancelled before the map goes, so that a pending selection does not run
    // against a unit that is being taken down.
    m_selectionTimer.Cancel();
    m_doublePressTimer.Cancel();
    DeleteMap();
    // The unit owns these strings, which SetEffectName allocated through WStrDup. The pointers are
    // cleared so that a later delete or lookup finds null.
    for (char16_t*& name : m_names) {
        delete[] name;
        name = nullptr;
    }
}

// The deck index that InitControl sets wins; a negative one means none is set, and the insert id
// stands in.
int CFXProcessor::GetChannelDeck() const
{
    int deck = CDeckComponent::GetDeckIndex();
    return deck >= 0 ? deck : GetInsertId();
}

// ---- Names ----

void CFXProcessor::SetEffectName(int position, const char16_t* name)
{
    // A name is kept only if the current map has that position. A map must therefore be in place
    // before its names are published.
    if (!m_map || position < 0 || position >= kPositions || position >= m_map->GetEffectCount())
        return;
    // The unit keeps its own copy and frees the one it replaces; deleting null for a first name
    // does nothing.
    delete[] m_names[position];
    m_names[position] = WStrDup(name);
    // The effect menu lists the names: it is built again with this one.
    m_menuDirty = true;
}

// The string stays owned by the unit and is valid only until this position is named again or the
// unit shuts down.
const char16_t* CFXProcessor::GetEffectName(int position) const
{
    return position >= 0 && position < kPositions ? m_names[position] : nullptr;
}

// Limited to kPositions because the names and shared tables are arrays of that size. Without a map
// it is 0, which the event handlers test before they compute a position.
int CFXProcessor::GetEffectCount() const
{
    return m_map ? std::clamp(m_map->GetEffectCount(), 0, static_cast<int>(kPositions)) : 0;
}

// Kinds 1 to 3 lie at indexes 0 to 2. Kind 0, used in calls to the map's ApplyParam, is the main
// knob and lives in m_main instead.
float CFXProcessor::GetParam(int kind) const { return kind >= 1 && kind <= 3 ? m_params[kind - 1] : 0.0f; }

// ---- FX modes ----

void CFXProcessor::DeleteMap()
{
    delete m_map;
    m_map = nullptr;
}

// Goes out as a message instead of a direct SetEffectOff call because Receive also sets the
// selected effect's option and brings the on-screen button into line.
void CFXProcessor::SendOnOffMessage(int value)
{
    SendAppMessage(m_unitIndex == 0 ? kEffectProcessor1Toggle : kEffectProcessor2Toggle, value, this);
}

// Replaces the map for a hardware mode. The unit is switched off while the old map still exists,
// and the mode is set once the new effects are created. Apart from the NSFX kind, selecting an
// effect is left to the caller, which may first have to load presets and swap effect types.
void CFXProcessor::BuildMap(EffectMapKind kind, int mode)
{
    ResetBlockCount();
    SendOnOffMessage(0);
    DeleteMap();
    m_map = CreateEffectMap(kind, mode);
    if (m_map)
        m_map->CreateEffects(this);
    SetFXMode(mode);
    // The menu lists the effects of the new map, whose positions its items choose.
    m_menuDirty = true;
    // Two modes share this kind of map and differ in the selector event they listen to.
    if (kind == EffectMapKind::kNSFX) {
        int event = mode == kModePNFX ? kEffectSourceSelectorPioneer : kEffectSourceSelector;
        RegisterSourceSelector(event);
        SelectEffect(m_selected);
    }
}

// The unit listens to one selector event at a time, so the former one is left first. The stored
// value of each deck is then passed to CInsert, because a switch that was set before the mode
// began sends nothing new.
void CFXProcessor::RegisterSourceSelector(int event)
{
    UnregisterSourceSelector();
    m_sourceSelectorEvent = event;
    RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
    for (int deck = 0; deck < kDeckCount; ++deck) {
        // The returned record belongs to this loop, and the smart pointer frees it. Null means
        // nothing is stored for that deck.
        std::unique_ptr<UserIO_MessageData> stored(GetUserIOValue(event, deck, kDefaultDecks, GetInsertId()));
        if (stored)
            CInsert::Handle(event, stored.get());
    }
}

void CFXProcessor::UnregisterSourceSelector()
{
    // Zero stands for no registration, so modes can call this without knowing whether a selector
    // is in use.
    if (m_sourceSelectorEvent == 0)
        return;
    UnregisterUserIOReceiver(m_sourceSelectorEvent, this, -1, kDefaultDecks);
    m_sourceSelectorEvent = 0;
}

// Enters or leaves a mode in two stages. The case for the message builds or clears what is
// particular to that mode; the common part after the switch restores the selection, registers the
// deck events and applies main and beats. On leaving, the kModeNone set in a case is brief, since
// EnterNuvioMode follows and the common part then works on its map.
void CFXProcessor::OnFXHardwareMode(int message, intptr_t value)
{
    ResetBlockCount();
    UnregisterDeckEvents();
    // The Nuvio mode message enters its mode whatever its value.
    bool on = value != 0 || message == kNuvioFXConnected;
    if (!on)
        DeleteMap();
    bool connected = IsConnected();
    switch (message) {
    case kVFXHardwareConnected:
        if (!on) {
            SetFXMode(kModeNone);
            break;
        }
        // A repeated connect message keeps the existing map and its effects. Only the common part
        // after the switch runs again.
        if (connected && m_mode == kModeVFX)
            break;
        BuildMap(EffectMapKind::kVFX, kModeVFX);
        LoadUserPresets();
        // Positions the user may assign are rebuilt with the types from the table. For the fixed
        // ones it works the other way round: the effect's own type is written into the table, so
        // that the two agree.
        if (s_presetsLoaded) {
            for (int p = 0; p < kPositions; ++p) {
                if (m_map && m_map->IsAssignablePosition(p))
                    SendAppMessage(kUpdateEffectType, p, this);
                else if (CEffect* effect = GetEffect(p))
                    s_effectTypes[p] = effect->effect_id.load(std::memory_order_relaxed);
            }
        } else {
            // With no presets loaded, the current set is written out as the first one.
            SaveUserPresets();
        }
        SendUserIOMessage(kEffectSingleSouceAssign,
                          NewUserIOIntMessage(kEffectSingleSouceAssign, kDefaultDecks, m_unitIndex, 1, m_unitIndex));
        PostAppMessage(kVFXHardwareState, 1, this);
        // Selected after the types have been exchanged, so the selection lands on the rebuilt
        // effect.
        SelectEffect(m_selected);
        break;
    case kNSFXHardwareConnected:
        if (!on) {
            SetEffectOff(true);
            SetFXMode(kModeNone);
            UnregisterSourceSelector();
            break;
        }
        if (connected && m_mode == kModeNSFX)
            break;
        BuildMap(EffectMapKind::kNSFX, kModeNSFX);
        break;
    case kAHFXHardwareConnected:
        if (!on) {
            SetFXMode(kModeNone);
            break;
        }
        if (connected && m_mode == kModeAHFX)
            break;
        // Uses the same kind of map as VFX mode, so kUpdateEffectType and StepEffectType work here
        // too. The mode value still differs, which keeps saved parameter presets and selection
        // defaults from being applied.
        BuildMap(EffectMapKind::kVFX, kModeAHFX);
        LoadUserPresets();
        if (s_presetsLoaded) {
            for (int p = 0; p < kPositions; ++p)
                if (m_map && m_map->IsAssignablePosition(p))
                    SendAppMessage(kUpdateEffectType, p, this);
        }
        SelectEffect(m_selected);
        break;
    case kPNFXHardwareConnected:
        if (!on) {
            SetFXMode(kModeNone);
            UnregisterSourceSelector();
            break;
        }
        if (connected && m_mode == kModePNFX)
            break;
        SetSourceSelectAllowed(false);
        BuildMap(EffectMapKind::kNSFX, kModePNFX);
        break;
    case kTwitchFXHardwareConnected:
        if (!on) {
            SetFXMode(kModeNone);
            break;
        }
        // The fader layout builds its map here instead of through BuildMap: no off message is
        // sent, the first parameter starts at zero, and the mode is set last.
        if (m_flags & kFaderFXLayout) {
            if (!(connected && m_mode == kModeFaderFX)) {
                ResetBlockCount();
                m_params[0] = 0.0f;
                DeleteMap();
                m_map = CreateEffectMap(EffectMapKind::kFader, kModeFaderFX);
                if (m_map)
                    m_map->CreateEffects(this);
                m_menuDirty = true;
                int count = GetEffectCount();
                // The previous effect starts as the last position, for example 5 in a map of 6.
                // The write is bracketed by the hold and release of the audio thread; an empty map
                // leaves the value as it was.
                if (count > 0) {
                    HoldAudioThread();
                    m_previous = count - 1;
                    ReleaseAudioThread();
                }
                SendUserIOMessage(kEffectSingleSouceAssign, NewUserIOIntMessage(kEffectSingleSouceAssign, kDefaultDecks,
                                                                                m_unitIndex % 2, 1, m_unitIndex));
                SetFXMode(kModeFaderFX);
            }
        } else if (!(connected && m_mode == kModeTwitch)) {
            BuildMap(EffectMapKind::kVFX, kModeTwitch);
        }
        // Runs even when the mode was already in place, so a repeated message puts the parameters
        // back to the preset or default values.
        ApplyParamValues(ApplyParamDefaults(m_selected));
        break;
    case kNuvioFXConnected:
        if (connected && m_mode == kModeNuvio)
            break;
        EnterNuvioMode();
        break;
    default:
        break;
    }
    // A hardware FX unit that leaves hands the unit back to the on-screen controls.
    if (!on)
        EnterNuvioMode();
    // The selection is restored before the events are registered, because registering replays
    // stored knob and switch positions and those act on the selected effect.
    if (m_map) {
        RestoreSelection();
        RegisterDeckEvents();
    }
    // Takes the raw value and not `on`: a Nuvio message with value 0 still enters its mode but
    // posts 0 for the panel.
    PostAppMessage(kOpenEffectPanel, value != 0 ? 1 : 0, this);
    ApplyMainAndBeats();
    // The first swept-filter selections of the new mode mute the effect's start again.
    m_sweptHPFSeen = false;
    m_sweptLPFSeen = false;
}

// Reached both by its own message and whenever a hardware mode ends. Unlike BuildMap, it has the
// map publish names and does not call CreateEffects.
void CFXProcessor::EnterNuvioMode()
{
    ResetBlockCount();
    SetSourceSelectAllowed(false);
    SendOnOffMessage(0);
    DeleteMap();
    m_map = CreateEffectMap(EffectMapKind::kNuvio, kModeNuvio);
    // The mode is in place before the names arrive, so that they are kept.
    SetFXMode(kModeNuvio);
    if (m_map)
        m_map->PublishEffectNames(this);
    m_menuDirty = true;
}

// Stores the value and nothing more. ApplyParamValue or SetParam is needed for it to reach the
// effect and the map.
void CFXProcessor::SetParamValue(int kind, float value)
{
    if (kind >= 1 && kind <= 3)
        m_params[kind - 1] = value;
}

void CFXProcessor::SetWidgetKnob(const char16_t* name, float value) { GetAudioHooks().SetKnobValue(name, value); }

void CFXProcessor::ReapplyKnobDefaults(int listIndex)
{
    ApplyParamValues(ApplyParamDefaults(listIndex));
    ApplyMainAndBeats();
}

// Kind 0 is the main knob, whose value the map applies for the selected position. SetBeats then
// gets the free time or the beat length, whichever the unit currently follows.
void CFXProcessor::ApplyMainAndBeats()
{
    if (m_map)
        m_map->ApplyParam(0, this, m_selected);
    SetBeats(m_freeMode ? m_freeTime : m_beats);
}

// ---- Per-deck events ----

void CFXProcessor::RegisterDeckEvents()
{
    // The flag keeps registration and removal in pairs, so either may be called repeatedly without
    // doubling a receiver.
    if (m_outputsRegistered)
        return;
    int deck = GetChannelDeck();
    // Kept because GetChannelDeck may answer differently later; UnregisterDeckEvents has to name
    // the deck used here.
    m_registeredDeck = deck;
    // The fader belongs to a side and not to the unit's own deck: units 0 and 2 listen to deck 0,
    // units 1 and 3 to deck 1.
    for (int event : kDeckEvents) {
        if (event == kUpfader)
            RegisterUserIOReceiver(event, this, m_unitIndex % 2, kDefaultDecks);
        else
            RegisterUserIOReceiver(event, this, deck, kDefaultDecks);
    }
    m_outputsRegistered = true;
    // A second pass, so that every receiver is in place before values arrive. It follows the
    // table's order, which puts kEffectOnExplicit ahead of kUpfader: OnUpfader passes its value to
    // the effect only if the unit is on.
    for (int event : kDeckEvents)
        if (IsReplayedEvent(event))
            ReplayUserIOValue(event, event == kUpfader ? m_unitIndex % 2 : deck, kDefaultDecks, m_unitIndex);
}

// Thread: main (leaving an event waits for its sends in progress on other threads).
void CFXProcessor::UnregisterDeckEvents()
{
    if (!m_outputsRegistered)
        return;
    // Uses the remembered deck, as removal must match the registration even if the unit's deck has
    // changed since.
    int deck = m_registeredDeck;
    for (int event : kDeckEvents)
        UnregisterUserIOReceiver(event, this, event == kUpfader ? m_unitIndex % 2 : deck, kDefaultDecks);
    m_outputsRegistered = false;
}

// Decides whether a record that arrived for the deck is meant for this unit.
bool CFXProcessor::TakesEvent(int event, const UserIO_MessageData* record) const
{
    switch (event) {
    // The deck's thru is one for all its units. The tap and beat buttons, like every other button and
    // knob of a unit, name their unit in the property: a press drives that unit, not all three of
    // the deck.
    case kThruMute:
        return true;
    case kUpfader:
        return (m_flags & kFaderFXLayout) && record->deck == m_unitIndex % 2;
    default:
        return record->property == m_unitIndex;
    }
}

// Returns true once the unit has taken the event, even if it had no effect, such as the release of
// a button. A record for another unit returns false.
bool CFXProcessor::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    if (!IsDeckEvent(event))
        return CInsert::Handle(event, record);
    if (!TakesEvent(event, record))
        return false;
    // These two events can arrive on a controller thread, yet their handlers update buttons,
    // panels and fader state. Off the main thread the value is only stored and a message posted;
    // ApplyHandedOffValues finishes the work. Without a manager to ask, the event is handled in
    // place.
    if ((event == kThruMute || event == kUpfader) && gUserIOManager && !gUserIOManager->IsMainThread()) {
        HandOffToMainThread(event, record);
        return true;
    }
    bool pressed = record->GetBool();
    int count = GetEffectCount();
    switch (event) {
    case kThruMute:
        // Only 127 counts as on; every other value, 126 included, counts as off.
        m_thruMute = record->GetInt() == 127;
        UpdateThru();
        return true;
    case kUpfader:
        OnUpfader(record->GetFloat());
        return true;
    case kEffectSelectMode:
        // While select mode is on, turning the knob moves the cursor without loading anything.
        // Leaving the mode drops that choice by returning the cursor to the selected effect.
        if (pressed) {
            m_selectMode = !m_selectMode;
            if (!m_selectMode)
                m_cursor = m_selected;
        }
        return true;
    case kEffectPreSelect:
        // The same knob has three roles. In select mode or NSFX mode it just moves the cursor, in
        // PNFX and fader modes it also schedules the selection, and elsewhere it falls through to
        // set the time.
        if (m_selectMode || m_mode == kModeNSFX) {
            m_cursor = Wrap(m_cursor + GetUserIORelativeDelta(record), count);
            return true;
        }
        if (m_mode == kModePNFX || m_mode == kModeFaderFX) {
            m_cursor = Wrap(m_cursor + GetUserIORelativeDelta(record), count);
            // Each turn restarts the delay, so passing over several effects loads only the one the
            // knob stops on.
            ScheduleSelection(m_cursor, kPreSelectDelayMs);
            return true;
        }
        [[fallthrough]];
    case kEffectTime: {
        if (!m_map)
            return true;
        int delta = GetUserIORelativeDelta(record);
        float tempo = GetTempo();
        // The numerator is milliseconds times tempo over 60000, so dividing by the tempo gives
        // milliseconds. At 120 BPM a numerator of 60000 is 500 ms; one step adds 1 percent, 5 ms,
        // and stores 505 * 120 = 60600. A step is at least 1 ms, and the time stays within 10 to
        // 5000 ms.
        if (m_freeMode) {
            float t = static_cast<float>(m_freeTime.numerator) / tempo;
            t += static_cast<float>(delta) * std::max(t / 100.0f, 1.0f);
            t = std::clamp(t, 10.0f, 5000.0f);
            m_freeTime = NoteDuration(static_cast<int32_t>(t * tempo), 60000);
            SetBeats(m_freeTime);
        } else {
            // The map's own steps: a shorter table has no steps past its last.
            m_beatsIndex = std::clamp(m_beatsIndex + delta, 0, std::max(m_map->GetBeatStepCount(), 1) - 1);
            NoteDuration beats = m_map->BeatsFromIndex(SelectedType(), m_beatsIndex);
            SetBeats(beats);
            m_freeTime = beats;
        }
        return true;
    }
    case kEffectSelectActivate:
        // If the cursor was not moved, the press advances to the next effect, except in AHFX mode.
        // With 12 effects and position 11 selected, the cursor becomes 12 and wraps to 0.
        if (pressed && (m_selectMode || m_mode == kModeNSFX || m_mode == kModeFaderFX) && count > 0) {
            if (m_cursor == m_selected && m_mode != kModeAHFX)
                ++m_cursor;
            m_cursor = Wrap(m_cursor, count);
            ScheduleSelection(m_cursor, kSelectDelayMs);
            // Called before the timer has loaded the effect; this works because FaderFXUpdate
            // looks at the cursor and not at the selection.
            FaderFXUpdate();
            m_selectMode = false;
        }
        return true;
    case kDisplayEffectP3:
        m_p3Display = pressed;
        if (pressed) {
            // A timer still armed means this is the second press of a pair, which saves the
            // preset. If it has run out, the press counts as a first one again.
            if (m_doublePressTimer.IsArmed()) {
                m_doublePressTimer.Cancel();
                m_doublePressCount = 0;
                SaveUserPresetOfSelection();
            } else {
                m_doublePressCount = 1;
                m_doublePressTimer.Arm(kDoublePressMs);
            }
        }
        return true;
    case kEffectWet:
        // The control is inverted on its way in: a reading of 0.25 sets a factor of 0.75.
        SetWetFactor(1.0f - record->GetFloat());
        return true;
    case kEffectDepth:
        SetParam(1, record->GetFloat());
        return true;
    case kEffectMain:
    case kEffectMainAbs:
        m_main = record->GetFloat();
        if (m_map)
            m_map->ApplyParam(0, this, m_selected);
        return true;
    case kEffectMainRel: {
        // A record without a usable divisor counts as 127 steps, so one step moves the main value
        // by 1/127. Clamp01 holds it at the ends.
        int maximum = record->GetDivisor() > 1 ? record->GetDivisor() : 127;
        m_main = Clamp01(m_main + static_cast<float>(GetUserIORelativeDelta(record)) / static_cast<float>(maximum));
        if (m_map)
            m_map->ApplyParam(0, this, m_selected);
        return true;
    }
    case kEffectMod:
        SetParam(2, record->GetFloat());
        return true;
    case kEffectModRelative:
        // The step is made on the stored value, and ApplyParamValue then carries it to the effect,
        // the on-screen knob and the map.
        StepParam(m_params[1], GetParamStepCount(2), GetUserIORelativeDelta(record));
        ApplyParamValue(2);
        return true;
    case kEffectX:
        SetParam(3, record->GetFloat());
        return true;
    case kEffectOn:
        if (pressed) {
            DeckStatusMessage(record->deck);
            // SetBypass takes the opposite sense of on, hence the negation here and in the
            // explicit case below.
            bool on = !IsOn();
            SetBypass(!on);
            SendAppMessage(kEffectOnChanged, on ? 1 : 0, this);
            FaderFXUpdate();
        }
        return true;
    case kEffectOnExplicit: {
        bool on = record->GetBool();
        DeckStatusMessage(record->deck);
        SetBypass(!on);
        SendAppMessage(kEffectOnChanged, on ? 1 : 0, this);
        FaderFXUpdate();
        return true;
    }
    case kEffectCue:
        if (pressed) {
            m_send.SetBypass(!m_send.IsBypassed());
            SendAppMessage(kUpdateMonitorMix, 0, this);
        }
        return true;
    case kEffectAutoMode:
        OnTap(pressed);
        return true;
    case kEffectFreeMode:
        // Entering or leaving free mode recomputes the free time from the current beats, so the
        // sound starts from the same length. One beat at 120 BPM lasts 0.5 s, which gives 0.5 *
        // 120 * 1000 = 60000 over 60000, again one beat.
        if (pressed) {
            m_freeMode = !m_freeMode;
            float tempo = GetTempo();
            double seconds = m_beats.Seconds(tempo);
            m_freeTime = NoteDuration(static_cast<int32_t>(seconds * tempo * 1000.0), 60000);
            SetBeats(m_freeMode ? m_freeTime : m_beats);
        }
        return true;
    // Stops at the first effect and does not wrap; a press there selects position 0 again.
    case kEffectPrev:
        if (pressed)
            SelectEffect(std::max(m_cursor - 1, 0));
        return true;
    case kEffectNext:
        if (pressed && count > 0) {
            // Past the last effect, an absolute record wraps to the first, while any other stays
            // on the last.
            int p = m_cursor + 1;
            if (p > count - 1)
                p = record->absolute ? 0 : count - 1;
            SelectEffect(p);
        }
        return true;
    case kEffectScroll:
        if (pressed && count > 0)
            SelectEffect((m_cursor + 1) % count);
        return true;
    case kEffectMenuSelect: {
        // A pointer record carries the item number in the pointer value itself and is not
        // dereferenced. Items count from 1, so item 1 is position 0; 0 and numbers beyond the map
        // are ignored.
        intptr_t item = reinterpret_cast<intptr_t>(record->GetPointer());
        if (record->kind != kUserIOPointerKind)
            item = record->GetInt();
        if (item >= 1 && item <= count)
            SelectEffect(static_cast<int>(item - 1));
        return true;
    }
    case kEffectMenuSelectRelative:
        if (count > 0) {
            // Holds at both ends, and turning further there does not load the same effect again.
            int p = std::clamp(m_cursor + GetUserIORelativeDelta(record), 0, count - 1);
            if (p != m_cursor)
                SelectEffect(p);
        }
        return true;
    case kEffectBeatsMultIncrease:
        if (pressed)
            SetBeatsIndex(m_beatsIndex + 1);
        return true;
    case kEffectBeatsMultDecrease:
        if (pressed)
            SetBeatsIndex(m_beatsIndex - 1);
        return true;
    case kEffectBeatsMult:
        SetBeatsIndex(record->GetInt());
        return true;
    case kEffectBeatsMultAbs:
        // The fraction is spread over the map's steps and cut to a whole index. With 12 steps, 0.5
        // gives 5.5 and thus index 5; only a full 1.0 reaches index 11.
        if (m_map)
            SetBeatsIndex(static_cast<int>(static_cast<float>(m_map->GetBeatStepCount() - 1) * record->GetFloat()));
        return true;
    case kEffectBeatsMultRel:
        SetBeatsIndex(m_beatsIndex + GetUserIORelativeDelta(record));
        return true;
    case kEffectDepthRelative: {
        int type = SelectedType();
        // In fader mode every type except 2 and 3 moves in 12 coarse steps. Otherwise there are
        // 41, so one step is 1/40 of the range.
        int steps = m_mode == kModeFaderFX && type != 2 && type != 3 ? 12 : 41;
        StepParam(m_params[0], steps, GetUserIORelativeDelta(record));
        ApplyParamValue(1);
        return true;
    }
    case kEffectXRelative:
        StepParam(m_params[2], GetParamStepCount(3), GetUserIORelativeDelta(record));
        ApplyParamValue(3);
        return true;
    default:
        // The duration ids are used as a run of consecutive numbers whose offset is the beat
        // index. Their order must therefore match the map's beat steps.
        if (event >= kEffectNoteDuration1_8 && event <= kEffectNoteDuration32_1) {
            if (pressed && m_map) {
                m_beatsIndex = event - kEffectNoteDuration1_8;
                SetBeats(m_map->BeatsFromIndex(SelectedType(), m_beatsIndex));
            }
            return true;
        }
        return CInsert::Handle(event, record);
    }
}

// ---- Application messages ----

bool CFXProcessor::Receive(int message, intptr_t value, void* sender)
{
    bool modeMessage = message == kVFXHardwareConnected || message == kNSFXHardwareConnected ||
                       message == kAHFXHardwareConnected || message == kPNFXHardwareConnected ||
                       message == kTwitchFXHardwareConnected || message == kNuvioFXConnected;
    // The per-deck events are left first: the call waits for sends in progress on other threads.
    if (modeMessage)
        UnregisterDeckEvents();
    switch (message) {
    case kHandOffMessage:
        // The message reaches every unit registered for it, and each has to take up only the
        // values it stored itself.
        if (sender != this)
            return false;
        ApplyHandedOffValues();
        return true;
    // The sender is matched by name: its name must begin with this unit's name and contain an
    // effect's name, ignoring case. Positions are tried in ascending order, so if several names
    // fit, the lowest position wins.
    case kEffectSelect: {
        const char16_t* unitName = CAudioProcessingComponent::GetName();
        if (!unitName || value == 0)
            break;
        const char16_t* senderName = (sender != nullptr ? GetAudioHooks().GetSenderName(sender) : nullptr);
        if (!senderName || !StartsWithIgnoringCase(senderName, unitName))
            break;
        CWideString lowerSender = Lowered(senderName);
        for (int p = 0; p < kPositions; ++p) {
            CEffect* effect = GetEffect(p);
            const char16_t* effectName = effect ? effect->GetName() : nullptr;
            if (effectName && lowerSender.Find(Lowered(effectName).GetString()) >= 0) {
                ScheduleSelection(p, kSelectDelayMs);
                break;
            }
        }
        break;
    }
    case kVFXHardwareConnected:
    case kNSFXHardwareConnected:
    case kAHFXHardwareConnected:
    case kPNFXHardwareConnected:
    case kTwitchFXHardwareConnected:
    case kNuvioFXConnected:
        // The flag is down for the length of the mode change. ApplyParamDefaults reads it to set
        // the main knob from the map's default in Nuvio mode only at that time, so later
        // selections keep the user's setting.
        m_modeChangeDone = false;
        OnFXHardwareMode(message, value);
        m_modeChangeDone = true;
        break;
    // The new type is read from the shared table, so the sender must write it there before
    // sending. Maps of other kinds and positions without an effect are left alone.
    case kUpdateEffectType:
        if (m_map && m_map->GetKind() == EffectMapKind::kVFX && value >= 0 && value < kPositions &&
            GetEffect(static_cast<int>(value)))
            m_map->ReplaceEffect(this, static_cast<int>(value), s_effectTypes[value]);
        break;
    case kEffectProcessor1Toggle:
    case kEffectProcessor2Toggle: {
        bool on = value != 0;
        SetEffectOff(!on);
        if (CEffect* effect = GetSelectedEffect())
            effect->SetOption(on);
        const char16_t* button = m_unitIndex == 0 ? u"Effects Processor 1 On/Off" : u"Effects Processor 2 On/Off";
        bool state = false;
        // The button is written only if it shows the other state, so a toggle it already shows is
        // not sent back to it.
        if (GetAudioHooks().GetButtonState(button, &state) && state != on)
            GetAudioHooks().SetButtonState(button, on);
        break;
    }
    case kEffectsParameterA2:
    case kEffectsParameterB2:
    case kEffectsParameterA3:
    case kEffectsParameterB3: {
        // The message value leads to a float, which is read during this call. The number is
        // remembered even when out of range, but only 0 to 1 is stored in the effect.
        const auto* x = MessageObject<const float>(value);
        if (!x)
            break;
        int kind = message == kEffectsParameterA2 || message == kEffectsParameterB2 ? 2 : 3;
        m_params[kind - 1] = *x;
        if (*x >= 0.0f && *x <= 1.0f) {
            if (CEffect* effect = GetSelectedEffect())
                (kind == 2 ? effect->param2 : effect->param3).store(*x, std::memory_order_relaxed);
        }
        break;
    }
    case kEffectsParameterA2Increase:
    case kEffectsParameterB2Increase:
        if (value != 0) {
            // With shift held, the buttons for parameter 2 change the effect type instead.
            if (IsShiftHeld()) {
                StepEffectType(true);
            } else {
                StepParam(m_params[1], GetParamStepCount(2), 1);
                ApplyParamValue(2);
            }
        }
        break;
    case kEffectsParameterA2Decrease:
    case kEffectsParameterB2Decrease:
        if (value != 0) {
            if (IsShiftHeld()) {
                StepEffectType(false);
            } else {
                StepParam(m_params[1], GetParamStepCount(2), -1);
                ApplyParamValue(2);
            }
        }
        break;
    case kEffectsChangeToPrevEffectTypeA:
    case kEffectsChangeToPrevEffectTypeB:
        StepEffectType(false);
        break;
    case kEffectsChangeToNextEffectTypeA:
    case kEffectsChangeToNextEffectTypeB:
        StepEffectType(true);
        break;
    case kEffectsParameterA3Increase:
    case kEffectsParameterB3Increase:
        if (value != 0) {
            StepParam(m_params[2], GetParamStepCount(3), 1);
            ApplyParamValue(3);
        }
        break;
    case kEffectsParameterA3Decrease:
    case kEffectsParameterB3Decrease:
        if (value != 0) {
            StepParam(m_params[2], GetParamStepCount(3), -1);
            ApplyParamValue(3);
        }
        break;
    default:
        break;
    }
    // Messages acted on above also end here with false; only the hand-off message, which a unit
    // addresses to itself, returns true.
    return false;
}

bool CFXProcessor::IsShiftHeld() const
{
    CAudioHooks& hooks = GetAudioHooks();
    // Both start as false, so a modifier for which no state is reported counts as not held.
    bool shiftA = false, shiftB = false;
    hooks.GetButtonState(u"Shift A Modifier", &shiftA);
    hooks.GetButtonState(u"Shift B Modifier", &shiftB);
    return shiftA || shiftB;
}

// Works only on positions the map lets the user assign. The type goes into the table before the
// message is sent, because Receive rebuilds the position from there.
void CFXProcessor::StepEffectType(bool next)
{
    if (!m_map || m_map->GetKind() != EffectMapKind::kVFX || !m_map->IsAssignablePosition(m_selected))
        return;
    int type = SelectedType();
    s_effectTypes[m_selected] = next ? m_map->NextEffectId(type) : m_map->PreviousEffectId(type);
    // The file names the type of each position's effect: it is written once the map has rebuilt the
    // position with its new type, so the new type is what comes back at the next start.
    SendAppMessage(kUpdateEffectType, m_selected, this);
    SaveUserPresets();
}

// ---- Selection ----

int CFXProcessor::SelectedType() const
{
    const CEffect* effect = GetSelectedEffect();
    return effect ? effect->effect_id.load(std::memory_order_relaxed) : s_effectTypes[m_selected];
}

// There is one pending position and one timer, so a later request replaces an earlier one that has
// not fired yet.
void CFXProcessor::ScheduleSelection(int position, uint32_t milliseconds)
{
    m_pendingPosition = position;
    m_selectionTimer.Arm(milliseconds);
}

void CFXProcessor::OnSelectionTimer() { SelectEffect(m_pendingPosition); }

// The common end of all selection paths: buttons, menu, names and the delayed timer. It switches
// the effect, moves the cursor along, and then gives the new effect the tempo, its parameter
// defaults, the main value and the beats, since those were last applied to the old one.
void CFXProcessor::SelectEffect(int position)
{
    if (position < 0 || position >= kPositions)
        return;
    // The incoming effect gets its reset check before SwitchEffect puts it to use.
    if (CEffect* effect = GetEffect(position))
        effect->CheckReset();
    SwitchEffect(position);
    m_cursor = position;
    float tempo = UpdateTempo();
    int count = GetEffectCount();
    // Wraps after the last effect: position 11 of 12 is followed by 0.
    m_next = count > 0 ? (position + 1) % count : 0;
    CEffect* effect = GetEffect(position);
    if (effect)
        effect->SetBPM(tempo);
    // AHFX mode keeps the present parameter values across a change of effect instead of loading
    // defaults.
    if (m_mode != kModeAHFX && effect)
        ApplyParamValues(ApplyParamDefaults(position));
    if (m_map)
        m_map->ApplyParam(0, this, position);
    SetBeats(m_freeMode ? m_freeTime : m_beats);
    PostAppMessage(kEffectLoaded, 1, this);
}

void CFXProcessor::SelectEffectByName(const char16_t* name)
{
    if (!m_map || !name)
        return;
    // Positions past the map's own keep the names a larger map gave them: they are not searched.
    const int count = GetEffectCount();
    // If two positions share a name, the lower one is selected. An unknown name changes nothing.
    for (int p = 0; p < count; ++p) {
        if (m_names[p] && WStrCmp(m_names[p], name) == 0) {
            SelectEffect(p);
            return;
        }
    }
}

// Fills the stored parameters for a position and returns a mask of those it set. Nothing reaches
// the effect until the mask is passed to ApplyParamValues, which callers do straight away. A saved
// preset takes precedence over the map's defaults in VFX and Twitch modes.
int CFXProcessor::ApplyParamDefaults(int position)
{
    if (!m_map || position < 0 || position >= kPositions)
        return 0;
    if ((m_mode == kModeVFX || m_mode == kModeTwitch) && s_presetSaved[position]) {
        m_params[1] = s_presetParam2[position];
        m_params[2] = s_presetParam3[position];
        return kDefaulted2 | kDefaulted3;
    }
    if (m_mode == kModeNuvio) {
        if (!m_modeChangeDone)
            m_main = m_map->GetDefaultMacro(position);
        return 0;
    }
    if (m_mode == kModeFaderFX) {
        m_params[0] = m_map->GetDefaultParam1(position, m_unitIndex);
        // While the unit is on in fader mode, parameter 2 follows the upfader. It is left out of
        // the mask so that a default does not override the fader.
        if (IsOn()) {
            m_params[2] = m_map->GetDefaultParam3(position, m_unitIndex);
            return kDefaulted1 | kDefaulted3;
        }
    }
    m_params[1] = m_map->GetDefaultParam2(position, m_unitIndex);
    m_params[2] = m_map->GetDefaultParam3(position, m_unitIndex);
    return (m_mode == kModeFaderFX ? kDefaulted1 : 0) | kDefaulted2 | kDefaulted3;
}

// Bit kind - 1 stands for each parameter, so kDefaulted2 and kDefaulted3 must be 2 and 4. Together
// they make 6, which applies kinds 2 and 3 and skips 1.
void CFXProcessor::ApplyParamValues(int defaulted)
{
    // The knobs show the defaults: the effect runs with them too.
    for (int kind = 1; kind <= 3; ++kind)
        if (defaulted & (1 << (kind - 1)))
            ApplyParamValue(kind);
}

// ---- Parameters ----

float CFXProcessor::StepValue(int step, int steps)
{
    // Fewer than two steps would divide by zero. The small addition below keeps a later cut to a
    // whole step from landing one too low through rounding; at the last step it yields 1.0001,
    // which ValueStep clamps.
    if (steps < 2)
        return 0.0001f;
    return static_cast<float>(std::min(step, steps - 1)) / static_cast<float>(steps - 1) + 0.0001f;
}

// The inverse of StepValue, rounding down: with 41 steps, 0.5 gives step 20. A count of 0 or 1
// gives step 0.
int CFXProcessor::ValueStep(float value, int steps)
{
    return static_cast<int>(static_cast<float>(std::max(steps - 1, 0)) * Clamp01(value));
}

float CFXProcessor::StepParam(float& value, int steps, int delta)
{
    if (steps < 2)
        return value;
    // From 0.5 with 41 steps, +1 goes from step 20 to 21 and stores 21/40 + 0.0001 = 0.5251. The
    // addition makes the next call find step 21 again. The final clamp matters at the top, where
    // 1.0001 would be refused by the range test in ApplyParamValue.
    int i = static_cast<int>(Clamp01(value) * static_cast<float>(steps - 1)) + delta;
    i = std::clamp(i, 0, steps - 1);
    value = Clamp01(static_cast<float>(i) / static_cast<float>(steps - 1) + 0.0001f);
    return value;
}

// The count sets how far one press or encoder step moves: 41 steps mean 1/40 each, 5 steps a
// quarter. It covers parameters 2 and 3; the relative depth event picks its own count in Handle.
int CFXProcessor::GetParamStepCount(int kind) const
{
    int type = SelectedType();
    bool vfxLike = m_mode == kModeVFX || m_mode == kModeTwitch;
    if (kind == 2) {
        if (type == kTypeTremolo && vfxLike)
            return 5;
        if (m_mode == kModePNFX) {
            switch (type) {
            case 0:
            case 4:
            case 5:
            case 6:
            case 8:
            case 9:
            case 12:
            case 13:
            case 14:
                return 12;
            default:
                break;
            }
        }
        return 41;
    }
    if (kind == 3 && vfxLike) {
        if (type == kTypeReverser)
            return 7;
        if (type == kTypeRepeater)
            return 6;
    }
    return 41;
}

void CFXProcessor::ApplyParamValue(int kind)
{
    if (kind < 1 || kind > 3)
        return;
    float x = m_params[kind - 1];
    // A value outside 0 to 1 stays away from the effect but is still shown on the knob and passed
    // to the map. The parameters are separate atomics, and no order between them is promised.
    if (x >= 0.0f && x <= 1.0f) {
        if (CEffect* effect = GetSelectedEffect()) {
            std::atomic<float>& slot = kind == 1 ? effect->param1 : kind == 2 ? effect->param2 : effect->param3;
            slot.store(x, std::memory_order_relaxed);
        }
    }
    // Parameter 1 has no on-screen knob here. Every unit except 0 uses the names of processor 2.
    if (kind != 1) {
        const char16_t* knob;
        if (kind == 2)
            knob = m_unitIndex == 0 ? u"Effects Processor 1 Parameter 2" : u"Effects Processor 2 Parameter 2";
        else
            knob = m_unitIndex == 0 ? u"Effects Processor 1 Parameter 3" : u"Effects Processor 2 Parameter 3";
        GetAudioHooks().SetKnobValue(knob, x);
    }
    if (m_map)
        m_map->ApplyParam(kind, this, m_selected);
}

// The path for absolute controls. Unlike ApplyParamValue, it takes a new value and does not move
// the on-screen knob.
void CFXProcessor::SetParam(int kind, float x)
{
    if (kind < 1 || kind > 3)
        return;
    // In AHFX mode this effect takes only fifths, rounded down: 0.5 becomes 2.5, then 2, then 0.4.
    if (kind == 2 && m_mode == kModeAHFX && SelectedType() == kTypeTremolo)
        x = std::trunc(5.0f * x) / 5.0f;
    m_params[kind - 1] = x;
    if (x >= 0.0f && x <= 1.0f) {
        if (CEffect* effect = GetSelectedEffect()) {
            std::atomic<float>& slot = kind == 1 ? effect->param1 : kind == 2 ? effect->param2 : effect->param3;
            slot.store(x, std::memory_order_relaxed);
        }
    }
    if (m_map)
        m_map->ApplyParam(kind, this, m_selected);
}

// ---- Beats ----

void CFXProcessor::SetBeats(NoteDuration d)
{
    // In free mode the passed length does not replace the beat length here, so it can be a free
    // time without overwriting what the unit returns to.
    if (!m_freeMode)
        m_beats = d;
    CEffect* effect = GetSelectedEffect();
    // For effects that take note durations, the beat length comes from the current beat index and
    // the effect's type, replacing the one just passed in.
    if (effect && dynamic_cast<UsesNoteDuration*>(effect)) {
        int type = SelectedType();
        int i = m_beatsIndex;
        // Delay and echo are read two steps further on, wrapping at the end of the table: index 3
        // reads 5, and the last index reads 1.
        if ((m_mode == kModeVFX || m_mode == kModeTwitch) && (type == kTypeDelay || type == kTypeEcho))
            i = (i + 2) % CEffectMap::kBeatSteps;
        if (m_map)
            m_beats = m_map->BeatsFromIndex(type, i);
    }
    if (m_map && (m_map->GetKind() == EffectMapKind::kVFX || m_map->GetKind() == EffectMapKind::kNuvio))
        m_map->ApplyBeatFraction(this, m_freeMode ? m_freeTime : m_beats);
}

void CFXProcessor::SetBeatsIndex(int index)
{
    // Without steps or a selected effect the index stays unchanged. Otherwise it is held within
    // the map's table, so the step buttons and relative turns may ask for one past either end.
    if (!m_map || m_map->GetBeatStepCount() <= 0 || !GetSelectedEffect())
        return;
    m_beatsIndex = std::clamp(index, 0, m_map->GetBeatStepCount() - 1);
    SetBeats(m_map->BeatsFromIndex(SelectedType(), m_beatsIndex));
}

// ---- Tempo ----

void CFXProcessor::OnOutput(UserIO_MessageData* record)
{
    if (!record || record->event != kPitchedBPM)
        return;
    int deck = record->deck;
    // The deck indexes m_pitchedTempo, so it is checked before the write.
    if (deck < 0 || deck >= kDeckCount)
        return;
    float bpm = record->GetFloat();
    // A tempo that is infinite, negative or not a number is stored as 0, so no such value enters
    // the tempo calculation.
    if (!std::isfinite(bpm) || bpm < 0.0f)
        bpm = 0.0f;
    m_pitchedTempo[deck] = bpm;
    UpdateTempo();
}

void CFXProcessor::OnTempoChanged()
{
    PostAppMessage(kEffectBPMChanged, 0, this);
    CEffect* effect = GetSelectedEffect();
    if (!effect)
        return;
    // The effect learns the new tempo before the map works out times from it.
    effect->SetBPM(GetTempo());
    if (!m_map)
        return;
    switch (m_map->GetKind()) {
    case EffectMapKind::kVFX:
    case EffectMapKind::kNuvio:
        // In free mode the effect keeps the free time the user set, at the new tempo.
        m_map->ApplyBeatFraction(this, m_freeMode ? m_freeTime : m_beats);
        break;
    // This kind of map receives its tempo-dependent setting through parameter 2, not through a
    // beat fraction.
    case EffectMapKind::kNSFX:
        m_map->ApplyParam(2, this, m_selected);
        break;
    default:
        break;
    }
}

void CFXProcessor::RefreshTempo()
{
    float tempo = UpdateTempo();
    if (CEffect* effect = GetSelectedEffect())
        if (effect->GetBPM() != tempo)
            effect->SetBPM(tempo);
    PostAppMessage(kEffectBPMChanged, 0, this);
    UpdateThru();
}

void CFXProcessor::OnAssignmentChanged(int code)
{
    // The base class goes first, since UpdateThru asks whether the aux input is assigned.
    CInsert::OnAssignmentChanged(code);
    UpdateThru();
    if (CEffect* effect = GetSelectedEffect())
        effect->CheckReset();
}

// ---- Thru, deck status, fader FX ----

void CFXProcessor::UpdateThru()
{
    // The switch alone is not enough: thru also needs the aux input assigned to this unit. The
    // button and panel below follow the switch alone.
    bool thru = m_thruMute && IsAuxAssigned();
    SetThru(thru);
    if (!thru)
        if (CEffect* effect = GetSelectedEffect())
            effect->CheckReset();
    CAudioHooks& hooks = GetAudioHooks();
    const char16_t* text = nullptr;
    if (m_thruMute) {
        const ControllerMode mode = GetCurrentControllerMode();
        if (mode == ControllerMode::kVCI300)
            text = u"VCI-300A Thru is on.";
        else if (mode == ControllerMode::kNovationTwitch)
            text = u"Novation Twitch Direct Monitoring is on.";
    }
    // The Mic/Aux button is disabled for as long as the thru switch is on. The text stays null for
    // controllers other than the two named above.
    hooks.SetButtonDisabled(u"Mic/Aux Button", m_thruMute, text);
    bool buttonOn = false;
    hooks.GetButtonState(u"Mic/Aux Button", &buttonOn);
    PostAppMessage(kDisplayMicAuxPanel, !m_thruMute && buttonOn ? 1 : 0, this);
}

void CFXProcessor::DeckStatusMessage(int deck)
{
    CAudioHooks& hooks = GetAudioHooks();
    // Decks count from 0: the message appears when the left side currently controls deck 2 or the
    // right side deck 3, which are the third and fourth decks.
    if ((deck == 0 && hooks.GetActiveDeck(0) == 2) || (deck == 1 && hooks.GetActiveDeck(1) == 3))
        SetStatusBarText(kStatusDecks12, true, 0, 6000);
}

// Looks for the stored fader value without a particular property first, then under properties 0
// and 1, and takes the first found. A fader that has never reported counts as fully up, 1.0.
float CFXProcessor::LastUpfaderLevel() const
{
    std::unique_ptr<UserIO_MessageData> stored(GetUserIOValue(kUpfader, m_unitIndex % 2, kDefaultDecks, -1));
    if (!stored) {
        for (int property = 0; property < 2 && !stored; ++property)
            stored.reset(GetUserIOValue(kUpfader, m_unitIndex % 2, kDefaultDecks, property));
    }
    return stored ? stored->GetFloat() : 1.0f;
}

// Lends the upfader to the effect and gives it back without a jump in volume. While a fader-swept
// effect is on, the fader is disconnected from its usual job and its level is remembered.
// Afterwards it is reconnected at once if it stands near that level; otherwise OnUpfader waits
// until it gets there.
void CFXProcessor::FaderFXUpdate()
{
    if (!(m_flags & kFaderFXLayout) || m_mode != kModeFaderFX || !m_map)
        return;
    bool wasConnected = m_faderConnected;
    m_faderConnected = !(IsOn() && m_map->IsFaderSweptEffect(m_cursor));
    float c = LastUpfaderLevel();
    int deck = m_unitIndex % 2;
    if (wasConnected && !m_faderConnected) {
        SendUserIOMessage(kDisconnectFader, NewUserIOIntMessage(kDisconnectFader, kDefaultDecks, deck, 1, 0));
        // If an earlier return is still pending, the level from before that one is kept, as the
        // fader has not caught up with it yet.
        if (!m_faderPending)
            m_faderLevel = c;
    } else if (!wasConnected && m_faderConnected && !m_faderPending) {
        // Taken at 0.8 and now at 0.3, the fader is 0.5 away, so the return stays pending with
        // m_faderBelow true. At 0.78 it would be reconnected immediately.
        if (std::fabs(m_faderLevel - c) < 0.05f) {
            SendUserIOMessage(kDisconnectFader, NewUserIOIntMessage(kDisconnectFader, kDefaultDecks, deck, 0, 0));
        } else {
            m_faderBelow = c < m_faderLevel;
            m_faderPending = true;
            // While the return is pending, parameter 2 gets the remembered level instead of the
            // fader's present position.
            c = m_faderLevel;
        }
    }
    if (IsOn()) {
        m_params[1] = c;
        ApplyParamValue(2);
    }
}

void CFXProcessor::HandOffToMainThread(int event, const UserIO_MessageData* record)
{
    // One bit per kind of value. The value is stored before its bit is set with release order, so
    // the main thread, which takes the bits with acquire order, also sees the value. If several
    // arrive in between, the latest one counts.
    uint32_t bit = event == kUpfader ? 1u : 2u;
    if (event == kUpfader)
        m_handOffUpfader.store(record->GetFloat(), std::memory_order_relaxed);
    else
        m_handOffThru.store(record->GetInt(), std::memory_order_relaxed);
    // One message carries every value that arrives before the main thread takes them.
    if (m_handOffPending.fetch_or(bit, std::memory_order_acq_rel) == 0)
        PostAppMessage(kHandOffMessage, 0, this);
}

void CFXProcessor::ApplyHandedOffValues()
{
    // The bits are cleared before the values are read. A value that arrives during the work below
    // then finds zero and posts a new message; clearing afterwards could lose it.
    uint32_t pending = m_handOffPending.exchange(0, std::memory_order_acq_rel);
    if (pending & 2u) {
        m_thruMute = m_handOffThru.load(std::memory_order_relaxed) == 127;
        UpdateThru();
    }
    if (pending & 1u)
        OnUpfader(m_handOffUpfader.load(std::memory_order_relaxed));
}

void CFXProcessor::OnUpfader(float x)
{
    if (m_faderPending && m_faderConnected) {
        // A quick move can skip the 0.05 window between two reports. With a remembered level of
        // 0.8 approached from below, 0.6 followed by 0.9 is never near enough, but it has crossed
        // the level, and that also completes the return.
        bool crossed = m_faderBelow ? x > m_faderLevel : x < m_faderLevel;
        if (std::fabs(x - m_faderLevel) < 0.05f || crossed) {
            m_faderPending = false;
            SendUserIOMessage(kDisconnectFader,
                              NewUserIOIntMessage(kDisconnectFader, kDefaultDecks, m_unitIndex % 2, 0, 0));
        }
    }
    // A unit that is off ignores the fader here; FaderFXUpdate fetches the last level when the
    // unit is switched on.
    if (IsOn())
        SetParam(2, x);
}
