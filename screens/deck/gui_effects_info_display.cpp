/*
 * Turns the outputs of one effects unit into a short line of text and keeps it current.
 * SetAttributes picks the unit and the kind of text, then registers for the application messages
 * that kind needs. OnOutput stores incoming values in members that several kinds share, Receive
 * handles colour changes and starts the save flash, and a cell marked dirty is painted by Draw,
 * which asks GetBodyText for the text. Update keeps a flashing cell dirty until Draw finds that
 * the flash time has run out. The mouse methods act for the tempo source kind alone.
 */
#include "screens/deck/gui_effects_info_display.h"

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/clock.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "screens/deck/deck_widget_support.h"

#include <cmath>
#include <string_view>
#include <utility>

namespace {

// The numbers repeat the order of the Type enum in the header, so a change there has to be made
// here as well.
const struct {
    const char16_t* name;
    int type;
} kTypes[] = {
    {u"kEffectsInfoDisplayCue", 0},        {u"kEffectsInfoDisplaySelected", 1}, {u"kEffectsInfoDisplayCurrent", 2},
    {u"kEffectsInfoDisplayDeckSelect", 3}, {u"kEffectsInfoDisplayDepth", 4},    {u"kEffectsInfoDisplayModFb", 5},
    {u"kEffectsInfoDisplayNext", 6},       {u"kEffectsInfoDisplayX", 7},        {u"kEffectsInfoDisplayTempoSource", 8},
    {u"kEffectsInfoDisplayTime", 9},       {u"kEffectsInfoDisplayEffectP2", 10}};

// Mixes two 0xRRGGBB colours channel by channel: t = 1 gives a, t = 0 gives b. Fractions are cut
// off, and the bits above the lowest 24 come out as zero. t has to stay within 0 to 1, or a
// channel could spill into its neighbour.
uint32_t Lerp(uint32_t a, uint32_t b, double t)
{
    uint32_t out = 0;
    for (int shift : {16, 8, 0})
        out |= uint32_t(t * ((a >> shift) & 0xFF) + (1.0 - t) * ((b >> shift) & 0xFF)) << shift;
    return out;
}

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kGreen = 0x56A51A;

}  // namespace

void CGUIEffectsInfoDisplay::FlashColours(uint32_t elapsed, uint32_t* foreground, uint32_t* background)
{
    // t runs from 1 down to 0 over the flash. At 1500 ms it is 0.5, which gives foreground
    // 0xAAD28C and background 0x7F7F7F. The comparison comes first because the subtraction is
    // unsigned and would wrap to a huge number after the end of the flash.
    const double t = elapsed >= kFlashMs ? 0.0 : (kFlashMs - elapsed) / double(kFlashMs);
    *foreground = Lerp(kGreen, kWhite, t);
    *background = Lerp(kWhite, kBlack, t);
}

CGUIEffectsInfoDisplay::CGUIEffectsInfoDisplay() { NameTask(this, u"CGUIEffectsInfoDisplay"); }

