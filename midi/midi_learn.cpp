// MIDI learn and the editing of assignments.

#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "gui/gui_midi_assignable_control.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_hooks.h"
#include "midi/midi_mapping_document.h"
#include "platform/file_ops.h"

#include <algorithm>
#include <memory>
#include <string_view>

// The whole learn state is written while m_learnArmed is false, and the flag is raised last with
// release order, so a reader that sees it with acquire order also sees the matching target and
// keys. Until m_learnIdle turns false there is no capture, GetPriority stays negative and Run does
// nothing. A manager that is not editable ignores the call.
void CMIDIInputManager::ArmLearn(CGUIMIDIAssignableControl* widget, uint32_t keys)
{
    if (!m_editable)
        return;
    // Lowered first because a learn may already be armed: without this, a reader could pair the
    // new target with the keys of the previous one.
    m_learnArmed.store(false, std::memory_order_release);
    m_learnKeys.store(MIDIWrittenKeyFlags(keys), std::memory_order_relaxed);
    m_learnTarget.store(widget, std::memory_order_relaxed);
    m_learnLastValue.store(-1, std::memory_order_relaxed);
    m_learnIdle.store(true, std::memory_order_relaxed);
    m_learnArmed.store(true, std::memory_order_release);
}

// Works in the opposite order to ArmLearn: the flag falls before the target is cleared. Calling it
// with nothing armed only writes the resting values again.
void CMIDIInputManager::DisarmLearn()
{
    m_learnArmed.store(false, std::memory_order_release);
    m_learnTarget.store(nullptr, std::memory_order_relaxed);
    m_learnLastValue.store(-1, std::memory_order_relaxed);
    m_learnIdle.store(true, std::memory_order_relaxed);
}

// Positive only between the first captured movement and the end of the learn. Run applies the same
// test, so it may be called at any time; the argument plays no part.
float CMIDIInputManager::GetPriority(uint32_t)
{
    return m_learnArmed.load(std::memory_order_acquire) && !m_learnIdle.load(std::memory_order_acquire) ? 1.0f : -1.0f;
}

void CMIDIInputManager::Run()
{
    if (GetPriority(0) <= 0.0f)
        return;
    const uint32_t last = m_learnLastTime.load(std::memory_order_acquire);
    if (MillisecondsBetween(last, GetMilliseconds()) < kMIDILearnQuietMs)
        return;  // the control is still moving; the capture follows it
    // Target, keys and capture are copied before DisarmLearn, which sets the target to null.
    // Disarming before Assign means that one capture gives one assignment, even if Run is called
    // again soon.
    CGUIMIDIAssignableControl* target = m_learnTarget.load(std::memory_order_acquire);
    const uint32_t keys = m_learnKeys.load(std::memory_order_relaxed);
    const uint64_t capture = m_learnCapture.load(std::memory_order_relaxed);
    DisarmLearn();
    // The capture packs channel, status and number from the lowest bits up: 0x7B2 gives channel 2,
    // status 0xB (control change) and number 7.
    if (target)
        Assign(target, keys, int(capture & 15), int(capture >> 4 & 15), int(capture >> 8 & 127), false);
}

