/*
 * Shows one fact about a deck or a control output in a cell, chosen by its display type: a title,
 * time, tempo, mode or number. Messages and outputs change the cell's state and mark it dirty;
 * GetTexts turns that state into strings, and Draw places them and remembers what it drew. Update
 * polls the values that arrive without a message, such as the play position and the deck's speed,
 * and asks for a redraw when they differ from what was drawn. A load error takes the place of the
 * normal content until the state returns to normal.
 */
#include "screens/deck/gui_info_display.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_names.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/buffer_reader.h"
#include "deck/deck_hooks.h"
#include "deck/turntable_decoder.h"
#include "deck/virtual_player_manager.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_info.h"
#include "screens/deck/deck_widget_support.h"
#include "deck/deck_manager.h"
#include "screens/deck/gui_deck_target.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace {

constexpr int kLabelFont = 8;  // "font_1_big"
constexpr uint32_t kLabelGrey = 0xCCCCCC;
// The colour of the word that does not apply in a pair such as OFF and ON.
constexpr uint32_t kDim = 0x333333;

// Maps the layout's display_type names to type numbers. They must agree with the type constants,
// because the number is stored in m_type and Draw also compares types by their order.
const struct {
    const char16_t* name;
    int type;
} kTypeNames[] = {
    {u"kSongTitle", 0},
    {u"kArtist", 1},
    {u"kTime", 2},
    {u"kPlayTime", 3},
    {u"kElapsedTime", 4},
    {u"kRemainingTime", 5},
    {u"kBpm", 6},
    {u"kPitchNavigator", 7},
    {u"kMasterDeck", 8},
    {u"kPlaybackModeIndicator", 9},
    {u"kGridEditModeIndicator", 10},
    {u"kLoopingModeIndicator", 11},
    {u"kAutoLoopValue", 12},
    {u"kLoopSlotIndicator", 13},
    {u"kPitchRangeIndicator", 14},
    {u"kSyncIndicator", 15},
    {u"kUserIODisplay", 16},
    {u"kUserIODisplayTitle", 17},
    {u"kUserIODisplayFraction", 18},
    {u"kUserIODisplayPercent", 19},
    {u"kUserIODisplayRange", 20},
    {u"kUserIODisplayHiLoRange", 21},
    {u"kUserIODisplayTextSwitch", 22},
};

// The constructor and the destructor walk this list and the next one, so an id added here is also
// unregistered. The stealth message is missing on purpose: only title and artist cells register
// for it.
const int kMessagesBefore[] = {kChangeImage,       kUpdateColors,  kVelocitySliderA, kVelocitySliderB,
                               kPitchShiftDownA,   kPitchShiftUpA, kPitchShiftDownB, kPitchShiftUpB,
                               kAutoButtonA,       kAutoButtonB,   kUpdateLoopPanel, kPitchSliderRangeA,
                               kPitchSliderRangeB, kLoopA,         kLoopB,           kRelayMode};
const int kMessagesAfter[] = {kUnsupportedSongDeck, kMissingSongDeck, kChangedSongDeck, kChangedSongInfo,
                              kChangedSongOnSamplePlayer};

// A null on either side is no match, not even against another null.
bool Is(const char16_t* a, const char16_t* b) { return a && b && std::u16string_view(a) == std::u16string_view(b); }

std::u16string Copy(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// The up arrow's coverage mask, rows counted from the base (0 = text colour, 255 = background).
uint8_t ArrowMask(int row, int column)
{
    if (row >= 12)
        return 255;
    // The arrow narrows by one column on both sides every two rows. Row 0 has soft edges of 64 at
    // columns 0 and 11; row 5 has k = 2, edges of 192 at columns 2 and 9, and solid colour between
    // them.
    const int k = row / 2;
    const int edge = (row % 2) ? 192 : 64;
    if (column < k || column >= 12 - k)
        return 255;
    if (column == k || column == 11 - k)
        return uint8_t(edge);
    return 0;
}

// The whole tenths of a second a play time shows.
int TimeTenths(double t) { return int(std::fabs(t) * 10.0 + 0.5); }

}  // namespace

std::u16string InfoTimeText(double t, bool sign)
{
    std::u16string text;
    // The limit of 0.05 keeps the minus away from times that round to zero, so -0.04 reads
    // 00:00.0.
    if (sign && t < -0.05)
        text = u"-";
    // Rounded to tenths before minutes and seconds are split: 59.96 becomes 600 tenths and reads
    // 01:00.0, where splitting first would give 60.0 seconds.
    const int n = TimeTenths(t);
    // For 754 tenths, 754 / 600 gives 1 minute and the rest of 154 gives 15.4 seconds, so the text
    // is 01:15.4.
    return text + FormatText("%02d:%04.1f", n / 600, double(n % 600) * 0.1);
}

std::u16string InfoFractionText(double v)
{
    if (v >= 1.0)
        return FormatText("%d", int(v));
    // Below one the value reads as one over a whole number, cut down: 0.25 gives 1/4 and 0.3 gives
    // 1/3. A value such as 0.75 would give 1/1 and is shown as 1 instead.
    if (v != 0.0 && int(1.0 / v) != 1)
        return FormatText("%d/%d", 1, int(1.0 / v));
    return FormatText("%d", v == 0.0 ? 0 : 1);
}

std::u16string InfoPercentText(double x)
{
    // Values this small would round to 0.00 with a plus or minus in front, so they are written
    // without a sign.
    if (std::fabs(x) < 0.00005)
        return FormatText("%4.2f", 0.0);
    // The value is a fraction, not a percentage: 0.0325 reads +3.25.
    return FormatText("%+04.2f", x * 100.0);
}

std::u16string InfoRangeText(double x)
{
    if (std::fabs(x) < 0.00005)
        return FormatText("%4.2f", 0.0);
    // Unlike the percent text, the value is taken as it stands and its decimals are cut: 8.7 reads
    // ±8.
    return u"\u00B1" + FormatText("%i", int(x));
}

std::u16string InfoAutoLoopText(double beats)
{
    if (beats >= 1.0)
        return FormatText("%i", int(beats));
    // Half a beat reads 1/2. Zero and negative values take the second form, which avoids the
    // division.
    return beats > 0.0 ? FormatText("1/%i", int(1.0 / beats)) : FormatText("1/%i", 0);
}

