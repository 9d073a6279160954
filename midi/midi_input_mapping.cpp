// The input part of the mapping document: loading into the tables and writing the assignments back.

#include "bus/message_dispatcher.h"
#include "bus/userio_message_data.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/layout_manager.h"
#include "midi/midi_hooks.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_mapping_document.h"

#include <tinyxml.h>

#include <cstring>
#include <vector>

namespace {

// The index is the platter type itself: LoadMappingDocument passes it to SetPlatterType, and
// BuildMappingText uses GetPlatterType's result to pick the name. Reordering the entries would
// change the meaning of both directions.
const char* const kPlatterTypeNames[2] = {"Denon DN-HC4500", "Vestax VCI-100"};
// The element attributes that together describe a user-input message. ParseElementMessage passes
// on those that are present, in this order.
const char* const kUserIOAttributes[] = {"userio_event",         "deck_id",           "deck_set",
                                         "userio_property",      "ctrl_userio_event", "ctrl_shift_userio_event",
                                         "ctrl_alt_userio_event"};

// The user-input message an element names, or null.
UserIO_MessageData* ParseElementMessage(const TiXmlElement* element)
{
    // Parallel arrays: names[i] belongs to values[i]. The value pointers refer to text held by the
    // element, so they are good only while the document lives.
    std::vector<const char*> names, values;
    for (const char* name : kUserIOAttributes)
        if (const char* value = element->Attribute(name)) {
            names.push_back(name);
            values.push_back(value);
        }
    // Null means that the element carries no message at all. ReadModifier relies on this to leave
    // a known modifier's message alone, and ReadControl to tell a target-only assignment. A
    // returned message belongs to the caller.
    if (names.empty())
        return nullptr;
    return ParseUserIOElementAttributes(int(names.size()), names.data(), values.data());
}

// Null for a missing or empty name, before a layout manager exists, and for a layout element that
// is not an assignable control, which the dynamic_cast filters out.
CGUIMIDIAssignableControl* FindNamedAssignable(const char* utf8)
{
    if (!utf8 || !*utf8 || !gLayoutManager)
        return nullptr;
    const CWideString name(utf8);
    return dynamic_cast<CGUIMIDIAssignableControl*>(gLayoutManager->FindElement(name.GetString()));
}

// The widget's name as UTF-8. A null widget, an unnamed one and a failed conversion all give an
// empty string, which WriteControl takes as "do not write".
std::string NameOf(CGUIMIDIAssignableControl* widget)
{
    const char16_t* name = widget ? widget->GetName() : nullptr;
    if (!name)
        return std::string();
    std::unique_ptr<char[]> utf8(CWideString(name).ToUTF8());
    return utf8 ? std::string(utf8.get()) : std::string();
}

}  // namespace

// Text that does not parse leaves the present tables as they are.
void CMIDIInputManager::LoadMappingText(const char* utf8)
{
    TiXmlDocument document;
    if (ParseMIDIMappingText(utf8, &document))
        LoadMappingDocument(document);
}

// Returns false, with the tables untouched, when the preset has no path or its file cannot be
// loaded. The document is a local, so what the tables keep has to be copied out of it.
bool CMIDIInputManager::LoadMappingFile(const char16_t* presetName)
{
    const CWideString path = GetMIDIPresetPath(presetName);
    TiXmlDocument document;
    if (path.GetLength() == 0 || !LoadMIDIMappingFile(path.GetString(), &document))
        return false;
    LoadMappingDocument(document);
    return true;
}

