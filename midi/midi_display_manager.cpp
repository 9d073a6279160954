/*
 * Keeps a table of ready-made MIDI messages ("slots") for each of two decks, mirrors the deck's
 * state in their bytes and sends the messages that changed. Callbacks only store deck values or
 * raise refresh and dirty flags. Update then turns those values, with the song and play time from
 * the deck manager, into message bytes, and Flush hands dirty slots to the output manager within a
 * budget, so new values go out only when Update ran before Flush. Each model's constructor sizes
 * the table before it fills it, and its slot numbers must match the ones its UpdateDeck writes.
 */
#include "midi/midi_display_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/deck_manager.h"
#include "foundation/clock.h"
#include "metadata/song_info.h"
#include "midi/midi_output_manager.h"

#include <algorithm>
#include <cmath>

namespace {

// Registered for each deck in the constructor and taken back in the destructor. OnOutput needs a
// case for each entry, because an output without one is silently ignored.
const int kOutputs[] = {kPitch,      kPitchedBPM, kTimeDisplayFormat, kSongLoaded, kPlayPause, kCueDenon,
                        kExitReloop, kLoopOn,     kContinuousMode,    kKeylock};
const int kEvents[] = {kNumarkLCDTextMode, kNumarkLCDRefresh};
const int kMessages[] = {kChangedSongInfo, kChangedSongDeck};

// Library field ids of the texts a display shows.
constexpr int kTitleField = 6, kArtistField = 7, kAlbumField = 8;

// UTF-16 to display bytes: printable ASCII stays, everything else becomes '?'.
std::string DisplayBytes(const char16_t* text)
{
    // The result has one byte per visible character for the scroll arithmetic: a surrogate pair
    // gives a single '?', and a null text gives an empty string.
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) {
        if (*p >= 0xDC00 && *p <= 0xDFFF)
            continue;  // the second half of a pair already gave its '?'
        // Control characters and 0x7F become '?' too, so no byte of 0x80 or more can end up inside
        // a system-exclusive message.
        out.push_back(*p >= 0x20 && *p < 0x7F ? char(*p) : '?');
    }
    return out;
}

// The time readout: minutes, seconds, frames (1/75 s) and the position bar.
struct TimeReadout {
    // The zeros are also the answer for a song of length 0.
    int minutes = 0, seconds = 0, frames = 0, bar = 0;
};

