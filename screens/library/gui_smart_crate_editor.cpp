/*
 * Edits the rules of a smart crate in a modal popup, one row of field, operator and value per
 * rule. A kSmartCratePopup message loads the crate's rules into rows and opens the popup, which
 * then takes mouse and keys and passes them to the panel, the buttons or the focused row. Rows
 * answer over the bus: they announce a click, refresh when one of their menus closes, and ask the
 * editor to delete them. The crate stays untouched until Close(true), where ApplyToCrate builds
 * its rules from the rows; Close(false) drops the rows.
 */
#include "screens/library/gui_smart_crate_editor.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/date_text.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_hooks.h"
#include "gui/gui_panel.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_scrolled_window.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "library/crate_manager.h"
#include "library/smart_crate.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// The position in its list is also the index in the operator menu, and `condition` is what goes
// into the rule. Where needsValue is false the row hides its value box.
struct Operator {
    const char16_t* name;
    ESmartCondition condition;
    bool needsValue;
};

// These values index kOperators, so both must keep the same order.
enum OperatorList { kFlag, kNumber, kText, kYear, kDate };

// One list for each OperatorList value. The first entry of a list is the one selected when the
// menu is filled.
const std::vector<Operator> kOperators[] = {
    {{u"is", ESmartCondition::kEqualBool, false}, {u"is not", ESmartCondition::kNotEqualBool, false}},
    {{u"greater than or equal to", ESmartCondition::kAtLeast, true},
     {u"less than or equal to", ESmartCondition::kAtMost, true}},
    {{u"contains", ESmartCondition::kContains, true},
     {u"is", ESmartCondition::kIs, true},
     {u"does not contain", ESmartCondition::kDoesNotContain, true},
     {u"is not", ESmartCondition::kIsNot, true}},
    {{u"is", ESmartCondition::kIs, true},
     {u"before", ESmartCondition::kBefore, true},
     {u"after", ESmartCondition::kAfter, true}},
    {{u"before", ESmartCondition::kBeforeDate, true}, {u"after", ESmartCondition::kAfterDate, true}},
};

// The position in kFields is the menu index, while `id` is what a rule stores; FieldIndexOf turns
// an id back into a position.
struct Field {
    const char16_t* name;
    int id;
    OperatorList operators;
};

// The flag field tests the locked beat grid, the one status bit the library stores rules for.
constexpr Field kFields[CGUISmartCrateRule::kFieldCount] = {
    {u"added", 25, kDate},    {u"album", 8, kText},        {u"artist", 7, kText},   {u"bpm", 15, kNumber},
    {u"comment", 17, kText},  {u"composer", 22, kText},    {u"filename", 4, kText}, {u"genre", 9, kText},
    {u"grouping", 19, kText}, {u"key", 51, kText},         {u"label", 21, kText},   {u"remixer", 20, kText},
    {u"song", 6, kText},      {u"grid locked", 65, kFlag}, {u"year", 23, kYear},
};

// These ids must agree with kFields: the default values and Validate pick their special cases by
// them.
constexpr int kBpmField = 15, kYearField = 23, kAddedField = 25, kFlagField = 65;
constexpr int kFieldMenuWidth = 170, kOperatorMenuWidth = 150, kValueWidth = 170, kControlHeight = 20;
constexpr uint16_t kKeyEnd = 119;
constexpr int kPad = 4;
// The controls start this far into the row, which sits at the left edge of the rules panel's view: as
// far from the panel's frame as the delete button ends from its scroll bar.
constexpr int kRowIndent = 8;
// Rows carry their own padding around the controls: they stack without a gap.
constexpr int kRuleGap = 0;

// Gives -1 for an id that is not in the table; LoadRule then leaves the row as it was built.
int FieldIndexOf(int id)
{
    for (int i = 0; i < CGUISmartCrateRule::kFieldCount; ++i)
        if (kFields[i].id == id)
            return i;
    return -1;
}

// Today's date in the short-date form.
std::u16string Today()
{
    const CWideString text = GetDateText();
    return text.GetString() ? text.GetString() : u"";
}

// Skips everything that is not a digit and stops adding after `count` digits: "19x99" with a count
// of 4 gives "1999", and a text without digits gives an empty string.
std::u16string FirstDigits(const std::u16string& text, size_t count)
{
    std::u16string digits;
    for (char16_t c : text)
        if (c >= u'0' && c <= u'9' && digits.size() < count)
            digits.push_back(c);
    return digits;
}

// The box's text, with the caret after it and nothing selected.
void ShowText(CGUIEditBox* box, const std::u16string& text)
{
    box->SetText(text.c_str());
    box->KeyDown(kKeyEnd, 0, nullptr);
}