// Merges the document into the present tables without clearing them first, so a slot that the
// document does not mention keeps its assignment. Elements are applied in document order: a later
// element for the same slot overrides an earlier one, and a Modifier has to come before the
// controls that name it, because ReadControl searches just the modifiers known so far.
void CMIDIInputManager::LoadMappingDocument(const TiXmlDocument& document)
{
    const TiXmlElement* root = MIDIMappingRoot(document);
    if (!root)
        return;
    // Both lists collect work for after the unlock: widgets to announce, and indexes of modifiers
    // added by this document.
    std::vector<CGUIMIDIAssignableControl*> announced;
    std::vector<int> newModifiers;
    m_tableLock.Lock();
    for (const TiXmlElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement()) {
        const char* tag = element->Value();
        if (std::strcmp(tag, "Platter") == 0) {
            const char* type = element->Attribute("type");
            // A missing type attribute ends the loop at once, and an unknown type matches neither
            // name; in both cases the platter setting stays.
            for (int i = 0; i < 2 && type; ++i)
                if (std::strcmp(type, kPlatterTypeNames[i]) == 0)
                    if (CMIDIHooks* hooks = GetMIDIHooks())
                        hooks->SetPlatterType(i);
        } else if (std::strcmp(tag, "Modifier") == 0) {
            // The count before the call is the index a new modifier receives. With 2 modifiers
            // known, an added one lands at index 2 and the count becomes 3. A redefined or refused
            // modifier leaves the count alone, so no state is sent for it.
            const int before = m_modifierCount;
            ReadModifier(element);
            if (m_modifierCount > before)
                newModifiers.push_back(before);
        } else if (std::strcmp(tag, "Output") != 0 && std::strcmp(tag, "OutputRate") != 0 &&
                   std::strcmp(tag, "DisplayOutputRate") != 0 && std::strcmp(tag, "Display") != 0) {
            // Every other element is a control assignment. (The output part's own elements are the
            // output manager's; a state element directly under the root has no "channel" range the
            // input part accepts as a target without a name or message, so it is skipped below too.)
            CGUIMIDIAssignableControl* widget = nullptr;
            ReadControl(element, &widget);
            if (widget)
                announced.push_back(widget);
        }
    }
    m_mappingLoaded = true;
    m_tableLock.Unlock();
    // Announcements and the modifiers' released state go out once the tables are free again, so that
    // a receiver may ask the manager.
    for (CGUIMIDIAssignableControl* widget : announced)
        SendAppMessage(kAssignedControlToMIDIInput, reinterpret_cast<intptr_t>(widget), this);
    // The indexes still fit here because modifiers are appended at the end and redefined in place.
    for (int index : newModifiers)
        SendModifierState(m_modifiers[index]);
}

// Adds a modifier or redefines the one with the same name. The element is ignored unless it has a
// non-empty name, a channel from 1 to 16 and a control from 0 to 127; event_type may be left out,
// but if given it must be "Note On". Called with the table lock held.
void CMIDIInputManager::ReadModifier(const TiXmlElement* element)
{
    const char* name = element->Attribute("name");
    const char* eventType = element->Attribute("event_type");
    int channel = 0, note = 0;
    if (!name || !*name || !ReadMIDIIntAttribute(element, "channel", &channel) || channel < 1 || channel > 16 ||
        !ReadMIDIIntAttribute(element, "control", &note) || note < 0 || note > 127 ||
        (eventType && std::strcmp(eventType, "Note On") != 0))
        return;
    // A modifier named again (a saved mapping loaded over the one it was saved from) is redefined in
    // place, keeping its assignments, rather than added a second time.
    for (int i = 0; i < m_modifierCount; ++i) {
        MIDIModifier& known = m_modifiers[i];
        if (known.name != name)
            continue;
        // A saved mapping writes neither the type nor the event: what it leaves out stays.
        known.channel = channel - 1;
        // Channels count from 1 in the document and from 0 in the tables, so channel 16 is stored
        // as 15.
        known.note = note;
        // A type that is present but is not "Toggle" turns toggling off.
        if (const char* type = element->Attribute("type"))
            known.toggle = std::strcmp(type, "Toggle") == 0;
        if (UserIO_MessageData* message = ParseElementMessage(element)) {
            // The modifier owns its message, so the old one is freed, but not before a replacement
            // has been parsed.
            delete known.message;
            known.message = message;
        }
        return;
    }
    // Checked after the search by name, so a full table still accepts redefinitions; a new
    // modifier is dropped without a report.
    if (m_modifierCount >= kMIDIMaxModifiers)
        return;
    MIDIModifier& modifier = m_modifiers[m_modifierCount];
    modifier.state.store(false);
    modifier.channel = channel - 1;
    modifier.note = note;
    modifier.name = name;
    const char* type = element->Attribute("type");
    modifier.toggle = type && std::strcmp(type, "Toggle") == 0;
    // The slot may still hold a message from an earlier use.
    delete modifier.message;
    modifier.message = ParseElementMessage(element);
    // The entry tables share the modifier's index. They are created before the count grows because
    // loops up to m_modifierCount, such as the one in BuildMappingText, dereference them without a
    // null check.
    m_modifierTables[m_modifierCount] = std::make_unique<EntryTables>();
    ++m_modifierCount;
}

