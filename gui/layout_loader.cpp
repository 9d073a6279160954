#include "gui/layout_loader.h"

#include "bus/app_message_ids.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "gui/color_manager.h"
#include "gui/gui_advanced_popup_menu.h"
#include "gui/gui_displays.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_list_box.h"
#include "gui/gui_password_box.h"
#include "gui/gui_knob.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_popups.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_slider.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/gui_text_button.h"
#include "gui/gui_warning.h"
#include "gui/gui_hooks.h"
#include "gui/gui_widgets.h"
#include "gui/layout_blob_cipher.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::u16string Widen(const char* text)
{
    if (!text)
        return {};
    std::unique_ptr<char16_t[]> wide(UTF8ToWStr(text));
    if (wide)
        return std::u16string(wide.get());
    // Invalid UTF-8 keeps its ASCII bytes; other bytes become U+FFFD.
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<unsigned char>(*p) < 0x80 ? char16_t(*p) : char16_t(0xFFFD));
    return out;
}

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

template <typename T>
CGUIElement* MakeA(int n, const char16_t* const* names, const char16_t* const* values)
{
    return new T(n, names, values);
}

struct FactoryEntry {
    const char16_t* tag;
    CGUIElement* (*make)(int, const char16_t* const*, const char16_t* const*);
};

// Every widget class the layout can create so far; later widgets add their tags here.
const FactoryEntry kFactory[] = {
    {u"CGUIHorizontalFlowContainer", &MakeA<CGUIHorizontalFlowContainer>},
    {u"CGUIHorizontalArrayContainer", &MakeA<CGUIHorizontalArrayContainer>},
    {u"CGUIVerticalFlowContainer", &MakeA<CGUIVerticalFlowContainer>},
    {u"CGUIGridContainer", &MakeA<CGUIGridContainer>},
    {u"CGUIImage", &MakeA<CGUIImage>},
    {u"CGUILink", &MakeA<CGUILink>},
    {u"CGUIIndicator", &MakeA<CGUIIndicator>},
    {u"CGUIButton", &MakeA<CGUIButton>},
    {u"CGUIMessageBox", &MakeA<CGUIMessageBox>},
    {u"CGUIKnob", &MakeA<CGUIKnob>},
    {u"CGUIEditBox", &MakeA<CGUIEditBox>},
    {u"CGUIPasswordBox", &MakeA<CGUIPasswordBox>},
    {u"CGUIDisplayDigits", &MakeA<CGUIDisplayDigits>},
    {u"CGUIDisplayTime", &MakeA<CGUIDisplayTime>},
    {u"CGUIAdvancedPopupMenu", &MakeA<CGUIAdvancedPopupMenu>},
    {u"CGUIPopupFlowContainer", &MakeA<CGUIPopupFlowContainer>},
    {u"CGUIPopupMenu", &MakeA<CGUIPopupMenu>},
    {u"CGUIProgressBar", &MakeA<CGUIProgressBar>},
    {u"CGUIProgressBarWithText", &MakeA<CGUIProgressBarWithText>},
    {u"CGUITracker", &MakeA<CGUITracker>},
    {u"CGUISlider", &MakeA<CGUISlider>},
    {u"CGUITextButton", &MakeA<CGUITextButton>},
    {u"CGUITabbedPanel", &MakeA<CGUITabbedPanel>},
    {u"CGUIOptionPanel", &MakeA<CGUIOptionPanel>},
    {u"CGUIWarning", &MakeA<CGUIWarning>},
    {u"CGUIListBoxScrollable", &MakeA<CGUIListBoxScrollable>},
};

}  // namespace

CLayoutLoader::CLayoutLoader(CStringHashTable* registry) : m_registry(registry) {}

const char16_t* CLayoutLoader::ElementKey(void* element)
{
    return element ? static_cast<CGUIElement*>(element)->GetName() : nullptr;
}