// The image name is a stem completed with _OFF.png and _ON.png. Momentary is true for the action
// buttons and false for the two options that keep their state.
std::unique_ptr<CGUIButton> MakeButton(const char16_t* image, bool momentary)
{
    const std::u16string off = std::u16string(image) + u"_OFF.png", on = std::u16string(image) + u"_ON.png";
    auto button = std::make_unique<CGUIButton>(off.c_str(), on.c_str(), nullptr, u"kRGBPanelBackground");
    button->SetMomentary(momentary);
    return button;
}

}  // namespace

// ---- Rule row

CGUISmartCrateRule::CGUISmartCrateRule() { Build(); }

CGUISmartCrateRule::CGUISmartCrateRule(CSmartCrateRule* rule)
{
    // Build must run first, because LoadRule selects entries in the menus that Build creates and
    // fills.
    Build();
    LoadRule(rule);
}

void CGUISmartCrateRule::Build()
{
    m_field = std::make_unique<CGUIPopupMenu>(nullptr, nullptr);
    m_operator = std::make_unique<CGUIPopupMenu>(nullptr, nullptr);
    for (CGUIPopupMenu* menu : {m_field.get(), m_operator.get()}) {
        menu->SetOneOnly(true);
        menu->SetShowSelection(true, u"DownArrow.png", 1, 0, 0);
    }
    m_field->SetSize(kFieldMenuWidth, kControlHeight);
    m_field->SetListWidth(kFieldMenuWidth);
    m_operator->SetSize(kOperatorMenuWidth, kControlHeight);
    m_operator->SetListWidth(kOperatorMenuWidth);
    // The first field starts selected, so a new row always has a field and GetFieldIndex has
    // something to read.
    for (int i = 0; i < kFieldCount; ++i)
        m_field->AddItem(kFields[i].name, i == 0);
    m_value = std::make_unique<CGUIEditBox>();
    m_value->SetBounds(0, 0, kValueWidth, kControlHeight);
    m_value->SetFocus(false);  // the row gives it the keyboard when the row is focused
    m_value->SetColors(0xFFFFFF, 0xFFFFFF, CColorManager::GetColor(47), CColorManager::GetColor(0),
                       CColorManager::GetColor(0), CColorManager::GetColor(47));
    m_delete = std::make_unique<CGUIButton>(u"bLibrary_SmartCrates_Delete_OFF.png",
                                            u"bLibrary_SmartCrates_Delete_ON.png", nullptr, u"kRGBBackground");
    m_delete->SetMomentary(true);
    SetBounds(0, 0, kWidth, kHeight);
    // The order matters: FillOperators reads the selected field, and UpdateValueBox reads the
    // selected operator.
    FillOperators();
    UpdateValueBox();
    // Registered once the controls exist, because Receive uses them.
    for (int id : {kEditBoxReturn, kCloseMenu, kSmartCrateFocusOnRule})
        RegisterForAppMessage(id, this);
}

CGUISmartCrateRule::~CGUISmartCrateRule()
{
    for (int id : {kEditBoxReturn, kCloseMenu, kSmartCrateFocusOnRule})
        UnregisterFromAppMessage(id, this);
}

// A menu without a selection counts as its first entry, so the index can be used on kFields
// without a further check.
int CGUISmartCrateRule::GetFieldIndex() { return std::max(0, m_field->GetSelectedIndex()); }

int CGUISmartCrateRule::GetOperatorIndex() { return std::max(0, m_operator->GetSelectedIndex()); }

const char16_t* CGUISmartCrateRule::GetFieldName(int index) const
{
    return index >= 0 && index < kFieldCount ? kFields[index].name : nullptr;
}

std::u16string CGUISmartCrateRule::GetOperatorName()
{
    const auto& list = kOperators[kFields[GetFieldIndex()].operators];
    const int i = GetOperatorIndex();
    return i < int(list.size()) ? list[size_t(i)].name : u"";
}

int CGUISmartCrateRule::FieldId() { return kFields[GetFieldIndex()].id; }

// Refills the menu and goes back to its first operator. m_operatorsChanged is set just when the
// kind of list changes: going from album to artist keeps the typed value, going from album to bpm
// lets UpdateValueBox replace it.
void CGUISmartCrateRule::FillOperators()
{
    const int list = kFields[GetFieldIndex()].operators;
    m_operator->RemoveAllItems();
    bool first = true;
    for (const Operator& op : kOperators[list]) {
        m_operator->AddItem(op.name, first);
        first = false;
    }
    if (list != m_operatorList) {
        m_operatorList = list;
        m_operatorsChanged = true;
    }
}