// Writes what all kinds of assignment have in common. A null target or message keeps the one
// already in the entry, while the remaining settings are replaced. decodeKind, controlType and
// partner are left to the caller.
void CMIDIInputManager::SetEntry(MIDIInputAssignment* entry, CGUIMIDIAssignableControl* target,
                                 const UserIO_MessageData* message, uint32_t keys, bool reversed, int deadZone,
                                 int minPad, int maxPad, int ticks, int steps)
{
    if (target)
        entry->target = target;
    if (message) {
        // Each entry owns its own copy, so one parsed message can be given to several modifiers'
        // entries and to both halves of a pair.
        delete entry->message;
        entry->message = message->Clone();
    }
    entry->keyFlags = keys;
    entry->reversed = reversed;
    entry->deadZone = deadZone;
    entry->minPad = minPad;
    entry->maxPad = maxPad;
    entry->resolutionTicks = ticks;
    entry->resolutionSteps = steps;
    // Ticks per step, divided as doubles to keep the fraction: "3:2" gives 1.5, and the default
    // 1:1 gives 1.0.
    entry->resolution = float(double(ticks) / double(steps));
    // The running state starts afresh, so a value, remainder or latch left by the former
    // assignment does not affect the new one.
    entry->lastValue = -1;
    entry->remainder = 0;
    entry->latched = false;
}

