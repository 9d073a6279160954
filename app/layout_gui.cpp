/*
 * Carries out the application's GUI requests on the layout, the tool tips, the keyboard focus and
 * single widgets. The managers are looked up at each call, so a request made while one is absent
 * does nothing or gives a neutral answer such as null or false. Widgets arrive as plain
 * CGUIElement pointers; calls meant for one kind find the real type at run time and treat another
 * kind like a missing widget. The exit display has its own cycle: OpenExitProgress builds it,
 * ShowExitProgress paints it whole, DrawExitProgress repaints what changed and CloseExitProgress
 * frees it.
 */
#include "app/layout_gui.h"

#include "deck/analysis/batch_analyser.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/preferences.h"
#include "gui/color_manager.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_popups.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_warning.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "gui/tool_tips.h"
#include "gui/gui_displays.h"
#include "gui/gui_knob.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_slider.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

// GUIPoint takes the vertical coordinate first, so x and y change places here. Clamping keeps a
// far-off point on its own side of the window: x = 40000 becomes 32767, where a bare cast to 16
// bits would wrap it to -25536.
GUIPoint Point(int x, int y)
{
    return GUIPoint{int16_t(std::clamp(y, -32768, 32767)), int16_t(std::clamp(x, -32768, 32767))};
}

}  // namespace

CLayoutScratchGUI::CLayoutScratchGUI() : m_typeAhead(1000, 256) {}

CGUIElement* CLayoutScratchGUI::FindElement(const char* name)
{
    if (!gLayoutManager || !name)
        return nullptr;
    std::u16string wide;
    // Widens byte by byte, without decoding UTF-8, so names should be plain ASCII. The cast
    // through unsigned char matters where char is signed: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
    for (; *name; ++name)
        wide.push_back(char16_t(static_cast<unsigned char>(*name)));
    return gLayoutManager->FindElement(wide.c_str());
}

// Without a layout the answer is screen 1, so callers cannot tell that case from a layout that
// really shows screen 1.
int CLayoutScratchGUI::GetCurrentScreen() { return gLayoutManager ? gLayoutManager->GetCurrentScreen() : 1; }

// On false the caller's rectangle is left untouched; OpenExitProgress relies on this to keep its
// default size.
bool CLayoutScratchGUI::GetRootRect(CBigRect* rect)
{
    if (!gLayoutManager || !gLayoutManager->GetRoot())
        return false;
    *rect = gLayoutManager->GetWindowRect();
    return true;
}

void CLayoutScratchGUI::SetRootRect(const CBigRect& rect)
{
    if (!gLayoutManager)
        return;
    gLayoutManager->SetWindowRect(rect);
}

CGUIElement* CLayoutScratchGUI::GetRoot() { return gLayoutManager ? gLayoutManager->GetRoot() : nullptr; }

CGUIElement* CLayoutScratchGUI::TargetAt(int x, int y)
{
    const GUIPoint p = Point(x, y);
    return gLayoutManager ? gLayoutManager->GetTargetAt(&p) : nullptr;
}

// Unlike TargetAt, this search starts at the root container and takes the drag along, so the
// answer can depend on what is being carried.
CGUIElement* CLayoutScratchGUI::DropTargetAt(CGUIDragonDrop* drag, int x, int y)
{
    const GUIPoint p = Point(x, y);
    CGUILayoutContainer* root = gLayoutManager ? gLayoutManager->GetRoot() : nullptr;
    return root ? root->DropTargetAt(drag, &p) : nullptr;
}

CGUIElement* CLayoutScratchGUI::ElementAtPoint(int x, int y)
{
    const GUIPoint p = Point(x, y);
    return gLayoutManager ? gLayoutManager->GetElementAt(&p) : nullptr;
}

void CLayoutScratchGUI::UpdateLayout()
{
    if (gLayoutManager)
        gLayoutManager->DrawFrame();
}

void CLayoutScratchGUI::SetToolTipsEnabled(bool on)
{
    if (gToolTipManager)
        gToolTipManager->SetActive(on);
}

uint32_t CLayoutScratchGUI::GetColor(int index) { return CColorManager::GetColor(index); }