void CGUISmartCrateRule::UpdateValueBox()
{
    const auto& list = kOperators[kFields[GetFieldIndex()].operators];
    // Holds the operator within the list of the current field, so the lookup cannot run past its
    // end.
    const size_t op = std::min(size_t(GetOperatorIndex()), list.size() - 1);
    if (!list[op].needsValue) {
        m_value->SetVisible(false);
        SetDirty(true);
        return;
    }
    m_value->SetVisible(true);
    if (m_operatorsChanged) {
        m_operatorsChanged = false;
        const int field = FieldId();
        // A new kind of field starts from a value that fits it: 100 for bpm, 2000 for the year,
        // today for the added date and an empty box for text.
        const std::u16string value = field == kBpmField     ? u"100"
                                     : field == kYearField  ? u"2000"
                                     : field == kAddedField ? Today()
                                                            : u"";
        ShowText(m_value.get(), value);
    }
    SetDirty(true);
}

void CGUISmartCrateRule::ChooseField(int index) { m_field->SelectIndex(index); }

void CGUISmartCrateRule::ChooseOperator(int index) { m_operator->SelectIndex(index); }

void CGUISmartCrateRule::SetValue(const char16_t* text) { ShowText(m_value.get(), text ? text : u""); }

std::u16string CGUISmartCrateRule::GetValue() const { return m_value->Text(); }

bool CGUISmartCrateRule::IsValueShown() const { return m_value->IsVisible(); }

// Brings the box into a form BuildRule can read. Bpm and year keep their first four digits, a date
// is parsed and written back in the standard form, and text fields are left as typed.
void CGUISmartCrateRule::Validate()
{
    const int field = FieldId();
    const std::u16string text = m_value->Text();
    if (field == kBpmField || field == kYearField) {
        ShowText(m_value.get(), FirstDigits(text, 4));
    } else if (field == kAddedField) {
        // 0 stands for "no date": an empty or unreadable text is replaced by today's date.
        const int date = text.empty() ? 0 : ParseDateText(text.c_str());
        if (date != 0) {
            const CWideString formatted = FormatDate(date);
            ShowText(m_value.get(), formatted.GetString() ? formatted.GetString() : u"");
        } else {
            ShowText(m_value.get(), Today());
        }
    }
}

// Returns a new rule that the caller takes over, or null when the row holds nothing to store.
// Validate runs first, so the text read below is the corrected one.
CSmartCrateRule* CGUISmartCrateRule::BuildRule()
{
    Validate();
    const int field = FieldId();
    const auto& list = kOperators[kFields[GetFieldIndex()].operators];
    // The same clamp as in UpdateValueBox, so the stored condition belongs to the same operator
    // that decided whether the box is shown.
    const ESmartCondition condition = list[std::min(size_t(GetOperatorIndex()), list.size() - 1)].condition;
    const std::u16string text = m_value->Text();
    switch (kFields[GetFieldIndex()].operators) {
    case kText:
        // An empty text makes no rule, so a row that was added and left blank is skipped on
        // saving.
        return text.empty() ? nullptr : new CSmartCrateStringRule(field, condition, CWideString(text.c_str()));
    case kYear:
        return new CSmartCrateStringRule(field, condition, CWideString(text.c_str()));
    case kNumber: {
        // The characters can be narrowed one by one because Validate has left digits alone for
        // bpm. An empty box counts as 0, and four digits reach at most 9999, below the limit in
        // the next line.
        const long number = text.empty() ? 0 : std::strtol(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
        return number > 10000 ? nullptr : new CSmartCrateUInt32Rule(field, condition, uint32_t(number));
    }
    case kDate: {
        const int date = ParseDateText(text.c_str());
        return date == 0 ? nullptr : new CSmartCrateTimeTRule(field, condition, date);
    }
    case kFlag:
        // "is" and "is not" differ in the condition alone; the mask is the same for both and the
        // hidden value box is not read.
        return new CSmartCrateBoolRule(field, condition, kSmartCrateAcceptedMask);
    }
    return nullptr;
}

// The type of the rule decides how its value becomes text. A null rule or one of another type
// leaves `field` at -1, and the row keeps its initial state.
void CGUISmartCrateRule::LoadRule(CSmartCrateRule* rule)
{
    int field = -1;
    ESmartCondition condition = ESmartCondition::kNone;
    std::u16string value;
    if (auto* text = dynamic_cast<CSmartCrateStringRule*>(rule)) {
        field = text->GetFieldId();
        condition = text->GetCondition();
        // Takes the value as it was entered, with an empty string in place of a null one.
        value = text->GetEnteredValue().GetString() ? text->GetEnteredValue().GetString() : u"";
    } else if (auto* date = dynamic_cast<CSmartCrateTimeTRule*>(rule)) {
        field = date->GetFieldId();
        condition = date->GetCondition();
        const CWideString formatted = FormatDate(date->GetValue());
        value = formatted.GetString() ? formatted.GetString() : u"";
    } else if (auto* number = dynamic_cast<CSmartCrateUInt32Rule*>(rule)) {
        // Dates are tested before plain numbers, so a rule that passes both casts is shown as a
        // date.
        field = number->GetFieldId();
        condition = number->GetCondition();
        // A flag rule holds a mask, which has no place in the value box, so its text stays empty.
        if (!dynamic_cast<CSmartCrateBoolRule*>(rule)) {
            const std::string digits = std::to_string(number->GetValue());
            value.assign(digits.begin(), digits.end());
        }
    }
    const int index = FieldIndexOf(field);
    if (index < 0)
        return;
    m_field->SelectIndex(index);
    const auto& list = kOperators[kFields[index].operators];
    // Finds the menu position of the stored condition in the field's own list; a condition that is
    // not there leaves the selection alone.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].condition == condition)
            m_operator->SelectIndex(int(i));
    // Must come before the loaded text is shown, because it may write the default value into the
    // box.
    UpdateValueBox();
    if (IsValueShown())
        ShowText(m_value.get(), value);
}

// The controls are placed in the same coordinates as the row, so they have to be moved along with
// it. For a row at x = 0 the field menu starts at 8, the operator at 182, the value at 336 and the
// delete button at 510. Each control is centred in the row's height.
void CGUISmartCrateRule::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::SetBounds(x, y, kWidth, kHeight);
    int left = x + kRowIndent;
    const int top = y + (kHeight - kControlHeight) / 2;
    m_field->MoveTo(left, top);
    left += kFieldMenuWidth + kPad;
    m_operator->MoveTo(left, top);
    left += kOperatorMenuWidth + kPad;
    m_value->MoveTo(left, top);
    left += kValueWidth + kPad;
    const CBigRect button = m_delete->GetBounds();
    m_delete->MoveTo(left, y + (kHeight - button.Height()) / 2);
}