// Turns one element into table entries: checks the common attributes, finds the target and
// message, then picks the slots by event type and modifier. `announce` is set just for a widget
// assigned without a modifier while the manager is learnable. The caller holds the table lock.
void CMIDIInputManager::ReadControl(const TiXmlElement* element, CGUIMIDIAssignableControl** announce)
{
    int channel = 0;
    if (!ReadMIDIIntAttribute(element, "channel", &channel) || channel < 1 || channel > 16)
        return;
    --channel;
    const bool reversed = ReadMIDIBoolAttribute(element, "reversed");
    int deadZone = 0, minPad = 0, maxPad = 0;
    ReadMIDIIntAttribute(element, "deadzone", &deadZone);
    ReadMIDIIntAttribute(element, "min_pad", &minPad);
    ReadMIDIIntAttribute(element, "max_pad", &maxPad);
    // Negative values are raised to 0, which is also the value WriteControl leaves out.
    deadZone = std::max(deadZone, 0);
    minPad = std::max(minPad, 0);
    maxPad = std::max(maxPad, 0);
    uint32_t keys = 0;
    // A key name that is refused drops the element before any table has changed.
    if (!MIDIKeyFlagsFromName(element->Attribute("key"), &keys))
        return;
    const bool isExplicit = ReadMIDIBoolAttribute(element, "is_explicit");
    const int eventType = MIDIEventTypeFromName(element->Attribute("event_type"));
    int ticks = 1, steps = 1;
    ParseMIDIRelativeResolution(element->Attribute("relative_resolution"), &ticks, &steps);

    CGUIMIDIAssignableControl* widget = FindNamedAssignable(element->Attribute("name"));
    // Held here only for the duration of the call; SetEntry clones it into the entries.
    std::unique_ptr<UserIO_MessageData> message(ParseElementMessage(element));
    if (message)
        message->absolute = isExplicit;
    // With neither a message nor a target there is nothing to assign. One of them is enough.
    if (!message && !widget)
        return;

    // The modifiers the assignment applies under: each whose name occurs in "on_modifier".
    const char* onModifier = element->Attribute("on_modifier");
    // One text can name several modifiers, and each gets its own entry. If the text matches none,
    // the list stays empty and the element has no effect: the branches below test onModifier, not
    // this list, so it does not fall back to the plain tables.
    std::vector<int> modifiers;
    if (onModifier)
        for (int i = 0; i < m_modifierCount; ++i)
            if (std::strstr(onModifier, m_modifiers[i].name.c_str()))
                modifiers.push_back(i);

    int number = -1;
    const bool hasNumber = ReadMIDIIntAttribute(element, "control", &number);
    const char* controlType = element->Attribute("control_type");
    // The slots to fill; they point into the tables, which own them.
    std::vector<MIDIInputAssignment*> entries;
    // True once the assignment has gone into a table that applies without a modifier. Only then is
    // the widget marked as assigned.
    bool plain = false;
    bool controlChange = false;
    if (eventType == kMIDINoteOnType) {
        if (!hasNumber || number < 0 || number > 127)
            return;
        // Double clicks have their own table, so one note can carry a normal and a double-click
        // assignment side by side.
        const bool doubleClick = controlType && std::strcmp(controlType, "Double Click") == 0;
        if (controlType && std::strcmp(controlType, "Single Click") == 0)
            return;
        if (onModifier) {
            for (int i : modifiers)
                entries.push_back(doubleClick ? &ModifierTables(i)->doubleClick[channel][number]
                                              : &ModifierTables(i)->entries[channel][kMIDINoteOnType][number]);
        } else {
            entries.push_back(doubleClick ? &m_plain->doubleClick[channel][number]
                                          : &m_plain->entries[channel][kMIDINoteOnType][number]);
            plain = true;
        }
    } else if (eventType == kMIDIControlChangeType) {
        const bool rpn = controlType && std::strcmp(controlType, "RPN") == 0;
        const bool nrpn = controlType && std::strcmp(controlType, "NRPN") == 0;
        const char* dataType = element->Attribute("data_type");
        if (rpn || nrpn) {
            // Parameter numbers run up to kMIDIParameterCount, so the limit of 127 for ordinary
            // controls does not apply. These entries are kept per channel, and on_modifier plays
            // no part in choosing them.
            if (!hasNumber || number < 0 || number >= kMIDIParameterCount)
                return;
            ParameterTables* tables = GetParameterTables(channel);
            MIDIInputAssignment* entry = rpn ? &tables->rpn[number] : &tables->nrpn[number];
            SetEntry(entry, widget, message.get(), keys, reversed, deadZone, minPad, maxPad, ticks, steps);
            // A positive kind is kept, and so is an explicit kMIDIDecode7Bit; anything else, such
            // as a missing data_type, becomes kMIDIDecodeParameter14. WriteControl counts on that
            // default when it leaves data_type out.
            const int kind = MIDIDecodeKindFromDataType(dataType);
            entry->decodeKind = kind > 0 && kind != kMIDIDecode7Bit ? kind : kMIDIDecodeParameter14;
            if (kind == kMIDIDecode7Bit)
                entry->decodeKind = kMIDIDecode7Bit;
            entry->controlType = rpn ? kMIDIControlRPN : kMIDIControlNRPN;
            plain = true;
            if (widget && plain && m_learnable) {
                widget->SetAssigned(true, keys);
                *announce = widget;
            }
            return;
        }
        if (!hasNumber || number < 0 || number > 127)
            return;
        controlChange = true;
        if (onModifier) {
            for (int i : modifiers)
                entries.push_back(&ModifierTables(i)->entries[channel][kMIDIControlChangeType][number]);
        } else {
            entries.push_back(&m_plain->entries[channel][kMIDIControlChangeType][number]);
            plain = true;
        }
        int kind = MIDIDecodeKindFromDataType(dataType);
        // Without a usable data_type the controller number decides. WriteControl compares against
        // the same MIDIPairTableKind result, so the two must stay in step.
        if (kind < 0)
            kind = MIDIPairTableKind(number);
        int complement = -1;
        ReadMIDIIntAttribute(element, "complement_control", &complement);
        MIDIInputAssignment* low = nullptr;
        // Any control type but RPN and NRPN (handled above) is the default, "CC": the pair forms.
        if (complement >= 0 && complement <= 127 && complement != number) {
            // The low half comes from the plain table even when the high half belongs to a
            // modifier; WriteControl depends on this to recover its number. For control 7 with
            // complement_control 39, entry 7 becomes the MSB and plain entry 39 the LSB, whatever
            // data_type said.
            low = &m_plain->entries[channel][kMIDIControlChangeType][complement];
            kind = kMIDIDecodeMSB;
        }
        for (MIDIInputAssignment* entry : entries) {
            // Partner links are mutual. The old partner's link back is cut first, or it would
            // still point at an entry that has moved on to another assignment.
            if (entry->partner && entry->partner->partner == entry)
                entry->partner->partner = nullptr;
            entry->partner = nullptr;
            entry->decodeKind = kind;
            entry->controlType = kMIDIControlCC;
            SetEntry(entry, widget, message.get(), keys, reversed, deadZone, minPad, maxPad, ticks, steps);
            if (low && low != entry) {
                // The low half may belong to another pair, whose link is cut in the same way
                // before the new one is made.
                if (low->partner && low->partner->partner == low)
                    low->partner->partner = nullptr;
                // The low half receives the same target, message and settings as the high half,
                // and differs in its decode kind.
                SetEntry(low, widget, message.get(), keys, reversed, deadZone, minPad, maxPad, ticks, steps);
                low->decodeKind = kMIDIDecodeLSB;
                low->controlType = kMIDIControlCC;
                low->partner = entry;
                entry->partner = low;
            }
        }
    } else if (eventType == kMIDIPitchWheelType) {
        // There is one pitch wheel per channel, so a "control" attribute is not looked at.
        if (onModifier) {
            for (int i : modifiers)
                entries.push_back(&ModifierTables(i)->pitch[channel]);
        } else {
            entries.push_back(&m_plain->pitch[channel]);
            plain = true;
        }
        for (MIDIInputAssignment* entry : entries) {
            SetEntry(entry, widget, message.get(), keys, reversed, deadZone, minPad, maxPad, ticks, steps);
            entry->decodeKind = kMIDIDecodePitchWheel;
        }
        // These entries are complete; emptying the list keeps the loop below from setting them a
        // second time.
        entries.clear();
    } else {
        return;
    }
    // Control changes were set in their own loop along with their pairing, which leaves the notes
    // for this one.
    if (!controlChange)
        for (MIDIInputAssignment* entry : entries)
            SetEntry(entry, widget, message.get(), keys, reversed, deadZone, minPad, maxPad, ticks, steps);
    if (widget && plain && m_learnable) {
        widget->SetAssigned(true, keys);
        *announce = widget;
    }
}