// Binds one control of the controller to the widget in the plain tables, in three stages: the
// widget loses its old control for these keys, the control loses its old widget, then the entry is
// filled under m_tableLock. The status is the high half of the MIDI status byte, so 0x9 is a note
// on and 0xE the pitch wheel. A null widget or a channel or number out of range changes nothing.
void CMIDIInputManager::Assign(CGUIMIDIAssignableControl* widget, uint32_t keys, int channel, int status, int number,
                               bool reversed)
{
    if (!widget || channel < 0 || channel >= kMIDIChannelCount || number < 0 || number >= kMIDINumberCount)
        return;
    // Keys the mapping file cannot name (shift or Caps Lock beside ctrl) are left out, so that the
    // assignment is the same after it was saved and read back, and is found again under those keys.
    keys = MIDIWrittenKeyFlags(keys);
    RemoveAssignment(widget, keys);
    // One control of the controller drives one widget: the widget it drove loses that assignment.
    MIDIInputAssignment* previous = nullptr;
    // Note off and note on share the note-on entry, so a key learned from its release is the same
    // assignment as one learned from its press.
    if (status == 0x8 || status == 0x9)
        previous = &m_plain->entries[channel][kMIDINoteOnType][number];
    else if (status == 0xB)
        previous = &m_plain->entries[channel][kMIDIControlChangeType][number];
    if (previous && previous->target)
        RemoveAssignment(previous->target, previous->keyFlags);

    bool changed = true;
    m_tableLock.Lock();
    MIDIInputAssignment* entry = nullptr;
    if (status == 0x8 || status == 0x9) {
        entry = &m_plain->entries[channel][kMIDINoteOnType][number];
    } else if (status == 0xB) {
        entry = &m_plain->entries[channel][kMIDIControlChangeType][number];
        // A learned controller starts as a single 7-bit control. An entry that a mapping had set
        // up as half of a pair must also lose its partner, which happens further down.
        entry->decodeKind = kMIDIDecode7Bit;
        entry->controlType = kMIDIControlCC;
    } else if (status == 0xE) {
        entry = &m_plain->pitch[channel];
        entry->decodeKind = kMIDIDecodePitchWheel;
    } else {
        changed = false;
    }
    if (entry) {
        entry->target = widget;
        entry->keyFlags = keys;
        entry->reversed = reversed;
        // Controllers and the pitch wheel drop their pairing and their last value, where -1 stands
        // for no value yet. The partner's link is cut only if it points back here, since it may
        // already belong to another entry.
        if (status != 0x8 && status != 0x9) {
            if (entry->partner && entry->partner->partner == entry)
                entry->partner->partner = nullptr;
            entry->partner = nullptr;
            entry->lastValue = -1;
        }
    }
    if (changed && m_learnable)
        widget->SetAssigned(true, keys);
    m_tableLock.Unlock();
    if (!changed)
        return;
    // The widget travels as a bare pointer in the message, with this manager as the sender.
    PostAppMessage(kGUIMIDIInputAssignedToControl, reinterpret_cast<intptr_t>(widget), this);
    // Written after the tables are free again: a file write under the lock would drop every message
    // that arrives meanwhile.
    if (CMIDIHooks* hooks = GetMIDIHooks())
        hooks->AutoSaveMapping(this);
}

// Uses the last note received instead of waiting for a new one. The record is copied under
// m_tableLock and the lock is given back before Assign, which takes it again and later saves to a
// file. A kind of 0 means that no note has been recorded, and nothing is assigned.
void CMIDIInputManager::AssignFromLastNote(CGUIMIDIAssignableControl* widget, uint32_t keys)
{
    m_tableLock.Lock();
    const MIDIMessageRecord last = m_lastNote;
    m_tableLock.Unlock();
    if (last.kind)
        Assign(widget, keys, last.channel, last.kind, last.data1, false);
}

// The same path as AssignFromLastNote, fed from the last control change; data1 is the controller
// number there.
void CMIDIInputManager::AssignFromLastControlChange(CGUIMIDIAssignableControl* widget, uint32_t keys)
{
    m_tableLock.Lock();
    const MIDIMessageRecord last = m_lastControlChange;
    m_tableLock.Unlock();
    if (last.kind)
        Assign(widget, keys, last.channel, last.kind, last.data1, false);
}

// An entry counts as free once its target is null, so its key flags, decoding and direction stay
// behind and are overwritten or ignored later. The keys must match exactly: removing the plain
// assignment of a widget leaves the one it has under another key. The widget is told even when no
// entry was found.
void CMIDIInputManager::RemoveAssignment(CGUIMIDIAssignableControl* widget, uint32_t keys)
{
    if (!widget)
        return;
    keys = MIDIWrittenKeyFlags(keys);
    // The library scrolls on by itself while its knob stands at an end: a knob that loses its
    // control can never bring it back, so the scroll stops here.
    if (const char16_t* name = widget->GetName(); name && std::u16string_view(name) == u"Scroll Library Knob")
        PostAppMessage(kMidi_Library_Scroll_Stop, 0, this);
    m_tableLock.Lock();
    ForEachEntry([&](MIDIInputAssignment& entry, int) {
        if (entry.target == widget && entry.keyFlags == keys)
            entry.target = nullptr;
    });
    if (m_learnable)
        widget->SetAssigned(false, keys);
    m_tableLock.Unlock();
}