bool CLayoutLoader::IsKnownTag(const char16_t* tag)
{
    for (const FactoryEntry& entry : kFactory)
        if (Is(tag, entry.tag))
            return true;
    return GetGUIHooks().IsWidgetTag(tag);
}

void CLayoutLoader::Register(CGUIElement* element)
{
    if (m_registry && element && element->GetName())
        m_registry->Add(element);
}

// Panels that code makes and registers before the load are placed only through their ids: their tag with
// another id must not build a second panel.
bool CLayoutLoader::IsCodeMadeTag(const std::u16string_view tag)
{
    for (const char16_t* codeMade : {u"CGUILibraryContainer", u"CGUIRecordingManager", u"CGUISamplePlayerManager"})
        if (tag == codeMade)
            return true;
    return false;
}

// A tag named like a widget class ("CGUI...") that no factory knows: a misspelt or missing widget, which
// would otherwise pass quietly to its parent as a child tag.
bool CLayoutLoader::IsUnknownWidgetTag(const std::u16string& tag)
{
    return tag.size() > 4 && tag.compare(0, 4, u"CGUI") == 0 && !IsCodeMadeTag(tag) && !IsKnownTag(tag.c_str());
}

void CLayoutLoader::NoteUnknownWidgetTag(const std::u16string& tag)
{
    if (std::find(m_unknownTags.begin(), m_unknownTags.end(), tag) != m_unknownTags.end())
        return;
    m_unknownTags.push_back(tag);
    const std::u16string line = u"Layout: no widget is made for the tag \"" + tag + u"\"";
    AppendLogLine(line.c_str(), u"GUI.log", true);
}

CGUIElement* CLayoutLoader::CreateWidget(const char16_t* tag, const char16_t* id, int count,
                                         const char16_t* const* names, const char16_t* const* values)
{
    if (id && m_registry) {
        if (auto* found = static_cast<CGUIElement*>(m_registry->Find(id))) {
            found->SetAttributes(count, names, values);
            return found;
        }
    }
    if (tag && IsCodeMadeTag(tag))
        return nullptr;
    CGUIElement* widget = nullptr;
    for (const FactoryEntry& entry : kFactory)
        if (Is(tag, entry.tag)) {
            widget = entry.make(count, names, values);
            break;
        }
    // The screens' widgets are made by the layers above, through the hooks.
    if (!widget)
        widget = GetGUIHooks().CreateWidget(tag, count, names, values);
    if (widget && id) {
        widget->SetName(id);
        Register(widget);
    }
    return widget;
}

CGUIElement* CLayoutLoader::ReadElement(const TiXmlElement* element, CGUIElement* parent)
{
    const std::u16string tag = Widen(element->Value());
    std::vector<std::u16string> names, values;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a && names.size() < kLayoutMaxAttributes; a = a->Next()) {
        names.push_back(Widen(a->Name()));
        values.push_back(Widen(a->Value()));
    }
    std::vector<const char16_t*> namePtrs, valuePtrs;
    const char16_t* id = nullptr;
    for (size_t i = 0; i < names.size(); ++i) {
        namePtrs.push_back(names[i].c_str());
        valuePtrs.push_back(values[i].c_str());
        if (names[i] == u"id" && !id)
            id = values[i].c_str();
    }
    const int count = static_cast<int>(names.size());
    CGUIElement* widget = CreateWidget(tag.c_str(), id, count, namePtrs.data(), valuePtrs.data());
    if (widget) {
        CGUILayoutContainer* container = widget->AsLayoutContainer();
        // A container found again by its id keeps the children it has (measured or not yet).
        if (!(container && (container->HasItemsOrGroups() || !container->GetChildren().empty())))
            ReadChildren(element, widget);
        return widget;
    }
    if (tag == u"WINDOWS")
        return nullptr;
    if (IsUnknownWidgetTag(tag))
        NoteUnknownWidgetTag(tag);
    if (tag == u"MAC") {
        ReadChildren(element, parent);
    } else if (tag == u"ColorTable") {
        const int saved = CColorManager::GetProfile();
        ++m_profile;
        // Only two profiles exist: a third table has nowhere to put its colours and is skipped whole,
        // so it cannot overwrite the profile that happens to be current.
        if (m_profile <= 1) {
            CColorManager::SetProfile(m_profile);
            if (count > 0)
                CColorManager::SetProfileName(valuePtrs[0]);
            ReadChildren(element, parent);
            CColorManager::SetProfile(saved);
        }
    } else if (tag == u"Color") {
        if (count >= 2)
            CColorManager::SetColor(valuePtrs[0], valuePtrs[1]);
    } else if (parent) {
        parent->BeginChildElement(tag.c_str(), count, namePtrs.data(), valuePtrs.data());
        ReadChildren(element, parent);
        parent->EndChildElement(tag.c_str());
    } else {
        ReadChildren(element, nullptr);
    }
    return nullptr;
}