// The controls are attached without a parent: the row draws them and passes events to them itself.
void CGUISmartCrateRule::Attach(CGUILayoutContainer* parent)
{
    CGUIElement::Attach(parent);
    for (CGUIElement* child : {static_cast<CGUIElement*>(m_field.get()), static_cast<CGUIElement*>(m_operator.get()),
                               static_cast<CGUIElement*>(m_value.get()), static_cast<CGUIElement*>(m_delete.get())})
        child->Attach(nullptr);
}

void CGUISmartCrateRule::Detach(CGUILayoutContainer* parent)
{
    // The reverse of Attach: the controls go before the row.
    for (CGUIElement* child : {static_cast<CGUIElement*>(m_field.get()), static_cast<CGUIElement*>(m_operator.get()),
                               static_cast<CGUIElement*>(m_value.get()), static_cast<CGUIElement*>(m_delete.get())})
        child->Detach(nullptr);
    CGUIElement::Detach(parent);
}

bool CGUISmartCrateRule::IsDirty()
{
    // A hidden value box is left out because Draw skips it: its dirty mark would never be cleared
    // there and the editor would repaint on every Update.
    return CGUIElement::IsDirty() || m_field->IsDirty() || m_operator->IsDirty() ||
           (m_value->IsVisible() && m_value->IsDirty()) || m_delete->IsDirty();
}

void CGUISmartCrateRule::Draw()
{
    m_field->Draw();
    m_operator->Draw();
    if (m_value->IsVisible())
        m_value->Draw();
    m_delete->Draw();
    SetDirty(false);
}

bool CGUISmartCrateRule::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    // Sent before the press is passed on, so the focus has moved to this row by the time its
    // control handles the click.
    if (!m_focused)
        SendAppMessage(kSmartCrateFocusOnRule, 0, this);
    m_pressed = nullptr;
    for (CGUIElement* child : {static_cast<CGUIElement*>(m_field.get()), static_cast<CGUIElement*>(m_operator.get()),
                               static_cast<CGUIElement*>(m_value.get()), static_cast<CGUIElement*>(m_delete.get())})
        if (child->IsVisible() && child->HitTest(point)) {
            // The control that took the press also gets the drag and the release, wherever the
            // pointer is by then.
            m_pressed = child;
            child->MouseDown(point, modifiers);
            break;
        }
    SetDirty(true);
    return true;
}

bool CGUISmartCrateRule::MouseDrag(const GUIPoint* point) { return m_pressed && m_pressed->MouseDrag(point); }

bool CGUISmartCrateRule::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    // Copied and cleared first, so the row holds no pressed control whatever the release sets off.
    CGUIElement* pressed = m_pressed;
    m_pressed = nullptr;
    if (pressed == m_delete.get() && m_delete->GetState()) {
        m_delete->MouseUp(point, modifiers);
        // Must be the last use of this object: handling the message destroys the row, so nothing
        // of it may be touched before the return.
        SendAppMessage(kSmartCrateRemoveRule, 0, this);  // the editor deletes this row
        return true;
    }
    if (pressed)
        pressed->MouseUp(point, modifiers);
    SetDirty(true);
    return true;
}