// The exit wait's display over a layout `width` wide: the dark grey box from (100, 100) to
// (width - 100, 300) with its black frame and drop shadow, the task's name centred in a box at (240, 140),
// (width - 480) x 40, and the bar at (200, 200), (width - 400) x 20.
class CLayoutScratchGUI::CExitProgress final : public CTaskProgressText {
public:
    // The floor of 1024 keeps the inner sizes positive, since the name's box is m_width - 480 wide
    // and the bar m_width - 400. At 1024 they are 544 and 624 wide; a layout 400 wide would
    // otherwise give -80 and 0.
    explicit CExitProgress(int width) : m_width(std::max(width, 1024))
    {
        // The task's name in the song-info face (15 px bold): readable from a step back in a dark room.
        static const char16_t* const kNames[] = {u"message", u"background", u"message_color", u"halign", u"font"};
        static const char16_t* const kValues[] = {u"", u"0x333333", u"0xFFFFFF", u"CENTER", u"font_songinfo1"};
        // The 5 is the length of both arrays, which pair up by index: background goes with
        // 0x333333. A new attribute needs an entry in each array, at the same place, and a higher
        // count.
        m_name = std::make_unique<CGUIMessageBox>(5, kNames, kValues);
        m_name->SetBounds(240, 140, m_width - 480, 40);
        m_bar.SetBounds(200, 200, m_width - 400, 20);
        m_bar.SetBackgroundColor(0x1A1A1A);
        m_bar.SetBarColor(0xB0B0B0);
    }
    // Null text becomes an empty message, so SetMessage never receives a null pointer from here.
    void SetProgressText(const char16_t* text) override { m_name->SetMessage(text ? text : u""); }
    CGUIProgressBar* GetBar() { return &m_bar; }
    CGUIMessageBox* GetName() { return m_name.get(); }
    // Paints everything whether dirty or not. The modal box comes first because the name and the
    // bar lie inside it and would be covered by it. The flush pushes the picture out at once,
    // without waiting for later drawing.
    void Paint()
    {
        BeginWindowDrawing();
        DrawModalBox(100, 100, m_width - 100, 300);
        m_name->Draw();
        m_bar.Draw();
        EndWindowDrawing();
        FlushDrawing();
    }
    // Repaints the changed parts over a box that is already on the window; the box itself is not
    // drawn here, so Paint has to come first. With nothing dirty it returns before a drawing
    // session is opened.
    void Draw()
    {
        if (!m_name->IsDirty() && !m_bar.IsDirty())
            return;
        BeginWindowDrawing();
        if (m_name->IsDirty())
            m_name->Draw();
        if (m_bar.IsDirty())
            m_bar.Draw();
        EndWindowDrawing();
    }

private:
    int m_width;
    std::unique_ptr<CGUIMessageBox> m_name;
    CGUIProgressBar m_bar;
};

// Defined below CExitProgress because destroying m_exitProgress needs that class's complete type.
CLayoutScratchGUI::~CLayoutScratchGUI() = default;

// Builds the display without painting it. The returned bar and *text stay owned by this object:
// CloseExitProgress, or a second call here, frees them, so the caller must drop both pointers by
// then.
CTaskProgressBar* CLayoutScratchGUI::OpenExitProgress(CTaskProgressText** text)
{
    // This default stands when there is no root. The display takes just the width from it.
    CBigRect root(0, 0, 1024, 700);
    GetRootRect(&root);
    m_exitProgress = std::make_unique<CExitProgress>(root.right - root.left);
    if (text)
        *text = m_exitProgress.get();
    return m_exitProgress->GetBar();
}

void CLayoutScratchGUI::ShowExitProgress()
{
    if (m_exitProgress)
        m_exitProgress->Paint();
}

void CLayoutScratchGUI::DrawExitProgress()
{
    if (m_exitProgress)
        m_exitProgress->Draw();
}

void CLayoutScratchGUI::CloseExitProgress() { m_exitProgress.reset(); }

const char16_t* CLayoutScratchGUI::GetExitProgressText()
{
    // The copy gives the returned pointer storage of its own: it outlives a change of the message
    // or the closing of the display, and holds until the next call here. Null means that no
    // display is open, while an empty string means an open display without text.
    m_exitText = m_exitProgress ? m_exitProgress->GetName()->GetMessage() : std::u16string();
    return m_exitProgress ? m_exitText.c_str() : nullptr;
}

float CLayoutScratchGUI::GetExitProgressFraction()
{
    // -1 lies outside the range of real progress, so it marks a closed display as distinct from
    // one still at 0.
    return m_exitProgress ? m_exitProgress->GetBar()->GetProgress() : -1.0f;
}

int CLayoutScratchGUI::GetEvent(CGUIElement* element) { return element ? element->GetEvent(0) : -1; }