std::u16string InfoBpmText(double songBpm, double speed)
{
    // A song whose tempo is not known (yet) reads as a dash, not as a tempo of 0.
    if (!(songBpm > 0.0))
        return u"-";
    // The tempo is cut, not rounded: 128 at a speed of 1.03 is 131.84 and reads 131.
    return FormatText("%d", int(songBpm * speed));
}

std::u16string InfoLoopSlotText(int slot, int cueNumber)
{
    // A cue number counts from 1 and goes before the slot, which counts from 0: slot 2 without a
    // cue reads 3. Ten is written as A to stay one character wide.
    const int n = cueNumber != 0 ? cueNumber : slot + 1;
    return n == 10 ? std::u16string(u"A") : FormatText("%i", n);
}

CGUIInfoDisplay::CGUIInfoDisplay() : CUserIOMessageReceiver(0, nullptr) { Init(); }

CGUIInfoDisplay::CGUIInfoDisplay(int count, const char16_t* const* names, const char16_t* const* values)
    : CUserIOMessageReceiver(0, nullptr)
{
    Init();
    SetAttributes(count, names, values);
}

void CGUIInfoDisplay::Init()
{
    NameTask(this, u"CGUIInfoDisplay");
    SetResizable(true);
    const char16_t* names[] = {u"bitmap"};
    const char16_t* values[] = {u"warning.png"};
    // Loaded for cells of any type, since all of them indent their text by its width on a load
    // error; Draw copes when it has no image.
    m_warning = std::make_unique<CGUIImage>(1, names, values);
    for (int id : kMessagesBefore)
        RegisterForAppMessage(id, this);
    for (int id : kMessagesAfter)
        RegisterForAppMessage(id, this);
}

CGUIInfoDisplay::~CGUIInfoDisplay()
{
    for (int id : kMessagesBefore)
        UnregisterFromAppMessage(id, this);
    for (int id : kMessagesAfter)
        UnregisterFromAppMessage(id, this);
    if (m_stealthRegistered)
        UnregisterFromAppMessage(kToggleStealthMode, this);
    // The event was registered with this deck index and deck set, so unregistering has to name the
    // same ones.
    if (m_backgroundEvent >= 0)
        UnregisterUserIOReceiver(m_backgroundEvent, this, GetDeckIndex(), GetDeckSet());
    delete m_clickMessage;
}

void CGUIInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    SetOutputAttributes(count, names, values);
    // The higher of the old and new id is kept here and below, so a later call that yields a lower
    // id does not replace one already bound.
    m_multiplierId = std::max(m_multiplierId, AddOutputAttribute(u"multiplier_io", count, names, values));
    m_useBackground2Id =
        std::max(m_useBackground2Id, AddOutputAttribute(u"use_background2_on_userio_output", count, names, values));
    m_activeId = std::max(m_activeId, AddOutputAttribute(u"active_io", count, names, values));
    m_secondId = std::max(m_secondId, AddOutputAttribute(u"second_userio_output", count, names, values));
    // The cell owns the parsed click message. A call without one returns null and leaves the
    // earlier message in place.
    if (UserIO_MessageData* click = ParseUserIOAttributes(count, names, values)) {
        delete m_clickMessage;
        m_clickMessage = click;
    }
    for (int i = 0; i < count; ++i) {
        const char16_t* n = names[i];
        const char16_t* v = values[i];
        if (Is(n, u"bottom_line")) {
            m_bottomLine = AttributeIsTrue(v);
        } else if (Is(n, u"display_selected")) {
            m_displaySelected = AttributeIsTrue(v);
        } else if (Is(n, u"header_visible")) {
            m_headerVisible = AttributeIsTrue(v);
        } else if (Is(n, u"display_type")) {
            // A name that is not in the table leaves the type as it was.
            for (const auto& t : kTypeNames)
                if (Is(v, t.name))
                    m_type = t.type;
            // Only the title and artist take part in anti-trainspotter mode.
            if ((m_type == kSongTitle || m_type == kArtist) && !m_stealthRegistered) {
                RegisterForAppMessage(kToggleStealthMode, this);
                m_stealthRegistered = true;
            }
        } else if (Is(n, u"text_color")) {
            // Both the colour and its palette index are kept: ApplyColours uses the index to fetch
            // the colour again when the palette changes, and an index below 0 marks a fixed
            // colour.
            m_text = CColorManager::ParseColor(v);
            m_textIndex = CColorManager::FindColor(v);
        } else if (Is(n, u"background")) {
            m_background = CColorManager::ParseColor(v);
            m_backgroundIndex = CColorManager::FindColor(v);
        } else if (Is(n, u"background2")) {
            m_background2 = CColorManager::ParseColor(v);
            m_background2Index = CColorManager::FindColor(v);
        } else if (Is(n, u"text2")) {
            m_text2 = CColorManager::ParseColor(v);
            m_text2Index = CColorManager::FindColor(v);
        } else if (Is(n, u"background_io")) {
            // The earlier event is dropped first, so the cell listens to at most one background
            // event.
            if (m_backgroundEvent >= 0)
                UnregisterUserIOReceiver(m_backgroundEvent, this, GetDeckIndex(), GetDeckSet());
            m_backgroundEvent = MessageIdFromName(v);
            if (m_backgroundEvent >= 0)
                RegisterUserIOReceiver(m_backgroundEvent, this, GetDeckIndex(), GetDeckSet());
        } else if (Is(n, u"gradient") && v) {
            m_gradient.clear();
            m_gradientStops.clear();
            // Cleared so that a palette update does not overwrite colours that are listed one by
            // one.
            m_gradientIndex = -1;
            std::u16string list(v);
            // Without a comma the value is the name of a gradient, with one it is a list of
            // colours; both forms stop at ten entries.
            if (list.find(u',') == std::u16string::npos) {
                m_gradientIndex = CColorManager::FindGradient(v);
                const ColorGradient g = CColorManager::GetGradient(v);
                for (int k = 0; k < g.count && k < 10; ++k) {
                    m_gradient.push_back(g.colours[k]);
                    m_gradientStops.push_back(int(g.stops[k]));
                }
            } else {
                size_t start = 0;
                while (start <= list.size() && m_gradient.size() < 10) {
                    const size_t comma = list.find(u',', start);
                    const std::u16string part =
                        list.substr(start, comma == std::u16string::npos ? comma : comma - start);
                    m_gradient.push_back(CColorManager::ParseColor(part.c_str()));
                    if (comma == std::u16string::npos)
                        break;
                    start = comma + 1;
                }
                const int n = int(m_gradient.size());
                // The default stops are evenly spaced in whole steps: four colours get a step of
                // 33 and the stops 0, 33, 66 and 99. A single colour sits at 0.
                for (int k = 0; k < n; ++k)
                    m_gradientStops.push_back(n > 1 ? k * (100 / (n - 1)) : 0);
            }
        } else if (Is(n, u"gradient_spacing") && v) {
            std::vector<int> stops;
            std::u16string list(v);
            size_t start = 0;
            while (start < list.size()) {
                const size_t comma = list.find(u',', start);
                const std::u16string part = list.substr(start, comma == std::u16string::npos ? comma : comma - start);
                stops.push_back(AttributeToInt(part.c_str()));
                if (comma == std::u16string::npos)
                    break;
                start = comma + 1;
            }
            // This replaces the stops set by the gradient attribute, which clears them, so the
            // spacing has to be listed after it. The number of stops must equal the number of
            // colours, or Draw paints no gradient.
            m_gradientStops = stops;
        } else if (Is(n, u"halign")) {
            if (Is(v, u"LEFT"))
                m_alignment = 1;
            else if (Is(v, u"RIGHT"))
                m_alignment = 2;
            else if (Is(v, u"CENTER"))
                m_alignment = 12;
        } else if (Is(n, u"font")) {
            m_font = GetFontIndex(v);
        } else if (Is(n, u"min_height")) {
            m_minHeight = AttributeToInt(v);
        } else if (Is(n, u"header_text")) {
            m_header = Copy(v);
        } else if (Is(n, u"active_header_text")) {
            m_activeHeader = Copy(v);
        }
    }
    // The colours shown start from the first pair; OnOutput moves them to the second pair when the
    // bound output asks for it.
    m_currentBackground = m_background;
    m_currentBackgroundIndex = m_backgroundIndex;
    m_currentText = m_text;
    m_currentTextIndex = m_textIndex;
    SetDirty(true);
}

