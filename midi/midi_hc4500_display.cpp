/*
 * Mirrors the state of the decks on the controller's lamps, digits and two text lines. Each lamp,
 * digit and character half has a cached three-byte MIDI record with a dirty flag, and SetLamp and
 * SetData mark a record only when its bytes change. App messages and user outputs mostly just
 * alter modes and time stamps; Update then recomputes the cached records from the deck manager,
 * and Flush passes a limited number of due records to the owner. Nothing written to the cache
 * reaches the device before a Flush, so OnStart and OnStop need one after them as well.
 */
#include "midi/midi_hc4500_display.h"

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "midi/midi_output_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The constructor and the destructor both walk this table, so a message added here is registered
// and unregistered together. It still needs its case in Receive.
const int kMessages[] = {k4500TimeRemainingA,
                         k4500TimeRemainingB,
                         kChangedSongDeck,
                         k4500TitleButtonA,
                         k4500TitleButtonB,
                         k4500BPMButtonA,
                         k4500BPMButtonB,
                         k4500RefreshDeckA,
                         k4500RefreshDeckB,
                         k33RPM,
                         k45RPM,
                         kPitchSliderRangeA,
                         kPitchSliderRangeB,
                         kRelayCrossfadeLength,
                         kRelayMode};
const int kOutputs[] = {kPitchRange, kTimeDisplayFormat};
constexpr int kTitleField = 6, kArtistField = 7;
// How long the pitch range or relay notice replaces the title and artist.
constexpr uint32_t kOverlayMs = 1000;

// UTF-16 to the display's bytes: Latin-1 characters as they are, "$" as 0xAB, anything else '?'.
std::string DisplayText(const char16_t* text)
{
    // A null text gives an empty string. Low surrogates are skipped, so a surrogate pair yields
    // one '?' from its high half instead of two. Control characters below 0x20 also become '?'.
    // Example: "A$" gives the bytes 0x41 0xAB.
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) {
        if (*p >= 0xDC00 && *p <= 0xDFFF)
            continue;
        out.push_back(*p == u'$' ? char(0xAB) : *p <= 0xFF && *p >= 0x20 ? char(*p) : '?');
    }
    return out;
}

// A stamp of 0 means "never happened", which is why the places that store a stamp OR it with 1: a
// clock reading of 0 would otherwise hide the notice.
bool Within(uint32_t now, uint32_t since) { return since != 0 && MillisecondsBetween(since, now) < kOverlayMs; }

}  // namespace

// Each unit takes a base two above the one before: unit 1 gives 0, unit 2 gives 2. A unit below 1
// counts as 1, and the mask wraps unit 9 back to 0.
CMIDIHC4500DisplayManager::CMIDIHC4500DisplayManager(CMIDIOutputManager* owner, int unit)
    : m_owner(owner), m_base((2 * (std::max(unit, 1) - 1)) & 0x0F)
{
    // Everything starts due, but Take skips a record whose length is still 0, so a flag set here
    // has no effect until SetLamp or SetData has filled its record. These flags are set before the
    // registrations below, so a notification finds them initialised.
    for (int deck = 0; deck < kDecks; ++deck) {
        for (auto& dirty : m_lampDirty[deck])
            dirty = true;
        for (auto& dirty : m_dataDirty[deck])
            dirty = true;
        m_timeRemaining[deck] = false;
        m_bpmMode[deck] = false;
        m_scrollReset[deck] = false;
        m_pitchRangeChange[deck] = 0;
        m_pitchRange[deck] = 8;
    }
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
    for (int deck = 0; deck < kDecks; ++deck)
        for (int output : kOutputs)
            RegisterUserOutputReceiver(output, this, deck, kDefaultDecks);
    // Fills the digits and text lines once, so that a Flush before the first Update already has
    // records to send. The lamps that only UpdateLamps writes wait for that Update.
    const uint32_t now = GetMilliseconds();
    for (int deck = 0; deck < kDecks; ++deck)
        UpdateReadouts(deck, now);
}

CMIDIHC4500DisplayManager::~CMIDIHC4500DisplayManager()
{
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
    for (int deck = 0; deck < kDecks; ++deck)
        for (int output : kOutputs)
            UnregisterUserOutputReceiver(output, this, deck, kDefaultDecks);
}