bool CLayoutScratchGUI::GetState(CGUIElement* button)
{
    // WidgetFor gives null for a widget of another kind, so false means either "off" or "not a
    // button".
    auto* b = WidgetFor<CGUIButton>(button, u"GetState");
    return b && b->GetState();
}

void CLayoutScratchGUI::SetState(CGUIElement* button, bool on)
{
    if (auto* b = WidgetFor<CGUIButton>(button, u"SetState")) {
        b->SetState(on);
        b->SetDirty(true);
    }
}

int CLayoutScratchGUI::GetSelectedItem(CGUIElement* menu)
{
    auto* m = WidgetFor<CGUIPopupMenu>(menu, u"GetSelectedItem");
    return m ? m->GetSelectedIndex() : -1;
}

void CLayoutScratchGUI::SelectItem(CGUIElement* menu, int index)
{
    auto* m = WidgetFor<CGUIPopupMenu>(menu, u"SelectItem");
    // An index outside the menu leaves the present selection alone: with 4 items, 0 to 3 are
    // taken, while -1 and 4 are ignored.
    if (!m || index < 0 || index >= m->GetItemCount())
        return;
    m->SelectIndex(index);
    m->SetDirty(true);
}

void CLayoutScratchGUI::SetUpMenu(CGUIElement* menu, const char16_t* const* items, int count)
{
    auto* m = WidgetFor<CGUIPopupMenu>(menu, u"SetUpMenu");
    if (!m)
        return;
    // Emptying the menu first makes a repeated call replace the items and not append to them; a
    // count of 0 leaves the menu empty.
    m->RemoveAllItems();
    m->SetOneOnly(true);
    for (int i = 0; i < count; ++i)
        m->AddItem(items[i], false);
    m->SetDirty(true);
}

// Draws the element right now, apart from the frame that UpdateLayout draws. A hidden or detached
// element is skipped, as it has no place on the window to paint.
void CLayoutScratchGUI::Redraw(CGUIElement* element)
{
    if (!element || !element->IsVisible() || !element->IsAttached())
        return;
    BeginWindowDrawing();
    element->Draw();
    EndWindowDrawing();
    // Comes after EndWindowDrawing, so the element's follow-up work runs outside the drawing
    // session opened here.
    element->AfterDraw();
}

void CLayoutScratchGUI::MarkDirty(CGUIElement* element)
{
    if (element)
        element->SetDirty(true);
}

bool CLayoutScratchGUI::IsVisible(CGUIElement* element) { return element && element->IsVisible(); }

bool CLayoutScratchGUI::IsAttached(CGUIElement* element) { return element && element->IsAttached(); }

void CLayoutScratchGUI::Show(CGUIElement* element, bool shown)
{
    if (!element)
        return;
    if (shown)
        element->Show();
    else
        element->Hide();
}

void CLayoutScratchGUI::SetTakesUpSpace(CGUIElement* element, bool takes)
{
    if (element)
        element->SetTakesUpSpace(takes);
}

void CLayoutScratchGUI::DrawParentBackground(CGUIElement* element, int growRight, int growBottom)
{
    if (!element)
        return;
    // A copy, so growing it leaves the element's own bounds as they are. The left and top edges
    // stay put: a right edge of 300 and a bottom of 80, grown by 4 and 2, give 304 and 82, which
    // also covers pixels drawn past those two edges.
    CBigRect r = element->GetBounds();
    r.right += growRight;
    r.bottom += growBottom;
    BeginWindowDrawing();
    element->DrawParentBackground(&r);
    EndWindowDrawing();
}

// Each widget kind answers for itself; a kind that shows no text or keeps no setting says so in
// "GUI.log".
void CLayoutScratchGUI::SetText(CGUIElement* element, const char16_t* text)
{
    if (element)
        element->SetShownText(text);
}

void CLayoutScratchGUI::WritePreference(CGUIElement* element, const char16_t* key, int persist)
{
    if (element)
        element->WritePreference(key, persist);
}

bool CLayoutScratchGUI::ReadPreference(CGUIElement* element, const char16_t* key, int persist)
{
    return element && element->ReadPreference(key, persist);
}

// The unnamed last argument has no effect here; the button learns just whether to flash.
void CLayoutScratchGUI::SetBlinking(CGUIElement* button, bool blink, bool)
{
    if (auto* b = WidgetFor<CGUIButton>(button, u"SetBlinking"))
        b->SetFlashing(blink);
}