// A row without a value box, such as one for the flag field, has nothing to type into.
bool CGUISmartCrateRule::WantsFocus() { return m_value->IsVisible(); }

// Losing the focus corrects the typed value, so the rows not being edited show valid text. A
// repeated call with the same state returns early and does not validate again.
void CGUISmartCrateRule::SetFocus(bool focus)
{
    if (m_focused == focus)
        return;
    m_focused = focus;
    if (!focus && m_value->IsVisible())
        Validate();
    m_value->SetFocus(focus && m_value->IsVisible());
    SetDirty(true);
}

bool CGUISmartCrateRule::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    // A row takes keys just while it is focused and shows its value box; otherwise false tells the
    // caller that the key was not used.
    return m_focused && m_value->IsVisible() && m_value->KeyDown(key, modifiers, text);
}

bool CGUISmartCrateRule::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    return m_focused && m_value->IsVisible() && m_value->CharInput(character, modifiers, text);
}

bool CGUISmartCrateRule::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kEditBoxReturn:
        // The message reaches all rows, so each one checks that the sender is its own box.
        if (sender == m_value.get())
            Validate();
        return false;
    case kCloseMenu:
        // A choice in one of this row's menus.
        if (MessageCarries<CGUIElement>(value, m_field.get())) {
            // A new field may bring other operators, so these are refilled before the value box is
            // updated from them. A new operator, handled below, changes the box at most.
            FillOperators();
            UpdateValueBox();
            return true;
        }
        if (MessageCarries<CGUIElement>(value, m_operator.get())) {
            UpdateValueBox();
            return true;
        }
        return false;
    case kSmartCrateFocusOnRule:
        // The one message sets the focus of the clicked row and clears it in the others, so at
        // most one row has the keyboard.
        SetFocus(sender == this);
        // Another row was clicked: this one shows its value whole, with nothing selected.
        if (sender != this)
            m_value->KeyDown(kKeyEnd, 0, nullptr);
        return false;
    default:
        return false;
    }
}

// ---- Editor

CGUISmartCrateEditPopup::CGUISmartCrateEditPopup()
{
    m_matchAll = MakeButton(u"cbLibrary_SmartCrates_MatchAll", false);
    m_liveUpdate = MakeButton(u"cbLibrary_SmartCrates_LiveUpdate", false);
    m_addRule = MakeButton(u"bLibrary_SmartCrates_AddRule", true);
    m_save = MakeButton(u"bLibrary_SmartCrates_Save", true);
    m_cancel = MakeButton(u"bLibrary_SmartCrates_Cancel", true);
    // Both options start switched on; LoadCrate overwrites them when there is a crate to edit.
    m_matchAll->SetState(true);
    m_liveUpdate->SetState(true);
    // Created before the panel, which takes it as its content, and before ReadColours, which sets
    // its background.
    m_rulesWindow = std::make_unique<CGUIScrolledElementWindow>();
    m_rulesWindow->SetGap(kRuleGap);
    m_rulesPanel = std::make_unique<CGUIPanel>(CBigRect(0, 0, kRulesWidth, kRulesHeight));
    m_rulesPanel->EnableVerticalScrollBar(true);
    m_rulesPanel->SetContent(m_rulesWindow.get());
    m_rulesPanel->SetVerticalAutoScrollSpeed(0.5);
    m_rulesPanel->SetHorizontalAutoScrollSpeed(0.2);
    m_rulesPanel->SetAutoScrollDelay(50);
    SetName(u"Smart Crate Editor");
    SetVisible(false);
    ReadColours();
    // Registered last, when everything that Receive uses has been built.
    for (int id : {kSmartCratePopup, kSmartCrateRemoveRule, kUpdateColors})
        RegisterForAppMessage(id, this);
}

CGUISmartCrateEditPopup::~CGUISmartCrateEditPopup()
{
    for (int id : {kSmartCratePopup, kSmartCrateRemoveRule, kUpdateColors})
        UnregisterFromAppMessage(id, this);
    // Closes the popup and gives up the modal place, so that neither is left referring to a
    // destroyed editor.
    if (m_popup.IsOpen())
        m_popup.Close();
    if (GetGUIHooks().GetModalElement() == this)
        GetGUIHooks().SetModalElement(nullptr);
}

// The colours are kept in members for Draw and read again on kUpdateColors, so a change of skin
// shows without reopening the editor.
void CGUISmartCrateEditPopup::ReadColours()
{
    m_frame = CColorManager::GetColor(0);
    m_panel = CColorManager::GetColor(2);
    m_rulesBackground = CColorManager::GetColor(0);
    m_title = CColorManager::GetColor(1);
    m_rulesWindow->SetBackgroundColor(m_rulesBackground);
    m_rulesWindow->SetDirty(true);
}