// Empties the modifiers, the plain targets and the modifier tables in one hold of m_tableLock, so
// that nobody sees a modifier without its tables.
void CMIDIInputManager::ClearAssignments()
{
    m_tableLock.Lock();
    for (int i = 0; i < m_modifierCount; ++i) {
        MIDIModifier& modifier = m_modifiers[i];
        modifier.state.store(false);
        modifier.channel = -1;
        modifier.note = -1;
        modifier.name.clear();
        modifier.toggle = false;
        // The modifier owns its message, and the null afterwards keeps a second clearing from
        // deleting it again.
        delete modifier.message;
        modifier.message = nullptr;
    }
    // A negative modifier index marks a plain entry. These stay allocated and are only unbound,
    // while the entries of modifiers are about to be destroyed and need their links cut first.
    ForEachEntry([&](MIDIInputAssignment& entry, int modifier) {
        if (modifier < 0 && entry.target) {
            entry.target->ClearAssigned();
            entry.target = nullptr;
        }
        // A plain low half may be paired with a modifier's high half: the link goes with the table.
        if (modifier >= 0 && entry.partner) {
            if (entry.partner->partner == &entry)
                entry.partner->partner = nullptr;
            entry.partner = nullptr;
        }
    });
    for (auto& tables : m_modifierTables)
        tables.reset();
    // FindEntry and GetAssignmentInfo follow m_modifierTables for each index below this count
    // without a null test, so the count has to fall to zero under the same lock that freed the
    // tables.
    m_modifierCount = 0;
    m_tableLock.Unlock();
}

void CMIDIInputManager::ToggleReversed(CGUIMIDIAssignableControl* widget, uint32_t keys)
{
    if (!m_editable)
        return;
    if (MIDIInputAssignment* entry = FindEntry(widget, keys)) {
        m_tableLock.Lock();
        entry->reversed = !entry->reversed;
        m_tableLock.Unlock();
    }
}

// Returns the first exact match for widget and keys, or null. It goes channel by channel through
// the plain entries, the parameter tables and the pitch wheel, and only then through the
// modifiers, so a plain assignment wins over one on a modifier. The result points into the tables:
// an entry of a modifier is gone after ClearAssignments, so do not keep it.
MIDIInputAssignment* CMIDIInputManager::FindEntry(CGUIMIDIAssignableControl* widget, uint32_t keys)
{
    if (!widget)
        return nullptr;
    keys = MIDIWrittenKeyFlags(keys);
    auto matches = [&](const MIDIInputAssignment& entry) { return entry.target == widget && entry.keyFlags == keys; };
    MIDIInputAssignment* found = nullptr;
    m_tableLock.Lock();
    for (int channel = 0; channel < kMIDIChannelCount && !found; ++channel) {
        for (int type = 0; type < kMIDIEventTypeCount && !found; ++type)
            for (int number = 0; number < kMIDINumberCount && !found; ++number)
                if (matches(m_plain->entries[channel][type][number]))
                    found = &m_plain->entries[channel][type][number];
        // The channel's whole RPN table, then its NRPN table.
        if (m_parameters[channel]) {
            for (int number = 0; number < kMIDIParameterCount && !found; ++number)
                if (matches(m_parameters[channel]->rpn[number]))
                    found = &m_parameters[channel]->rpn[number];
            for (int number = 0; number < kMIDIParameterCount && !found; ++number)
                if (matches(m_parameters[channel]->nrpn[number]))
                    found = &m_parameters[channel]->nrpn[number];
        }
        if (!found && matches(m_plain->pitch[channel]))
            found = &m_plain->pitch[channel];
    }
    for (int i = 0; i < m_modifierCount && !found; ++i) {
        EntryTables* tables = m_modifierTables[i].get();
        for (int channel = 0; channel < kMIDIChannelCount && !found; ++channel)
            for (int type = 0; type < kMIDIEventTypeCount && !found; ++type)
                for (int number = 0; number < kMIDINumberCount && !found; ++number)
                    if (matches(tables->entries[channel][type][number]))
                        found = &tables->entries[channel][type][number];
        for (int channel = 0; channel < kMIDIChannelCount && !found; ++channel)
            if (matches(tables->pitch[channel]))
                found = &tables->pitch[channel];
    }
    m_tableLock.Unlock();
    return found;
}