// Caches a lamp's message and marks it due if it differs from the cached one. The flag is only set
// here, never cleared, so a lamp that changes twice between two flushes goes out once, with its
// latest state.
void CMIDIHC4500DisplayManager::SetLamp(int deck, int lamp, int state)
{
    // The state is the first data byte and the lamp number the second.
    MIDIPacketRecord made;
    MakeShortMessage(&made, GetChannelNibble(deck) + 1, 0xB, state, lamp);
    MIDIPacketRecord& record = m_lamps[deck][lamp];
    if (record.length != 3 || std::equal(made.data, made.data + 3, record.data) == false) {
        record = made;
        m_lampDirty[deck][lamp] = true;
    }
}

// Does the same for a data record. `index` is the slot in the cache, `controller` the number sent
// to the device; the two are independent, and callers must keep the pairing fixed.
void CMIDIHC4500DisplayManager::SetData(int deck, int index, int controller, int value)
{
    MIDIPacketRecord made;
    MakeShortMessage(&made, GetChannelNibble(deck) + 1, 0xB, controller, value);
    MIDIPacketRecord& record = m_data[deck][index];
    if (record.length != 3 || std::equal(made.data, made.data + 3, record.data) == false) {
        record = made;
        m_dataDirty[deck][index] = true;
    }
}

// Writes 12 characters starting at `offset`, padding with spaces so that no rest of a longer text
// stays behind. Each byte travels as two 4-bit halves: 'F' (0x46) at the start of the upper line
// sends 4 to controller 1 and 6 to controller 33. The cache slots are 10 to 21 and 22 to 33 for
// the upper line's high and low halves, 34 to 45 and 46 to 57 for the lower line's; Flush relies
// on this distance of 12.
void CMIDIHC4500DisplayManager::WriteLine(int deck, bool upper, const std::string& text, size_t offset)
{
    for (int i = 0; i < 12; ++i) {
        const size_t at = offset + size_t(i);
        const uint8_t byte = at < text.size() ? uint8_t(text[at]) : uint8_t(' ');
        int high, low, highRecord, lowRecord;
        if (upper) {
            // Character 4 uses controllers 5 and 37, character 5 uses 7 and 39.
            const int p = i <= 4 ? i : i + 1;  // controllers 6 and 38 are not characters
            high = p + 1;
            low = p + 33;
            highRecord = 10 + i;
            lowRecord = 22 + i;
        } else {
            high = i + 14;
            low = i + 46;
            highRecord = 34 + i;
            lowRecord = 46 + i;
        }
        SetData(deck, highRecord, high, byte >> 4);
        SetData(deck, lowRecord, low, byte & 0x0F);
        // The two halves of a character always go together.
        if (m_dataDirty[deck][highRecord] || m_dataDirty[deck][lowRecord]) {
            m_dataDirty[deck][highRecord] = true;
            m_dataDirty[deck][lowRecord] = true;
        }
    }
}

// The greeting lasts only until the next Update, whose readouts rewrite both lines.
void CMIDIHC4500DisplayManager::OnStart()
{
    for (int deck = 0; deck < kDecks; ++deck) {
        WriteLine(deck, true, "FENK", 0);
        WriteLine(deck, false, "Connected", 0);
    }
}

// Puts the blank state in the cache. An Update after this would overwrite it with live deck data,
// so only a Flush should follow.
void CMIDIHC4500DisplayManager::OnStop()
{
    for (int deck = 0; deck < kDecks; ++deck) {
        for (int lamp = 0; lamp < kLamps; ++lamp)
            SetLamp(deck, lamp, kLampOff);
        // Data slot n below 10 carries controller 64 + n, here the minutes, seconds and
        // hundredths. Slots 0 and 1 already hold kNoValue from UpdateReadouts.
        for (int record = 2; record <= 4; ++record)
            SetData(deck, record, 64 + record, kNoValue);
        SetData(deck, 5, 69, 0);
        SetData(deck, 6, 70, kNoValue);
        SetData(deck, 7, 71, kNoValue);
        SetData(deck, 8, 72, 0);
        WriteLine(deck, true, "FENK", 0);
        WriteLine(deck, false, "Disconnected", 0);
    }
}