bool CGUISmartCrateEditPopup::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kSmartCratePopup: {
        // A request while the popup is open is ignored, so the edits in progress are not replaced.
        if (!gLayoutManager || IsOpen())
            return false;
        auto* list = MessageObject<CSubSongList>(value);
        // Null means that there is no smart crate to edit: the editor starts without rows, and
        // ApplyToCrate makes a new crate on saving.
        m_crate = list ? dynamic_cast<CSmartCrate*>(list) : nullptr;
        RemoveAllRows();
        m_matchAll->SetState(true);
        m_liveUpdate->SetState(true);
        LoadCrate();
        m_addRule->SetState(false);
        m_save->SetState(false);
        m_cancel->SetState(false);
        const CBigRect window = gLayoutManager->GetWindowRect();
        // Centres the popup in the window. In a window 1000 wider than kWidth, starting at 0, the
        // left edge is at 500.
        const int left = window.left + (window.Width() - kWidth) / 2;
        const int top = window.top + (window.Height() - kHeight) / 2;
        // Comes before the veil and the popup, which both take their place from m_bounds.
        SetRect(CBigRect(left, top, left + kWidth, top + kHeight));
        m_veil.Raise(m_bounds);
        m_popup.Open(m_bounds);
        GetGUIHooks().SetModalElement(this);
        Attach(nullptr);
        m_rulesPanel->Attach(nullptr);
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->SetFocus(this);
        // DrawNow does nothing until the popup is open, so it ends the sequence.
        DrawNow();
        return false;
    }
    case kSmartCrateRemoveRule:
        for (auto& row : m_rows)
            if (row.get() == sender) {
                // RemoveRow destroys the sender and changes m_rows, so the loop must be left at
                // once, as the return below does.
                RemoveRow(row.get());
                DrawNow();
                return true;
            }
        return false;
    case kUpdateColors:
        ReadColours();
        SetDirty(true);
        return false;
    default:
        return false;
    }
}

void CGUISmartCrateEditPopup::LoadCrate()
{
    if (!m_crate)
        return;
    m_matchAll->SetState(m_crate->GetMatchAll());
    m_liveUpdate->SetState(m_crate->GetLiveUpdate());
    m_crate->ForEachRule([this](CSmartCrateRule* rule) {
        // Rules past kMaxRules get no row; the limit is the same as in AddRule.
        if (int(m_rows.size()) < kMaxRules)
            AppendRow(std::make_unique<CGUISmartCrateRule>(rule));
    });
}

// Lays the editor out from top to bottom, each part placed from the bounds of the one before, so
// the order of the calls matters. With rect.top at 100 the match-all button is at 136, and the
// panel starts 10 below its bottom.
void CGUISmartCrateEditPopup::SetRect(const CBigRect& rect)
{
    CGUIElement::SetBounds(rect.left, rect.top, rect.Width(), rect.Height());
    const int titleHeight = 16;
    const int y = rect.top + titleHeight + 20;
    const CBigRect matchAll = m_matchAll->GetBounds();
    m_matchAll->MoveTo(rect.right - (matchAll.Width() + 10), y);
    m_rulesPanel->SetBounds(rect.left + 10, y + matchAll.Height() + 10, kRulesWidth, kRulesHeight);
    // The rows' window fills the view (its background too when the rows are few) and starts at the top.
    const CBigRect view = m_rulesPanel->ContentViewRect();
    // Set after the panel has its bounds, because the view's size comes from them.
    m_rulesWindow->SetMinimumHeight(view.Height());
    m_rulesWindow->SetBounds(view.left, view.top, view.Width(), view.Height());
    m_rulesWindow->RefreshScrollBars();
    const CBigRect rules = m_rulesPanel->GetBounds();
    m_addRule->MoveTo(rect.left + 10, rules.bottom + 10);
    const int y2 = m_addRule->GetBounds().bottom + 10;
    m_liveUpdate->MoveTo(rect.left + 10, y2);
    const int cancelWidth = m_cancel->GetBounds().Width();
    m_cancel->MoveTo(rules.right - cancelWidth, y2);
    // Save sits 10 to the left of cancel, and cancel ends flush with the right edge of the panel.
    m_save->MoveTo(rules.right - cancelWidth - m_save->GetBounds().Width() - 10, y2);
    CGUIElement::SetVisible(true);
}

// m_rows owns the row while the window holds a plain pointer to it, so a row must leave the window
// before it is destroyed. Rows loaded before the popup opens are not attached here.
void CGUISmartCrateEditPopup::AppendRow(std::unique_ptr<CGUISmartCrateRule> row)
{
    if (IsOpen())
        row->Attach(nullptr);
    m_rulesWindow->AddChild(row.get());
    m_rows.push_back(std::move(row));
}