void CGUIInfoDisplay::SetSong(CSongInfo* song)
{
    m_song = song;
    // Unsupported is tested before missing, so a song that is both shows as unsupported; no song
    // at all counts as normal.
    if (song && song->IsUnsupported())
        m_loadState = kLoadUnsupported;
    else if (song && song->IsMissing())
        m_loadState = kLoadMissing;
    else
        m_loadState = kLoadNormal;
    SetDirty(true);
}

void CGUIInfoDisplay::SetBackgroundColor(uint32_t colour)
{
    // A cell bound to the background2 output gets its colours from that output, so a colour set
    // from outside is ignored.
    if (m_useBackground2Id >= 0)
        return;
    // The palette index is not touched, so with an index of 0 or more the next palette update
    // brings back the layout's colour.
    m_background = m_currentBackground = colour;
    SetDirty(true);
}

void CGUIInfoDisplay::SetIcon(CGUIImage* icon)
{
    if (icon != m_icon) {
        // The cell does not delete the icon, so the caller has to keep it alive for as long as it
        // is set here.
        m_icon = icon;
        SetDirty(true);
    }
}

void CGUIInfoDisplay::SetAutoLoopValue(double beats)
{
    m_autoLoop = beats;
    SetDirty(true);
}

bool CGUIInfoDisplay::IsGridEditDeck()
{
    // The first test keeps a cell without a deck from matching a hook that answers with the same
    // negative index.
    return GetDeckIndex() >= 0 && GetDeckHooks().GetGridEditDeck() == GetDeckIndex();
}

bool CGUIInfoDisplay::IsOwnDeckMessage(intptr_t value, void* sender)
{
    // The index alone could also fit a player of another manager, so the sender has to be this
    // cell's own manager; the null test stops a cell without a manager from accepting a message
    // without a sender.
    return value == GetDeckIndex() && sender != nullptr && sender == GetVirtualPlayerManager();
}

bool CGUIInfoDisplay::Receive(int message, intptr_t value, void* sender)
{
    const uint32_t now = GetMilliseconds();
    switch (message) {
    case kChangedSongDeck:
        if (!IsOwnDeckMessage(value, sender))
            return false;
        m_lastChange = now;
        SetSong(GetVirtualPlayerManager()->GetSongInfo(GetDeckIndex()));
        return true;
    case kChangedSongOnSamplePlayer:
        // Cells that show the library's selection do not follow what a player loads.
        if (!IsOwnDeckMessage(value, sender) || m_displaySelected)
            return false;
        m_lastChange = now;
        m_loadState = kLoadNormal;
        SetSong(GetVirtualPlayerManager()->GetSongInfo(GetDeckIndex()));
        return true;
    case kMissingSongDeck:
        if (!IsOwnDeckMessage(value, sender) || m_displaySelected)
            return false;
        if (m_song) {
            // The deck goes on playing its song: the header keeps saying what plays, the refusal goes
            // to the status bar.
            if (m_type == kSongTitle)
                SetStatusBarText(u"File Not Found", true, 0, 5000);
            return true;
        }
        // With no song on the deck the cell itself shows the error, which lasts until a song
        // change or a song info message resets the state.
        m_loadState = kLoadMissing;
        SetDirty(true);
        return true;
    case kUnsupportedSongDeck: {
        CTurntableDecoder* decoder = GetTurntableDecoder();
        // Here the value carries the refused song and not a deck index, so the deck is recognised
        // by its decoder as the sender.
        if (!decoder || sender != static_cast<void*>(decoder))
            return false;
        auto* song = MessageObject<CSongInfo>(value);
        if (m_song && song != m_song) {
            // The deck goes on playing its song: the header keeps saying what plays, the refusal and
            // its reason go to the status bar.
            if (m_type == kSongTitle && song) {
                const bool damaged = !song->IsUnsupported() && song->IsCorrupt();
                const char16_t* message = damaged ? song->GetCorruptMessage() : song->GetUnsupportedMessage();
                SetStatusBarText(message && *message ? message : u"Unsupported file format", true, 0, 5000);
            }
            return true;
        }
        m_loadState = kLoadUnsupported;
        // A message without a song leaves the texts of the last refusal as they were.
        if (song) {
            // A song refused as damaged shows why: its corrupt message.
            const bool damaged = !song->IsUnsupported() && song->IsCorrupt();
            const char16_t* message = damaged ? song->GetCorruptMessage() : song->GetUnsupportedMessage();
            m_hasUnsupportedMessage = message != nullptr && *message;
            m_unsupportedMessage = Copy(message);
            m_unsupportedDetail = Copy(damaged ? nullptr : song->GetUnsupportedDetail());
        }
        SetDirty(true);
        return true;
    }
    case kChangedSongInfo:
        // Zero is refused first, because a cell without a song would otherwise take the null as
        // its own song.
        if (value == 0 || MessageObject<CSongInfo>(value) != m_song)
            return false;
        m_lastChange = now;
        m_loadState = kLoadNormal;
        SetDirty(true);
        return true;
    case kChangeImage:
        if (m_displaySelected) {
            m_song = MessageObject<CSongInfo>(value);
            SetDirty(true);
        }
        return false;
    case kRelayMode:
        m_relay = value != 0;
        SetDirty(true);
        return false;
    case kAutoButtonA:
    case kAutoButtonB:
        // A deck's auto play is no state of these cells: the grid-edit lamp follows the grid-edit deck and
        // the repeat cell its song's loop (a deck playing on by itself must not light or flip them).
        SetDirty(true);
        return false;
    case kToggleStealthMode:
        if (m_stealth) {
            m_stealth = false;
            SetStatusBarText(u"anti-trainspotter mode disengaged", false, 3000, 3000);
        } else {
            m_stealth = true;
            // The fade starts from this moment: Draw dims the title and artist over the next
            // second, and Update keeps redrawing meanwhile.
            m_lastChange = now;
            SetStatusBarText(u"anti-trainspotter mode engaged: trainspotter denied", false, 3000, 3000);
        }
        SetDirty(true);
        return false;
    case kUpdateColors:
        ApplyColours();
        return false;
    default:
        // The remaining messages, such as slider range and loop changes, need no state here: the
        // redraw reads the current values again.
        SetDirty(true);
        return false;
    }
}