// Unlike FindEntry, one shared key is enough: keys 3 finds an entry with flags 1. Keys 0 share no
// bit with anything, so they find only entries with flags 0.
bool CMIDIInputManager::IsAssignedOnModifier(CGUIMIDIAssignableControl* widget, uint32_t keys)
{
    bool found = false;
    m_tableLock.Lock();
    ForEachEntry([&](MIDIInputAssignment& entry, int modifier) {
        if (modifier >= 0 && entry.target == widget && (entry.keyFlags == keys || (entry.keyFlags & keys)))
            found = true;
    });
    m_tableLock.Unlock();
    return found;
}

// Describes the widget's assignment as a MIDI message. A kind of 0 in the result means none was
// found, and as soon as give sets it all the loops end. clickKind carries the kind of control
// here, with -1 as its empty value.
void CMIDIInputManager::GetAssignmentInfo(MIDIMessageRecord* out, CGUIMIDIAssignableControl* widget, uint32_t keys)
{
    *out = {};
    out->clickKind = -1;
    if (!widget || !widget->IsAssigned(keys))
        return;
    auto shares = [&](const MIDIInputAssignment& entry) {
        return entry.target == widget && (entry.keyFlags == keys || (entry.keyFlags & keys));
    };
    // Entries hold only the keys a mapping file can name.
    const uint32_t written = MIDIWrittenKeyFlags(keys);
    // Stricter than shares, since all the asked keys must be present: with keys 3, an entry with
    // flags 1 shares but does not hold. With no keys asked, it accepts the widget's entry whatever
    // its flags are.
    auto holds = [&](const MIDIInputAssignment& entry) {
        return entry.target == widget && (entry.keyFlags & written) == written;
    };
    auto give = [&](int status, int controlType, int channel, int number) {
        out->kind = status;
        out->clickKind = controlType;
        out->channel = channel;
        out->data1 = number;
    };
    m_tableLock.Lock();
    for (int channel = 0; channel < kMIDIChannelCount && !out->kind; ++channel) {
        for (int type = 0; type < kMIDIEventTypeCount && !out->kind; ++type)
            for (int number = 0; number < kMIDINumberCount && !out->kind; ++number)
                if (shares(m_plain->entries[channel][type][number])) {
                    // A match in an event type other than these leaves the kind at 0, and the
                    // search goes on.
                    if (type == kMIDIControlChangeType)
                        give(0xB, kMIDIControlCC, channel, number);
                    else if (type == kMIDINoteOffType || type == kMIDINoteOnType)
                        give(0x9, kMIDIControlNone, channel, number);
                }
        if (m_parameters[channel]) {
            for (int number = 0; number < kMIDIParameterCount && !out->kind; ++number)
                if (holds(m_parameters[channel]->rpn[number]))
                    give(0xB, kMIDIControlRPN, channel, number);
            for (int number = 0; number < kMIDIParameterCount && !out->kind; ++number)
                if (holds(m_parameters[channel]->nrpn[number]))
                    give(0xB, kMIDIControlNRPN, channel, number);
        }
        if (!out->kind && holds(m_plain->pitch[channel]))
            give(0xE, kMIDIControlNone, channel, 0);
    }
    for (int i = 0; i < m_modifierCount && !out->kind; ++i)
        for (int channel = 0; channel < kMIDIChannelCount && !out->kind; ++channel)
            for (int type = 0; type < kMIDIEventTypeCount && !out->kind; ++type)
                for (int number = 0; number < kMIDINumberCount && !out->kind; ++number)
                    if (shares(m_modifierTables[i]->entries[channel][type][number]))
                        give(0x9, kMIDIControlNone, channel, number);
    m_tableLock.Unlock();
}