bool CGUISmartCrateEditPopup::AddRule()
{
    // At the limit nothing is added and false is returned.
    if (int(m_rows.size()) >= kMaxRules)
        return false;
    AppendRow(std::make_unique<CGUISmartCrateRule>());
    // Read after AppendRow, when the row has joined the window, so that the list can scroll to it.
    const CBigRect added = m_rows.back()->GetBounds();
    m_rulesWindow->EnsureVisible(added.top, added.bottom);
    SetDirty(true);
    return true;
}

void CGUISmartCrateEditPopup::RemoveRow(CGUISmartCrateRule* row)
{
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
        if (it->get() == row) {
            // Order matters: the window forgets the row, the row is detached, and the erase then
            // destroys it. `row` and the iterator are dead after that, hence the break.
            m_rulesWindow->RemoveChild(row);
            row->Detach(nullptr);
            m_rows.erase(it);
            break;
        }
    SetDirty(true);
}

void CGUISmartCrateEditPopup::RemoveAllRows()
{
    for (auto& row : m_rows) {
        m_rulesWindow->RemoveChild(row.get());
        row->Detach(nullptr);
    }
    m_rows.clear();
}

// Writes the editor's state into the crate, making a new crate first when none was being edited.
// Returns null when there is no crate manager or no crate could be made, and Close then saves
// nothing.
CSmartCrate* CGUISmartCrateEditPopup::ApplyToCrate()
{
    if (!m_crate) {
        if (!gCrateManager)
            return nullptr;
        m_crate = gCrateManager->NewSmartCrate(true);
        if (!m_crate)
            return nullptr;
        PostAppMessage(kChangedCrates, 0, this);
    }
    m_crate->SetMatchAll(m_matchAll->GetState());
    m_crate->SetLiveUpdate(m_liveUpdate->GetState());
    // Reset comes before the rows' rules are added. A row whose BuildRule gives null adds no rule;
    // the others hand their new rule over to the crate.
    m_crate->Reset();
    for (auto& row : m_rows)
        if (CSmartCrateRule* rule = row->BuildRule())
            m_crate->AddRule(rule);
    return m_crate;
}

// Saving comes first because it needs m_crate and the rows, which are both dropped further down.
// The popup closes even when there was nothing to save.
void CGUISmartCrateEditPopup::Close(bool save)
{
    if (save) {
        if (CSmartCrate* crate = ApplyToCrate()) {
            // The rules reach the crate's file now, not only at the quit.
            crate->Save();
            PostAppMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(crate), this);
        }
    }
    m_popup.Close();
    // The modal place and the keyboard focus are given up just if the editor still has them, so an
    // element that took over meanwhile keeps its place.
    if (GetGUIHooks().GetModalElement() == this)
        GetGUIHooks().SetModalElement(nullptr);
    if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == this)
        gKeyboardFocusManager->FocusNext(true);
    // Calls the base class on purpose: the editor's own SetVisible is the one that calls Close.
    CGUIElement::SetVisible(false);
    m_veil.Lower();
    m_crate = nullptr;
    RemoveAllRows();
    m_rulesPanel->Detach(nullptr);
    Detach(nullptr);
}

void CGUISmartCrateEditPopup::SetVisible(bool visible)
{
    CGUIElement::SetVisible(visible);
    // Hiding an open editor counts as cancelling, so the edits are dropped.
    if (!visible && IsOpen())
        Close(false);
}

// Draws at once instead of waiting for the next Update, so that input shows its effect
// immediately. Does nothing off the GUI thread or while closed.
void CGUISmartCrateEditPopup::DrawNow()
{
    if (!IsGUIThread() || !IsOpen())
        return;
    BeginWindowDrawing();
    Draw();
    EndWindowDrawing();
}

