/*
 * Turns raw MIDI packets into absolute values or relative steps for mapped controls and bus
 * messages. HandlePacket splits a packet into three-byte messages, offers each to CaptureForLearn
 * first, and otherwise handles it by kind under the table lock. The handlers choose an assignment,
 * from a modifier's tables or the plain ones, decode the value and pass it to DispatchAbsolute or
 * DispatchRelative, which end by telling the installed hooks. State that spans messages, such as
 * half-received 14-bit pairs, step remainders and click times, lives in the assignments, so
 * resetting one also drops its unfinished input.
 */
#include "midi/midi_input_manager.h"

#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "midi/midi_hooks.h"
#include "foundation/clock.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/layout_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The second group of ranges is the first shifted up by 32, so controller 7 is a high half and 39
// its low half. The last two pairs run the other way round: 99 and 101 are high halves, 98 and 100
// their low halves. Gaps such as 3, 9 and 14 to 31 count as plain 7-bit.
int MIDIPairTableKind(int number)
{
    if ((number >= 0 && number <= 2) || (number >= 4 && number <= 8) || (number >= 10 && number <= 13) ||
        number == 99 || number == 101)
        return kMIDIDecodeMSB;
    if ((number >= 32 && number <= 34) || (number >= 36 && number <= 40) || (number >= 42 && number <= 45) ||
        number == 98 || number == 100)
        return kMIDIDecodeLSB;
    return kMIDIDecode7Bit;
}

namespace {
struct DataTypeName {
    const char* name;
    int kind;
};
// Read in both directions, by name and by kind, so each name and each kind may appear only once; a
// lookup stops at the first match.
const DataTypeName kDataTypes[] = {
    {"Absolute 7", kMIDIDecode7Bit},
    {"Relative Signed Bit", kMIDIDecodeRelativeSignedBit},
    {"Relative Binary Offset", kMIDIDecodeRelativeBinaryOffset},
    {"Relative 2's Complement", kMIDIDecodeRelativeTwosComplement},
    {"Relative OnOff", kMIDIDecodeRelativeOnOff},
    {"Wrapped", kMIDIDecodeWrapped},
};
}  // namespace

// The comparison is exact, including case and spaces. A null or unlisted name gives -1, and so
// does "Absolute 14", which MIDIDataTypeName can return but the table does not list.
int MIDIDecodeKindFromDataType(const char* name)
{
    if (!name)
        return -1;
    for (const DataTypeName& type : kDataTypes)
        if (std::strcmp(type.name, name) == 0)
            return type.kind;
    return -1;
}

// Returns null for kinds without a name, among them the two halves of a 14-bit pair. The strings
// are literals, so the caller never frees them.
const char* MIDIDataTypeName(int kind)
{
    if (kind == kMIDIDecodePitchWheel)
        return "Absolute 14";
    for (const DataTypeName& type : kDataTypes)
        if (type.kind == kind)
            return type.name;
    return nullptr;
}

// An assignment owns its message, which is why copying one would lead to a double delete.
MIDIInputAssignment::~MIDIInputAssignment() { delete message; }

