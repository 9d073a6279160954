/*
 * Turns widget states and bus values into MIDI bytes for one controller's lights. The mapping XML
 * is parsed into AddOutput calls, which find or create a map per widget or property and register
 * it for changes. OnOutput and SetState then only record a state or value and mark the map dirty;
 * Flush later asks the maps through NeedsSend, gathers what BuildMessage returns up to a budget,
 * and passes it through SplitMessages to the device. For value states, the third byte stored in a
 * message doubles as the last value sent, so comparing it with TargetValue shows whether anything
 * is due.
 */
#include "midi/midi_output_manager.h"
#include "bus/message_object.h"

#include "midi/midi_display_manager.h"

#include "bus/userio_event_ids.h"
#include "foundation/clock.h"
#include "gui/layout_manager.h"
#include "gui/midi_out_capable_control.h"
#include "midi/midi_hooks.h"
#include "midi/midi_mapping_document.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The position in this table is the state number used everywhere below: 0 On, 1 Off, 2 Flashing, 3
// Dim, 4 CCValue, 5 CCIntValue, 6 MultiValue. The literals 0 to 6 in this file and the slots of
// m_states depend on this order.
const char* const kStateNames[kMIDIOutputStateCount] = {"On",      "Off",        "Flashing",  "Dim",
                                                        "CCValue", "CCIntValue", "MultiValue"};
// Offsets of the deck sets' decks in one output id's row of the receiver table (4, 4, 8 and 2 decks).
const int kDeckSetOffset[kUserIODeckSetCount] = {0, 4, 8, 16};
// The last deck set's offset 16 plus its 2 decks. It has to grow with kDeckSetOffset, or the rows
// of neighbouring output ids would overlap.
constexpr int kReceiverSlotsPerOutput = 18;

// The match is exact and case-sensitive; -1 lets ParseOutputElement skip tags that are not states.
int StateFromName(const char* name)
{
    for (int i = 0; i < kMIDIOutputStateCount; ++i)
        if (std::strcmp(name, kStateNames[i]) == 0)
            return i;
    return -1;
}