void CGUISmartCrateEditPopup::Draw()
{
    if (IsOpen()) {
        CGUIPopupWindow::PushClip(&m_popup);
        FillRectWithColour(m_bounds, m_frame);
        // The frame colour fills the whole popup and the panel colour covers all but 2 pixels on
        // each side, which leaves the border.
        FillRectWithColour(CBigRect(m_bounds.left + 2, m_bounds.top + 2, m_bounds.right - 2, m_bounds.bottom - 2),
                           m_panel);
        SetTextStyle(1);
        RGBColor fore;
        IntToRGBColor(&fore, m_title);
        SetColors(&fore, nullptr);
        DrawTextInRect(CBigRect(m_bounds.left + 10, m_bounds.top + 10, m_bounds.left + 210, m_bounds.top + 26),
                       u"Smart Crate Rules", 5);
        // The two labels hang on the bounds of their buttons, so they follow when SetRect moves
        // these.
        DrawTextInRect(CBigRect(m_matchAll->GetBounds().left - 80, m_matchAll->GetBounds().top,
                                m_matchAll->GetBounds().left - 4, m_matchAll->GetBounds().bottom),
                       u"match all", 5);
        DrawTextInRect(CBigRect(m_liveUpdate->GetBounds().right + 4, m_liveUpdate->GetBounds().top,
                                m_liveUpdate->GetBounds().right + 120, m_liveUpdate->GetBounds().bottom),
                       u"live update", 5);
        for (CGUIButton* button : {m_matchAll.get(), m_addRule.get(), m_save.get(), m_cancel.get(), m_liveUpdate.get()})
            button->Draw();
        m_rulesPanel->Draw();
        CGUIPopupWindow::PopClip();
    }
    SetDirty(false);
}

void CGUISmartCrateEditPopup::Update()
{
    // The panel is asked separately, because a change inside it does not mark the editor itself
    // dirty.
    if (IsDirty() || m_rulesPanel->IsDirty())
        DrawNow();
}

// A focused row without a value box does not count, so keys then go to the editor's own shortcuts.
CGUISmartCrateRule* CGUISmartCrateEditPopup::FocusedRow() const
{
    for (auto& row : m_rows)
        if (row->HasFocus() && row->IsValueShown())
            return row.get();
    return nullptr;
}

bool CGUISmartCrateEditPopup::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (!IsOpen())
        return false;
    if (!m_bounds.Contains(*point)) {
        // A click outside cancels the editing. Returning false reports the click as not taken.
        Close(false);
        return false;
    }
    m_pressed = nullptr;
    if (m_rulesPanel->HitTest(point)) {
        // A row's control, the scroll bar, or the empty part of the rows' window.
        m_pressed = m_rulesPanel.get();
        m_rulesPanel->MouseDown(point, modifiers);
    } else {
        for (CGUIButton* button : {m_addRule.get(), m_save.get(), m_cancel.get(), m_matchAll.get(), m_liveUpdate.get()})
            if (button->HitTest(point)) {
                m_pressed = button;
                button->MouseDown(point, modifiers);
                break;
            }
    }
    DrawNow();
    return true;
}

bool CGUISmartCrateEditPopup::MouseDrag(const GUIPoint* point)
{
    const bool taken = m_pressed && m_pressed->MouseDrag(point);
    if (taken)
        DrawNow();
    return taken;
}

bool CGUISmartCrateEditPopup::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    if (!IsOpen())
        return false;
    CGUIElement* pressed = m_pressed;
    m_pressed = nullptr;
    // The action buttons act on release, and just if they are still down; the state is read before
    // the button handles the release.
    if (pressed == m_addRule.get() && m_addRule->GetState()) {
        m_addRule->MouseUp(point, modifiers);
        AddRule();
    } else if (pressed == m_save.get() && m_save->GetState()) {
        m_save->MouseUp(point, modifiers);
        Close(true);
        return true;
    } else if (pressed == m_cancel.get() && m_cancel->GetState()) {
        m_cancel->MouseUp(point, modifiers);
        Close(false);
        return true;
    } else if (pressed) {
        // The two options and the panel need no more than the release itself.
        pressed->MouseUp(point, modifiers);
    }
    DrawNow();
    return true;
}

bool CGUISmartCrateEditPopup::VerticalWheel(const GUIPoint* point, int32_t delta)
{
    // The whole panel counts, scroll bar included, not just the rows' view.
    if (!IsOpen() || !point || !m_rulesPanel->GetBounds().Contains(*point))
        return false;
    m_rulesWindow->VerticalWheel(point, delta);
    DrawNow();
    return true;
}

bool CGUISmartCrateEditPopup::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    if (!IsOpen())
        return false;
    // A row being edited takes every key, so Escape (53) cancels and Return (36) saves just when
    // no value is being typed.
    if (CGUISmartCrateRule* row = FocusedRow()) {
        row->KeyDown(key, modifiers, text);
        DrawNow();
        return true;
    }
    if (key == 53)
        Close(false);
    else if (key == 36)
        Close(true);
    // Other keys are swallowed while the editor is open.
    return true;
}

bool CGUISmartCrateEditPopup::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    if (!IsOpen())
        return false;
    if (CGUISmartCrateRule* row = FocusedRow()) {
        row->CharInput(character, modifiers, text);
        DrawNow();
        return true;
    }
    // N cancels and Y saves, in either case of the letter. The focused row is served first, so
    // typing these letters into a value does not close the editor.
    if (character == u'N' || character == u'n')
        Close(false);
    else if (character == u'Y' || character == u'y')
        Close(true);
    return true;
}