namespace {

// Assigns every field of the reset state (the copy operations are deleted so that messages are
// never shared).
void ResetFields(MIDIInputAssignment& entry)
{
    // Only overwrites the pointers: a message still held here would leak, so Reset deletes it
    // before calling.
    entry.target = nullptr;
    entry.message = nullptr;
    entry.partner = nullptr;
    entry.decodeKind = kMIDIDecode7Bit;
    entry.keyFlags = 0;
    entry.controlType = kMIDIControlNone;
    // -1 means that no value has been received yet; 0 would not do, being a valid MIDI value.
    entry.lastValue = -1;
    entry.remainder = 0;
    entry.resolution = 1.0f;
    entry.resolutionTicks = 1;
    entry.resolutionSteps = 1;
    entry.reversed = false;
    entry.deadZone = 0;
    entry.minPad = 0;
    entry.maxPad = 0;
    entry.latched = false;
    entry.hasClickTime = false;
    entry.lastClickTime = 0;
    entry.doublePressed = false;
}

CGUIMIDIAssignableControl* FindAssignable(const char16_t* name)
{
    if (!name || !gLayoutManager)
        return nullptr;
    // The cast gives null when the element exists but takes no MIDI assignments, so callers test
    // one result for both cases.
    return dynamic_cast<CGUIMIDIAssignableControl*>(gLayoutManager->FindElement(name));
}

// An integer record carrying `source`'s addressing with `value` over `divisor`.
UserIO_IntMessageData* IntCopy(const UserIO_MessageData* source, int value, int divisor)
{
    // A fresh record is made for every send, so the assignment's own message stays unchanged as
    // the template for the next one.
    UserIO_IntMessageData* record =
        NewUserIOIntMessage(source->event, source->deckSet, source->deck, value, source->property);
    record->ctrlEvent = source->ctrlEvent;
    record->ctrlShiftEvent = source->ctrlShiftEvent;
    record->ctrlAltEvent = source->ctrlAltEvent;
    record->divisor = divisor;
    record->absolute = source->absolute;
    record->changed = true;
    return record;
}

// Packs a whole message into one word so that a single atomic store publishes it and a reader
// cannot mix two messages. Channel 2, status 0xB, number 7, value 64 gives 0x4007B2.
constexpr uint64_t PackCapture(int channel, int status, int number, int value)
{
    return uint64_t(channel & 15) | uint64_t(status & 15) << 4 | uint64_t(number & 127) << 8 |
           uint64_t(value & 127) << 16;
}

}  // namespace

void MIDIInputAssignment::Reset()
{
    delete message;
    // Clears the link back from the other half of a 14-bit pair, which would otherwise keep
    // pointing at an entry that no longer belongs to it. The check leaves a partner alone if it
    // has since been paired elsewhere.
    if (partner && partner->partner == this)
        partner->partner = nullptr;
    ResetFields(*this);
}

CMIDIInputManager::CMIDIInputManager(int deviceId, const char16_t* deviceName)
    : m_deviceId(deviceId), m_deviceName(deviceName ? deviceName : u""), m_plain(std::make_unique<EntryTables>())
{
    // Comes last because the message handlers use the plain tables without a null check; the
    // initialiser list has built them by now.
    Start();
}

CMIDIInputManager::~CMIDIInputManager()
{
    // Stop comes before the modifier messages are freed, since SendModifierState reads them while
    // input is handled.
    Stop(true);
    for (MIDIModifier& modifier : m_modifiers)
        delete modifier.message;
}

// ---------------------------------------------------------------------------------------------------
// Receiving

void CMIDIInputManager::HandlePacket(const MIDIPacketRecord& packet)
{
    const uint32_t length = std::min<uint32_t>(packet.length, kMIDIPacketCapacity);
    if (length > 0 && packet.data[0] == 0xF0) {
        if (m_sysexArmed.load(std::memory_order_acquire)) {
            // One capture per arming: the packet is copied first, then the release store of the
            // captured flag makes the copy visible to a thread that sees the flag set. Sysex
            // packets that arrive unarmed are dropped.
            m_sysexCapture = packet;
            m_sysexArmed.store(false, std::memory_order_relaxed);
            m_sysexCaptured.store(true, std::memory_order_release);
        }
        return;
    }
    // Only whole three-byte messages are accepted, so every group must carry its own status byte.
    // The last test rejects a packet that claims more bytes than the record can hold, instead of
    // handling a cut-off one.
    if (length == 0 || length % 3 != 0 || length != packet.length)
        return;
    for (uint32_t at = 0; at < length; at += 3) {
        const uint8_t* bytes = packet.data + at;
        MIDIMessageRecord message;
        message.timeMs = GetMilliseconds();
        message.kind = bytes[0] >> 4;
        message.channel = bytes[0] & 15;
        message.data1 = bytes[1] & 127;
        message.value = bytes[2] & 127;
        if (message.kind < 0x8 || message.kind > 0xE)
            continue;
        if (CaptureForLearn(message))
            continue;
        // The input thread never waits for a table edit: if the lock is taken, this message is
        // dropped, not queued. The lock is tried anew for each message, so later ones in the same
        // packet can still get through.
        if (!m_tableLock.TryLock())
            continue;
        switch (message.kind) {
        case 0x8:
            // A note-off becomes a note-on with value 0, the other form MIDI allows for a release,
            // so HandleNote has just one kind of release to deal with.
            message.kind = 0x9;
            message.value = 0;
            HandleNote(message);
            break;
        case 0x9:
            HandleNote(message);
            break;
        case 0xB:
            HandleControlChange(message);
            break;
        case 0xE:
            HandlePitchWheel(message);
            break;
        default:
            break;
        }
        m_tableLock.Unlock();
    }
}

