/*
 * Answers output-bus queries with the live state of an effects unit. The constructor registers the
 * object for a table of ids; a query then enters GetOutput, which turns away other decks and picks
 * a reply by id, leaving texts to StringOutput and MapText and the fader-driven level to ModLevel.
 * Two things are kept between queries: the menu tree, rebuilt only when it is marked dirty, and a
 * per-deck flag that marks the first level reply after a silent spell.
 */
#include "audio/fx_output_controller.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "audio/audio_hooks.h"
#include "bus/userio_manager.h"
#include "effects/core/effect.h"
#include "foundation/clock.h"
#include "foundation/wstr.h"

namespace {

constexpr int kTextUnits = CEffectMap::kTextCapacity;

char16_t* NewTextBuffer() { return new char16_t[kTextUnits](); }

}  // namespace

// ---- CEffectMenuTreeAtom ----

CEffectMenuTreeAtom::CEffectMenuTreeAtom(int atomValue, const char16_t* atomText, CEffectMenuTreeAtom* atomParent)
    : value(atomValue), text(WStrDup(atomText ? atomText : u"")), parent(atomParent)
{
}

CEffectMenuTreeAtom::~CEffectMenuTreeAtom()
{
    lock.Lock();
    for (CEffectMenuTreeAtom* child : children)
        delete child;
    children.clear();
    lock.Unlock();
    delete[] text;
}

// ---- CFXProcessorOutputController ----

const int CFXProcessorOutputController::kOutputIds[37] = {kEffectSingleSouceAssign,
                                                          kEffectMultiSouceAssign,
                                                          kEffectMixAssign,
                                                          kEffectAuxAssign,
                                                          kEffectSelectMode,
                                                          kCurrentEffectName,
                                                          kSelectedEffectName,
                                                          kDisplayEffectP3,
                                                          kEffectHeaderP1,
                                                          kEffectHeaderP2,
                                                          kEffectHeaderP3,
                                                          kEffectValueTextP1,
                                                          kEffectValueTextP2,
                                                          kEffectValueTextP3,
                                                          kEffectDepth,
                                                          kEffectMain,
                                                          kEffectMod,
                                                          kEffectX,
                                                          kEffectOn,
                                                          kEffectOnExplicit,
                                                          kEffectCue,
                                                          kEffectCueSelectMode,
                                                          kEffectAutoMode,
                                                          kEffectTapMode,
                                                          kEffectBPMSource,
                                                          kEffectBPM,
                                                          kEffectTime,
                                                          kEffectFreeTime,
                                                          kEffectOnPioneer,
                                                          kEffectFreeMode,
                                                          kEffectPrev,
                                                          kEffectNext,
                                                          kEffectScroll,
                                                          kEffectMenuSelect,
                                                          kEffectMenuPopulate,
                                                          kEffectBeatsMult,
                                                          kEffectModLevel};

CFXProcessorOutputController::CFXProcessorOutputController(int insertId, int unitIndex, uint32_t flags)
    : CFXProcessor(insertId, unitIndex, flags), CUserOutputController(kDefaultDecks, nullptr),
      m_menu(new CEffectMenuTreeAtom(0, u"", nullptr))
{
    // Registration comes last, once the menu exists, since a query may reach GetOutput from here
    // on; GetOutput itself sorts out the decks.
    for (int id : kOutputIds)
        RegisterUserOutputController(id, this, -1, kDefaultDecks);
}

CFXProcessorOutputController::~CFXProcessorOutputController()
{
    // Unregisters before the menu goes, since a kEffectMenuPopulate reply hands out the tree.
    for (int id : kOutputIds)
        UnregisterUserOutputController(id, this, -1, kDefaultDecks);
    delete m_menu;
}

// Empties the tree but keeps the root, so the pointer from GetMenuTree stays valid while pointers
// to its items do not. A deleted child takes its own lock, not the root's, so holding the root's
// here does not block it.
void CFXProcessorOutputController::ClearMenu()
{
    m_menu->lock.Lock();
    for (CEffectMenuTreeAtom* child : m_menu->children)
        delete child;
    m_menu->children.clear();
    m_menu->lock.Unlock();
}