// ---------------------------------------------------------------------------------------------------
// Writing

void CMIDIInputManager::WriteControl(CMIDIMappingWriter& writer, const MIDIInputAssignment& entry, int channel,
                                     int eventType, int number, int table, const char* modifierName)
{
    // BuildMappingText passes every slot of the tables, used or not. An entry whose target has no
    // name ends here, which keeps empty slots out of the text.
    const std::string name = NameOf(entry.target);
    if (name.empty())
        return;
    // The low half of a pair goes out with its high half ("complement_control").
    if (entry.decodeKind == kMIDIDecodeLSB && entry.partner && entry.partner->decodeKind == kMIDIDecodeMSB &&
        !NameOf(entry.partner->target).empty())
        return;
    writer.Begin("Control");
    writer.Attribute("name", name.c_str());
    // Back to the document's count from 1, the reverse of what ReadControl does.
    writer.Attribute("channel", channel + 1);
    writer.Attribute("event_type", MIDIEventTypeName(eventType));
    const bool parameter = table == kWriteRPN || table == kWriteNRPN;
    if (eventType == kMIDIControlChangeType) {
        // The kind ReadControl would choose by itself. data_type is written just when the entry
        // differs from it.
        const int usual = parameter ? kMIDIDecodeParameter14 : MIDIPairTableKind(number);
        if (entry.decodeKind != usual)
            writer.Attribute("data_type", MIDIDataTypeName(entry.decodeKind));
    }
    if (eventType != kMIDIPitchWheelType)
        writer.Attribute("control", number);
    if (table == kWriteRPN)
        writer.Attribute("control_type", "RPN");
    else if (table == kWriteNRPN)
        writer.Attribute("control_type", "NRPN");
    else if (table == kWriteDoubleClick)
        writer.Attribute("control_type", "Double Click");
    if (entry.decodeKind == kMIDIDecodeMSB && entry.partner) {
        // The partner's number is its distance from the first control-change entry of this channel
        // in the plain table: a partner at slot 39 gives 39. The range check leaves out a partner
        // that lies outside that row.
        const MIDIInputAssignment* first = &m_plain->entries[channel][kMIDIControlChangeType][0];
        const std::ptrdiff_t complement = entry.partner - first;
        if (complement >= 0 && complement < kMIDINumberCount)
            writer.Attribute("complement_control", int(complement));
    }
    // From here on, settings at their default are left out, and ReadControl starts from the same
    // defaults: not reversed, 0 for the dead zone and pads, 1:1 for the resolution.
    if (entry.reversed)
        writer.Attribute("reversed", "true");
    if (entry.deadZone > 0)
        writer.Attribute("deadzone", entry.deadZone);
    if (entry.minPad > 0)
        writer.Attribute("min_pad", entry.minPad);
    if (entry.maxPad > 0)
        writer.Attribute("max_pad", entry.maxPad);
    if (entry.resolutionTicks != 1 || entry.resolutionSteps != 1) {
        // Large enough for any two ints: at most 11 characters each, the colon and the terminator
        // make 24.
        char text[32];
        std::snprintf(text, sizeof text, "%d:%d", entry.resolutionTicks, entry.resolutionSteps);
        writer.Attribute("relative_resolution", text);
    }
    if (const char* key = MIDIKeyFlagsName(entry.keyFlags))
        writer.Attribute("key", key);
    if (modifierName)
        writer.Attribute("on_modifier", modifierName);
}

