/*
 * Shows the musical key of a deck's song in two steps: messages only find out whether the display
 * is out of date, and Update then applies the change. Receive swaps the held song or the notation,
 * KeyTest compares the song's key with the one shown, and m_updatePending carries the result over
 * to Update. Update sets the text and the width and asks the parent for a new layout; Draw paints
 * the stored text. The display holds its own reference on the song until the deck reports another
 * or the display is destroyed.
 */
#include "screens/deck/gui_key_info_display.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_layout_container.h"
#include "metadata/song_info.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "screens/deck/deck_widget_support.h"
#include "screens/deck/key_notation.h"

#include <string_view>

namespace {
constexpr int kKeyField = 51;

// The key as the display shows it: in the chosen notation, at most three characters.
std::u16string ShownKey(const char16_t* key)
{
    // The notation is applied before the cut, so the three-character limit counts the converted
    // text. A null key is treated as an empty one.
    return KeyDisplayText(KeyInNotation(key ? key : u"", IsCamelotKeyNotation()).c_str());
}
}  // namespace

std::u16string KeyDisplayText(const char16_t* key)
{
    std::u16string text = key ? key : u"";
    // The size test matters: resize(3) on a shorter text would pad it with null characters, so
    // "Am" has to pass untouched.
    if (text.size() >= 4)
        text.resize(3);
    return text;
}

CGUIKeyInfoDisplay::CGUIKeyInfoDisplay()
{
    NameTask(this, u"CGUIKeyInfoDisplay");
    SetResizable(false);
    m_textColour = SkinColour(u"kRGBInfoDisplayBorder");
    RegisterForAppMessage(kChangedSongDeck, this);
    RegisterForAppMessage(kChangedSongInfo, this);
    RegisterForAppMessage(kToggleKeyNotationType, this);
}

CGUIKeyInfoDisplay::CGUIKeyInfoDisplay(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIKeyInfoDisplay()
{
    SetAttributes(count, names, values);
}

CGUIKeyInfoDisplay::~CGUIKeyInfoDisplay()
{
    UnregisterFromAppMessage(kChangedSongDeck, this);
    UnregisterFromAppMessage(kChangedSongInfo, this);
    UnregisterFromAppMessage(kToggleKeyNotationType, this);
    // m_textIndex turns non-negative together with the registration for kUpdateColors, so it also
    // tells whether there is one to undo.
    if (m_textIndex >= 0)
        UnregisterFromAppMessage(kUpdateColors, this);
    if (m_song)
        m_song->Release();
}

void CGUIKeyInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i)
        if (names[i] && std::u16string_view(names[i]) == u"text_color") {
            m_textColour = CColorManager::ParseColor(values[i]);
            // The index is kept so that kUpdateColors can look the colour up again. Testing
            // m_textIndex first keeps a repeated call from registering twice.
            const int index = CColorManager::FindColor(values[i]);
            if (index >= 0 && m_textIndex < 0)
                RegisterForAppMessage(kUpdateColors, this);
            if (index >= 0)
                m_textIndex = index;
        }
    m_bounds.right = m_bounds.left + (m_hasKey ? kWidth : 0);
}

// Only decides whether an update is due. m_key and the bounds stay as they are until Update, so
// the text and the width change together.
void CGUIKeyInfoDisplay::KeyTest()
{
    if (!m_song) {
        if (m_hasKey) {
            m_hasKey = false;
            m_updatePending = true;
        }
        return;
    }
    // Copied under the song's lock: the key may be set on an analyser's thread meanwhile.
    const std::u16string key = m_song->CopyFieldValue(kKeyField);
    const bool hasKey = !key.empty();
    // Compares the shown forms, not the raw fields: a difference lost in the three-character cut
    // causes no new layout.
    if (hasKey != m_hasKey || (hasKey && m_key != ShownKey(key.c_str())))
        m_updatePending = true;
    m_hasKey = hasKey;
}

bool CGUIKeyInfoDisplay::Receive(int message, intptr_t value, void* sender)
{
    if (message == kUpdateColors) {
        if (m_textIndex >= 0)
            m_textColour = CColorManager::GetColor(m_textIndex);
        return false;
    }
    if (message == kToggleKeyNotationType) {
        // The setup screen's check box (a click sends the mouse modifiers: its state is the choice),
        // or the start-up's announcement of the choice as the value.
        CGUIElement* box = gLayoutManager ? gLayoutManager->FindElement(u"Toggle Key Notation Type") : nullptr;
        auto* button = sender && sender == box ? dynamic_cast<CGUIButton*>(box) : nullptr;
        SetCamelotKeyNotation(button ? button->GetState() : value != 0);
        m_updatePending = m_hasKey;
        return false;
    }
    if (message == kChangedSongInfo && value != 0 && MessageCarries(value, m_song)) {
        KeyTest();
        return true;
    }
    if (message == kChangedSongDeck && value == GetDeckIndex()) {
        CSongInfo* song = CDeckComponent::GetSongInfo();
        // The new reference is taken before the old one is dropped. If the deck reports the same
        // song again, releasing first could destroy it.
        if (song)
            song->AddRef();
        if (m_song)
            m_song->Release();
        m_song = song;
        KeyTest();
        SetDirty(true);
        return true;
    }
    return false;
}

void CGUIKeyInfoDisplay::Update()
{
    if (!m_updatePending)
        return;
    // The field is read again here, so several changes between two updates end in one layout with
    // the latest text.
    const std::u16string key = m_song && m_hasKey ? ShownKey(m_song->CopyFieldValue(kKeyField).c_str()) : u"";
    if (key != m_key)
        m_key = key;
    // The width has to change before the layout request, because GetLayoutWidth reports the width
    // of these bounds.
    m_bounds.right = m_bounds.left + (m_hasKey ? kWidth : 0);
    if (CGUILayoutContainer* parent = GetParent())
        parent->RequestLayout(false);
    SetDirty(true);
    m_updatePending = false;
}

void CGUIKeyInfoDisplay::Draw()
{
    // A key that appeared widens the box to the right before the parent has laid it out again: until
    // then it would paint over its neighbour, where nothing paints it away.
    if (CGUILayoutContainer* parent = GetParent()) {
        const CBigRect area = parent->GetBounds();
        if (m_bounds.Width() > 0 && (m_bounds.left < area.left || m_bounds.right > area.right))
            return;  // still dirty: drawn once the layout has placed it
    }
    // Without a key nothing is painted, but the dirty flag is still cleared below.
    if (m_hasKey && m_bounds.Width() > 0) {
        FillRectWithColour(m_bounds, SkinColour(u"kRGBInfoDisplay"));
        FillRectWithColour(CBigRect(m_bounds.left, m_bounds.top, m_bounds.left + 1, m_bounds.bottom), m_textColour);
        FillRectWithColour(CBigRect(m_bounds.right - 1, m_bounds.top, m_bounds.right, m_bounds.bottom), m_textColour);
        DrawStyledText(CBigRect(m_bounds.left, m_bounds.top + 3, m_bounds.right, m_bounds.top + 9), u"KEY", 8, 0xCCCCCC,
                       12);
        DrawStyledText(CBigRect(m_bounds.left - 4, m_bounds.top + 8, m_bounds.right - 4, m_bounds.bottom), m_key, 4,
                       m_textColour, 12);
    }
    SetDirty(false);
}