CGUIEffectsInfoDisplay::CGUIEffectsInfoDisplay(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIEffectsInfoDisplay()
{
    SetAttributes(count, names, values);
}

// The registrations were made with this object's address, so they have to go before the object
// does.
CGUIEffectsInfoDisplay::~CGUIEffectsInfoDisplay() { RegisterMessages(false); }

// Replaces the whole set of registrations: the ids noted in m_registered are dropped first, so a
// second SetAttributes with another unit or type leaves no old ids behind. Unit 0 takes the A ids,
// any other unit the B ids.
void CGUIEffectsInfoDisplay::RegisterMessages(bool on)
{
    for (int id : m_registered)
        UnregisterFromAppMessage(id, this);
    m_registered.clear();
    if (!on)
        return;
    const bool a = m_unit == 0;
    std::vector<int> ids = {kEffectLoaded, kUpdateColors};
    switch (m_type) {
    case kCurrent:
        ids.insert(ids.end(), {a ? kEffectsParameterA2Increase : kEffectsParameterB2Increase,
                               a ? kEffectsParameterA2Decrease : kEffectsParameterB2Decrease,
                               a ? kEffectProcessor1Toggle : kEffectProcessor2Toggle});
        break;
    case kDeckSelect:
        ids.insert(ids.end(), {kInsertSlotDeckA, kInsertSlotDeckB, kInsertSlotMicAux, kInsertSlotMix});
        break;
    case kModFb:
    case kX:
        ids.push_back(kEffectSaved);
        break;
    case kTempoSource:
        ids.push_back(kEffectBPMChanged);
        break;
    case kEffectP2:
        ids.insert(ids.end(), {a ? kEffectsParameterA2Increase : kEffectsParameterB2Increase,
                               a ? kEffectsParameterA2Decrease : kEffectsParameterB2Decrease,
                               a ? kEffectsParameterA3Increase : kEffectsParameterB3Increase,
                               a ? kEffectsParameterA3Decrease : kEffectsParameterB3Decrease});
        break;
    default:
        break;
    }
    for (int id : ids) {
        RegisterForAppMessage(id, this);
        m_registered.push_back(id);
    }
}

void CGUIEffectsInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    SetOutputAttributes(count, names, values);
    for (const char16_t* extra : {u"text_io", u"userio_source", u"userio_bpm", u"userio_free", u"userio_freeoutput"})
        AddOutputAttribute(extra, count, names, values);
    // The layout can name two outputs of its own: update_io merely triggers a redraw, header_io
    // supplies the heading. A negative result leaves the earlier id in place.
    const int update = AddOutputAttribute(u"update_io", count, names, values);
    if (update >= 0)
        m_updateId = update;
    const int header = AddOutputAttribute(u"header_io", count, names, values);
    if (header >= 0)
        m_headerId = header;
    for (int i = 0; i < count; ++i) {
        const std::u16string_view n(names[i] ? names[i] : u"");
        const char16_t* v = values[i];
        const std::u16string_view text(v ? v : u"");
        if (n == u"effect_processor") {
            m_unit = AttributeToInt(v);
        } else if (n == u"display_type") {
            // An unknown name matches no entry and leaves the type as it was, kCurrent in a new
            // cell.
            for (const auto& t : kTypes)
                if (text == t.name)
                    m_type = t.type;
        } else if (n == u"text_color") {
            // The table index is kept beside the colour so that Receive can look the colour up
            // again after a profile change; the next two colours work the same way.
            m_text = CColorManager::ParseColor(v);
            m_textIndex = CColorManager::FindColor(v);
        } else if (n == u"background") {
            m_background = CColorManager::ParseColor(v);
            m_backgroundIndex = CColorManager::FindColor(v);
        } else if (n == u"highlight") {
            m_highlightColour = CColorManager::ParseColor(v);
            m_highlightIndex = CColorManager::FindColor(v);
        } else if (n == u"halign") {
            m_alignment = text == u"RIGHT" ? 6 : (text == u"CENTER" ? 12 : 5);
        } else if (n == u"font") {
            m_font = GetFontIndex(v);
        } else if (n == u"header_font") {
            m_headerFont = GetFontIndex(v);
        } else if (n == u"min_height") {
            m_bodyHeight = AttributeToInt(v);
        } else if (n == u"header_text") {
            m_headerText = std::u16string(text);
        }
    }
    // Comes after the loop because the ids depend on both m_unit and m_type, and the attributes
    // may stand in any order.
    RegisterMessages(true);
}

void CGUIEffectsInfoDisplay::OnOutput(UserIO_MessageData* record)
{
    // The deck field holds the unit index here, so records of another unit are dropped without a
    // redraw.
    if (!record || record->deck != m_unit)
        return;
    const int id = record->event;
    auto text = [&] { return record->GetString() ? std::u16string(record->GetString()) : std::u16string(); };
    // Tested first, so an id named in update_io redraws the cell but its value is not stored, even
    // if a branch below knows the id.
    if (id == m_updateId) {
        // a redraw only
    } else if (id == m_headerId) {
        m_headerOverride = text();
    } else if (id == kEffectSelectMode || id == kEffectOn || id == kEffectCue) {
        m_highlight = record->GetInt() == 1;
    } else if (id == kCurrentEffectName || id == kSelectedEffectName) {
        // Current and selected names share one member and the last one received wins, so the
        // outputs the layout subscribes to decide which effect the cell names.
        m_effectName = text();
        m_hasEffectName = true;
    } else if (id == kEffectValueTextP1 || id == kEffectValueTextP1 + 1 || id == kEffectValueTextP1 + 2) {
        m_valueText = text();
    } else if (id == kEffectAutoMode) {
        m_manualTempo = !record->GetBool();
    } else if (id == kEffectBPMSource) {
        m_sourceDeck = record->GetInt();
    } else if (id == kEffectBPM) {
        m_manualBPM = record->GetFloat();
    } else if (id == kEffectTime) {
        const UserIO_Fraction* pair = record->GetFraction();
        // A record without a fraction clears the flag, and outside free mode the time cell then
        // goes blank instead of showing the last fraction.
        m_hasTime = pair != nullptr;
        if (pair) {
            m_timeNumerator = pair->numerator;
            m_timeDenominator = pair->denominator;
        }
    } else if (id == kEffectFreeMode) {
        m_freeMode = record->GetBool();
    } else if (id == kEffectDepth || id == kEffectMod || id == kEffectX || id == kEffectFreeTime) {
        // One member serves all four values; GetBodyText reads it as a fraction for the depth and
        // as milliseconds for the free time.
        m_value = record->GetFloat();
    }
    SetDirty(true);
}