void CGUIInfoDisplay::ApplyColours()
{
    auto refresh = [](int index, uint32_t* colour) {
        if (index >= 0)
            *colour = CColorManager::GetColor(index);
    };
    refresh(m_backgroundIndex, &m_background);
    refresh(m_textIndex, &m_text);
    refresh(m_background2Index, &m_background2);
    refresh(m_text2Index, &m_text2);
    // The shown pair is refreshed through its own index, so the choice between first and second
    // colours survives a palette change.
    if (m_currentBackgroundIndex >= 0)
        m_currentBackground = CColorManager::GetColor(m_currentBackgroundIndex);
    if (m_currentTextIndex >= 0)
        m_currentText = CColorManager::GetColor(m_currentTextIndex);
    if (m_gradientIndex >= 0) {
        const ColorGradient g = CColorManager::GetGradientAt(m_gradientIndex);
        // The colours are replaced and the stops stay, which keeps a spacing set by the layout.
        // The limit of ten matches SetAttributes, so the two lists do not drift apart.
        m_gradient.assign(g.colours, g.colours + std::min(g.count, 10));
    }
    SetDirty(true);
}

void CGUIInfoDisplay::OnOutput(UserIO_MessageData* record)
{
    if (!record)
        return;
    // Redrawn only when a value it shows changes: a repeated value costs no drawing.
    const auto shown = std::make_tuple(m_multiplier, m_secondOutput, m_background, m_useSecond, m_currentBackground,
                                       m_currentText, m_active, m_output);
    // A record that fits none of the side outputs is taken as the cell's main value.
    const int id = record->event;
    if (id == m_multiplierId) {
        m_multiplier = record->GetFloat();
    } else if (id == m_secondId) {
        m_secondOutput = record->GetFloat();
    } else if (id == m_backgroundEvent) {
        // The colour arrives as a number; a float holds whole numbers of 24 bits exactly, and the
        // mask drops whatever lies above them.
        m_background = uint32_t(record->GetFloat()) & 0xFFFFFF;
    } else if (id == m_useBackground2Id) {
        m_useSecond = record->GetBool();
        // The indexes move together with the colours, since ApplyColours refreshes the shown pair
        // from them.
        m_currentBackground = m_useSecond ? m_background2 : m_background;
        m_currentBackgroundIndex = m_useSecond ? m_background2Index : m_backgroundIndex;
        m_currentText = m_useSecond ? m_text2 : m_text;
        m_currentTextIndex = m_useSecond ? m_text2Index : m_textIndex;
    } else if (id == m_activeId) {
        m_active = record->GetBool();
    } else {
        m_output = record->GetFloat();
    }
    if (shown != std::make_tuple(m_multiplier, m_secondOutput, m_background, m_useSecond, m_currentBackground,
                                 m_currentText, m_active, m_output))
        SetDirty(true);
}

bool CGUIInfoDisplay::Handle(int event, UserIO_MessageData* record)
{
    if (record && event == m_backgroundEvent) {
        m_background = uint32_t(record->GetFloat()) & 0xFFFFFF;
        if (m_currentBackgroundIndex == m_backgroundIndex)
            m_currentBackground = m_background;
        SetDirty(true);
    }
    return false;
}

double CGUIInfoDisplay::PlayPositionSamples()
{
    CBufferReader* reader = GetBufferReader();
    // Without a reader the position counts as 0, the start of the song.
    return reader ? reader->GetPlayPositionSamples(GetMilliseconds()) : 0.0;
}