void CFXProcessorOutputController::AddMenuItem(int value, const char16_t* text)
{
    if (!m_menu->lock.TryLock())
        return;
    auto* child = new CEffectMenuTreeAtom(value, text, m_menu);
    // Read before the push, while back() is still the older sibling; the first item gets null.
    child->previous = m_menu->children.empty() ? nullptr : m_menu->children.back();
    m_menu->children.push_back(child);
    m_menu->lock.Unlock();
}

bool CFXProcessorOutputController::CurrentSlotTakes(int event, int deck) const
{
    CInsertSlot* slot = GetCurrentSlot();
    return slot && slot->Takes(event, deck);
}

bool CFXProcessorOutputController::AnySlotTakes(int event, int deck)
{
    m_slotLock.Lock();
    bool takes = false;
    for (CInsertSlot* slot : m_slots)
        takes = takes || slot->Takes(event, deck);
    m_slotLock.Unlock();
    return takes;
}

// Fills a string record, reusing the working record's text buffer when it has one; otherwise a new
// zeroed buffer is allocated. The kind is checked before the cast, because only a string record
// has that buffer. A null text copies nothing, so a new buffer stays empty.
UserIO_MessageData* CFXProcessorOutputController::StringOutput(UserIO_MessageData* working, int outputId, int deck,
                                                               const char16_t* text)
{
    UserIO_StringMessageData* record;
    if (working && working->kind == kUserIOStringKind) {
        auto* own = static_cast<UserIO_StringMessageData*>(working);
        char16_t* buffer = own->GetBuffer();
        record = SetUserIOStringMessage(own, outputId, kDefaultDecks, deck, buffer ? buffer : NewTextBuffer(),
                                        GetUnitIndex());
    } else {
        // A new record starts with an empty text of the display size.
        record = SetUserIOStringMessage(working, outputId, kDefaultDecks, deck, NewTextBuffer(), GetUnitIndex());
    }
    if (text)
        record->CopyText(text);
    return record;
}

// Builds a parameter header or value text in a local buffer, then passes it through StringOutput;
// without a map or an effect it passes a null text. GetOutput sends only six ids here, so the
// default case stands for kEffectValueTextP3.
UserIO_MessageData* CFXProcessorOutputController::MapText(UserIO_MessageData* working, int outputId, int deck)
{
    CEffectMap* map = GetEffectMap();
    CEffect* effect = GetSelectedEffect();
    if (!map || !effect)
        return StringOutput(working, outputId, deck, nullptr);
    char16_t buffer[kTextUnits] = {};
    int type = effect->effect_id.load(std::memory_order_relaxed);
    int unit = GetUnitIndex();
    switch (outputId) {
    case kEffectHeaderP1:
        map->GetParamHeader1(buffer, GetParam(1), type, unit);
        break;
    case kEffectHeaderP2:
        map->GetParamHeader2(buffer, GetParam(2), type, unit);
        break;
    case kEffectHeaderP3:
        map->GetParamHeader3(buffer, GetParam(3), type, unit);
        break;
    case kEffectValueTextP1:
        map->GetParamValueText1(buffer, GetParam(1), type, unit);
        break;
    case kEffectValueTextP2:
        map->GetParamValueText2(buffer, GetParam(2), type, unit);
        break;
    default:
        map->GetParamValueText3(buffer, GetParam(3), type, unit);
        break;
    }
    // Forces a terminator into the last unit, so the copy stops inside the buffer even when a text
    // fills it.
    buffer[kTextUnits - 1] = 0;
    return StringOutput(working, outputId, deck, buffer);
}