// Returns true when the message was taken for learning, and HandlePacket then skips normal
// handling, so the control being learned does not also act. A message the target does not accept
// returns false and works as usual.
bool CMIDIInputManager::CaptureForLearn(const MIDIMessageRecord& message)
{
    if (!m_learnArmed.load(std::memory_order_acquire))
        return false;
    CGUIMIDIAssignableControl* target = m_learnTarget.load(std::memory_order_acquire);
    const uint32_t keys = m_learnKeys.load(std::memory_order_relaxed);
    if (!target || !target->AcceptsMIDITypeWithModifiers(uint32_t(message.kind), keys))
        return false;
    // A knob or a wheel counts from its second message on, so a stray control change is not learned.
    if ((message.kind != 0xB && message.kind != 0xE) || m_learnLastValue.load(std::memory_order_relaxed) != -1)
        m_learnIdle.store(false, std::memory_order_release);
    m_learnCapture.store(PackCapture(message.channel, message.kind, message.data1, message.value),
                         std::memory_order_relaxed);
    m_learnLastValue.store(message.value, std::memory_order_relaxed);
    // Stored last with release order: a thread that reads this time with acquire order also sees
    // the capture and last value stored before it.
    m_learnLastTime.store(message.timeMs, std::memory_order_release);
    return true;
}

void CMIDIInputManager::SendModifierState(const MIDIModifier& modifier)
{
    if (!modifier.message)
        return;
    UserIO_IntMessageData* record = IntCopy(modifier.message, modifier.state.load() ? 1 : 0, 1);
    // Overrides whatever the template says, because the value is the modifier's state itself, 0 or
    // 1 over a divisor of 1.
    record->absolute = true;
    SendUserIOMessage(record->event, record);
}

// Works in three stages: update the modifiers bound to this note, choose the assignment, then let
// a double click replace that choice. Modifiers come first so that the lookup already sees their
// new state.
void CMIDIInputManager::HandleNote(MIDIMessageRecord& message)
{
    const int channel = message.channel, note = message.data1;
    const bool pressed = message.value != 0;
    for (int i = 0; i < m_modifierCount; ++i) {
        MIDIModifier& modifier = m_modifiers[i];
        if (modifier.channel != channel || modifier.note != note)
            continue;
        // A toggle flips on the press and ignores the release; other modifiers are on just while
        // the note is held. The loop runs on after a match, since several modifiers may share one
        // note.
        if (modifier.toggle) {
            if (pressed)
                modifier.state.store(!modifier.state.load());
        } else {
            modifier.state.store(pressed);
        }
        SendModifierState(modifier);
    }

    MIDIInputAssignment* chosen = nullptr;
    for (int i = 0; i < m_modifierCount; ++i) {
        EntryTables* tables = ModifierTables(i);
        if (!tables)
            continue;
        MIDIInputAssignment& entry = tables->entries[channel][kMIDINoteOnType][note];
        // The latch sends a release to the entry that took the press. Modifier down, note down:
        // the entry is chosen and latched. Modifier up, note up: the state is now off, but the
        // latch still selects this entry and is then cleared. Without it the release would reach
        // the plain entry and leave the modified control pressed. If several modifiers match, the
        // last one wins.
        if (!entry.HasTarget() || !((m_modifiers[i].state.load() && pressed) || entry.latched))
            continue;
        entry.latched = !entry.latched && pressed;
        chosen = &entry;
    }
    if (!chosen)
        chosen = &m_plain->entries[channel][kMIDINoteOnType][note];

    // The plain double-click entry takes precedence; only when it has no target is the first
    // active modifier with one used.
    MIDIInputAssignment* click = &m_plain->doubleClick[channel][note];
    if (!click->HasTarget()) {
        click = nullptr;
        for (int i = 0; i < m_modifierCount && !click; ++i) {
            EntryTables* tables = ModifierTables(i);
            if (tables && m_modifiers[i].state.load() && tables->doubleClick[channel][note].HasTarget())
                click = &tables->doubleClick[channel][note];
        }
    }
    if (click) {
        const uint32_t now = message.timeMs;
        // The release that follows a double press must go to the same double-click entry, so it is
        // tested before the timing. The first press of the pair has already gone to the normal
        // entry, so both assignments act.
        if (!pressed && click->doublePressed) {
            click->doublePressed = false;
            chosen = click;
            message.clickKind = 2;
        } else if (pressed && click->hasClickTime &&
                   MillisecondsBetween(click->lastClickTime, now) < kMIDIDoubleClickMs) {
            click->doublePressed = true;
            chosen = click;
            message.clickKind = 2;
        }
        // Presses and releases both restart the time, so the gap runs from the note's latest
        // event. With a press at 0 ms, a release at 80 and a press at 200, the gap compared is 120
        // ms, not 200.
        click->lastClickTime = now;
        click->hasClickTime = true;
    }
    if (chosen->HasTarget())
        DispatchAbsolute(chosen, chosen->keyFlags, message, 127);
    // Recorded even when nothing is mapped to the note, with the click kind set above.
    m_lastNote = message;
    m_lastMessage = message;
}

