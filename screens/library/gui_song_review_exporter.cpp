/*
 * Keeps the export menu, button and container in step with the history view, and runs the export.
 * The menu's ticks decide the format: ReadFormat turns them into a number, which is handed to the
 * engine when the menu closes, when the playlists setting changes and again just before an export.
 * Prepare has to fill the menu once before SetOnlineItem can act on it. Controls are looked up by
 * name at each use, so a layout without them just leaves that step out.
 */
#include "screens/library/gui_song_review_exporter.h"

#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "foundation/preferences.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/song_review_exporter.h"
#include "screens/library/gui_song_review_manager.h"

#include <string>

namespace {

constexpr int kMessages[] = {kExportReviewButton, kCloseMenu, kDisableSpinsButton, kEnablePlaylists};
constexpr const char16_t* kFileFormats[] = {u"text", u"csv", u"m3u"};
constexpr const char16_t* kFormatKey = u"review_export_format";

}  // namespace

CGUISongReviewExporter::CGUISongReviewExporter(CGUISongReviewManager* view)
    : m_view(view), m_engine(std::make_unique<CSongReviewExporter>(view ? view->GetHistory() : nullptr))
{
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
    int enabled = 1;
    GetPreferenceInt(u"PLUGIN_ENABLE_PLAYLISTS", &enabled, 1);
    m_playlistsEnabled = enabled != 0;
}

CGUISongReviewExporter::~CGUISongReviewExporter()
{
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
}

CGUIPopupMenu* CGUISongReviewExporter::Menu()
{
    return gLayoutManager ? dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Export Format Menu")) : nullptr;
}

void CGUISongReviewExporter::Prepare()
{
    CGUIPopupMenu* menu = Menu();
    // m_menuPrepared lets the menu be filled once. If the layout has no menu yet, the flag stays
    // false and the next call tries again.
    if (menu && !m_menuPrepared) {
        int stored = 1;
        GetPreferenceInt(kFormatKey, &stored, 1);
        menu->RemoveAllItems();
        menu->SetOneOnly(true);
        for (int i = 0; i < 3; ++i)
            menu->AddItem(kFileFormats[i], stored == i + 1);
        // A stored value that ticks none of the three, such as 0 for the upload, falls back to
        // text. If the playlists are enabled, the 0 then ticks the online item below.
        if (!menu->IsItemTicked(std::u16string(kFileFormats[0])) &&
            !menu->IsItemTicked(std::u16string(kFileFormats[1])) &&
            !menu->IsItemTicked(std::u16string(kFileFormats[2])))
            menu->SetItemTicked(kFileFormats[0], true);
        menu->SetShowSelection(true, u"DownArrow.png", 1, 4, 0);
        m_menuPrepared = true;
        // This has to follow m_menuPrepared = true, because SetOnlineItem returns at once while
        // the flag is false.
        SetOnlineItem(m_playlistsEnabled, false);
        if (stored == 0 && m_playlistsEnabled)
            menu->SetItemTicked(kOnlinePlaylistsItem, true);
        m_engine->SetFormat(ReadFormat());
    }
    UpdateButton();
    // -1 matches neither 0 nor 1, so SelectionChanged sends its message and sets the container
    // even when the selection is as before.
    m_shownVisible = -1;
    SelectionChanged();
}

int CGUISongReviewExporter::ReadFormat()
{
    CGUIPopupMenu* menu = Menu();
    if (!menu)
        return m_engine->GetFormat();
    // The online item is tested first, so it wins if a file format is ticked as well. With just
    // the second file format ticked, i is 1 and the result is 2, csv.
    if (menu->IsItemTicked(std::u16string(kOnlinePlaylistsItem)))
        return 0;
    for (int i = 0; i < 3; ++i)
        if (menu->IsItemTicked(std::u16string(kFileFormats[i])))
            return i + 1;
    return 1;
}

void CGUISongReviewExporter::SetOnlineItem(bool shown, bool tickNew)
{
    CGUIPopupMenu* menu = Menu();
    if (!menu || !m_menuPrepared)
        return;
    bool ticked = false;
    const bool present = menu->IsItemTickedByName(kOnlinePlaylistsItem, &ticked);
    if (shown && !present)
        menu->AddItem(kOnlinePlaylistsItem, tickNew);
    else if (!shown && present)
        menu->RemoveItem(kOnlinePlaylistsItem);
    menu->SetDirty(true);
}

void CGUISongReviewExporter::UpdateButton()
{
    if (!gLayoutManager)
        return;
    auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Export Review"));
    if (!button)
        return;
    // Only the upload is blocked while one runs; with a file format ticked the button stays
    // enabled.
    const bool disabled = m_uploadRunning && ReadFormat() == 0;
    if (button->IsDisabled() != disabled) {
        button->SetDisabled(disabled);
        button->SetDirty(true);
    }
}

void CGUISongReviewExporter::SelectionChanged()
{
    if (!gLayoutManager || !gLayoutManager->FindElement(u"Export Review Container"))
        return;
    const int visible = m_view && m_view->HasSelectedSession() ? 1 : 0;
    if (visible == m_shownVisible)
        return;
    m_shownVisible = visible;
    SendAppMessage(kExportReviewVisible, visible, this);
    // The controls keep their place in the row; they are only drawn while they apply.
    CGUIElement* container = gLayoutManager->FindElement(u"Export Review Container");
    if (visible)
        container->Show();
    else
        container->Hide();
}

void CGUISongReviewExporter::ExportSelected()
{
    if (!m_view)
        return;
    // The ticks are read again here, so the export uses what the menu shows now.
    m_engine->SetFormat(ReadFormat());
    if (m_engine->GetFormat() == 0) {
        SendAppMessage(kSubmitMySpins, 0, this);
        return;
    }
    const std::vector<CSongReviewSession*> sessions = m_view->SelectedSessions();
    if (!sessions.empty())
        m_engine->ExportSessions(sessions);
}

bool CGUISongReviewExporter::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kCloseMenu:
        // The closing of another menu is turned down here, as it cannot have changed these ticks.
        if (!Menu() || !MessageCarries(value, Menu()))
            return false;
        m_engine->SetFormat(ReadFormat());
        SetPreferenceInt(kFormatKey, m_engine->GetFormat(), 1);
        UpdateButton();
        // The list opened over the gap below the tool strip, which only the panel itself draws.
        if (auto* panel = dynamic_cast<CGUILayoutContainer*>(gLayoutManager->FindElement(u"Library Panel")))
            panel->Relayout(false);
        return true;
    case kExportReviewButton: {
        // The button sends on press (1) and release (0); the press exports.
        auto* button =
            gLayoutManager ? dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Export Review")) : nullptr;
        if (value == 0 || (button && button->IsDisabled()))
            return true;
        if (button) {
            // The consent question may take the button's release: it does not stay lit.
            button->SetState(false);
            button->SetDirty(true);
        }
        ExportSelected();
        return true;
    }
    case kDisableSpinsButton:
        m_uploadRunning = value != 0;
        UpdateButton();
        return true;
    case kEnablePlaylists:
        // Switched on, the online playlists become the chosen export; an item already there keeps
        // the user's choice.
        m_playlistsEnabled = value != 0;
        // The item is added or removed before the format is read. If the removed item held the
        // only tick, ReadFormat falls back to 1, and that replaces the stored 0.
        SetOnlineItem(m_playlistsEnabled, true);
        if (m_menuPrepared) {
            m_engine->SetFormat(ReadFormat());
            SetPreferenceInt(kFormatKey, m_engine->GetFormat(), 1);
        }
        UpdateButton();
        return false;
    default:
        return false;
    }
}