void CLayoutLoader::ReadChildren(const TiXmlElement* element, CGUIElement* parent)
{
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        CGUIElement* widget = ReadElement(child, parent);
        if (!widget || widget == parent)
            continue;
        CGUILayoutContainer* container = parent ? parent->AsLayoutContainer() : nullptr;
        // A widget already placed (found again by its id) stays where it is: a widget has one owner.
        const bool placed = m_placed.count(widget) || !widget->GetOwners().empty() || widget->GetParent();
        if (container && !placed) {
            container->AddChild(widget);
            m_placed.insert(widget);
        } else if (!container && !placed && !widget->GetName()) {
            delete widget;  // nothing can reach an unnamed widget without a container
        }
    }
}

CGUIElement* CLayoutLoader::BuildErrorPanel(const std::string& error)
{
    auto* panel = new CGUIVerticalFlowContainer(3, 2);
    panel->SetName(u"Base Panel");
    Register(panel);
    const std::u16string text = Widen(error.c_str());
    panel->AddChild(new CGUIMessageBox(text.c_str()));
    m_placed.clear();
    auto* exit = new CGUIButton(u"bYesOff.png", u"bYesOn.png", nullptr, nullptr);
    exit->SetBackgroundColor(0xFF3366);
    exit->SetEvent(kExitYes);
    exit->SetName(u"Exit Yes");
    Register(exit);
    panel->AddChild(exit);
    return panel;
}

// The deepest tag nesting of the text, roughly (comments and declarations do not count). The XML
// parser and the reader both recurse per level, so a document nested deeper than any layout needs is
// refused before it is parsed.
int NestingDepth(const std::string& text)
{
    int depth = 0, deepest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '<') {
            const char next = text[i + 1];
            if (next == '/')
                --depth;
            else if (next != '!' && next != '?')
                deepest = std::max(deepest, ++depth);
        } else if (text[i] == '/' && text[i + 1] == '>') {
            --depth;
        }
    }
    return deepest;
}

CGUIElement* CLayoutLoader::LoadText(const std::string& text)
{
    m_profile = -1;
    m_error.clear();
    if (NestingDepth(text) > kLayoutMaxDepth) {
        m_error = "The layout document is nested too deeply.";
        return BuildErrorPanel(m_error);
    }
    TiXmlDocument document;
    document.Parse(text.c_str());
    const TiXmlElement* root = document.RootElement();
    if (document.Error() || !root) {
        m_error = document.Error() ? document.ErrorDesc() : "The layout document is empty.";
        return BuildErrorPanel(m_error);
    }
    return ReadElement(root, nullptr);
}

CGUIElement* CLayoutLoader::LoadRecord(const uint8_t* record, size_t size, const char* key)
{
    CLayoutBlobCipher cipher(record, size, key);
    if (!cipher.Ok()) {
        m_error = "The layout document is damaged.";
        m_profile = -1;
        return BuildErrorPanel(m_error);
    }
    return LoadText(cipher.Text());
}