// Chooses the entry by the modifiers' state at this very message, so a knob changes assignment as
// soon as a modifier does, even in mid-turn. The last active modifier with a target wins.
void CMIDIInputManager::HandleControlChange(MIDIMessageRecord& message)
{
    const int channel = message.channel, number = message.data1;
    MIDIInputAssignment* chosen = nullptr;
    for (int i = 0; i < m_modifierCount; ++i) {
        EntryTables* tables = ModifierTables(i);
        if (!tables || !m_modifiers[i].state.load())
            continue;
        MIDIInputAssignment& entry = tables->entries[channel][kMIDIControlChangeType][number];
        if (!entry.HasTarget())
            continue;
        entry.latched = !entry.latched && message.value != 0;
        chosen = &entry;
    }
    if (!chosen)
        chosen = &m_plain->entries[channel][kMIDIControlChangeType][number];

    if (chosen->HasTarget()) {
        const int value = message.value;
        MIDIInputAssignment* entry = chosen;
        switch (entry->decodeKind) {
        case kMIDIDecode7Bit:
            if (entry->deadZone > 0)
                message.value = ApplyDeadzone(value, 127, entry->deadZone);
            DispatchAbsolute(entry, entry->keyFlags, message, 127);
            break;
        case kMIDIDecodeMSB:
            entry->lastValue = value;
            // With a partner the high half is only stored, and the low half sends the joined
            // value. This takes place only if the high half's entry has a target too, as entries
            // without one are not decoded. Without a partner it is sent at once: 64 becomes 8192
            // of 16383.
            if (!entry->partner) {
                message.value = value * 128;
                if (entry->deadZone > 0)
                    message.value = ApplyDeadzone(message.value, 16383, entry->deadZone);
                message.fourteenBit = true;
                DispatchAbsolute(entry, entry->keyFlags, message, 16383);
            }
            break;
        case kMIDIDecodeLSB:
            entry->lastValue = value;
            if (entry->partner) {
                // A low half counts only after a high half: 64 then 5 gives 64 * 128 + 5 = 8197.
                // Both stored values then return to -1, so a stray low half is not joined to an
                // old high half. The low half's entry supplies the target, dead zone and pads.
                if (entry->partner->lastValue != -1) {
                    message.value = entry->partner->lastValue * 128 + value;
                    if (entry->deadZone > 0)
                        message.value = ApplyDeadzone(message.value, 16383, entry->deadZone);
                    message.fourteenBit = true;
                    DispatchAbsolute(entry, entry->keyFlags, message, 16383);
                    entry->partner->lastValue = -1;
                    entry->lastValue = -1;
                }
            } else {
                if (entry->deadZone > 0)
                    message.value = ApplyDeadzone(value, 16383, entry->deadZone);
                DispatchAbsolute(entry, entry->keyFlags, message, 16383);
            }
            break;
        case kMIDIDecodeRelativeSignedBit:
            // Values above 64 carry the backward flag in that bit: 3 is three steps in direction
            // 0, 67 three steps in direction 1.
            if (value <= 64)
                DispatchRelative(entry, 0, value, message.timeMs);
            else
                DispatchRelative(entry, 1, value - 64, message.timeMs);
            break;
        case kMIDIDecodeRelativeBinaryOffset:
            // 64 is standstill and the distance from it is the step count: 67 is three steps in
            // direction 0, 61 three in direction 1.
            if (value <= 64)
                DispatchRelative(entry, 1, 64 - value, message.timeMs);
            else
                DispatchRelative(entry, 0, value - 64, message.timeMs);
            break;
        case kMIDIDecodeRelativeTwosComplement:
            // Negative steps count down from 128, so 127 is one step and 125 three steps in
            // direction 1.
            if (value <= 64)
                DispatchRelative(entry, 0, value, message.timeMs);
            else
                DispatchRelative(entry, 1, 128 - value, message.timeMs);
            break;
        case kMIDIDecodeRelativeOnOff:
            DispatchRelative(entry, value == 0 ? 0 : 1, 1, message.timeMs);
            break;
        case kMIDIDecodeWrapped:
            // The first message only sets the starting point, as there is nothing to compare it
            // with. Later differences are taken the short way round the 128 positions: from 126 to
            // 2 is -124, corrected to 4 steps in direction 0; from 2 to 126 is 4 steps in
            // direction 1.
            if (entry->lastValue != -1) {
                int d = value - entry->lastValue;
                if (d > 63)
                    d -= 128;
                if (d < -64)
                    d += 128;
                DispatchRelative(entry, d > 0 ? 0 : 1, d < 0 ? -d : d, message.timeMs);
            }
            entry->lastValue = value;
            break;
        default:
            break;
        }
    }
    m_lastControlChange = message;
    m_lastMessage = message;
}