void CMIDIHC4500DisplayManager::OnOutput(UserIO_MessageData* record)
{
    // The deck number indexes the per-deck arrays below, so anything outside them is dropped, as
    // are records of another deck set.
    if (!record || record->deck < 0 || record->deck >= kDecks || record->deckSet != kDefaultDecks)
        return;
    if (record->event == kTimeDisplayFormat) {
        m_timeRemaining[record->deck] = record->GetInt() != 0;
    } else if (record->event == kPitchRange) {
        m_pitchRangeChange[record->deck] = GetMilliseconds() | 1;
        m_pitchRange[record->deck] = record->GetInt();
    }
}

bool CMIDIHC4500DisplayManager::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kChangedSongDeck:
        // The value is the deck whose song changed; other values are ignored. The flag is consumed
        // by StepScroll in the next readout pass.
        if (value == 0 || value == 1)
            m_scrollReset[value] = true;
        return true;
    case k33RPM:
        // The platter ring in UpdateReadouts turns at this speed.
        m_rpm = 100.0 / 3.0;
        return false;
    case k45RPM:
        m_rpm = 45.0;
        return false;
    case k4500TimeRemainingA:
    case k4500TimeRemainingB: {
        // The button's message carries its state: only a press toggles.
        const int deck = message == k4500TimeRemainingA ? 0 : 1;
        if (value != 0) {
            m_timeRemaining[deck] = !m_timeRemaining[deck];
            const bool remaining = m_timeRemaining[deck];
            // Announces the new mode to other listeners. This class does not register for these
            // four messages, so the announcement does not come back to it.
            SendAppMessage(deck == 0 ? (remaining ? kTimeRemainingA : kElapsedTimeA)
                                     : (remaining ? kTimeRemainingB : kElapsedTimeB),
                           0, this);
        }
        return true;
    }
    case k4500TitleButtonA:
    case k4500TitleButtonB:
        m_scrollReset[message == k4500TitleButtonA ? 0 : 1] = true;
        return true;
    case k4500BPMButtonA:
    case k4500BPMButtonB: {
        const int deck = message == k4500BPMButtonA ? 0 : 1;
        // Only the mode flips here; the digits and lamps 6, 10 and 11 follow in the next
        // UpdateReadouts.
        m_bpmMode[deck] = !m_bpmMode[deck];
        return false;
    }
    case k4500RefreshDeckA:
    case k4500RefreshDeckB:
        // A full resend belongs to the output side (the owner's tick and lock), which marks every
        // record due; here the records are marked and the next flush sends them.
        if (value == 0)
            for (int deck = 0; deck < kDecks; ++deck) {
                for (auto& dirty : m_lampDirty[deck])
                    dirty = true;
                for (auto& dirty : m_dataDirty[deck])
                    dirty = true;
            }
        return false;
    case kRelayMode:
        m_relayMode = value != 0;
        m_relayChange = GetMilliseconds() | 1;
        return false;
    case kRelayCrossfadeLength:
        // A length of 0 does not bring up the relay notice.
        if (value != 0)
            m_relayChange = GetMilliseconds() | 1;
        return false;
    case kPitchSliderRangeA:
    case kPitchSliderRangeB:
        // Only starts the notice. The number it shows comes from the kPitchRange output in
        // OnOutput.
        m_pitchRangeChange[message == kPitchSliderRangeA ? 0 : 1] = GetMilliseconds() | 1;
        return false;
    default:
        break;
    }
    (void)sender;
    return false;
}

void CMIDIHC4500DisplayManager::UpdateLamps(int deck, uint32_t now)
{
    CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr;
    CSongInfo* song = gDeckManager ? gDeckManager->GetSongInfo(deck) : nullptr;
    const bool remaining = m_timeRemaining[deck];
    SetLamp(deck, 2, remaining ? kLampOn : kLampOff);
    SetLamp(deck, 3, remaining ? kLampOff : kLampOn);
    for (int lamp : {7, 8, 30, 31})
        SetLamp(deck, lamp, song ? kLampOn : kLampOff);
    SetLamp(deck, 9, kLampOff);
    if (m_relayMode) {
        SetLamp(deck, 5, kLampOff);
        // Blinks with a period of one second: off while now / 500 is even, on while it is odd.
        // Both decks get the same `now` from Update and so blink in step.
        SetLamp(deck, 4, (now / 500) % 2 ? kLampOn : kLampOff);
    } else {
        const bool autoPlay = gDeckManager && gDeckManager->IsAutoPlayActive(deck);
        SetLamp(deck, 4, autoPlay ? kLampOn : kLampOff);
        SetLamp(deck, 5, autoPlay ? kLampOff : kLampOn);
    }
    SetLamp(deck, 6, kLampOff);
    SetLamp(deck, 32, song && decoder && decoder->IsScratching() ? kLampOn : kLampOff);
    SetLamp(deck, 20, decoder && decoder->IsKeylockOn() ? kLampOn : kLampOff);
}