// Gives the level for one deck, or null while the unit is off and no fader is pending. Going null
// arms the deck's flag, so the next real reply has its changed mark set and later ones have it
// cleared. The deck indexes m_levelChanged and must already be in range, which GetOutput checks.
UserIO_MessageData* CFXProcessorOutputController::ModLevel(UserIO_MessageData* working, int deck)
{
    bool pending = IsFaderPending();
    if (IsOff() && !pending) {
        m_levelChanged[deck] = true;
        return nullptr;
    }
    // Maps 0..1 onto 0.008..1, so parameter 0 still gives 0.008 and 0.5 gives 0.504; plain 0 is
    // left for the dark half of the blink below.
    float value = GetParam(2) * 0.992f + 0.008f;
    // A pending fader shows its own level, blinking, unless the unit is on with the fader
    // disconnected; then the parameter level stands.
    if (pending && !(IsOn() && !IsFaderConnected())) {
        // In each 250 ms period, remainders 0 to 124 show the level and 125 to 249 show 0.
        if (GetMilliseconds() % 250 > 124)
            value = 0.0f;
        else
            value = GetFaderLevel() * 0.992f + 0.008f;
    }
    UserIO_MessageData* record =
        SetUserIOFloatMessage(working, kEffectModLevel, kDefaultDecks, deck, value, GetUnitIndex());
    record->changed = m_levelChanged[deck];
    m_levelChanged[deck] = false;
    return record;
}