void CGUIInfoDisplay::Update()
{
    const uint32_t now = GetMilliseconds();
    if ((m_type == kPlayTime || m_type == kElapsedTime || m_type == kRemainingTime) && m_song) {
        // The position moves every tick while the deck plays; the text only every tenth of a second.
        const double p = PlayPositionSamples();
        // The tests go from cheap to costly: position, tenths, texts. During a load error the
        // stored key is -1 and differs at each move, and it is the equal texts that then prevent a
        // redraw.
        if (p != m_lastPosition) {
            m_lastPosition = p;
            // The texts are made and compared only when the tenths shown would change.
            if (ShownTimeKey(p) != m_drawnTimeKey && GetTexts() != m_drawnTexts)
                SetDirty(true);
        }
        return;
    }
    if (m_loadState != kLoadNormal) {
        // The blink phase runs on; nothing a load error shows blinks, so it costs no drawing.
        if (MillisecondsBetween(m_lastBlink, now) >= 1001) {
            m_blink = !m_blink;
            m_lastBlink = now;
        }
        return;
    }
    if (m_stealth && MillisecondsBetween(m_lastChange, now) < 1000) {
        // While the title fades, each poll redraws it, and the checks further down wait until the
        // second is over.
        SetDirty(true);
        return;
    }
    if (m_type == kPitchNavigator) {
        // The pickup of the deck's pitch control.
        const int direction = gDeckManager ? gDeckManager->GetPitchNavigatorDirection(GetDeckIndex()) : 0;
        if (direction != m_pitchDirection) {
            m_pitchDirection = direction;
            SetDirty(true);
        }
    } else if (m_type == kGridEditModeIndicator) {
        const bool locked = m_song && m_song->IsBeatGridLocked();
        // The cell appears and takes up room only while the song's beat grid is locked;
        // m_gridVisible makes sure the layout is touched once per change and not at every poll.
        if (locked != m_gridVisible) {
            m_gridVisible = locked;
            SetTakesUpSpace(locked);
            SetVisible(locked);
        }
        // Lit while its deck is the one the beat-grid editor edits.
        if (locked && IsGridEditDeck() != m_toggle)
            SetDirty(true);
    } else if (m_type == kBpm && m_song) {
        // The tempo heard follows the deck's speed (pitch fader, bends, sync), which sends the cell no
        // message: it redraws when the number it shows changes.
        if (GetTexts() != m_drawnTexts)
            SetDirty(true);
    }
    // A master-deck cell shows its background and icon only: their setters redraw it, polls do not.
}

// Gives the seconds to show and, through the pointer, whether they are remaining time. It reads
// m_song without a test, so callers must have checked it.
double CGUIInfoDisplay::ShownSeconds(double p, bool* remaining)
{
    // The time-format output switches the display; a remaining-time display that the layout binds to
    // no output always counts down.
    *remaining = m_output != 0.0 || (m_type == kRemainingTime && GetOutputId() < 0);
    // A deck that plays on past the song's end (until it stops) shows the end: elapsed stops at the
    // length, remaining at zero.
    const double length = m_song->GetLengthMs();
    double ms = m_song->SamplesToMs(p);
    // For a song of 200000 ms, a position of 230000 is held at 200000: elapsed shows 200 s and
    // remaining 0. A length of 0 leaves the position unlimited.
    if (length > 0.0)
        ms = std::min(ms, length);
    if (*remaining)
        return (ms - length) / 1000.0;
    return ms / 1000.0;
}

// Packs what the time text depends on into one number, so Update can compare it without building
// strings.
int64_t CGUIInfoDisplay::ShownTimeKey(double p)
{
    bool remaining = false;
    const double t = ShownSeconds(p, &remaining);
    const bool minus = m_type == kPlayTime && t < -0.05;
    // The factor 4 frees two low bits for the flags: 500 tenths, remaining and with a minus, give
    // 2003. The result is not negative, so -1 can stand for a text without a time.
    return int64_t(TimeTenths(t)) * 4 + (remaining ? 2 : 0) + (minus ? 1 : 0);
}

// Builds the strings for the present state. Draw shows or records them and Update compares against
// them, so whatever a cell of text should react to has to appear here.
std::vector<std::u16string> CGUIInfoDisplay::GetTexts()
{
    // Set again only by the time types below; Draw copies it right after calling this method.
    m_textsTimeKey = -1;
    std::vector<std::u16string> texts;
    // A load error replaces the content of every type: the title and artist cells may give a text,
    // the others give none.
    if (m_loadState != kLoadNormal) {
        if (m_loadState == kLoadMissing) {
            if (m_type == kSongTitle)
                texts.push_back(u"File Not Found");
        } else if (m_hasUnsupportedMessage) {
            if (m_type == kSongTitle)
                texts.push_back(m_unsupportedDetail.empty() ? u"File Requires" : m_unsupportedDetail);
            else if (m_type == kArtist)
                texts.push_back(m_unsupportedMessage);
        } else if (m_type == kSongTitle) {
            // The title and artist cells each carry one half of the sentence, read one after the
            // other.
            texts.push_back(u"File Requires A Newer");
        } else if (m_type == kArtist) {
            texts.push_back(u"Version of Dravon");
        }
        return texts;
    }
    // The layout's header over an output's number, the active one while the cell is active.
    auto header = [&] {
        // An active cell without an active header falls back to the normal one.
        const std::u16string& shown = (m_active && !m_activeHeader.empty()) ? m_activeHeader : m_header;
        if (!shown.empty())
            texts.push_back(shown);
    };
    switch (m_type) {
    case kSyncIndicator:
    case kUserIODisplayTitle:
        texts.push_back(m_header);
        return texts;
    case kSongTitle:
    case kArtist:
        // Copied under the song's lock: a tag read or the reader's scan may set the field meanwhile.
        if (m_song)
            if (std::u16string text = m_song->CopyFieldValue(m_type == kSongTitle ? 6 : 7); !text.empty())
                texts.push_back(std::move(text));
        return texts;
    case kTime:
        if (m_song && m_song->GetLengthMs() != 0)
            if (std::u16string text = m_song->CopyFieldValue(10); !text.empty())
                texts.push_back(std::move(text));
        return texts;
    case kPlayTime:
    case kElapsedTime:
    case kRemainingTime: {
        if (!m_song)
            return texts;
        bool remaining = false;
        const double p = PlayPositionSamples();
        const double t = ShownSeconds(p, &remaining);
        texts.push_back(remaining ? u"TIME REMAINING" : u"TIME ELAPSED");
        texts.push_back(InfoTimeText(t, m_type == kPlayTime));
        // Made from the same position as the text, because a second reading of the moving position
        // could give a key that does not fit it.
        m_textsTimeKey = ShownTimeKey(p);
        return texts;
    }
    case kBpm: {
        if (!m_song)
            return texts;
        CTurntableDecoder* decoder = GetTurntableDecoder();
        // Without a decoder the speed counts as 1, which shows the song's own tempo.
        const double speed = decoder ? decoder->GetMeanAbsSpeed() : 1.0;
        texts.push_back(InfoBpmText(m_song->GetBPM(), speed));
        return texts;
    }
    case kPlaybackModeIndicator:
        // Draw hands its own copies of these words to DrawWords, and does so for the repeat and
        // OFF/ON cells too, so a new wording has to be entered in both places.
        texts.push_back(u"PLAYBACK");
        texts.push_back(u"SINGLE");
        texts.push_back(m_relay ? u"RELAY" : u"CONT");
        return texts;
    case kGridEditModeIndicator:
        // Draw reads both entries of this type without checking the size, so two texts must be
        // given here.
        texts.push_back(IsBeatGridModeEnabled() ? u"GRID" : u"BPM");
        texts.push_back(u"LOCKED");
        return texts;
    case kLoopingModeIndicator:
        texts.push_back(u"REPEAT");
        texts.push_back(u"OFF");
        texts.push_back(u"ON");
        return texts;
    case kAutoLoopValue:
        texts.push_back(u"AUTO LOOP");
        texts.push_back(InfoAutoLoopText(m_autoLoop));
        return texts;
    case kLoopSlotIndicator: {
        if (m_headerVisible)
            texts.push_back(u"LOOP");
        CVirtualPlayerManager* manager = GetVirtualPlayerManager();
        // Without a manager or a deck the slot is 9, which InfoLoopSlotText writes as A.
        const int slot = manager && GetDeckIndex() >= 0 ? manager->GetCurrentLoopSlot(GetDeckIndex()) : 9;
        // With cues and loops unified the loop is shown by the number of the cue that plays it.
        int cue = 0;
        // The comparison with gDeckManager leaves out cells of other players. A search result of
        // -1 becomes 0, for which the slot number is shown.
        if (m_song && gDeckManager && manager == gDeckManager && gDeckManager->IsUnifiedCuesAndLoopsMode())
            cue = m_song->FindCueForLoop(slot) + 1;
        texts.push_back(InfoLoopSlotText(slot, cue));
        return texts;
    }
    // A slider whose upper end is 1.08 reads ±8; the rounding keeps a float product just under 8
    // from being shown as 7.
    case kPitchRangeIndicator: {
        texts.push_back(u"RANGE");
        // The reach of the deck's velocity slider; a screen without one shows the header alone.
        if (auto* slider = WidgetFor<CGUISlider>(
                FindLayoutElement(GetDeckIndex() == 0 ? u"Velocity Slider A" : u"Velocity Slider B"), u"RANGE"))
            texts.push_back(u"\u00B1" + FormatText("%i", int(std::round((slider->GetRangeHigh() - 1.0f) * 100.0f))));
        return texts;
    }
    case kUserIODisplay:
        header();
        texts.push_back(FormatText("%2.0f", m_output));
        return texts;
    case kUserIODisplayFraction:
        header();
        texts.push_back(InfoFractionText(m_output));
        return texts;
    case kUserIODisplayPercent:
        header();
        // The multiplier scales the output before it is formatted, here and in the range type; the
        // plain number and the fractions show the output unscaled.
        texts.push_back(InfoPercentText(m_output * m_multiplier));
        return texts;
    case kUserIODisplayRange:
        header();
        texts.push_back(InfoRangeText(m_output * m_multiplier));
        return texts;
    case kUserIODisplayHiLoRange:
        header();
        texts.push_back(InfoFractionText(m_output) + u" - " + InfoFractionText(m_secondOutput));
        return texts;
    case kUserIODisplayTextSwitch:
        texts.push_back(u"OFF");
        texts.push_back(u"ON");
        return texts;
    default:
        return texts;
    }
}