// Computes digits, cue, loop and ring lamps and both text lines for one deck. `song` can only be
// non-null when gDeckManager is, so code behind a test of `song` uses the manager without testing
// it again.
void CMIDIHC4500DisplayManager::UpdateReadouts(int deck, uint32_t now)
{
    CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr;
    CSongInfo* song = gDeckManager ? gDeckManager->GetSongInfo(deck) : nullptr;
    const double playMs = song ? std::max(0.0, gDeckManager->GetPlayTimeMs(deck)) : 0.0;
    const double length = song ? song->GetLengthMs() : 0.0;
    SetData(deck, 0, 64, kNoValue);
    SetData(deck, 1, 65, kNoValue);
    // Time.
    if (song) {
        // Example: 65430 ms elapsed shows 1, 5 and 43 (minutes, seconds, hundredths). With a
        // length of 200000 ms the remaining time is 134570 ms, shown as 2, 14 and 57. Playing past
        // the end gives 0, not a negative time.
        double t = playMs;
        if (m_timeRemaining[deck])
            t = std::max(0.0, std::trunc(length) - t);
        SetData(deck, 2, 66, int(t / 60000.0));
        SetData(deck, 3, 67, int(t / 1000.0) % 60);
        SetData(deck, 4, 68, int(t / 10.0) % 100);
    } else {
        for (int record = 2; record <= 4; ++record)
            SetData(deck, record, 64 + record, kNoValue);
    }
    // Pitch or BPM.
    if (decoder) {
        // The absolute value makes reverse play show the same figure as forward play.
        const double velocity = std::fabs(decoder->GetVelocity());
        int sign = 0, v = 0;
        if (m_bpmMode[deck] && song) {
            // Below 100 BPM the value is kept in hundredths, from 100 on in tenths, so that it
            // fits two pairs of digits; lamps 11 and 10 tell the two scales apart. Example: 99.5
            // BPM gives 9950, sent as 99 and 50; 128.5 gives 12850, reduced to 1285 and sent as 12
            // and 85.
            v = int(std::lround(velocity * song->GetBPM() * 100.0));
            if (v < 10000) {
                SetLamp(deck, 11, kLampOn);
                SetLamp(deck, 10, kLampOff);
            } else {
                v = int(std::lround(v / 10.0));
                SetLamp(deck, 11, kLampOff);
                SetLamp(deck, 10, kLampOn);
            }
            SetLamp(deck, 6, kLampOn);
        } else {
            // Pitch deviation in hundredths of a percent; the added 0.00005 is half a unit and
            // rounds to the nearest. Example: velocity 1.035 gives 350, sent as 3 and 50 with sign
            // 1. Sign 2 means slower, and 0 is used when the rounded deviation is zero.
            v = int((std::fabs(velocity - 1.0) + 0.00005) * 10000.0);
            sign = v == 0 ? 0 : velocity < 1.0 ? 2 : 1;
            SetLamp(deck, 10, kLampOff);
            SetLamp(deck, 11, kLampOn);
            SetLamp(deck, 6, kLampOff);
        }
        SetData(deck, 5, 69, sign);
        SetData(deck, 6, 70, v / 100);
        SetData(deck, 7, 71, v % 100);
        // Cue and loop lamps: the first two cue slots and their loops.
        const CSongInfo::MarkerValues cue0 = song ? song->ReadCuePoint(0) : CSongInfo::MarkerValues{};
        const CSongInfo::MarkerValues cue1 = song ? song->ReadCuePoint(1) : CSongInfo::MarkerValues{};
        // A cue counts as set only with both a start and a kind other than kUnset.
        const bool set0 = cue0.start != -1 && cue0.kind != CSongMarker::kUnset;
        const bool set1 = cue1.start != -1 && cue1.kind != CSongMarker::kUnset;
        const int link0 = song ? song->GetLoopLink(0) : -1;
        const bool link1 = song && song->GetLoopLink(1) != -1;
        const int slot = song ? gDeckManager->GetCurrentLoopSlot(deck) : -1;
        const int current = song && slot >= 0 ? song->FindCueForLoop(slot) : -1;
        const bool active = decoder->IsLoopActive();
        const bool pending = decoder->IsLoopPending();
        // Loop lamps: an active loop belonging to this cue comes first, then a linked loop, then
        // off.
        const int a = current == 0 && active ? kLampThird : link0 < 0 ? kLampOff : kLampOn;
        SetLamp(deck, 24, a);
        SetLamp(deck, 28, a);
        // The cue lamps copy the loop lamps when those are lit, and otherwise show a pending loop
        // or a set cue. Example: cue 0 set without a loop leaves 24 and 28 dark and lights 22 and
        // 26.
        const int a2 = a != kLampOff ? a : pending && current == 0 ? kLampThird : set0 ? kLampOn : kLampOff;
        SetLamp(deck, 26, a2);
        SetLamp(deck, 22, a2);
        const int b = current == 1 && active ? kLampThird : link1 ? kLampOn : kLampOff;
        SetLamp(deck, 25, b);
        SetLamp(deck, 29, b);
        const int b2 = b != kLampOff ? b : current == 1 && pending ? kLampThird : set1 ? kLampOn : kLampOff;
        SetLamp(deck, 27, b2);
        SetLamp(deck, 23, b2);
    } else {
        SetData(deck, 5, 69, 0);
        SetData(deck, 6, 70, kNoValue);
        SetData(deck, 7, 71, kNoValue);
        for (int lamp : {10, 11, 12, 22, 23, 24, 25, 26, 27, 28, 29})
            SetLamp(deck, lamp, kLampOff);
    }
    // Position.
    SetData(deck, 8, 72, song && length > 0 ? std::min(100, int(playMs / length * 100.0)) : 0);
    // Platter ring: turns relative to the nearest main cue point.
    int lit = -1;
    if (song) {
        const double start = song->ReadNearestCuePoint(int32_t(playMs)).start;
        // Turns since the cue point, less half of one of the 32 ring steps. Taking the fraction
        // with floor also works before the cue, where the value is negative. Example at 33 1/3
        // RPM, where a turn takes 1800 ms: 900 ms after the cue gives 0.484, step 15, lamp 49.
        // Exactly on the cue it gives step 31.
        const double d = (playMs - start) / 60000.0 * m_rpm - 1.0 / 64.0;
        lit = int((d - std::floor(d)) * 32.0);
    }
    for (int j = 0; j < 32; ++j)
        SetLamp(deck, 34 + j, j == lit ? kLampOn : kLampOff);
    // Upper line: the title, or a second of "Pitch Range" / the relay mode.
    const std::string title = song ? DisplayText(song->GetFieldValue(kTitleField)) : std::string();
    // A new text starts from its first character. This must come before StepScroll, which measures
    // the text stored here.
    if (title != m_upper[deck]) {
        m_upper[deck] = title;
        m_upperOffset[deck] = 0;
    }
    const std::string artist = song ? DisplayText(song->GetFieldValue(kArtistField)) : std::string();
    if (artist != m_lower[deck]) {
        m_lower[deck] = artist;
        m_lowerOffset[deck] = 0;
    }
    // The scroll steps before the line is written, so that a step shows at once.
    StepScroll(deck, now);
    char text[32];
    // The pitch range notice wins if both are recent. The scroll offset keeps moving underneath,
    // so the title reappears wherever the scroll has got to.
    if (Within(now, m_pitchRangeChange[deck])) {
        WriteLine(deck, true, "Pitch Range", 0);
        std::snprintf(text, sizeof text, "  +/- %d%%", int(m_pitchRange[deck]));
        WriteLine(deck, false, text, 0);
    } else if (Within(now, m_relayChange)) {
        std::snprintf(text, sizeof text, "Relay %s", m_relayMode ? "ON" : "OFF");
        WriteLine(deck, true, text, 0);
        std::snprintf(text, sizeof text, "fade - %ds", gDeckManager ? gDeckManager->GetRelayCrossfadeLength() : 0);
        WriteLine(deck, false, text, 0);
    } else {
        WriteLine(deck, true, m_upper[deck], size_t(m_upperOffset[deck]));
        WriteLine(deck, false, m_lower[deck], size_t(m_lowerOffset[deck]));
    }
}