int ClampByte(int value) { return std::clamp(value, 0, 127); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The map

CMIDIOutMessageMap::CMIDIOutMessageMap(CLock* lock) : m_lock(lock) {}

CMIDIOutMessageMap::~CMIDIOutMessageMap() = default;

void CMIDIOutMessageMap::SetDeckAddress(int outputId, int deck, int deckSet)
{
    m_busOutputId = outputId;
    m_busDeck = deck;
    m_busDeckSet = deckSet;
}

// Messages for one state pile up in one record, so two "On" elements make 6 bytes that go out
// together. A value state also switches m_outputType, which decides how OnOutput reads later
// values; On, Off, Flashing and Dim leave it as it is.
void CMIDIOutMessageMap::AddStateMessage(int state, const uint8_t message[3])
{
    if (state < 0 || state >= kMIDIOutputStateCount)
        return;
    if (state == 4)
        m_outputType = kMIDIOutputCCValue;
    else if (state == 5)
        m_outputType = kMIDIOutputCCIntValue;
    if (state == 6 && m_states[6]) {
        // An LED counts only if its bytes were stored. The loops up to m_ledCount index data[i * 3
        // + 2] without a further check, so the count must not run ahead of the record.
        if (m_states[6]->Append(message, 3)) {
            ++m_ledCount;
            m_outputType = kMIDIOutputMultiValue;
        }
        return;
    }
    if (!m_states[state])
        m_states[state] = std::make_unique<MIDIPacketRecord>();
    m_states[state]->Append(message, 3);
    m_ledCount = 1;
    if (state == 6)
        m_outputType = kMIDIOutputMultiValue;
}

const MIDIPacketRecord* CMIDIOutMessageMap::GetStateBuffer(int state) const
{
    return state >= 0 && state < kMIDIOutputStateCount ? m_states[state].get() : nullptr;
}

// Converts the published value by m_outputType, stores it in m_value and lets SetState decide
// whether the map is due. The lock is released by hand at the end, so cases must leave with break;
// a return inside the switch would keep it held.
void CMIDIOutMessageMap::OnOutput(UserIO_MessageData* record)
{
    m_lock->Lock();
    if (record->changed)
        m_dirty = true;
    switch (m_outputType) {
    case kMIDIOutputOnOff: {
        // Maps the value to a state number: 0 gives Off (1), 1 gives On (0), 2 Flashing and 3 Dim.
        // Other values leave the state alone.
        static const int kStates[4] = {1, 0, 2, 3};
        const int v = record->GetInt();
        if (v >= 0 && v <= 3)
            SetState(kStates[v]);
        break;
    }
    case kMIDIOutputCCValue: {
        const float v = record->GetFloat();
        // The pitch slider is reduced to a step d, sent as 8 * d + 7, and ignores the min and max
        // values. The centre gives d = 7, so 63; v = 1 gives d = 2, so 23; v = -1 gives d = 13, so
        // 111.
        if (record->event == kPitchSlider) {
            int d;
            if (v > -0.001f && v < 0.001f)
                d = 7;
            else if (v > 0.0f)
                d = int((1.0f - v) * 5.0f + 2.0f);
            else
                d = int(-5.0f * v + 8.0f);
            m_value = std::clamp(8 * d + 7, 0, 127);
        } else {
            // The minimum may be larger than the maximum, which reverses the light: with 127 and
            // 0, v = 0.25 gives 95.25, sent as 95. That is why the clamp sorts the two bounds. The
            // inner clamp to a million keeps the conversion to int defined, and a value that is
            // not finite falls back to m_minValue.
            const double scaled = m_minValue + double(v) * (m_maxValue - m_minValue);
            m_value = std::isfinite(scaled)
                          ? std::clamp(int(std::clamp(scaled, -1e6, 1e6)), std::min(m_minValue, m_maxValue),
                                       std::max(m_minValue, m_maxValue))
                          : m_minValue;
        }
        SetState(4);
        break;
    }
    case kMIDIOutputCCIntValue:
        m_value = ClampByte(record->GetInt());
        SetState(5);
        break;
    case kMIDIOutputMultiValue: {
        // m_value becomes the number of lit LEDs: with 8 LEDs, 0.5 gives 4, and TargetValue then
        // returns 127 for indexes 0 to 3 and 0 for the rest.
        const double scaled = double(m_ledCount) * record->GetFloat();
        m_value = std::isfinite(scaled) ? std::clamp(int(std::clamp(scaled, -1e6, 1e6)), 0, m_ledCount) : 0;
        SetState(6);
        break;
    }
    default:
        break;
    }
    m_lock->Unlock();
}

// A map with a control asks the control for its value at every call; m_value serves only maps
// without one. For the single-value states the control is asked with index 0 and count 0.
int CMIDIOutMessageMap::TargetValue(int index)
{
    if (m_state == 6) {
        if (m_control)
            return ClampByte(m_control->GetOutputValue(index, m_ledCount));
        return index < m_value ? 127 : 0;
    }
    return ClampByte(m_control ? m_control->GetOutputValue(0, 0) : m_value);
}

// The time field of the MultiValue record holds the moment of the last full send, written by
// BuildMessage. A period of 0 or less, such as the default -1, turns resending off.
bool CMIDIOutMessageMap::UpdatePeriodElapsed(uint32_t now) const
{
    return m_updatePeriod > 0 && m_states[6] && MillisecondsBetween(m_states[6]->time, now) > uint32_t(m_updatePeriod);
}

// A new state is always due. For an unchanged state only the value states can become due, when a
// target differs from the stored byte; setting On twice therefore sends nothing more. m_value must
// be updated before this call, as OnOutput does.
void CMIDIOutMessageMap::SetState(int state)
{
    if (state != m_state) {
        m_state = state;
        m_dirty = true;
        return;
    }
    const MIDIPacketRecord* bytes = GetStateBuffer(state);
    if (!bytes)
        return;
    if (state == 6) {
        for (int i = 0; i < m_ledCount; ++i)
            if (TargetValue(i) != bytes->data[i * 3 + 2])
                m_dirty = true;
        if (UpdatePeriodElapsed(GetMilliseconds()))
            m_dirty = true;
    } else if (state == 4 || state == 5) {
        if (TargetValue(0) != bytes->data[2])
            m_dirty = true;
    }
}

// This is not a pure query: in the blinking case it stores the new phase, so a phase change is
// reported once only. CountPendingOutputs avoids calling it there for that reason.
bool CMIDIOutMessageMap::NeedsSend()
{
    const uint32_t now = GetMilliseconds();
    // Flashing without bytes of its own is blinked here by alternating the On and Off bytes. With
    // a delay of 500, a clock of 1100 leaves 100, below 250, so phase 0 (On); 1300 leaves 300, so
    // phase 1 (Off). Taking the phase from the shared clock keeps maps with equal delays in step.
    if (m_state == 2 && !m_states[2]) {
        const uint32_t delay = m_flashingDelay > 0 ? uint32_t(m_flashingDelay) : 500u;
        const int phase = now % delay >= delay / 2 ? 1 : 0;
        const bool changed = phase != m_flashPhase;
        m_flashPhase = phase;
        return changed || m_dirty;
    }
    const MIDIPacketRecord* bytes = GetStateBuffer(m_state);
    // The target is compared again even when the map is not dirty. This picks up control values
    // that changed without a SetState call and keeps a smoothed value moving until it arrives.
    if ((m_state == 4 || m_state == 5) && bytes)
        return m_dirty || TargetValue(0) != bytes->data[2];
    if (m_state == 6 && bytes) {
        if (m_dirty || UpdatePeriodElapsed(now))
            return true;
        for (int i = 0; i < m_ledCount; ++i)
            if (TargetValue(i) != bytes->data[i * 3 + 2])
                return true;
        return false;
    }
    return m_dirty;
}

// Moves half the remaining distance plus one. From 0 to 127 the steps are 64, 96, 112, 120, 124,
// 126, 127. The extra one is needed because integer halving of a distance of 1 gives 0 and would
// never arrive; min and max stop it from overshooting.
int CMIDIOutMessageMap::Smooth(int current, int target)
{
    if (target > current)
        return std::min(current + (target - current) / 2 + 1, target);
    if (target < current)
        return std::max(current + (target - current) / 2 - 1, target);
    return current;
}

// Writes the new values into the stored bytes and returns a pointer into the map's own buffers,
// not a copy. The result is valid only until the map changes, so the caller keeps the map lock
// until the bytes are sent. It is null when the current state has no bytes.
const MIDIPacketRecord* CMIDIOutMessageMap::BuildMessage()
{
    if (m_state == 2 && !m_states[2])
        return m_states[m_flashPhase == 0 ? 0 : 1].get();
    MIDIPacketRecord* bytes = m_states[m_state].get();
    if (!bytes)
        return nullptr;
    if (m_state == 4 || m_state == 5) {
        const int target = TargetValue(0);
        for (uint32_t at = 0; at + 2 < bytes->length; at += 3)
            bytes->data[at + 2] = uint8_t(m_smoothing ? Smooth(bytes->data[at + 2], target) : target);
        return bytes;
    }
    if (m_state == 6) {
        const uint32_t now = GetMilliseconds();
        const bool elapsed = UpdatePeriodElapsed(now);
        // m_multiOut collects only the LEDs whose value changed, or all of them when the update
        // period has passed. If none changed but the map was dirty, the full stored record goes
        // out instead.
        m_multiOut.length = 0;
        for (int i = 0; i < m_ledCount; ++i) {
            uint8_t* message = bytes->data + i * 3;
            const int target = TargetValue(i);
            if (target != message[2] || elapsed) {
                message[2] = uint8_t(m_smoothing ? Smooth(message[2], target) : target);
                m_multiOut.Append(message, 3);
            }
        }
        if (m_multiOut.length == 0)
            return bytes;
        // With an update period set, a send of just a few changed LEDs leaves the time alone, so
        // it does not postpone the next full resend.
        if (elapsed || m_updatePeriod <= 0)
            bytes->time = now;
        return &m_multiOut;
    }
    return bytes;
}

// Works on a copy, so the stored values survive and can be sent again after Start. The
// BuildMessage fallback is reached only when there are no Off bytes and no value bytes; it then
// uses the current state's bytes, and the result is false if that state has none.
bool CMIDIOutMessageMap::BuildOffMessage(MIDIPacketRecord* out)
{
    if (m_states[1]) {
        *out = *m_states[1];
        return true;
    }
    // Value lights go dark even when no value reached them yet.
    const MIDIPacketRecord* source = m_states[6]   ? m_states[6].get()
                                     : m_states[4] ? m_states[4].get()
                                     : m_states[5] ? m_states[5].get()
                                                   : BuildMessage();
    if (!source)
        return false;
    *out = *source;
    // Each message takes 3 bytes, so every third byte is its value: 90 24 7F becomes 90 24 00.
    for (uint32_t at = 0; at + 2 < out->length; at += 3)
        out->data[at + 2] = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The manager

CMIDIOutputManager::CMIDIOutputManager(int deviceId, const char16_t* deviceName)
    : m_deviceId(deviceId), m_deviceName(deviceName ? deviceName : u""),
      m_receivers(size_t(kNumUserIOMessages) * kReceiverSlotsPerOutput, nullptr), m_lastFlush(GetMilliseconds())
{
}

// The bus was given raw pointers to the maps and to this manager, so both are unregistered before
// m_maps frees the maps. An output id of -1 marks a map that was never registered on the bus.
CMIDIOutputManager::~CMIDIOutputManager()
{
    if (m_registeredForControls)
        UnregisterFromAppMessage(kMIDIOutCapableControlChanged, this);
    for (const std::unique_ptr<CMIDIOutMessageMap>& map : m_maps)
        if (map->m_busOutputId >= 0)
            UnregisterUserOutputReceiver(map->m_busOutputId, map.get(), map->m_busDeck, map->m_busDeckSet);
}

bool CMIDIOutputManager::Receive(int message, intptr_t value, void*)
{
    if (message != kMIDIOutCapableControlChanged)
        return false;
    OnControlOutputChanged(MessageObject<CMIDIOutCapableControl>(value));
    return true;
}

// Output id 3, deck set 2, deck 5 gives 3 * 18 + 8 + 5 = 67. The indexes are not checked here;
// AddOutput checks them first.
CMIDIOutMessageMap*& CMIDIOutputManager::ReceiverSlot(int outputId, int deckSet, int deck)
{
    return m_receivers[size_t(outputId) * kReceiverSlotsPerOutput + size_t(kDeckSetOffset[deckSet] + deck)];
}

void CMIDIOutputManager::LoadOutputMappingText(const char* utf8)
{
    TiXmlDocument document;
    if (ParseMIDIMappingText(utf8, &document))
        LoadOutputMappingDocument(document);
}

// The name is checked before it becomes part of a path. True means the document was read, not that
// it added outputs.
bool CMIDIOutputManager::LoadOutputMappingFile(const char16_t* name)
{
    if (!IsSafeMIDIPresetName(name))
        return false;
    const CWideString path = GetMIDIPresetFolder() + u"/" + name;
    TiXmlDocument document;
    if (!LoadMIDIMappingFile(path.GetString(), &document))
        return false;
    LoadOutputMappingDocument(document);
    return true;
}

// Loading adds to the maps already present; nothing is cleared first.
void CMIDIOutputManager::LoadOutputMappingDocument(const TiXmlDocument& document)
{
    const TiXmlElement* root = MIDIMappingRoot(document);
    if (!root)
        return;
    for (const TiXmlElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
        ParseOutputElement(element, nullptr, nullptr);
}

// Recursive: an Output element settles the target, and its children, the state elements, are
// parsed with that target. A nested Output finds its own target and does not inherit its parent's.
void CMIDIOutputManager::ParseOutputElement(const TiXmlElement* element, CMIDIOutCapableControl* control,
                                            const UserIO_MessageData* record)
{
    const char* tag = element->Value();
    int number = 0;
    if (std::strcmp(tag, "Display") == 0)
        return;  // the base manager has no display
    if (std::strcmp(tag, "OutputRate") == 0) {
        if (ReadMIDIIntAttribute(element, "interval", &number))
            SetOutputInterval(std::max(number, 0));
        // The amount must be positive, because Flush with a budget of 0 would send no map at all.
        if (ReadMIDIIntAttribute(element, "amount", &number) && number > 0)
            SetMessagesPerFlush(number);
        return;
    }
    if (std::strcmp(tag, "DisplayOutputRate") == 0) {
        if (ReadMIDIIntAttribute(element, "interval", &number))
            SetDisplayInterval(std::max(number, 0));
        return;
    }
    if (std::strcmp(tag, "Output") == 0) {
        CMIDIOutCapableControl* target = nullptr;
        std::unique_ptr<UserIO_MessageData> property;
        if (const char* name = element->Attribute("name")) {
            if (!gLayoutManager)
                return;
            const CWideString wide(name);
            target = dynamic_cast<CMIDIOutCapableControl*>(gLayoutManager->FindElement(wide.GetString()));
            if (!target)
                return;  // skipped with its children
        } else {
            static const char* const kAttributes[] = {
                "userio_event",         "deck_id",           "deck_set",
                "userio_property",      "ctrl_userio_event", "ctrl_shift_userio_event",
                "ctrl_alt_userio_event"};
            std::vector<const char*> names, values;
            for (const char* attribute : kAttributes)
                if (const char* value = element->Attribute(attribute)) {
                    names.push_back(attribute);
                    values.push_back(value);
                }
            // With no such attributes, property stays null and each state child becomes a
            // free-standing map. The record belongs to this call, and the children only borrow it.
            if (!names.empty())
                property.reset(ParseUserIOElementAttributes(int(names.size()), names.data(), values.data()));
        }
        for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
            ParseOutputElement(child, target, property.get());
        return;
    }
    const int state = StateFromName(tag);
    if (state < 0)
        return;
    // Event type, channel, control and value are all required; if one is missing or out of range,
    // the whole state element is dropped rather than corrected.
    const int type = MIDIEventTypeFromName(element->Attribute("event_type"));
    int channel = 0, data1 = 0, data2 = 0;
    if (type < 0 || type == kMIDIChannelPressureType || !ReadMIDIIntAttribute(element, "channel", &channel) ||
        channel < 1 || channel > 16 || !ReadMIDIIntAttribute(element, "control", &data1) || data1 < 0 || data1 > 127 ||
        !ReadMIDIIntAttribute(element, "value", &data2) || data2 < 0 || data2 > 127)
        return;
    int minValue = 0, maxValue = 127, flashingDelay = 500, updatePeriod = -1, smoothing = 0;
    ReadMIDIIntAttribute(element, "min_value", &minValue);
    ReadMIDIIntAttribute(element, "max_value", &maxValue);
    ReadMIDIIntAttribute(element, "flashing_delay", &flashingDelay);
    ReadMIDIIntAttribute(element, "update_period", &updatePeriod);
    ReadMIDIIntAttribute(element, "smoothing", &smoothing);
    MIDIPacketRecord message;
    if (!BuildShortMessage(&message, type, channel, data1, data2))
        return;
    AddOutput(control, state, message.data, ClampByte(minValue), ClampByte(maxValue), flashingDelay, updatePeriod,
              smoothing != 0, record);
}

// With a record, the map is found through its receiver slot and must also have the same property;
// with a control alone, by searching m_maps. With neither, every call creates a new map. Null is
// returned when the state or the record's address is out of range.
CMIDIOutMessageMap* CMIDIOutputManager::AddOutput(CMIDIOutCapableControl* control, int state, const uint8_t message[3],
                                                  int minValue, int maxValue, int flashingDelay, int updatePeriod,
                                                  bool smoothing, const UserIO_MessageData* record)
{
    if (state < 0 || state >= kMIDIOutputStateCount)
        return nullptr;
    int outputId = -1, deckSet = 0, deck = 0;
    if (record) {
        outputId = record->event;
        deckSet = record->deckSet;
        // A negative deck is taken as deck 0 of its set.
        deck = record->deck < 0 ? 0 : record->deck;
        if (outputId < 0 || outputId >= kNumUserIOMessages || deckSet < 0 || deckSet >= kUserIODeckSetCount ||
            deck >= kUserIODeckCounts[deckSet])
            return nullptr;
    }
    m_mapLock.Lock();
    CMIDIOutMessageMap* map = nullptr;
    if (record) {
        CMIDIOutMessageMap* slot = ReceiverSlot(outputId, deckSet, deck);
        if (slot && slot->GetProperty() == record->property)
            map = slot;
    } else if (control) {
        for (const std::unique_ptr<CMIDIOutMessageMap>& existing : m_maps)
            if (existing->GetControl() == control) {
                map = existing.get();
                break;
            }
    }
    const bool created = !map;
    if (created) {
        m_maps.push_back(std::make_unique<CMIDIOutMessageMap>(&m_mapLock));
        map = m_maps.back().get();
    }
    if (control)
        map->SetControl(control);
    map->AddStateMessage(state, message);
    map->SetDirty(true);
    // The range is overwritten on every call, so the last state added decides it for the whole
    // map. Delay, period and smoothing change only when a value asks for them.
    map->SetMinValue(minValue);
    map->SetMaxValue(maxValue);
    if (flashingDelay > 0)
        map->SetFlashingDelay(flashingDelay);
    if (updatePeriod > 0)
        map->SetUpdatePeriod(updatePeriod);
    if (smoothing)
        map->SetSmoothing(true);
    if (record && created) {
        // A slot holds one map. If another property already used this address, the slot now points
        // to the new map, while m_maps still owns the earlier one.
        ReceiverSlot(outputId, deckSet, deck) = map;
        map->SetOutputFromMessage(record);
        map->SetDeckAddress(outputId, deck, deckSet);
    }
    if (!control && !record)
        map->m_state = 0;  // free-standing: stays lit
    m_mapLock.Unlock();
    // The bus and the control are called after the map lock is released, because OnOutput and
    // OnControlOutputChanged take that lock themselves.
    if (record && created)
        RegisterUserOutputReceiver(outputId, map, deck, deckSet);
    if (control) {
        control->SetOutputMapped(true);
        // The manager registers once, with the first control, and before SetOutputState, so that a
        // change message sent from there can already be received.
        if (!m_registeredForControls) {
            RegisterForAppMessage(kMIDIOutCapableControlChanged, this);
            m_registeredForControls = true;
        }
        control->SetOutputState(1);
        control->OnOutputMapped(true);
    }
    return map;
}

void CMIDIOutputManager::OnControlOutputChanged(CMIDIOutCapableControl* control)
{
    m_mapLock.Lock();
    for (const std::unique_ptr<CMIDIOutMessageMap>& map : m_maps)
        if (map->GetControl() == control) {
            map->SetState(control->GetOutputState());
            break;
        }
    m_mapLock.Unlock();
}

// Uses the control's current state rather than the state stored in the map, and copies the bytes
// under the lock so the caller never holds a pointer into a map.
bool CMIDIOutputManager::GetControlOutputBytes(CMIDIOutCapableControl* control, MIDIPacketRecord* out)
{
    bool found = false;
    m_mapLock.Lock();
    for (const std::unique_ptr<CMIDIOutMessageMap>& map : m_maps)
        if (map->GetControl() == control) {
            if (const MIDIPacketRecord* bytes = map->GetStateBuffer(control->GetOutputState())) {
                *out = *bytes;
                found = true;
            }
            break;
        }
    m_mapLock.Unlock();
    return found;
}

void CMIDIOutputManager::SetDisplayManager(std::unique_ptr<CMIDIDisplayManager> display)
{
    m_mapLock.Lock();
    // The old display manager is destroyed here with the lock held, so Tick and Flush cannot be
    // using it at that moment. Clearing m_displayUpdated makes the next Tick that is not paused
    // update the new one at once.
    m_display = std::move(display);
    m_displayUpdated = false;
    m_mapLock.Unlock();
}

void CMIDIOutputManager::Tick()
{
    const uint32_t now = GetMilliseconds();
    m_mapLock.Lock();
    // The display recomputes its messages when more than its interval passed since the last time
    // (at once the first time); a paused output leaves it as it is.
    if (m_display && !m_paused.load(std::memory_order_relaxed) &&
        (!m_displayUpdated || MillisecondsBetween(GetLastDisplayTime(), now) > uint32_t(GetDisplayInterval()) ||
         GetDisplayInterval() == 0)) {
        m_display->Update();
        SetLastDisplayTime(now);
        m_displayUpdated = true;
    }
    m_mapLock.Unlock();
}

// The lock is held from BuildMessage to the end of the sending, since the list points into the
// maps' buffers. While paused, lamps and display are skipped but the raw queue still goes out.
void CMIDIOutputManager::Flush()
{
    const uint32_t now = GetMilliseconds();
    SetLastFlushTime(now);
    int budget = GetMessagesPerFlush();
    m_mapLock.Lock();
    const bool paused = m_paused.load(std::memory_order_relaxed);
    if (!paused) {
        std::vector<const MIDIPacketRecord*> list;
        for (const std::unique_ptr<CMIDIOutMessageMap>& map : m_maps) {
            // The budget counts maps, not messages. With 100 allowed and 130 due, 30 maps stay
            // dirty and wait for a later flush.
            if (budget <= 0)
                break;
            if (!map->NeedsSend())
                continue;
            if (const MIDIPacketRecord* bytes = map->BuildMessage()) {
                list.push_back(bytes);
                --budget;
            }
            // Cleared even if BuildMessage returned null; otherwise a state without bytes would
            // remain pending forever.
            map->SetDirty(false);
        }
        if (!list.empty())
            SendMessages(list);
    }
    SendRawQueue();
    // The display takes what the lamps left of the budget.
    if (m_display && !paused && budget > 0)
        m_display->Flush(budget, false);
    m_mapLock.Unlock();
}

void CMIDIOutputManager::SendRawQueue()
{
    std::vector<MIDIPacketRecord> raw;
    {
        // The swap keeps m_rawLock only for a moment, so threads that queue messages do not wait
        // for the device.
        std::lock_guard<std::mutex> guard(m_rawLock);
        raw.swap(m_rawQueue);
    }
    if (raw.empty())
        return;
    std::vector<const MIDIPacketRecord*> list;
    for (const MIDIPacketRecord& record : raw)
        list.push_back(&record);
    SendMessages(list);
}

void CMIDIOutputManager::Drain()
{
    // Each pass sends at least one pending map, so this ends; the bound guards maps that stay due
    // (a blinking light).
    for (int pass = 0; pass < 10000 && CountPendingOutputs() > 0; ++pass)
        Flush();
}

int CMIDIOutputManager::CountPendingOutputs()
{
    int count = 0;
    m_mapLock.Lock();
    // For a light blinked by alternating On and Off, only the dirty flag is read. Calling
    // NeedsSend would use up the phase change, and the next Flush would miss it.
    for (const std::unique_ptr<CMIDIOutMessageMap>& map : m_maps)
        if (map->m_state == 2 && !map->m_states[2] ? map->m_dirty : map->NeedsSend())
            ++count;
    m_mapLock.Unlock();
    return count;
}

void CMIDIOutputManager::Start()
{
    m_active.store(true, std::memory_order_relaxed);
    m_mapLock.Lock();
    if (m_display)
        m_display->OnStart();
    m_mapLock.Unlock();
    MarkAllDirty();
}

// Sends past the per-flush budget and the paused flag. The off bytes go behind raw messages
// already queued, so they arrive last.
void CMIDIOutputManager::Stop()
{
    m_active.store(false, std::memory_order_relaxed);
    m_mapLock.Lock();
    std::vector<MIDIPacketRecord> off;
    for (const std::unique_ptr<CMIDIOutMessageMap>& map : m_maps) {
        MIDIPacketRecord bytes;
        if (map->BuildOffMessage(&bytes))
            off.push_back(bytes);
    }
    {
        // This block ends before SendRawQueue, which locks m_rawLock again; a std::mutex must not
        // be locked twice by one thread.
        std::lock_guard<std::mutex> guard(m_rawLock);
        m_rawQueue.insert(m_rawQueue.end(), off.begin(), off.end());
    }
    SendRawQueue();
    if (m_display) {
        m_display->OnStop();
        m_display->Flush(512, false);
    }
    m_mapLock.Unlock();
}

// The bytes are taken whole or refused, never cut. Their content is not checked here;
// SplitMessages drops invalid bytes when they are sent.
bool CMIDIOutputManager::QueueRawMessage(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length == 0 || length > kMIDIPacketCapacity)
        return false;
    MIDIPacketRecord record;
    record.Append(bytes, length);
    std::lock_guard<std::mutex> guard(m_rawLock);
    m_rawQueue.push_back(record);
    return true;
}

void CMIDIOutputManager::MarkAllDirty()
{
    m_mapLock.Lock();
    for (const std::unique_ptr<CMIDIOutMessageMap>& map : m_maps)
        map->SetDirty(true);
    m_mapLock.Unlock();
}

int CMIDIOutputManager::GetMapCount()
{
    m_mapLock.Lock();
    const int count = int(m_maps.size());
    m_mapLock.Unlock();
    return count;
}

void MakeShortMessage(MIDIPacketRecord* out, int channel, int typeNibble, int data1, int data2)
{
    *out = {};
    out->time = 0;
    // Or-ing in 0x8 guarantees the high bit of a status byte. Nibble 9 on channel 10 gives 0x99.
    out->data[0] = uint8_t(((typeNibble | 0x8) & 0xF) << 4 | ((channel - 1) & 15));
    out->data[1] = uint8_t(ClampByte(data1));
    out->data[2] = uint8_t(ClampByte(data2));
    out->length = 3;
}

bool CMIDIOutputManager::BuildShortMessage(MIDIPacketRecord* out, int typeIndex, int channel, int data1, int data2)
{
    if (typeIndex < 0 || typeIndex >= kMIDIEventTypeCount || typeIndex == kMIDIChannelPressureType)
        return false;
    *out = {};
    out->time = GetMilliseconds();
    // Channels 1 to 16 become 0 to 15, and the type index picks the upper half: index 1 on channel
    // 1 gives 0x90, index 6 gives 0xE0.
    out->data[0] = uint8_t(((channel + 15) & 15) | (0x80 + typeIndex * 0x10));
    out->data[1] = uint8_t(ClampByte(data1));
    out->data[2] = uint8_t(ClampByte(data2));
    out->length = 3;
    return true;
}

// Scans for a status byte, works out the message's size and copies it out; size 0 means no valid
// message starts here. Scanning then resumes one byte later, so a broken message does not take the
// next one with it: 90 3C 90 3C 40 loses the first two bytes and yields 90 3C 40.
void CMIDIOutputManager::SplitMessages(const MIDIPacketRecord& packet, std::vector<MIDIPacketRecord>* out)
{
    const uint32_t length = std::min<uint32_t>(packet.length, kMIDIPacketCapacity);
    const uint8_t* data = packet.data;
    uint32_t i = 0;
    while (i < length) {
        const uint8_t status = data[i];
        uint32_t size = 0;
        if (status == 0xF0) {
            // The exclusive message runs to the first byte of 0x80 or above. If that is not 0xF7,
            // or the packet ends first, the size stays 0 and its bytes are dropped one by one.
            uint32_t end = i + 1;
            while (end < length && data[end] < 0x80)
                ++end;
            if (end < length && data[end] == 0xF7)
                size = end - i + 1;
        } else if (status >= 0xF8) {
            size = 1;  // a real-time byte stands alone
        } else if (const int n = MIDIChannelMessageLength(status)) {
            size = uint32_t(n);
            // A cut-off message gets size 0 before the next loop, which would otherwise read
            // beyond the packet.
            if (i + size > length)
                size = 0;
            for (uint32_t k = 1; k < size; ++k)
                if (data[i + k] >= 0x80)
                    size = 0;
        }
        if (size == 0) {
            ++i;  // not the start of a valid message: dropped
            continue;
        }
        MIDIPacketRecord message;
        message.time = packet.time;
        message.Append(data + i, size);
        out->push_back(message);
        i += size;
    }
}

// A failure is counted once per call, however many packets were lost, and nothing is kept for
// another try.
void CMIDIOutputManager::SendMessages(const std::vector<const MIDIPacketRecord*>& packets)
{
    CMIDIHooks* hooks = GetMIDIHooks();
    if (!hooks) {
        m_sendFailures.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::vector<MIDIPacketRecord> messages;
    for (const MIDIPacketRecord* packet : packets)
        SplitMessages(*packet, &messages);
    if (messages.empty())
        return;
    std::vector<const MIDIPacketRecord*> list;
    list.reserve(messages.size());
    // The pointers are taken only after messages is complete, because a growing vector would move
    // its elements.
    for (const MIDIPacketRecord& message : messages)
        list.push_back(&message);
    if (!hooks->SendMIDIPackets(m_deviceId, list.data(), int(list.size())))
        m_sendFailures.fetch_add(1, std::memory_order_relaxed);
}