// Writes two words below each other, the one that applies in the text colour and the other dimmed,
// under a header when there is one and headers are visible.
void CGUIInfoDisplay::DrawWords(const CBigRect& text, const char16_t* header, int headerFlags, const char16_t* first,
                                const char16_t* second, bool firstLit)
{
    int top = text.top;
    if (header && m_headerVisible) {
        DrawStyledText(CBigRect(text.left, m_bounds.top + 1, text.right, m_bounds.top + 9), header, kLabelFont,
                       kLabelGrey, headerFlags);
        top = m_bounds.top + 10;
    }
    const int band = 8;
    // With a header and the cell's top at 0, the header takes rows 1 to 9, the first word 10 to 18
    // and the second 20 to 28; without one the words follow each other directly from the top of
    // the text area.
    const int gap = (header && m_headerVisible) ? 10 : 8;
    DrawStyledText(CBigRect(text.left, top, text.right, top + band), first, kLabelFont, firstLit ? m_text : kDim,
                   m_alignment);
    DrawStyledText(CBigRect(text.left, top + gap, text.right, top + gap + band), second, kLabelFont,
                   firstLit ? kDim : m_text, m_alignment);
}

void CGUIInfoDisplay::DrawPitchArrow(int direction)
{
    uint32_t* pixels = nullptr;
    int row = 0;
    BeginWindowDrawing();
    const DrawingTarget target = GetDrawingTarget();
    if (direction != 0 && (pixels = GetWindowContentPixels()) != nullptr) {
        row = GetWindowRowPixels();
        // The mask is 12 pixels wide, so half of it goes to the left of the cell's middle.
        const int left = m_bounds.left + m_bounds.Width() / 2 - 6;
        const int base = m_bounds.top + 16;
        for (int r = 0; r < 13; ++r) {
            // Row 0 is the wide base. A negative direction counts upwards from it and points the
            // arrow up, a positive one counts downwards.
            const int y = direction < 0 ? base - r : base + r;
            for (int c = 0; c < 12; ++c) {
                const int x = left + c;
                const int px = x - target.left, py = y - target.top;
                // The pixels are written straight into the window's buffer, so the clipping has to
                // be done here; without it a cell at the edge would write outside the content.
                if (px < 0 || py < 0 || px >= GetWindowContentWidth() || py >= GetWindowContentHeight())
                    continue;
                uint32_t& p = pixels[size_t(py) * size_t(row) + size_t(px)];
                // Coverage 0 takes the text colour and 255 leaves the pixel. Dividing by 256
                // darkens slightly: a full byte of 255 comes out as 254.
                const uint32_t d = ArrowMask(r, c);
                uint32_t out = 0;
                for (int s : {16, 8, 0})
                    out |= (((255 - d) * ((m_text >> s) & 0xFF) + d * ((p >> s) & 0xFF)) / 256) << s;
                p = out;
            }
        }
    }
    EndWindowDrawing();
}