void CMIDIInputManager::HandlePitchWheel(MIDIMessageRecord& message)
{
    // The pitch wheel sends its low seven bits first, so data1 is the low half. The centre
    // position, 0 and 64, gives 8192. Only the plain table is looked up, so modifiers do not
    // redirect the wheel.
    message.value = message.value * 128 + message.data1;
    MIDIInputAssignment* entry = &m_plain->pitch[message.channel];
    if (entry->HasTarget()) {
        entry->lastValue = message.value;
        DispatchAbsolute(entry, entry->keyFlags, message, 16383);
    }
    m_lastMessage = message;
}

// Scales by the maximum the caller passes, 127 or 16383, which must match how the value was
// decoded. An entry's message takes precedence over its target control.
void CMIDIInputManager::DispatchAbsolute(MIDIInputAssignment* entry, uint32_t keys, MIDIMessageRecord& message,
                                         int maximum)
{
    int v = message.value;
    if (entry->minPad > 0 || entry->maxPad > 0) {
        const int low = entry->minPad, high = maximum - entry->maxPad;
        if (high <= low)
            return;  // the pads leave no range: nothing to send
        // The pads cut off both ends and stretch what is left to the full range. With a maximum of
        // 127, minPad 10 and maxPad 7, low is 10 and high 120; 65 becomes 55 of 110, or 0.5.
        v = std::clamp(v, low, high) - low;
        maximum = high - low;
    }
    // Reversing after the pads keeps minPad at the low end of the physical control; reversing
    // first would swap the two pads.
    if (entry->reversed)
        v = maximum - v;
    if (entry->message) {
        UserIO_IntMessageData* record = IntCopy(entry->message, v, maximum);
        SendUserIOMessage(record->event, record);
    } else {
        CGUIMIDIAssignableControl* target = entry->target;
        // A forward name that finds no control leaves the original target in place.
        if (const char16_t* forward = target->GetMidiForward())
            if (CGUIMIDIAssignableControl* forwarded = FindAssignable(forward))
                target = forwarded;
        target->MIDIInput(float(v) / float(maximum), keys, &message);
    }
    // Delivered: what it changed may be published.
    if (CMIDIHooks* hooks = GetMIDIHooks())
        hooks->OnControllerInput();
}