UserIO_MessageData* CFXProcessorOutputController::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    // The range test also protects the m_levelChanged index, should the unit's channel deck lie
    // outside the table.
    if (deck != GetChannelDeck() || deck < 0 || deck >= kDeckCount)
        return nullptr;
    const int unit = GetUnitIndex();
    const int mode = GetFXMode();
    const bool armed = IsSourceSelectArmed();
    const bool selecting = IsSelectMode() || GetCursor() != GetSelectedPosition();
    const bool sendLive = !GetSend().IsBypassed();
    auto intOut = [&](int value) { return SetUserIOIntMessage(working, outputId, kDefaultDecks, deck, value, unit); };
    auto floatOut = [&](float value) {
        return SetUserIOFloatMessage(working, outputId, kDefaultDecks, deck, value, unit);
    };
    switch (outputId) {
    case kEffectSingleSouceAssign:
        if (armed && mode != kModeNSFX)
            return intOut(2);
        // A slot that takes the mix also counts for decks 0 and 1. Unarmed and outside kModeNSFX,
        // deck 1 then gives 1, while deck 2 gives 0 unless the slot takes that deck itself.
        return intOut(CurrentSlotTakes(kEffectSingleSouceAssign, deck) ||
                              (CurrentSlotTakes(kEffectMixAssign, deck) && deck <= 1 && mode != kModeNSFX)
                          ? 1
                          : 0);
    case kEffectMultiSouceAssign:
        if (AnySlotTakes(kEffectSingleSouceAssign, deck) && armed)
            return intOut(mode == kModeNSFX ? 0 : 2);
        return intOut(0);
    case kEffectMixAssign:
        // The slot is asked about deck 0 whichever deck the query names. This reply carries the
        // queried deck, unlike the aux reply below, which carries deck 0.
        return intOut(CurrentSlotTakes(kEffectMixAssign, 0) ? 1 : 0);
    case kEffectAuxAssign:
        return SetUserIOIntMessage(working, outputId, kDefaultDecks, 0, CurrentSlotTakes(kEffectAuxAssign, 0) ? 1 : 0,
                                   unit);
    case kEffectSelectMode:
        return intOut(selecting ? 1 : 0);
    case kCurrentEffectName:
        return StringOutput(working, outputId, deck, GetEffectName(GetSelectedPosition()));
    case kSelectedEffectName:
        return StringOutput(working, outputId, deck, GetEffectName(GetCursor()));
    case kDisplayEffectP3:
        return intOut(IsP3Display() ? 1 : 0);
    case kEffectHeaderP1:
    case kEffectHeaderP2:
    case kEffectHeaderP3:
    case kEffectValueTextP1:
    case kEffectValueTextP2:
    case kEffectValueTextP3:
        return MapText(working, outputId, deck);
    case kEffectDepth:
        return floatOut(GetParam(1));
    case kEffectMain:
        return floatOut(GetMain());
    case kEffectMod:
        return floatOut(GetParam(2));
    case kEffectX:
        return floatOut(GetParam(3));
    case kEffectOn:
    case kEffectOnExplicit:
        return intOut(IsOn() ? 1 : 0);
    case kEffectCue:
        // In this mode the cue state is per deck: the send must be live, the unit not bypassed,
        // the channel active and the current slot set to this deck. In other modes the send alone
        // decides.
        if (mode == kModeNSFX)
            return intOut(sendLive && !IsBypassed() && GetAudioHooks().IsFXChannelActive(deck) &&
                                  CurrentSlotTakes(kEffectSingleSouceAssign, deck)
                              ? 1
                              : 0);
        return intOut(sendLive ? 1 : 0);
    case kEffectCueSelectMode:
        return intOut(selecting ? 1 : sendLive ? 2 : 0);
    case kEffectAutoMode:
        if (armed && mode != kModeNSFX)
            return intOut(2);
        return intOut(IsTapMode() ? 0 : 1);
    case kEffectTapMode:
        return intOut(IsTapMode() ? 1 : 0);
    case kEffectBPMSource:
        return intOut(GetBPMSourceDeck() < 0 ? 0 : GetBPMSourceDeck());
    case kEffectBPM:
        return floatOut(GetTempo());
    case kEffectTime: {
        NoteDuration beats = GetBeats();
        UserIO_Fraction pair{beats.numerator, beats.denominator};
        return SetUserIOFractionMessage(working, outputId, kDefaultDecks, deck, &pair, unit);
    }
    case kEffectFreeTime: {
        float tempo = GetTempo();
        // A tempo of zero or less gives 0 instead of a division; a numerator of 240 at tempo 120
        // gives 2.0.
        return floatOut(tempo > 0.0f ? static_cast<float>(GetFreeTime().numerator) / tempo : 0.0f);
    }
    case kEffectOnPioneer:
        return floatOut(IsOn() ? 2.0f : 1.0f);
    case kEffectFreeMode:
        return intOut(IsFreeMode() ? 1 : 0);
    case kEffectPrev:
    case kEffectNext:
    case kEffectScroll: {
        // The fetched record belongs to the caller, so the unique_ptr frees it. Scroll is looked
        // up and answered per unit, while previous and next use property 0 for both.
        std::unique_ptr<UserIO_MessageData> stored(
            GetUserIOValue(outputId, deck, kDefaultDecks, outputId == kEffectScroll ? unit : 0));
        int pressed = stored && stored->GetBool() ? 1 : 0;
        return SetUserIOIntMessage(working, outputId, kDefaultDecks, deck, pressed,
                                   outputId == kEffectScroll ? unit : 0);
    }
    case kEffectMenuSelect:
        // Carries a number in the pointer field, not an address, so it must not be dereferenced.
        // Cursor 0 gives 1, matching the value of the first menu item.
        return SetUserIOVoidPtrMessage(working, outputId, kDefaultDecks, deck,
                                       reinterpret_cast<void*>(static_cast<intptr_t>(GetCursor() + 1)), unit);
    case kEffectMenuPopulate: {
        if (!IsMenuDirty())
            return nullptr;
        // Cleared before the rebuild, so a change marked while items are being added leaves the
        // menu dirty for the next query.
        ClearMenuDirty();
        ClearMenu();
        int count = GetEffectCount();
        for (int p = 0; p < count; ++p)
            AddMenuItem(p + 1, GetEffectName(p));
        // The record points at the tree this object owns, so the receiver must not delete it, and
        // its items last only until the next rebuild.
        return SetUserIOVoidPtrMessage(working, outputId, kDefaultDecks, deck, m_menu, unit);
    }
    case kEffectBeatsMult:
        return floatOut(static_cast<float>(GetBeatsIndex()));
    case kEffectModLevel:
        return ModLevel(working, deck);
    default:
        return nullptr;
    }
}