// Moves the title through the 12-character window for about three seconds after a reset, then
// holds it at the start until the next reset.
void CMIDIHC4500DisplayManager::StepScroll(int deck, uint32_t now)
{
    const int length = int(m_upper[deck].size());
    // The exchange reads and clears the request in one step, so a reset requested at the same
    // moment is either handled now or kept for the next pass.
    if (m_scrollReset[deck].exchange(false)) {
        m_upperOffset[deck] = 0;
        // Spreads the scroll over about two seconds. Example: 20 characters give 2000 / 9 = 222 ms
        // a step, and stepping stops at offset 8, where the last 12 characters are visible.
        m_stepInterval[deck] = length >= 12 ? uint32_t(2000 / std::max(length - 11, 1)) : 2000;
        m_lastStep[deck] = now;
        m_scrollStart[deck] = now;
    } else if (MillisecondsBetween(m_scrollStart[deck], now) > 2999) {
        m_upperOffset[deck] = 0;
    } else if (MillisecondsBetween(m_lastStep[deck], now) > m_stepInterval[deck] && length - m_upperOffset[deck] > 12) {
        ++m_upperOffset[deck];
        m_lastStep[deck] = now;
    }
}

// Recomputes the cached records of both decks from one clock reading; Flush sends them.
void CMIDIHC4500DisplayManager::Update()
{
    const uint32_t now = GetMilliseconds();
    for (int deck = 0; deck < kDecks; ++deck)
        UpdateLamps(deck, now);
    for (int deck = 0; deck < kDecks; ++deck) {
        // The scroll wraps to the start once both lines fit, half a second after it began and once
        // the end has been shown for a step.
        if (MillisecondsBetween(m_scrollStart[deck], now) > 500 &&
            MillisecondsBetween(m_lastStep[deck], now) > m_stepInterval[deck] &&
            int(m_upper[deck].size()) - m_upperOffset[deck] <= 12 && m_lower[deck].size() <= 12) {
            m_upperOffset[deck] = 0;
            m_lowerOffset[deck] = 0;
        }
    }
    // This has to run after UpdateLamps, which switches lamp 6 off; UpdateReadouts switches it on
    // again in BPM mode.
    for (int deck = 0; deck < kDecks; ++deck)
        UpdateReadouts(deck, now);
}