void CGUIInfoDisplay::Draw()
{
    const uint32_t now = GetMilliseconds();
    if (!m_gradient.empty() && m_gradient.size() == m_gradientStops.size())
        DrawGradient(m_bounds, m_gradient.data(), int(m_gradient.size()), m_gradientStops.data(), true, nullptr);
    FillRectWithColour(m_bounds, m_currentBackground);
    CBigRect text(m_bounds.left + 2, m_bounds.top + 1 + (m_headerVisible ? 2 : 0), m_bounds.right - 1,
                  m_bounds.bottom - 1);
    // An icon (a sample slot's eject) keeps its corner: a long title ends 2 px before it.
    if (m_icon)
        text.right = std::min(text.right, m_bounds.right - 4 - m_icon->GetBounds().Width());
    // Moves the main text down by 6 pixels to clear the header line.
    const int headerBand = m_headerVisible ? 6 : 0;
    const uint32_t songColour = m_useSecond ? m_text2 : m_currentText;
    std::vector<std::u16string> texts = GetTexts();
    // Recorded together with the time key as what is on screen, and Update redraws a cell when its
    // new texts differ from these.
    m_drawnTexts = texts;
    m_drawnTimeKey = m_textsTimeKey;
    if (m_loadState != kLoadNormal) {
        if (m_type == kSongTitle && m_warning->HasImage()) {
            const CBigRect w = m_warning->GetBounds();
            m_warning->MoveTo(text.left, text.top + (text.Height() - w.Height()) / 2);
            m_warning->Draw();
        }
        // Cells of other types indent as well, although only the title cell draws the sign, so the
        // second half of the message lines up with the first.
        if (m_warning->HasImage())
            text.left += m_warning->GetBounds().Width();
        if (now % 500 <= 249)
            m_blink = !m_blink;
        if (!texts.empty())
            DrawStyledText(text, texts[0], m_font, songColour, 5);
    } else if (m_type == kSyncIndicator) {
        CBigRect r(m_bounds.left + 1, m_bounds.top + 1, m_bounds.right - 1, m_bounds.bottom - 1);
        DrawStyledText(r, m_header, m_font, m_text, m_alignment);
    } else if (m_song || (m_type >= kPitchNavigator && m_type != kTime)) {
        // Without a song this point is reached only by types from kPitchNavigator upwards, so a
        // change in the order of the types would change which cells stay empty on an empty deck.
        uint32_t colour = m_text;
        uint32_t titleColour = songColour;
        if (m_stealth && (m_type == kSongTitle || m_type == kArtist)) {
            // The factor falls in a straight line from 1 to 0: 250 ms after the last change it is
            // 0.75, and from 1000 ms on the text has no brightness left.
            const double f = std::max(0.0, (1000.0 - double(MillisecondsBetween(m_lastChange, now))) / 1000.0);
            titleColour = ScaleColour(titleColour, f);
        }
        switch (m_type) {
        case kSongTitle:
        case kArtist:
            if (!texts.empty()) {
                text.top += headerBand;
                DrawStyledText(text, texts[0], m_font, titleColour, m_alignment | 4);
            }
            break;
        case kTime:
            if (!texts.empty())
                DrawStyledText(text, texts[0], m_font, titleColour, m_alignment | 4);
            break;
        case kPlayTime:
        case kElapsedTime:
        case kRemainingTime:
            if (texts.size() == 2) {
                DrawStyledText(CBigRect(text.left, m_bounds.top + 1, text.right, m_bounds.top + 9), texts[0],
                               kLabelFont, kLabelGrey, m_alignment);
                DrawStyledText(CBigRect(text.left, text.top + headerBand, text.right, text.bottom), texts[1], m_font,
                               colour, m_alignment | 4);
            }
            break;
        case kBpm:
        case kUserIODisplay:
        case kUserIODisplayFraction:
        case kUserIODisplayPercent:
        case kUserIODisplayRange:
        case kUserIODisplayHiLoRange:
        case kAutoLoopValue:
        case kLoopSlotIndicator:
        case kPitchRangeIndicator: {
            // The range's header stands alone on a screen without a velocity slider.
            const bool hasHeader = texts.size() == 2 || (m_type == kPitchRangeIndicator && !texts.empty());
            // Two texts mean a header and a value; a single text is the value, except for the
            // pitch range.
            const std::u16string header = hasHeader ? texts[0] : std::u16string();
            // Plain numbers, fractions and high-low ranges sit in the middle; a percentage and a range
            // keep to the cell's alignment, as the deck's other numbers do.
            const bool centred =
                m_type >= kUserIODisplay && m_type != kUserIODisplayPercent && m_type != kUserIODisplayRange;
            if (!header.empty())
                DrawStyledText(CBigRect(text.left, m_bounds.top + 1, text.right, m_bounds.top + 9), header, kLabelFont,
                               kLabelGrey, centred ? 12 : m_alignment);
            // True when a text is left after the header, so a range header on its own draws no
            // value.
            if (texts.size() > (hasHeader ? 1u : 0u)) {
                CBigRect value(text.left + (m_type == kAutoLoopValue ? 18 : 0), text.top + headerBand, text.right,
                               text.bottom);
                // The range has a fixed font; the other types here use the one from the layout.
                const int font = m_type == kPitchRangeIndicator ? GetFontIndex(u"font_songinfo1") : m_font;
                DrawStyledText(value, texts.back(), font, colour, centred ? 12 : m_alignment | 4);
            }
            break;
        }
        case kUserIODisplayTitle:
            if (!m_header.empty())
                DrawStyledText(CBigRect(text.left, m_bounds.top + 1, text.right, m_bounds.top + 9), m_header,
                               kLabelFont, kLabelGrey, m_alignment);
            break;
        case kPitchNavigator:
            DrawPitchArrow(m_pitchDirection);
            break;
        case kPlaybackModeIndicator:
            // Relay mode lights the second word even when the output still says single.
            DrawWords(text, u"PLAYBACK", 1, u"SINGLE", m_relay ? u"RELAY" : u"CONT", m_output == 0.0 && !m_relay);
            break;
        case kLoopingModeIndicator:
            // Read from the song at each draw, so a flip made by MouseDown lasts only if the
            // song's loop state really changed.
            m_toggle = m_song && m_song->IsTrackLooping();
            DrawWords(text, u"REPEAT", m_alignment, u"OFF", u"ON", !m_toggle);
            break;
        case kUserIODisplayTextSwitch:
            DrawWords(text, m_header.empty() ? nullptr : m_header.c_str(), 12, u"OFF", u"ON", !(m_output > 0.0));
            break;
        case kGridEditModeIndicator: {
            // m_toggle remembers which state was drawn, and Update compares it with the deck now
            // being edited.
            m_toggle = IsGridEditDeck();
            const bool lit = m_toggle && m_blink;
            if (lit)
                FillRectWithColour(m_bounds, 0x036A97);
            const int band = 8;
            const int top = m_bounds.top + int((m_bounds.Height() - 2.5 * band) / 2);
            const uint32_t c = lit ? 0 : kLabelGrey;
            DrawStyledText(CBigRect(m_bounds.left, top, m_bounds.right, top + band), texts[0], kLabelFont, c, 12);
            DrawStyledText(CBigRect(m_bounds.left, top + int(1.5 * band), m_bounds.right, top + int(2.5 * band)),
                           texts[1], kLabelFont, c, 12);
            break;
        }
        default:
            break;
        }
    }
    if (m_bottomLine)
        FillRectWithColour(CBigRect(m_bounds.left, m_bounds.bottom - 1, m_bounds.right, m_bounds.bottom),
                           SkinColour(u"kRGBInfoDisplayBorder"));
    if (m_icon) {
        const CBigRect ib = m_icon->GetBounds();
        m_icon->MoveTo(m_bounds.right - 2 - ib.Width(), m_bounds.top + m_bounds.Height() / 2 - ib.Width() / 2);
        m_icon->Draw();
    }
    SetDirty(false);
}