void CLayoutScratchGUI::SetCounter(CGUIElement* button, int count)
{
    if (auto* b = WidgetFor<CGUIButton>(button, u"SetCounter"))
        b->Blink(count);
}

float CLayoutScratchGUI::GetValue(CGUIElement* element)
{
    // The kinds are tried in turn and the first match answers. A null element fails every cast and
    // ends at the log call like an unknown kind; the 0 returned then looks the same as a real
    // value of 0. A new kind with a value needs a branch here and in SetValue.
    if (auto* slider = dynamic_cast<CGUISlider*>(element))
        return slider->GetValue();
    if (auto* knob = dynamic_cast<CGUIKnob*>(element))
        return knob->GetValue();
    if (auto* digits = dynamic_cast<CGUIDisplayDigits*>(element))
        return digits->GetValue();
    if (auto* bar = dynamic_cast<CGUIDisplayBar*>(element))
        return bar->GetValue();
    LogUnansweredCall(element, u"GetValue", nullptr);
    return 0.0f;
}

void CLayoutScratchGUI::SetValue(CGUIElement* element, float value)
{
    if (auto* slider = dynamic_cast<CGUISlider*>(element))
        slider->SetValue(value);
    else if (auto* knob = dynamic_cast<CGUIKnob*>(element))
        knob->SetValue(value);
    else if (auto* digits = dynamic_cast<CGUIDisplayDigits*>(element))
        digits->SetValue(value);
    else if (auto* bar = dynamic_cast<CGUIDisplayBar*>(element))
        bar->SetValue(double(value));
    else
        return LogUnansweredCall(element, u"SetValue", nullptr);
    // Reached only after one of the casts matched, because the last branch returns. That return
    // also keeps a null element from being dereferenced here.
    element->SetDirty(true);
}

// Both outputs are written first, so a widget of another kind yields the range 0 to 1. Neither
// pointer may be null.
void CLayoutScratchGUI::GetRange(CGUIElement* slider, float* high, float* low)
{
    *high = 1.0f;
    *low = 0.0f;
    if (auto* s = dynamic_cast<CGUISlider*>(slider)) {
        *high = s->GetRangeHigh();
        *low = s->GetRangeLow();
    } else if (auto* knob = dynamic_cast<CGUIKnob*>(slider)) {
        *high = knob->GetRangeHigh();
        *low = knob->GetRangeLow();
    } else {
        LogUnansweredCall(slider, u"GetRange", nullptr);
    }
}

void CLayoutScratchGUI::SetRange(CGUIElement* slider, float high, float low)
{
    // The order turns round here: this method takes high before low, the widgets take low before
    // high. No redraw is requested, unlike in SetValue.
    if (auto* s = dynamic_cast<CGUISlider*>(slider))
        s->SetRange(low, high);
    else if (auto* knob = dynamic_cast<CGUIKnob*>(slider))
        knob->SetRange(low, high);
    else
        LogUnansweredCall(slider, u"SetRange", nullptr);
}

void CLayoutScratchGUI::SetProgress(CGUIElement* bar, float percent)
{
    // Callers count in percent, the bar in fractions: 45 becomes 0.45, while 150 and -5 end at 1
    // and 0.
    if (auto* progress = WidgetFor<CGUIProgressBar>(bar, u"SetProgress"))
        progress->SetProgress(std::clamp(percent / 100.0f, 0.0f, 1.0f));
}

void CLayoutScratchGUI::ShowAnalysisProgress(CGUIElement* bar, CBatchAnalyserManager* analysers)
{
    // The same widget is passed twice because it fills both roles, the bar and the text beside it.
    if (auto* progress = WidgetFor<CGUIProgressBarWithText>(bar, u"ShowAnalysisProgress"); progress && analysers)
        analysers->SetProgressBar(progress, progress);
}

// As with the other input calls below, a null element answers false, the same as a widget that
// declines the event.
bool CLayoutScratchGUI::MouseDown(CGUIElement* element, int x, int y, int modifiers)
{
    const GUIPoint p = Point(x, y);
    return element && element->MouseDown(&p, uint32_t(modifiers));
}

bool CLayoutScratchGUI::MouseDrag(CGUIElement* element, int x, int y)
{
    const GUIPoint p = Point(x, y);
    return element && element->MouseDrag(&p);
}

bool CLayoutScratchGUI::MouseUp(CGUIElement* element, int x, int y, int modifiers)
{
    const GUIPoint p = Point(x, y);
    return element && element->MouseUp(&p, uint32_t(modifiers));
}