void CMIDIInputManager::DispatchRelative(MIDIInputAssignment* entry, int direction, int steps, uint32_t)
{
    if (entry->reversed)
        direction = direction ? 0 : 1;
    // Steps add up until they fill the resolution. With a resolution of 4, three steps give 0 and
    // leave 3; three more make 6, which gives 1 and leaves 2. Truncating toward zero treats both
    // directions alike, and turning back first uses up the remainder.
    const double a = double(entry->remainder) + (direction == 0 ? steps : -steps);
    // A zero or negative resolution counts as 1, which avoids dividing by zero.
    const double resolution = entry->resolution > 0.0f ? entry->resolution : 1.0;
    const int n = int(std::trunc(a / resolution));
    entry->remainder = int(std::trunc(a - double(n) * resolution));
    if (entry->message) {
        const int magnitude = std::min(n < 0 ? -n : n, 127);
        // Backward steps are coded as 128 minus the count: 3 is sent as 3, and -3 as 125.
        UserIO_IntMessageData* record = IntCopy(entry->message, n >= 0 ? magnitude : 128 - magnitude, 127);
        SendUserIOMessage(record->event, record);
    } else {
        CGUIMIDIAssignableControl* target = entry->target;
        if (const char16_t* forward = target->GetMidiForward())
            if (CGUIMIDIAssignableControl* forwarded = FindAssignable(forward))
                target = forwarded;
        target->MIDIStep(n < 0 ? 1 : 0, uint32_t(n < 0 ? -n : n));
    }
    if (CMIDIHooks* hooks = GetMIDIHooks())
        hooks->OnControllerInput();
}

// Holds the middle steady and stretches each side so that the ends stay reachable. With range 127
// and width 20 the centre is 63.5: 60 lies inside the zone and gives 63, 90 gives 83, and 0 and
// 127 stay as they are.
int CMIDIInputManager::ApplyDeadzone(int value, int range, int width)
{
    if (range <= 0 || width <= 0)
        return value;
    // A zone as wide as the range leaves only the middle, and returning here keeps range - width
    // below from being zero.
    if (width >= range)
        return range / 2;
    const double half = width / 2.0, centre = range / 2.0, d = value - centre;
    double result;
    if (std::fabs(d) < half)
        result = centre;
    else
        result = centre + (d < 0 ? d + half : d - half) * range / double(range - width);
    return std::clamp(int(result), 0, range);
}

// ---------------------------------------------------------------------------------------------------
// Sysex capture

void CMIDIInputManager::ArmSysexCapture(bool armed)
{
    // Clearing the captured flag before arming matters: the other way round, a packet arriving in
    // between could have its flag wiped.
    m_sysexCaptured.store(false, std::memory_order_relaxed);
    m_sysexArmed.store(armed, std::memory_order_release);
}

// Does not check that anything was captured, so ask only once the captured flag is set. The packet
// stays unchanged while disarmed, because HandlePacket writes it only when armed.
MIDIPacketRecord CMIDIInputManager::TakeSysexCapture()
{
    m_sysexCaptured.store(false, std::memory_order_release);
    return m_sysexCapture;
}

// ---------------------------------------------------------------------------------------------------
// Tables

MIDIInputAssignment* CMIDIInputManager::GetEntry(int channel, int eventType, int number)
{
    // An out-of-range position gives null. The pointer leads to the live entry and no lock is
    // taken here, while HandlePacket uses the same entries under m_tableLock.
    if (channel < 0 || channel >= kMIDIChannelCount || eventType < 0 || eventType >= kMIDIEventTypeCount ||
        number < 0 || number >= kMIDINumberCount)
        return nullptr;
    return &m_plain->entries[channel][eventType][number];
}