void CGUIInfoDisplay::SendClick(int value)
{
    if (!m_clickMessage)
        return;
    // A new record is built for each click from the layout's message, with the value replaced by
    // the one given.
    UserIO_IntMessageData* record = NewUserIOIntMessage(m_clickMessage->event, m_clickMessage->deckSet,
                                                        m_clickMessage->deck, value, m_clickMessage->property);
    SendUserIOMessage(m_clickMessage->event, record);
}

bool CGUIInfoDisplay::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    switch (m_type) {
    case kPlaybackModeIndicator:
        // A click on the playback cell first ends relay mode by switching its button off and
        // sending its event, then sends the cell's own click.
        if (m_relay)
            if (auto* relay = dynamic_cast<CGUIButton*>(FindLayoutElement(u"Relay Button"))) {
                relay->SetState(false);
                relay->SendEvent(0, 0);
            }
        SendClick(1);
        break;
    case kGridEditModeIndicator:
        // A press here sends no click message, but the steps after the switch still run.
        break;
    case kLoopingModeIndicator:
        m_toggle = !m_toggle;
        // A click message from the layout goes before the built-in loop message, which tells deck
        // 0 from the others.
        if (m_clickMessage) {
            SendClick(m_toggle ? 1 : 0);
        } else {
            SendAppMessage(GetDeckIndex() == 0 ? kLoopA : kLoopB, m_toggle ? 1 : 0, this);
        }
        break;
    case kAutoLoopValue:
        if (CGUIElement* save = FindLayoutElement(GetDeckIndex() == 0 ? u"Save Loop Button A" : u"Save Loop Button B"))
            save->MouseUp(point, modifiers);
        break;
    default:
        SendClick(1);
        break;
    }
    SetDirty(true);
    // In stealth mode a click therefore brings the title back at full brightness and starts its
    // fade anew.
    m_lastChange = GetMilliseconds();
    if (point)
        m_pressPoint = *point;
    // Packs the point with v above the low 16 bits and h in them: v = 10 and h = 200 give 655560.
    // The cast keeps a negative h from spilling into v, and a missing point is sent as 0.
    SendAppMessage(kClickedOnInfoDisplay, point ? (intptr_t(point->v) << 16 | uint16_t(point->h)) : 0, this);
    return true;
}

// Relies on the press point kept by MouseDown; a press without a point leaves the one from before.
bool CGUIInfoDisplay::MouseDrag(const GUIPoint* point)
{
    if (point)
        DragDeckSongOut(this, m_song, GetTurntableDecoder(), m_pressPoint, *point);
    return false;
}

bool CGUIInfoDisplay::Drop(CGUIDragonDrop* drag, const GUIPoint*)
{
    // Sent for any cell; the load below is done only when the cell's manager is the deck player
    // manager.
    SendAppMessage(kCGUIInfoDisplayDrop, reinterpret_cast<intptr_t>(drag), this);
    // A deck's cell loads the drop onto its deck (a sample-player cell leaves it to the message).
    if (m_manager != nullptr && m_manager == GetDeckPlayerManager()) {
        const CDeckDropItem item = DeckDropItemOf(drag);
        LoadDroppedItem(&item);
    }
    return false;
}

// Widths are measured on sample texts and not on the current value, so the layout stays still
// while the digits change.
int32_t CGUIInfoDisplay::GetLayoutWidth()
{
    switch (m_type) {
    case kTime:
        return StyledTextWidth(u"00 : 00 . 00", m_font);
    case kPlayTime:
    case kElapsedTime:
    case kRemainingTime:
        return StyledTextWidth(u"00 : 00 . 00", m_font) + StyledTextWidth(u"  - ", m_font) -
               StyledTextWidth(u"  0  ", m_font);
    case kBpm:
        return StyledTextWidth(u"5555 . 5", m_font);
    case kPitchNavigator:
        return 18;
    case kMasterDeck:
        return 24;
    case kGridEditModeIndicator:
        return IsBeatGridModeEnabled() ? 32 : 42;
    case kAutoLoopValue:
        return 32;
    case kLoopSlotIndicator:
        return 20;
    case kUserIODisplay:
    case kUserIODisplayPercent:
        return StyledTextWidth(u"+555.55", m_font);
    case kUserIODisplayTitle:
    case kUserIODisplayRange:
    case kUserIODisplayHiLoRange:
        return GetMinWidth();
    case kUserIODisplayFraction:
        return StyledTextWidth(u"55/55", m_font) - 10;
    default:
        // A cell that can be resized asks for a minimum of 12; a fixed one asks for the width it
        // has.
        return IsResizableDir(true) ? 12 : m_bounds.Width();
    }
}

int32_t CGUIInfoDisplay::GetLayoutHeight()
{
    if (m_type == kPlaybackModeIndicator || m_type == kLoopingModeIndicator || m_type == kSyncIndicator ||
        m_minHeight != 32)
        return m_minHeight;
    // Reached with a minimum height of 32 for types other than the three above: a font size of 12
    // then gives a height of 27. Another minimum height is used as it stands.
    return GetTextStyleSize(m_font) + 15;
}