// Times are in milliseconds. For t = 61500, length = 180000 and 60 bar steps, t / length * 60 is
// 20.5, so the bar is 21 with ceilingBar and 20 without. With `remaining`, t becomes 118500, which
// reads as 1 minute, 58 seconds and 37 frames. A negative t is not handled here, so callers raise
// it first.
TimeReadout ReadTime(double t, double length, bool remaining, bool ceilingBar, int barSteps)
{
    TimeReadout out;
    // A play position past the end counts as the end, which keeps the remaining time from going
    // below zero and the bar from passing barSteps.
    t = std::min(t, length);
    // The bar is taken before t is turned into the remaining time, so it measures the elapsed part
    // in both modes. The test also avoids a division by zero.
    if (length > 0)
        out.bar = ceilingBar ? int(std::ceil(t / length * barSteps)) : int(t / length * barSteps);
    if (remaining)
        t = length - t;
    out.minutes = int(t / 60000.0);
    out.seconds = int(std::fmod(t, 60000.0) * 0.001);
    // 1000 ms times 0.075 is 75 frames, so the result runs from 0 to 74.
    out.frames = int(std::fmod(t, 1000.0) * 0.075);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The MixDeck-style base

CMIDIMixDeckStyleDisplayManager::CMIDIMixDeckStyleDisplayManager(CMIDIOutputManager* owner)
    : CUserIOMessageReceiver(kDefaultDecks, nullptr), m_owner(owner)
{
    // Values held until the first output arrives. Text refresh starts true so that the first
    // update fetches the text without waiting for a song message.
    for (int deck = 0; deck < kDecks; ++deck) {
        m_pitch[deck] = 0.0f;
        m_bpm[deck] = 0;
        m_timeRemaining[deck] = true;
        m_songLoaded[deck] = false;
        m_playing[deck] = false;
        m_cue[deck] = false;
        m_reloopExit[deck] = false;
        m_loopOn[deck] = true;
        m_continuous[deck] = false;
        m_textRefresh[deck] = true;
        m_keylock[deck] = false;
    }
    for (int deck = 0; deck < kDecks; ++deck)
        for (int output : kOutputs)
            RegisterUserOutputReceiver(output, this, deck, kDefaultDecks);
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
    for (int deck = 0; deck < kDecks; ++deck)
        for (int event : kEvents)
            RegisterUserIOReceiver(event, this, deck, kDefaultDecks);
}

// Takes back exactly the registrations of the constructor, with the same decks and deck set, since
// one left behind would keep a pointer to a deleted object.
CMIDIMixDeckStyleDisplayManager::~CMIDIMixDeckStyleDisplayManager()
{
    for (int deck = 0; deck < kDecks; ++deck)
        for (int event : kEvents)
            UnregisterUserIOReceiver(event, this, deck, kDefaultDecks);
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
    for (int deck = 0; deck < kDecks; ++deck)
        for (int output : kOutputs)
            UnregisterUserOutputReceiver(output, this, deck, kDefaultDecks);
}

// Must run before the Make functions, which index into the table, and drops whatever the slots
// held. New slots start dirty, so the first flushes send the whole table, apart from slots that
// get no bytes or are cleared afterwards.
void CMIDIMixDeckStyleDisplayManager::SetSlotCount(int count)
{
    m_slotCount = count;
    for (int deck = 0; deck < kDecks; ++deck) {
        m_slots[deck].assign(size_t(count), MIDIPacketRecord());
        // Atomics can be neither copied nor moved, so the vector cannot be resized in place; a new
        // one of the right size is built and moved in.
        m_dirty[deck] = std::vector<std::atomic<bool>>(size_t(count));
        for (auto& dirty : m_dirty[deck])
            dirty.store(true);
    }
}

// Both decks get the same bytes. A model whose decks differ patches deck 1's copy afterwards with
// SetSlotByte.
void CMIDIMixDeckStyleDisplayManager::MakeBytes(int slot, std::initializer_list<uint8_t> bytes)
{
    for (int deck = 0; deck < kDecks; ++deck) {
        MIDIPacketRecord& record = m_slots[deck][size_t(slot)];
        record = MIDIPacketRecord();
        record.time = 0;
        record.Append(bytes.begin(), uint32_t(bytes.size()));
    }
}

// The value starts at 0, and the two decks' messages differ only by the deck + 1 argument.
void CMIDIMixDeckStyleDisplayManager::MakeNote(int slot, int number)
{
    for (int deck = 0; deck < kDecks; ++deck) {
        MakeShortMessage(&m_slots[deck][size_t(slot)], deck + 1, 0x9, number, 0);
    }
}

void CMIDIMixDeckStyleDisplayManager::MakeCC(int slot, int number)
{
    for (int deck = 0; deck < kDecks; ++deck) {
        MakeShortMessage(&m_slots[deck][size_t(slot)], deck + 1, 0xB, number, 0);
    }
}

// Puts two controller messages into one record, so both halves of a number share one dirty flag
// and are handed over together. The second message follows the three bytes of the first, which
// puts the value bytes at index 2 and 5, where WritePair writes.
void CMIDIMixDeckStyleDisplayManager::MakePair(int slot, int first, int secondNumber)
{
    for (int deck = 0; deck < kDecks; ++deck) {
        MIDIPacketRecord& record = m_slots[deck][size_t(slot)];
        MIDIPacketRecord second;
        MakeShortMessage(&record, deck + 1, 0xB, first, 0);
        MakeShortMessage(&second, deck + 1, 0xB, secondNumber, 0);
        record.Append(second.data, second.length);
    }
}

// The record is marked dirty only when the byte really changes, which lets UpdateDeck write its
// values on each pass without causing traffic. The other side of this is that a value equal to the
// stored one is not sent again unless the caller marks the slot dirty itself.
void CMIDIMixDeckStyleDisplayManager::Write(int deck, int slot, int index, int value)
{
    MIDIPacketRecord& record = m_slots[deck][size_t(slot)];
    // Data bytes never reach 0x80, whatever the value (a long song's minutes, a wild pitch).
    const uint8_t byte = uint8_t(std::clamp(value, 0, 127));
    if (record.data[index] != byte) {
        record.data[index] = byte;
        MarkDirty(deck, slot);
    }
}

// Splits the value into two 7-bit halves: 800 gives high 6 and low 32, since 6 * 128 + 32 = 800.
// Negative values come out as 14-bit two's complement, so -80 gives high 127 and low 48. Values
// outside -8192 to 8191 wrap around. The slot must have been built with MakePair.
void CMIDIMixDeckStyleDisplayManager::WritePair(int deck, int slot, int value, bool highFirst)
{
    const int high = (value >> 7) & 0x7F, low = value & 0x7F;
    Write(deck, slot, 2, highFirst ? high : low);
    Write(deck, slot, 5, highFirst ? low : high);
}

// Copies a window of `count` characters starting at `offset` and fills up with spaces, so a
// shorter text wipes the rest of the previous one. first + count must stay in front of the closing
// 0xF7. Unlike Write it marks the slot dirty even when nothing changed.
void CMIDIMixDeckStyleDisplayManager::WriteText(int deck, int slot, int first, int count, const std::string& text,
                                                size_t offset)
{
    MIDIPacketRecord& record = m_slots[deck][size_t(slot)];
    for (int i = 0; i < count; ++i) {
        const size_t at = offset + size_t(i);
        record.data[first + i] = at < text.size() ? uint8_t(text[at]) : uint8_t(' ');
    }
    MarkDirty(deck, slot);
}

bool CMIDIMixDeckStyleDisplayManager::HaveDeckManager() { return gDeckManager != nullptr; }

CSongInfo* CMIDIMixDeckStyleDisplayManager::SongOf(int deck)
{
    return gDeckManager ? gDeckManager->GetSongInfo(deck) : nullptr;
}

// Returns the part after the last '/', extension included. The result is empty without a song or a
// path, and also for a path that ends in '/'.
std::string CMIDIMixDeckStyleDisplayManager::FileNameOf(CSongInfo* song)
{
    const char16_t* path = song ? song->GetPath() : nullptr;
    if (!path)
        return std::string();
    const std::u16string full(path);
    const size_t slash = full.rfind(u'/');
    return DisplayBytes((slash == std::u16string::npos ? full : full.substr(slash + 1)).c_str());
}

std::string CMIDIMixDeckStyleDisplayManager::FieldOf(CSongInfo* song, int field)
{
    return song ? DisplayBytes(song->GetFieldValue(field)) : std::string();
}

// Uses the deck manager without a null test; call it only after HaveDeckManager returned true.
double CMIDIMixDeckStyleDisplayManager::PlayTimeMs(int deck) { return gDeckManager->GetPlayTimeMs(deck); }

// Only refreshes the stored bytes; nothing is sent before Flush.
void CMIDIMixDeckStyleDisplayManager::Update()
{
    UpdateDeck(0);
    UpdateDeck(1);
}

// Sends at most `budget` records, deck 0 first. With a budget of 4 and 6 dirty slots on deck 0,
// four go out and the other two, with deck 1's, stay dirty for the next call. `force` takes clean
// slots too but keeps to the budget.
void CMIDIMixDeckStyleDisplayManager::Flush(int budget, bool force)
{
    std::vector<const MIDIPacketRecord*> list;
    for (int deck = 0; deck < kDecks && budget > 0; ++deck) {
        for (int slot = 0; slot < m_slotCount && budget > 0; ++slot) {
            if (!m_dirty[deck][size_t(slot)].load() && !force)
                continue;
            // A slot number that the model never filled has no bytes; it is passed over and costs
            // no budget.
            if (m_slots[deck][size_t(slot)].length == 0)
                continue;
            // Cleared before the record is handed over, so a change marked from here on stays
            // pending for the next flush.
            m_dirty[deck][size_t(slot)].store(false);
            // The list points into the slot table itself, so the table must not be resized until
            // SendDisplayMessages has returned.
            list.push_back(&m_slots[deck][size_t(slot)]);
            --budget;
        }
    }
    if (!list.empty() && m_owner)
        m_owner->SendDisplayMessages(list);
}

// Stores the value and nothing more; the bytes follow at the next UpdateDeck. The range test comes
// first because the deck number indexes the member arrays.
void CMIDIMixDeckStyleDisplayManager::OnOutput(UserIO_MessageData* record)
{
    if (!record || record->deck < 0 || record->deck >= kDecks || record->deckSet != kDefaultDecks)
        return;
    const int deck = record->deck;
    switch (record->event) {
    case kSongLoaded:
        m_songLoaded[deck] = record->GetBool();
        break;
    case kPlayPause:
        // Only the value 1 counts as playing; any other number shows as stopped.
        m_playing[deck] = record->GetInt() == 1;
        break;
    case kContinuousMode:
        m_continuous[deck] = record->GetBool();
        break;
    case kCueDenon:
        m_cue[deck] = record->GetBool();
        break;
    case kKeylock:
        m_keylock[deck] = record->GetBool();
        break;
    case kPitch:
        m_pitch[deck] = record->GetFloat();
        break;
    case kPitchedBPM:
        // The display gets whole beats per minute, rounded to the nearest: 127.6 is kept as 128.
        m_bpm[deck] = int(std::lround(record->GetFloat()));
        break;
    case kLoopOn:
        m_loopOn[deck] = record->GetBool();
        break;
    case kExitReloop:
        m_reloopExit[deck] = record->GetBool();
        break;
    case kTimeDisplayFormat:
        // Any value but 0 selects remaining time.
        m_timeRemaining[deck] = record->GetInt() != 0;
        break;
    default:
        break;
    }
}

bool CMIDIMixDeckStyleDisplayManager::Receive(int message, intptr_t value, void* sender)
{
    // Here the value is the deck number itself, and the test keeps it within the array.
    if (message == kChangedSongDeck && (value == 0 || value == 1)) {
        m_textRefresh[value] = true;
    } else if (message == kChangedSongInfo && gDeckManager) {
        // The loop does not stop at the first match, because the same song may be loaded on both
        // decks and both texts then need a refresh.
        for (int deck = 0; deck < kDecks; ++deck)
            if (value != 0 && MessageCarries(value, gDeckManager->GetSongInfo(deck)))
                m_textRefresh[deck] = true;
    }
    (void)sender;
    return false;
}

bool CMIDIMixDeckStyleDisplayManager::Handle(int event, UserIO_MessageData* record)
{
    // The deck is -1 without a record, which rules out the text-mode branch but still lets a
    // refresh event through.
    const int deck = record ? record->deck : -1;
    // A value of 0 is ignored, so a button that reports both press and release advances the mode
    // once.
    if (event == kNumarkLCDTextMode && deck >= 0 && deck < kDecks && !ValueEquals(record, 0)) {
        NextTextMode(deck);
        m_textRefresh[deck] = true;
    } else if (event == kNumarkLCDRefresh) {
        // Resends the stored bytes of both decks, whichever deck the event named; nothing is
        // calculated again.
        for (int d = 0; d < kDecks; ++d)
            for (auto& dirty : m_dirty[d])
                dirty.store(true);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// MIXDECK and MIXDECK QUAD

CMIDIMixDeckDisplayManager::CMIDIMixDeckDisplayManager(CMIDIOutputManager* owner, int modeMessage)
    : CMIDIMixDeckStyleDisplayManager(owner), m_scrolls(modeMessage != kMixDeckQuadMode)
{
    for (int deck = 0; deck < kDecks; ++deck) {
        m_textMode[deck] = 0;
        m_textModeChange[deck] = 0;
    }
    // Has to come before the messages are made, and ClearDirty has to come after it, since this
    // call marks the slots dirty.
    SetSlotCount(kSlots);
    // Pairs of slot and note number. Slot numbers are shared with the controller table and the
    // pairs below, so each may be used once.
    const int notes[][2] = {{0, 65}, {1, 66}, {2, 67},  {3, 68},  {4, 70},  {5, 71},  {6, 73},  {7, 74},
                            {8, 75}, {9, 76}, {10, 77}, {11, 78}, {12, 79}, {13, 80}, {16, 81}, {19, 82}};
    for (const auto& n : notes)
        MakeNote(n[0], n[1]);
    const int ccs[][2] = {{14, 34}, {15, 35}, {17, 50}, {20, 52}, {21, 55}, {23, 56}, {24, 49}, {25, 41},
                          {26, 42}, {27, 43}, {28, 36}, {29, 37}, {30, 38}, {31, 51}, {32, 46}};
    for (const auto& c : ccs)
        MakeCC(c[0], c[1]);
    MakePair(18, 44, 76);
    MakePair(22, 45, 77);
    const uint8_t model = modeMessage == kMixDeckQuadMode ? 0x42 : 0x40;
    // Nine leading bytes, then twelve spaces at index 9 to 20, then 0xF7. UpdateText writes
    // exactly that window, so a change to the layout must be made in both places.
    MakeBytes(kTextSlot, {0xF0, 0x00, 0x01, 0x3F, 0x00, model, 0x02, 0x00, 0x0C, ' ', ' ',
                          ' ',  ' ',  ' ',  ' ',  ' ',  ' ',   ' ',  ' ',  ' ',  ' ', 0xF7});
    // The only byte in which the two decks' text messages differ.
    SetSlotByte(1, kTextSlot, 6, 0x22);
    // The BPM pair, the time fields and slot 32 hold placeholder zeros, which an ordinary flush
    // should not send before UpdateDeck has something for them.
    for (int deck = 0; deck < kDecks; ++deck)
        for (int slot : {18, 25, 26, 27, 32})
            ClearDirty(deck, slot);
}

CMIDIMixDeckDisplayManager::~CMIDIMixDeckDisplayManager() = default;

// Cycles through file name, title, artist and album. The time stamp starts the two seconds in
// which UpdateText shows the mode's label.
void CMIDIMixDeckDisplayManager::NextTextMode(int deck)
{
    m_textMode[deck] = (m_textMode[deck] + 1) % 4;
    m_textModeChange[deck] = GetMilliseconds();
}

// Brings the deck's slots in line with its current state. It can run as often as wanted, because
// Write drops unchanged values; the places that call MarkDirty are those where an equal value
// still has to go out.
void CMIDIMixDeckDisplayManager::UpdateDeck(int deck)
{
    const uint32_t now = GetMilliseconds();
    // 1. Pitch in tenths of a percent, then the lamps that are always lit.
    WritePair(deck, 22, int(std::lround(double(m_pitch[deck].load()) * 1000.0)), true);
    for (int slot : {21, 23, 19, 20})
        WriteValue(deck, slot, 127);
    // 2. BPM.
    const int bpm = m_bpm[deck];
    const bool loaded = m_songLoaded[deck];
    if (loaded && bpm != 0) {
        WriteValue(deck, 17, 127);
        WritePair(deck, 18, bpm, true);
    } else {
        // The BPM pair keeps its old number here; only slot 17 goes to 0.
        WriteValue(deck, 17, 0);
    }
    WriteValue(deck, 16, 127);
    // 3. Time and the position bar.
    const bool remaining = m_timeRemaining[deck];
    if (HaveDeckManager()) {
        CSongInfo* song = SongOf(deck);
        const int barSlot = remaining ? 30 : 29;
        // Remaining and elapsed time have separate bar slots, each remembering its own last value.
        // After a mode switch the new slot may already hold the right number, and without this
        // mark it would not be sent.
        if (uint8_t(remaining) != m_previousTimeMode[deck])
            MarkDirty(deck, barSlot);
        m_previousTimeMode[deck] = uint8_t(remaining);
        // Slot 24 doubles as the memory of whether a song was there on the last pass, so it is
        // read before the next line overwrites it.
        const bool wasLoaded = GetSlot(deck, 24).data[2] != 0;
        WriteValue(deck, 24, song ? 127 : 0);
        WriteValue(deck, 28, song ? 3 : 0);
        if (song) {
            double t = PlayTimeMs(deck);
            if (t < 0)
                t = 5;
            // With the ceiling, the bar shows its first step as soon as the song has moved: a song
            // of 180000 ms at t = 5 gives 1 of 60.
            const TimeReadout time = ReadTime(t, song->GetLengthMs(), remaining, true, 60);
            WriteValue(deck, barSlot, time.bar);
            WriteValue(deck, 25, time.minutes);
            WriteValue(deck, 26, time.seconds);
            WriteValue(deck, 27, time.frames);
            // A new song at 0:00 writes the same zeros the slots already hold, so the time would
            // stay unsent without these marks.
            if (!wasLoaded)
                for (int slot : {25, 26, 27})
                    MarkDirty(deck, slot);
        } else {
            // Only the bar is cleared without a song; the time slots keep their last bytes.
            WriteValue(deck, barSlot, 0);
        }
    }
    // 4. Status lamps.
    WriteValue(deck, 5, remaining ? 0 : 127);
    WriteValue(deck, 7, remaining ? 127 : 0);
    WriteValue(deck, 10, m_playing[deck] ? 127 : 0);
    WriteValue(deck, 9, m_playing[deck] ? 0 : 127);
    WriteValue(deck, 8, m_cue[deck] ? 127 : 0);
    // Lit while continuous mode is off, the reverse of slot 7 on the Express.
    WriteValue(deck, 0, m_continuous[deck] ? 0 : 127);
    // 5. Key lock.
    if (m_keylock[deck]) {
        // Read before slot 31 is written, to tell key lock coming on from key lock staying on.
        const bool wasOn = GetSlot(deck, 31).data[2] == 127;
        WriteValue(deck, 31, 127);
        for (int slot : {11, 12, 13})
            WriteValue(deck, slot, 127);
        WriteValue(deck, 32, 0);
        // Slot 32 holds 0 all the time, so Write never sees a change. The mark sends it once each
        // time key lock comes on.
        if (!wasOn)
            MarkDirty(deck, 32);
    } else {
        for (int slot : {31, 11, 12, 13})
            WriteValue(deck, slot, 0);
    }
    // 6. The text line.
    UpdateText(deck, now);
}

// Works in two stages: a pending refresh chooses the text, then the scroll timer moves a window of
// 12 characters over it. The slot is written only when one of the two did something.
void CMIDIMixDeckDisplayManager::UpdateText(int deck, uint32_t now)
{
    static const char* const kLabels[4] = {" File Name", "   Title", "   Artist", "   Album"};
    bool changed = false;
    if (HaveDeckManager() && m_textRefresh[deck]) {
        bool have = true;
        std::string candidate;
        const int mode = m_textMode[deck];
        if (MillisecondsBetween(m_textModeChange[deck], now) < 2000) {
            // The mode's label shows for 2 s after each change; the refresh stays pending.
            candidate = kLabels[mode];
            // Holds the scroll timer at zero while the label shows, so the text after it gets its
            // full hold at the start.
            m_lastScroll[deck] = now;
        } else {
            // Cleared only once the real text is fetched. Clearing it while the label shows would
            // leave the label standing.
            m_textRefresh[deck] = false;
            CSongInfo* song = SongOf(deck);
            if (!song) {
                candidate = "No Track";
            } else if (mode == 0) {
                candidate = FileNameOf(song);
                // A song without a usable path gives a blank line, whereas the tag modes below
                // fall back to a "No ..." text.
                have = !candidate.empty();
            } else {
                static const int kFields[4] = {0, kTitleField, kArtistField, kAlbumField};
                static const char* const kMissing[4] = {"", "No Title", "No Artist", "No Album"};
                candidate = FieldOf(song, kFields[mode]);
                if (candidate.empty())
                    candidate = kMissing[mode];
            }
        }
        if (!have) {
            changed = true;
            m_haveText[deck] = false;
            m_text[deck].clear();
        } else if (!m_haveText[deck] || candidate != m_text[deck]) {
            // An unchanged text does not get here, so a song message about some other field does
            // not throw the scroll back to the start.
            changed = true;
            m_haveText[deck] = true;
            m_text[deck] = candidate;
            m_offset[deck] = 0;
            // With no steps loaded, the first due tick only fills in the count and leaves the
            // offset at 0; the first move comes with the tick after it.
            m_stepsLeft[deck] = 0;
        }
    }
    // Scrolling (MIXDECK only): hold 2 s at the start, then one character every 250 ms, hold 0.8 s
    // at the end, back to the start.
    bool stepped = false;
    if (m_haveText[deck] && m_scrolls) {
        const uint32_t since = MillisecondsBetween(m_lastScroll[deck], now);
        // Offset 0 is the hold at the start, no steps left at a later offset is the hold at the
        // end, and anything else is a move in between.
        const bool due = m_offset[deck] == 0 ? since > 2000 : m_stepsLeft[deck] == 0 ? since > 800 : since > 250;
        if (due) {
            if (m_stepsLeft[deck] > 0) {
                ++m_offset[deck];
                --m_stepsLeft[deck];
            } else {
                m_offset[deck] = 0;
                // A text of 20 characters gives 8 steps, and at offset 8 the window shows its last
                // 12. Texts of up to 12 characters give 0 and stay put.
                m_stepsLeft[deck] = std::max(int(m_text[deck].size()) - 12, 0);
            }
            m_lastScroll[deck] = now;
            stepped = true;
        }
    }
    if (stepped || changed)
        WriteText(deck, kTextSlot, 9, 12, m_text[deck], size_t(m_offset[deck]));
}

// ---------------------------------------------------------------------------------------------------
// MixDeck Express

CMIDIMixDeckExpressDisplayManager::CMIDIMixDeckExpressDisplayManager(CMIDIOutputManager* owner)
    : CMIDIMixDeckStyleDisplayManager(owner)
{
    for (int deck = 0; deck < kDecks; ++deck)
        m_textMode[deck] = 0;
    SetSlotCount(kSlots);
    // Slot and note number, as in the MixDeck table, but the same slot number means something
    // different here.
    const int notes[][2] = {{0, 65},  {1, 66},  {2, 67},  {3, 68},  {4, 69},  {5, 70},  {6, 71},  {7, 72},  {8, 73},
                            {9, 74},  {10, 75}, {11, 76}, {12, 77}, {13, 78}, {14, 79}, {15, 80}, {16, 81}, {17, 82},
                            {18, 83}, {19, 84}, {20, 85}, {21, 86}, {22, 87}, {23, 88}, {24, 127}};
    for (const auto& n : notes)
        MakeNote(n[0], n[1]);
    const int ccs[][2] = {{25, 33}, {26, 36}, {27, 37}, {28, 38}, {31, 41}, {32, 42}, {33, 43},
                          {36, 47}, {37, 48}, {38, 49}, {39, 50}, {40, 52}, {41, 55}, {42, 56}};
    for (const auto& c : ccs)
        MakeCC(c[0], c[1]);
    MakePair(29, 71, 39);
    MakePair(30, 72, 40);
    MakePair(34, 76, 44);
    MakePair(35, 77, 45);
    // Eight leading bytes, nine spaces at index 8 to 16, then 0xF7; UpdateText relies on 8 and 9.
    MakeBytes(kTextSlot,
              {0xF0, 0x00, 0x01, 0x3F, 0x42, 0x01, 0x00, 0x09, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0xF7});
    SetSlotByte(1, kTextSlot, 5, 0x20);
    // The slots are still dirty from SetSlotCount, so the first value sent for slot 4 is 127 and
    // not the 0 it was built with.
    for (int deck = 0; deck < kDecks; ++deck)
        SetSlotByte(deck, 4, 2, 127);
}

CMIDIMixDeckExpressDisplayManager::~CMIDIMixDeckExpressDisplayManager() = default;

// Takes no time stamp, because this model shows no label; UpdateDeck lights one of slots 18 to 20
// for the mode instead.
void CMIDIMixDeckExpressDisplayManager::NextTextMode(int deck) { m_textMode[deck] = (m_textMode[deck] + 1) % 4; }

// UpdateDeck leaves these two slots alone, so their values are set here.
void CMIDIMixDeckExpressDisplayManager::OnStart()
{
    for (int deck = 0; deck < kDecks; ++deck) {
        WriteValue(deck, 4, 127);
        WriteValue(deck, 24, 0);
    }
}

void CMIDIMixDeckExpressDisplayManager::UpdateDeck(int deck)
{
    const uint32_t now = GetMilliseconds();
    // 1. Pitch in hundredths of a percent; the pair carries its high half on controller 77.
    WritePair(deck, 35, int(std::lround(double(m_pitch[deck].load()) * 10000.0)), true);
    for (int slot : {41, 42, 17, 40})
        WriteValue(deck, slot, 127);
    // 2. BPM.
    const bool loaded = m_songLoaded[deck];
    const int bpm = m_bpm[deck];
    // Written even without a song; slots 16 and 39 are what goes dark then.
    WritePair(deck, 34, bpm, true);
    WriteValue(deck, 16, loaded && bpm != 0 ? 127 : 0);
    WriteValue(deck, 39, loaded && bpm != 0 ? 127 : 0);
    // 3. Time.
    const bool remaining = m_timeRemaining[deck];
    CSongInfo* song = HaveDeckManager() ? SongOf(deck) : nullptr;
    if (song) {
        // A negative play time counts as 0. The bar is rounded down to 20 steps, so it reaches 20
        // only at the very end.
        const TimeReadout time = ReadTime(std::max(PlayTimeMs(deck), 0.0), song->GetLengthMs(), remaining, false, 20);
        WriteValue(deck, 31, time.minutes);
        WriteValue(deck, 32, time.seconds);
        WriteValue(deck, 33, time.frames);
        // One controller carries both bar styles: elapsed uses 0 to 20 and remaining 21 to 41, so
        // a bar of 7 is sent as 7 or 28.
        WriteValue(deck, 27, time.bar + (remaining ? 21 : 0));
        WriteValue(deck, 28, 20);
        WriteValue(deck, 38, 127);
        WriteValue(deck, 26, 3);
    } else {
        for (int slot : {31, 32, 33, 27, 28, 38, 26})
            WriteValue(deck, slot, 0);
    }
    // 4. Status lamps.
    WriteValue(deck, 6, remaining ? 0 : 127);
    WriteValue(deck, 9, remaining ? 127 : 0);
    WriteValue(deck, 12, m_playing[deck] ? 127 : 0);
    WriteValue(deck, 11, m_playing[deck] ? 0 : 127);
    WriteValue(deck, 10, m_cue[deck] ? 127 : 0);
    // Lit only when the reloop output is on and no loop is running.
    WriteValue(deck, 23, m_reloopExit[deck] && !m_loopOn[deck] ? 127 : 0);
    WriteValue(deck, 7, m_continuous[deck] ? 127 : 0);
    // 5. The text line, then the text-mode lamps.
    UpdateText(deck, now);
    const int mode = m_textMode[deck];
    // Modes 1 to 3 light slots 18 to 20, one at a time. File name mode, or a deck without a song,
    // leaves all three dark.
    for (int i = 1; i <= 3; ++i)
        WriteValue(deck, 17 + i, song && mode == i ? 127 : 0);
}

// A refresh of one deck compares the texts of both, so a change on the other deck is picked up
// here as well. An empty text counts as no text and shows as blanks.
void CMIDIMixDeckExpressDisplayManager::UpdateText(int deck, uint32_t now)
{
    bool changed = false;
    if (HaveDeckManager() && m_textRefresh[deck]) {
        // Cleared before the songs are read, so a refresh raised in the meantime is kept for the
        // next pass.
        m_textRefresh[deck] = false;
        bool deckChanged[kDecks] = {};
        for (int d = 0; d < kDecks; ++d) {
            CSongInfo* song = SongOf(d);
            // Album is mode 2 and artist mode 3 here, the other way round than on the MixDeck.
            static const int kFields[4] = {0, kTitleField, kAlbumField, kArtistField};
            const int mode = m_textMode[d];
            const std::string text = !song       ? std::string()
                                     : mode == 0 ? FileNameOf(song)
                                                 : FieldOf(song, kFields[mode]);
            const bool have = !text.empty();
            if (have != m_haveText[d] || text != m_text[d]) {
                m_haveText[d] = have;
                m_text[d] = text;
                changed = true;
                deckChanged[d] = true;
            }
        }
        // This deck's line starts over when any text changed; the other deck's line only when its
        // own text did, and then it shows its new text at once (its own refresh finds nothing new).
        for (int d = 0; d < kDecks; ++d) {
            // If only deck 1's text changed during deck 0's refresh, both lines start over; if
            // only deck 0's did, deck 1 scrolls on undisturbed.
            if (d == deck ? !changed : !deckChanged[d])
                continue;
            // A new text holds at its start before it moves (counted from now, not from the last
            // step of the previous text, which would move a new text at once).
            m_offset[d] = 0;
            m_scrollDone[d] = false;
            // The steps are loaded at once, so the first due tick already moves: 20 characters
            // give 11 steps for the window of 9.
            m_stepsLeft[d] = std::max(int(m_text[d].size()) - 9, 0);
            m_lastScroll[d] = now;
            if (d != deck)
                WriteText(d, kTextSlot, 8, 9, m_text[d], 0);
        }
    }
    // Scrolls once: hold 1.6 s, one character every 200 ms, hold 0.8 s, back to the start.
    bool stepped = false;
    // After one pass the text rests at its start until a new text clears the flag. A text of up to
    // 9 characters has no steps and is done at its first due tick.
    if (!m_scrollDone[deck]) {
        const uint32_t since = MillisecondsBetween(m_lastScroll[deck], now);
        // The start is tested first, so a text without steps waits for the longer hold.
        const bool due = m_offset[deck] == 0 ? since > 1600 : m_stepsLeft[deck] > 0 ? since > 200 : since > 800;
        if (due) {
            if (m_stepsLeft[deck] > 0) {
                ++m_offset[deck];
                --m_stepsLeft[deck];
            } else {
                m_offset[deck] = 0;
                m_scrollDone[deck] = true;
            }
            m_lastScroll[deck] = now;
            stepped = true;
        }
    }
    // Covers this deck only; the other deck's new text was written in the loop above.
    if (stepped || changed)
        WriteText(deck, kTextSlot, 8, 9, m_text[deck], size_t(m_offset[deck]));
}