bool CLayoutScratchGUI::DoubleClick(CGUIElement* element, int x, int y, int modifiers)
{
    const GUIPoint p = Point(x, y);
    return element && element->DoubleClick(&p, uint32_t(modifiers));
}

bool CLayoutScratchGUI::VerticalWheel(CGUIElement* element, int x, int y, int delta)
{
    const GUIPoint p = Point(x, y);
    return element && element->VerticalWheel(&p, delta);
}

bool CLayoutScratchGUI::HorizontalWheel(CGUIElement* element, int x, int y, int delta)
{
    const GUIPoint p = Point(x, y);
    return element && element->HorizontalWheel(&p, delta);
}

bool CLayoutScratchGUI::KeyDown(CGUIElement* element, int key, int modifiers, const char16_t* typed)
{
    // Key and modifiers are cut to 16 bits, so higher bits are lost: 0x10041 arrives as 0x0041.
    // The mouse calls pass their modifiers in 32 bits.
    return element && element->KeyDown(uint16_t(key), uint16_t(modifiers), typed);
}

// Modifiers and typed text are ignored, so a widget answers for the key alone, whichever modifiers
// are held.
bool CLayoutScratchGUI::WantsKey(CGUIElement* element, int key, int, const char16_t*)
{
    return element && element->WantsKey(uint16_t(key));
}

void CLayoutScratchGUI::CharInput(CGUIElement* element, char16_t character, int modifiers, const char16_t* typed)
{
    if (element)
        element->CharInput(character, uint16_t(modifiers), typed);
}

bool CLayoutScratchGUI::WantsFocus(CGUIElement* element) { return element && element->WantsFocus(); }

void CLayoutScratchGUI::Update(CGUIElement* element)
{
    if (element)
        element->Update();
}

void CLayoutScratchGUI::FocusMoved(CGUIElement* root, CGUIElement* to)
{
    if (root)
        root->FocusMoved(to);
}

void CLayoutScratchGUI::DragEnter(CGUIElement* element, CGUIDragonDrop* drag, int x, int y)
{
    const GUIPoint p = Point(x, y);
    if (element)
        element->DragEnter(drag, &p);
}

void CLayoutScratchGUI::DragWithin(CGUIElement* element, CGUIDragonDrop* drag, int x, int y)
{
    const GUIPoint p = Point(x, y);
    if (element)
        element->DragWithin(drag, &p);
}

void CLayoutScratchGUI::DragLeave(CGUIElement* element, CGUIDragonDrop* drag)
{
    // Leaving has no position of its own, so the widget gets (-1, -1), the point that also stands
    // for "outside the window" while a drag is tracked.
    const GUIPoint p = Point(-1, -1);
    if (element)
        element->DragLeave(drag, &p);
}

bool CLayoutScratchGUI::Drop(CGUIElement* element, CGUIDragonDrop* drag, int x, int y)
{
    const GUIPoint p = Point(x, y);
    return element && element->Drop(drag, &p);
}

bool CLayoutScratchGUI::CanAcceptDrop(CGUIElement* element, CGUIDragonDrop* drag, int x, int y)
{
    const GUIPoint p = Point(x, y);
    return element && element->CanAcceptDrop(drag, &p);
}

CGUIElement* CLayoutScratchGUI::GetFocusElement()
{
    return gKeyboardFocusManager ? gKeyboardFocusManager->GetFocusedElement() : nullptr;
}

void CLayoutScratchGUI::ResetFocusForScreen(int screen)
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RestoreFocus(screen);
}

void CLayoutScratchGUI::FocusNext(bool forward)
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->FocusNext(forward);
}

void CLayoutScratchGUI::SetFocus(CGUIElement* element)
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(element);
}

// Same effect as SetFocus: the focus manager is not told that a click was the cause, and
// WantsFocus is not asked here.
void CLayoutScratchGUI::FocusOnClick(CGUIElement* element)
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(element);
}

void CLayoutScratchGUI::AddFocusItem(CGUIElement* element, bool enabled)
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddItem(element, enabled);
}

// Hands out the buffer's own string without the copy that GetExitProgressText makes, so read it
// before the next character is added.
const char16_t* CLayoutScratchGUI::GetTypeAheadText() { return m_typeAhead.GetString(); }

void CLayoutScratchGUI::AddTypeAheadCharacter(char16_t character) { m_typeAhead.AddChar(character); }