bool CGUIEffectsInfoDisplay::Receive(int message, intptr_t value, void*)
{
    if (message == kUpdateColors) {
        // Colours named after the colour table follow a profile change.
        for (auto [index, colour] : {std::pair{m_textIndex, &m_text}, std::pair{m_backgroundIndex, &m_background},
                                     std::pair{m_highlightIndex, &m_highlightColour}})
            if (index >= 0)
                *colour = CColorManager::GetColor(index);
        SetDirty(true);
        return false;
    }
    if (message == kEffectSaved) {
        // The message value is the unit index. RegisterMessages asks for this message for kModFb
        // and kX, so those are the cells that flash. Another save during the flash restarts it
        // from the beginning.
        if (value == m_unit) {
            m_flashing = true;
            m_flashStart = GetMilliseconds();
            SetDirty(true);
        }
        return false;
    }
    switch (message) {
    case kEffectLoaded:
    case kEffectProcessor1Toggle:
    case kEffectProcessor2Toggle:
    case kEffectBPMChanged:
    case kInsertSlotDeckA:
    case kInsertSlotDeckB:
    case kInsertSlotMix:
    case kInsertSlotMicAux:
        SetDirty(true);
        return true;
    default:
        // Parameter steps show through the unit's outputs; the message is left to its owner.
        return false;
    }
}

void CGUIEffectsInfoDisplay::Update()
{
    // The flash colours change with time and not through an output, so the cell has to ask for its
    // own redraws.
    if ((m_type == kModFb || m_type == kX) && m_flashing)
        SetDirty(true);
}

std::u16string CGUIEffectsInfoDisplay::GetBodyText() const
{
    switch (m_type) {
    case kCue:
        return u"CUE";
    case kSelected:
    case kCurrent:
    case kNext:
        return m_hasEffectName ? m_effectName : u"EMPTY";
    case kDeckSelect:
        return u"";
    case kDepth:
        // A value of 0.5 gives 50.00%; exactly -1 leaves the cell blank.
        return m_value == -1.0f ? u"" : FormatText("%2.2f%%", double(m_value) * 100.0);
    case kModFb:
    case kX:
    case kEffectP2:
        return m_valueText.substr(0, 255);
    case kTempoSource:
        // m_sourceDeck counts from 0, so 1 is shown as "DECK 2".
        return m_manualTempo ? FormatText("MAN: %4.2f", double(m_manualBPM)) : FormatText("DECK %d", m_sourceDeck + 1);
    case kTime:
        // Free mode rounds to whole milliseconds: 249.6 becomes 250.1 and is cut to "250ms".
        // Otherwise the time is shown as a fraction such as "1/4".
        if (m_freeMode)
            return FormatText("%ims", int(std::trunc(m_value + 0.5f)));
        return m_hasTime ? FormatText("%d/%d", m_timeNumerator, m_timeDenominator) : u"";
    default:
        return u"";
    }
}

void CGUIEffectsInfoDisplay::Draw()
{
    uint32_t foreground = kWhite, background = kBlack;
    const uint32_t now = GetMilliseconds();
    if (m_flashing) {
        const uint32_t elapsed = MillisecondsBetween(m_flashStart, now);
        FlashColours(elapsed, &foreground, &background);
        m_header = foreground;
        // This last frame is already drawn in the end colours, as t is 0 by now, and with the flag
        // down the cell can be marked clean below.
        if (elapsed >= kFlashMs)
            m_flashing = false;
    }
    m_background = background;
    FillRectWithColour(m_bounds, m_highlight ? m_highlightColour : m_background);
    CBigRect box(m_bounds.left + 5, m_bounds.top + 1, m_bounds.right - 5, m_bounds.top + m_bodyHeight);
    const std::u16string& header = !m_headerOverride.empty() ? m_headerOverride : m_headerText;
    if (m_type == kSelected || m_type == kCurrent || m_type == kNext)
        m_header = kWhite;
    if (!header.empty()) {
        // With a bounds top of 100 the box starts at 101: the header takes 101 to 113 and the body
        // starts at 111, so the two boxes overlap by 2 pixels.
        DrawStyledText(CBigRect(box.left, box.top, box.right, box.top + 12), header, m_headerFont, m_header,
                       m_alignment);
        box.top += 10;
    }
    uint32_t colour = kWhite;
    if (m_type == kCue)
        colour = m_highlight ? kBlack : kWhite;
    else if (m_type == kSelected || m_type == kCurrent || m_type == kNext)
        colour = m_highlight ? m_text : kWhite;
    else if (m_type == kEffectP2)
        colour = foreground;
    DrawStyledText(box, GetBodyText().substr(0, 29), m_font, colour, m_alignment);
    // A flashing cell stays dirty so that the next frame of the fade gets drawn.
    if (!m_flashing)
        SetDirty(false);
}

bool CGUIEffectsInfoDisplay::MouseDown(const GUIPoint*, uint32_t)
{
    if (m_type != kTempoSource)
        return false;
    // A press sends 1 and the release 0. m_manualTempo is not touched here: the text changes once
    // a kEffectAutoMode output reaches OnOutput.
    SendUserIOMessage(kEffectAutoMode, NewUserIOIntMessage(kEffectAutoMode, 0, GetDeckIndex(), 1, 0));
    return true;
}

bool CGUIEffectsInfoDisplay::MouseUp(const GUIPoint*, uint32_t)
{
    if (m_type != kTempoSource)
        return false;
    SendUserIOMessage(kEffectAutoMode, NewUserIOIntMessage(kEffectAutoMode, 0, GetDeckIndex(), 0, 0));
    return true;
}