MIDIInputAssignment* CMIDIInputManager::GetPitchWheelEntry(int channel)
{
    return channel >= 0 && channel < kMIDIChannelCount ? &m_plain->pitch[channel] : nullptr;
}

MIDIInputAssignment* CMIDIInputManager::GetDoubleClickEntry(int channel, int note)
{
    if (channel < 0 || channel >= kMIDIChannelCount || note < 0 || note >= kMIDINumberCount)
        return nullptr;
    return &m_plain->doubleClick[channel][note];
}

MIDIInputAssignment* CMIDIInputManager::GetParameterEntry(int channel, bool nrpn, int parameter)
{
    // Also null for a channel whose parameter tables GetParameterTables has not yet created;
    // looking one up never creates them.
    if (channel < 0 || channel >= kMIDIChannelCount || parameter < 0 || parameter >= kMIDIParameterCount ||
        !m_parameters[channel])
        return nullptr;
    return nrpn ? &m_parameters[channel]->nrpn[parameter] : &m_parameters[channel]->rpn[parameter];
}

MIDIInputAssignment* CMIDIInputManager::GetModifierEntry(int modifier, int channel, int eventType, int number)
{
    if (modifier < 0 || modifier >= m_modifierCount || !m_modifierTables[modifier] || channel < 0 ||
        channel >= kMIDIChannelCount || eventType < 0 || eventType >= kMIDIEventTypeCount || number < 0 ||
        number >= kMIDINumberCount)
        return nullptr;
    return &m_modifierTables[modifier]->entries[channel][eventType][number];
}

bool CMIDIInputManager::GetModifierState(int modifier) const
{
    return modifier >= 0 && modifier < m_modifierCount && m_modifiers[modifier].state.load();
}

// Sets the state without sending the modifier's message, unlike a change that comes in through a
// note. An unknown index is ignored.
void CMIDIInputManager::SetModifierState(int modifier, bool state)
{
    if (modifier >= 0 && modifier < m_modifierCount)
        m_modifiers[modifier].state.store(state);
}

// A null name ends the loop before it starts and gives -1, as does an unknown one.
int CMIDIInputManager::FindModifier(const char* name) const
{
    for (int i = 0; name && i < m_modifierCount; ++i)
        if (m_modifiers[i].name == name)
            return i;
    return -1;
}

const char* CMIDIInputManager::GetModifierName(int modifier) const
{
    // The pointer refers to the modifier's own string, so it is valid only until that name changes
    // or the manager goes away.
    return modifier >= 0 && modifier < m_modifierCount ? m_modifiers[modifier].name.c_str() : nullptr;
}

CMIDIInputManager::ParameterTables* CMIDIInputManager::GetParameterTables(int channel)
{
    // The channel is not checked, so the caller must pass 0 to 15. Tables are created on first use
    // and stay owned by the manager.
    if (!m_parameters[channel])
        m_parameters[channel] = std::make_unique<ParameterTables>();
    return m_parameters[channel].get();
}

// These copies hold the message as handled, not as received: a dead zone or a joined 14-bit pair
// has already changed the value.
void CMIDIInputManager::GetLastMessage(MIDIMessageRecord* out) const { *out = m_lastMessage; }
void CMIDIInputManager::GetLastNoteMessage(MIDIMessageRecord* out) const { *out = m_lastNote; }
void CMIDIInputManager::GetLastControlChangeMessage(MIDIMessageRecord* out) const { *out = m_lastControlChange; }

// Reads only the first message of a packet and accepts any status byte. Missing data bytes become
// 0, an empty packet leaves `out` untouched, and the time is that of decoding. Pitch wheel halves
// are not joined here.
bool CMIDIInputManager::DecodeMessage(MIDIMessageRecord* out, const MIDIPacketRecord& packet)
{
    if (packet.length == 0)
        return false;
    *out = {};
    out->timeMs = GetMilliseconds();
    out->kind = packet.data[0] >> 4;
    out->channel = packet.data[0] & 15;
    out->data1 = packet.length > 1 ? packet.data[1] & 127 : 0;
    out->value = packet.length > 2 ? packet.data[2] & 127 : 0;
    return true;
}