// Writes the tables as mapping text that LoadMappingDocument can read. The modifiers go out before
// the controls because reading resolves on_modifier against modifiers already known. The table
// lock is held across all the loops, so the text shows one consistent state.
std::string CMIDIInputManager::BuildMappingText()
{
    CMIDIMappingWriter writer;
    CMIDIHooks* hooks = GetMIDIHooks();
    // Without hooks the type is -1, and the test below then writes no Platter element.
    const int platter = hooks ? hooks->GetPlatterType() : -1;
    m_tableLock.Lock();
    if (platter == 0 || platter == 1) {
        writer.Begin("Platter");
        writer.Attribute("type", kPlatterTypeNames[platter]);
    }
    for (int i = 0; i < m_modifierCount; ++i) {
        const MIDIModifier& modifier = m_modifiers[i];
        writer.Begin("Modifier");
        writer.Attribute("name", modifier.name.c_str());
        writer.Attribute("event_type", "Note On");
        writer.Attribute("channel", modifier.channel + 1);
        writer.Attribute("control", modifier.note);
        // A modifier without a type is read back as not toggling when it is new.
        if (modifier.toggle)
            writer.Attribute("type", "Toggle");
    }
    for (int channel = 0; channel < kMIDIChannelCount; ++channel)
        for (int type = 0; type < kMIDIEventTypeCount; ++type)
            for (int number = 0; number < kMIDINumberCount; ++number)
                WriteControl(writer, m_plain->entries[channel][type][number], channel, type, number, kWritePlain,
                             nullptr);
    for (int i = 0; i < m_modifierCount; ++i)
        for (int channel = 0; channel < kMIDIChannelCount; ++channel)
            for (int number = 0; number < kMIDINumberCount; ++number)
                for (int type = 0; type < kMIDIEventTypeCount; ++type)
                    WriteControl(writer, m_modifierTables[i]->entries[channel][type][number], channel, type, number,
                                 kWritePlain, m_modifiers[i].name.c_str());
    // Parameter tables may be absent for a channel, hence the null check before their entries are
    // visited.
    for (int table : {kWriteRPN, kWriteNRPN})
        for (int channel = 0; channel < kMIDIChannelCount; ++channel)
            if (m_parameters[channel])
                for (int number = 0; number < kMIDIParameterCount; ++number)
                    WriteControl(writer,
                                 table == kWriteRPN ? m_parameters[channel]->rpn[number]
                                                    : m_parameters[channel]->nrpn[number],
                                 channel, kMIDIControlChangeType, number, table, nullptr);
    // The 0 only fills the number parameter; WriteControl writes no "control" for a pitch wheel.
    for (int channel = 0; channel < kMIDIChannelCount; ++channel)
        WriteControl(writer, m_plain->pitch[channel], channel, kMIDIPitchWheelType, 0, kWritePlain, nullptr);
    // Double clicks and the modifiers' pitch wheels, so that a saved mapping reads back whole.
    for (int channel = 0; channel < kMIDIChannelCount; ++channel)
        for (int number = 0; number < kMIDINumberCount; ++number)
            WriteControl(writer, m_plain->doubleClick[channel][number], channel, kMIDINoteOnType, number,
                         kWriteDoubleClick, nullptr);
    for (int i = 0; i < m_modifierCount; ++i) {
        for (int channel = 0; channel < kMIDIChannelCount; ++channel)
            for (int number = 0; number < kMIDINumberCount; ++number)
                WriteControl(writer, m_modifierTables[i]->doubleClick[channel][number], channel, kMIDINoteOnType,
                             number, kWriteDoubleClick, m_modifiers[i].name.c_str());
        for (int channel = 0; channel < kMIDIChannelCount; ++channel)
            WriteControl(writer, m_modifierTables[i]->pitch[channel], channel, kMIDIPitchWheelType, 0, kWritePlain,
                         m_modifiers[i].name.c_str());
    }
    m_tableLock.Unlock();
    // The writer is local and no longer needs the tables, so the text is finished after the
    // unlock.
    return writer.Finish();
}

// A manager that is not editable returns false before any text is built or the file is touched.
// Otherwise the result is that of writing the file.
bool CMIDIInputManager::SaveMapping(const char16_t* path)
{
    if (!m_editable)
        return false;
    return WriteMIDIMappingFile(path, BuildMappingText());
}