// Adds a due record to the list and reports whether it did, so the caller can charge its budget.
// The list holds pointers into the cache, not copies. A record never filled in is skipped even
// when forced.
bool CMIDIHC4500DisplayManager::Take(MIDIPacketRecord& record, std::atomic<bool>& dirty, bool force,
                                     std::vector<const MIDIPacketRecord*>* list)
{
    if ((!dirty && !force) || record.length == 0)
        return false;
    dirty = false;
    list->push_back(&record);
    return true;
}

// Collects up to `budget` units and hands them over in one batch. Deck 0 is served first and deck
// 1 gets what is left; records that do not fit stay due for the next call. `force` ignores the
// dirty flags but not the budget. Example: with a budget of 5 and a whole line changed, five
// characters go out as ten messages.
void CMIDIHC4500DisplayManager::Flush(int budget, bool force)
{
    std::vector<const MIDIPacketRecord*> list;
    for (int deck = 0; deck < kDecks && budget > 0; ++deck) {
        // Characters first (both halves for one unit of the budget), upper line then lower line.
        for (int first : {10, 34})
            for (int i = 0; i < 12 && budget > 0; ++i) {
                MIDIPacketRecord& high = m_data[deck][first + i];
                // Testing the high half alone is enough because WriteLine marks both halves
                // together; code that marked only a low half would not get it sent from here.
                if ((!m_dataDirty[deck][first + i] && !force) || high.length == 0)
                    continue;
                // Forced, since the test above has already decided that the pair goes out, even if
                // one half is unchanged.
                Take(high, m_dataDirty[deck][first + i], true, &list);
                Take(m_data[deck][first + 12 + i], m_dataDirty[deck][first + 12 + i], true, &list);
                --budget;
            }
        for (int lamp = 0; lamp < kLamps && budget > 0; ++lamp)
            budget -= Take(m_lamps[deck][lamp], m_lampDirty[deck][lamp], force, &list) ? 1 : 0;
        // Slots below 10 are the numeric readouts; the characters start at slot 10.
        for (int record = 0; record < 10 && budget > 0; ++record)
            budget -= Take(m_data[deck][record], m_dataDirty[deck][record], force, &list) ? 1 : 0;
    }
    if (!list.empty() && m_owner)
        m_owner->SendDisplayMessages(list);
}