bool CMIDIInputManager::SaveIfEditable(const char16_t* path) { return m_editable && SaveMapping(path); }

// Saves only for a manager that is both editable and learnable, and gives up without a preset
// folder or when its name cannot be converted.
bool CMIDIInputManager::AutoSave()
{
    if (!m_editable || !m_learnable)
        return false;
    const CWideString folder = GetMIDIPresetFolder();
    if (folder.GetLength() == 0)
        return false;
    std::unique_ptr<char[]> utf8(folder.ToUTF8());
    // The folder is made on the first save and found on every later one.
    if (!utf8 || (!platform::MakeFolder(utf8.get()) && !platform::IsFolderNoFollow(utf8.get())))
        return false;
    const CWideString path = GetMIDIPresetPath(kMIDIAutoSavePreset);
    return SaveMapping(path.GetString());
}

// Adds a channel and number that may pass while a learn is armed. It never waits for the lock: if
// the list is busy, the pair is not added, and the caller is not told.
void CMIDIInputManager::AddLearnPassPair(int channel, int number)
{
    std::unique_lock<std::mutex> guard(m_learnPassLock, std::try_to_lock);
    if (guard.owns_lock())
        m_learnPass.emplace_back(channel, number);
}

// A busy list answers false instead of waiting, so during a learn such a packet is held back, not
// let through.
bool CMIDIInputManager::IsLearnPassPair(int channel, int number)
{
    std::unique_lock<std::mutex> guard(m_learnPassLock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    return std::find(m_learnPass.begin(), m_learnPass.end(), std::make_pair(channel, number)) != m_learnPass.end();
}

// Only the channel and the first data byte are compared: 0xB3 0x07 asks for the pair (3, 7), and
// so does 0x93 0x07. Packets under two bytes have no number and never pass.
bool CMIDIInputManager::IsLearnPassPacket(const MIDIPacketRecord& packet)
{
    return packet.length >= 2 && IsLearnPassPair(packet.data[0] & 15, packet.data[1] & 127);
}

CMIDINativeInputManager::CMIDINativeInputManager(int deviceId, const char16_t* deviceName)
    : CMIDIInputManager(deviceId, deviceName)
{
    SetNative(true);
}

// While a learn is armed, packets outside the pass list stop here and never reach the base class,
// so they do not drive their usual functions.
void CMIDINativeInputManager::HandlePacket(const MIDIPacketRecord& packet)
{
    if (IsLearnArmed() && !IsLearnPassPacket(packet))
        return;
    CMIDIInputManager::HandlePacket(packet);
}

// Folds the sixteen channels onto two before the normal handling, so one mapping for channels 0
// and 1 serves them all. Empty and system exclusive packets go on unchanged, as does one longer
// than the capacity, where the loop would write past the data.
void CMIDIInputManagerHCX::HandlePacket(const MIDIPacketRecord& packet)
{
    if (packet.length == 0 || packet.data[0] == 0xF0 || packet.length > kMIDIPacketCapacity) {
        CMIDIInputManager::HandlePacket(packet);
        return;
    }
    MIDIPacketRecord folded = packet;
    // The packet is taken as a run of three-byte messages, so each third byte is a status. The
    // mask keeps the message type and the lowest channel bit: 0xB3 becomes 0xB1 and 0x92 becomes
    // 0x90.
    for (uint32_t at = 0; at < folded.length; at += 3)
        folded.data[at] &= 0xF1;
    CMIDIInputManager::HandlePacket(folded);
}
