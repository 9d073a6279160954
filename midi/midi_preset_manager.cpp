/*
 * Runs the MIDI presets panel: it lists the preset files of one folder and loads, saves, renames
 * and deletes them as app messages arrive in Receive. An action that needs a further answer claims
 * m_pendingAction through StartAction and holds it until the name edit or the confirmation comes
 * back as another message. A new preset exists first as a list row only; RenameComplete writes its
 * file once the name is accepted. After a change on disk the list is rebuilt from the folder, so
 * rows are found again by name rather than by index or pointer.
 */
#include "midi/midi_preset_manager.h"

#include "gui/keyboard_focus.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "foundation/file_utils.h"
#include "foundation/preferences.h"
#include "gui/gui_list_box.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "midi/midi_builtin_presets.h"
#include "midi/midi_hooks.h"
#include "midi/midi_manager.h"
#include "midi/midi_mapping_document.h"

#include <fcntl.h>
#include <tinyxml.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The constructor registers and the destructor unregisters from this one table, which keeps the
// two in step. A message newly handled in Receive must be listed here too, or it does not arrive.
const int kMessages[] = {kMidi_Presets_New,
                         kMidi_Presets_Rename,
                         kMidi_Presets_Delete,
                         kMidi_Presets_Confirm_Delete,
                         kMidi_Presets_Cancel_Delete,
                         kMidi_Presets_Load,
                         kMidi_Presets_Load_Confirm_Save,
                         kMidi_Presets_Load_Cancel_Save,
                         kMidi_Presets_Save,
                         kMidi_Presets_SaveAs,
                         kMidi_Presets_Selection_Changed,
                         kMidi_Presets_Rename_Complete,
                         kMidi_Presets_Rename_Canceled,
                         kMIDIInputDeviceConnected,
                         kSetupScreen,
                         kMidiTab};

std::string UTF8(const CWideString& text)
{
    // The array from ToUTF8 belongs to the caller, so the unique_ptr frees it after the copy is
    // made. A null result becomes an empty string.
    std::unique_ptr<char[]> bytes(text.ToUTF8());
    return bytes ? std::string(bytes.get()) : std::string();
}

// Gives null while there is no layout manager. Callers test the result or pass it through
// dynamic_cast, which turns null into null.
CGUIElement* Find(const char16_t* name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

void SetNamedText(const char16_t* name, const char16_t* text)
{
    // Each widget kind shows the text its own way; a kind without text logs the miss.
    if (CGUIElement* element = Find(name); element && element->SetShownText(text))
        element->SetDirty(true);
}

// The panel button that sent `message`, turned off again.
void ReleaseButton(int message)
{
    // Messages without a row here, such as a selection change, match nothing and leave the buttons
    // alone.
    static const struct {
        int message;
        const char16_t* name;
    } kButtons[] = {{kMidi_Presets_New, u"Midi Presets New Button"},
                    {kMidi_Presets_Load, u"Midi Presets Load Button"},
                    {kMidi_Presets_Save, u"Midi Presets Save Button"},
                    {kMidi_Presets_SaveAs, u"Midi Presets SaveAs Button"},
                    {kMidi_Presets_Delete, u"Midi Presets Delete Button"},
                    {kMidi_Presets_Load_Confirm_Save, u"Midi Presets Load Confirm Save Button"},
                    {kMidi_Presets_Load_Cancel_Save, u"Midi Presets Load Cancel Save Button"},
                    {kMidi_Presets_Confirm_Delete, u"Midi Presets Confirm Delete Button"},
                    {kMidi_Presets_Cancel_Delete, u"Midi Presets Cancel Delete Button"}};
    for (const auto& b : kButtons)
        if (b.message == message)
            if (auto* button = dynamic_cast<CGUIButton*>(Find(b.name)))
                button->SetState(false);
}

// "<folder>/<name>.xml" as UTF-8, or empty for an unusable name.
std::string PresetPath(const char16_t* name)
{
    // The empty string is the refusal that RenamePresetFile and DeletePresetFile test for. Because
    // the check rejects "AUTO_SAVE", neither of them can touch that file.
    if (!CMIDIPresetManager::IsUsablePresetName(name))
        return std::string();
    return UTF8(GetMIDIPresetPath(name));
}

}  // namespace

CMIDIPresetManager::CMIDIPresetManager(CMIDIManager* midi) : m_midi(midi)
{
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
}

CMIDIPresetManager::~CMIDIPresetManager()
{
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
}

bool CMIDIPresetManager::IsUsablePresetName(const char16_t* name)
{
    if (!IsSafeMIDIPresetName(name) || std::u16string_view(name) == kMIDIAutoSavePreset)
        return false;
    // The file name, "<name>.xml" in UTF-8, must fit the file system's 255 bytes.
    size_t bytes = 4;
    for (const char16_t* p = name; *p; ++p) {
        // A character beyond the 16-bit range is a surrogate pair and takes 4 bytes in UTF-8.
        // Reading p[1] stays inside the string: at the end it is the terminating 0, which is below
        // 0xDC00 and so fails the test. A half pair is refused because it has no valid UTF-8 form.
        if (*p >= 0xD800 && *p <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF)
                return false;
            ++p;
            bytes += 4;
        } else if (*p >= 0xDC00 && *p <= 0xDFFF) {
            return false;
        } else {
            bytes += *p < 0x80 ? 1 : *p < 0x800 ? 2 : 3;
        }
    }
    // With the 4 bytes of ".xml" counted from the start, 251 ASCII letters give exactly 255 and
    // pass, while 84 characters of 3 bytes give 256 and fail.
    return bytes <= 255;
}

std::vector<CMIDIPresetManager::Preset> CMIDIPresetManager::ListPresetFiles() const
{
    std::vector<Preset> out;
    const std::string folder = UTF8(GetMIDIPresetFolder());
    // Passed to the iterator so that a folder that cannot be opened yields an empty range instead
    // of an exception.
    std::error_code error;
    if (folder.empty())
        return out;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // Only regular files: a folder or a link named like a preset is no preset.
        if (!std::filesystem::is_regular_file(entry.symlink_status(error)))
            continue;
        const std::string file = entry.path().filename().string();
        // Only the last dot splits off the extension, so "a.b.xml" is the preset "a.b". The
        // comparison is case-sensitive: "a.XML" is not listed.
        const size_t dot = file.rfind('.');
        if (dot == std::string::npos || file.compare(dot, std::string::npos, ".xml") != 0)
            continue;
        const CWideString name(file.substr(0, dot).c_str());
        if (!IsUsablePresetName(name.GetString()))
            continue;  // "AUTO_SAVE", and names that could not be loaded again
        const CWideString path(entry.path().string().c_str());
        out.push_back(
            {IsFileReadOnly(path.GetString()) ? CMIDIPresetInfo::kReadOnlyFile : CMIDIPresetInfo::kUserFile, name});
    }
    // The directory is read in no particular order. Sorting compares UTF-16 code units, so "Zulu"
    // comes before "alpha".
    std::sort(out.begin(), out.end(), [](const Preset& a, const Preset& b) {
        return std::u16string_view(a.name.GetString()) < std::u16string_view(b.name.GetString());
    });
    return out;
}

bool CMIDIPresetManager::PresetFileExists(const char16_t* name) const
{
    if (!IsSafeMIDIPresetName(name))
        return false;
    struct stat info;
    // lstat looks at the entry itself, so a folder or a link, even one whose target is gone,
    // counts as taken too. That is wider than ListPresetFiles, which shows regular files only.
    return lstat(UTF8(GetMIDIPresetPath(name)).c_str(), &info) == 0;
}

CWideString CMIDIPresetManager::MakeUniquePresetName(const char16_t* base) const
{
    // The names the list carries (user and read-only presets).
    std::vector<CWideString> taken;
    if (CGUIListBoxScrollable* list = ListBox()) {
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (CMIDIPresetInfo* info = GetPresetInfoAt(i))
                if (info->GetType() == CMIDIPresetInfo::kUserFile || info->GetType() == CMIDIPresetInfo::kReadOnlyFile)
                    taken.push_back(info->GetName());
    } else {
        for (const Preset& preset : ListPresetFiles())
            taken.push_back(preset.name);
    }
    // The base "Club" leads to "Club_user1", "Club_user2" and so on; a null or empty base leads to
    // "user1".
    const std::string prefix = base && *base ? UTF8(CWideString(base)) + "_user" : std::string("user");
    // The first free number wins: if 1 and 3 are taken, the result ends in 2. When all 999 are
    // taken the result is empty, which MakeNewPresetItem treats as a failure.
    for (int i = 1; i <= 999; ++i) {
        const CWideString candidate((prefix + std::to_string(i)).c_str());
        const bool used = std::any_of(taken.begin(), taken.end(), [&](const CWideString& name) {
            return std::u16string_view(name.GetString()) == std::u16string_view(candidate.GetString());
        });
        if (!used)
            return candidate;
    }
    return CWideString();
}

// The order matters: LoadPreset passes a name's position here to SetPlatterType, so moving an
// entry changes the platter type its preset selects.
const char16_t* const CMIDIPresetManager::kBuiltInPresetNames[kBuiltInPresetCount] = {
    u"Denon DN-HC4500", u"Vestax VCI-300", u"Numark Common", u"Numark NS7 Specific", u"Numark NK14 Specific",
    u"Denon HCX",       u"Vestax VFX1",    u"AHDX",          u"Pioneer DDJ-S1",      u"Novation Twitch",
};

int CMIDIPresetManager::FindBuiltInPreset(const char16_t* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < kBuiltInPresetCount; ++i)
        if (std::u16string_view(kBuiltInPresetNames[i]) == name)
            return i;
    return -1;
}

int CMIDIPresetManager::FindStaticPreset(const char16_t*) { return -1; }

void CMIDIPresetManager::LoadPreset(int type, const char16_t* name, bool clearFirst)
{
    // Types other than kStatic and kBuiltIn, read-only files included, take the file path below.
    if (!m_midi || !name)
        return;
    // A preset file is read before anything is cleared: one that cannot be read leaves the learned
    // assignments (and their "AUTO_SAVE") as they were, and says so.
    const bool file = type != CMIDIPresetInfo::kStatic && type != CMIDIPresetInfo::kBuiltIn;
    TiXmlDocument document;
    if (file && (!IsUsablePresetName(name) || !LoadMIDIMappingFile(GetMIDIPresetPath(name).GetString(), &document))) {
        const CWideString notice =
            CWideString(u"The MIDI preset \"") + name + u"\" cannot be read; nothing was changed";
        SetStatusBarText(notice.GetString(), true, 0, 5000);
        return;
    }
    // Must stay after the file has been read, since from here on the old assignments are gone.
    if (clearFirst)
        m_midi->ClearAssignments();
    if (type == CMIDIPresetInfo::kStatic || type == CMIDIPresetInfo::kBuiltIn) {
        // A static or built-in preset loads as text, and the platter type becomes its index.
        const int index = type == CMIDIPresetInfo::kStatic ? FindStaticPreset(name) : FindBuiltInPreset(name);
        // The text and the platter type are looked up separately: a name known here but without a
        // built-in text still sets the platter type.
        if (index >= 0) {
            if (const MIDIBuiltInPresetText* preset = FindMIDIBuiltInPreset(name))
                m_midi->LoadPresetText(preset->text);
            if (CMIDIHooks* hooks = GetMIDIHooks())
                hooks->SetPlatterType(index);
        }
    } else {
        m_midi->LoadPresetDocument(document);
    }
    SetPreferenceInt(u"mpll_type", type, 0);
    SetPreferenceString(u"mpll_id", name, 0);
    m_midi->AutoSave();
    SetPreferenceInt(u"mpll_dirty", 0, 0);
    UpdateCurrentPresetText();
}

bool CMIDIPresetManager::RenamePresetFile(const char16_t* from, const char16_t* to)
{
    const std::string source = PresetPath(from);
    const std::string target = PresetPath(to);
    // A target that exists in any form is refused, which includes renaming a preset to its own
    // name.
    if (source.empty() || target.empty() || PresetFileExists(to))
        return false;
    // Only a regular file is moved; lstat does not follow a link, so a link under a preset's name
    // is refused.
    struct stat info;
    if (lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Never over an existing file, even one that appeared meanwhile.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean that the kernel or the file system does not support the no-replace
    // rename, so the fallback below is tried. Any other error, such as a target that now exists,
    // is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // link also fails when the target exists, so the fallback keeps the rule of never overwriting.
    // The new name is made before the old one is removed, so the content has at least one name
    // throughout.
    if (link(source.c_str(), target.c_str()) != 0)
        return false;
    return unlink(source.c_str()) == 0;
}

bool CMIDIPresetManager::DeletePresetFile(const char16_t* name)
{
    const std::string path = PresetPath(name);
    struct stat info;
    // The read-only test has to be explicit: unlink depends on the permissions of the folder, not
    // on those of the file, and would remove a read-only preset.
    if (path.empty() || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        IsFileReadOnly(GetMIDIPresetPath(name).GetString()))
        return false;
    return unlink(path.c_str()) == 0;
}

// ---- The panel

CGUIListBoxScrollable* CMIDIPresetManager::ListBox() const
{
    // Null when the layout has no such element or it is another kind of widget; callers have to
    // expect that. Each lookup sets the notify messages again, so it does not matter which caller
    // finds the list first.
    auto* list = dynamic_cast<CGUIListBoxScrollable*>(Find(u"Midi Presets List Box"));
    if (list) {
        // The list reports its selection and the end of a name edit to this panel.
        list->SetNotifyMessage(CGUIListBox::kSelectionChanged, kMidi_Presets_Selection_Changed);
        list->SetNotifyMessage(CGUIListBox::kRenameFinished, kMidi_Presets_Rename_Complete);
        list->SetNotifyMessage(CGUIListBox::kRenameCancelled, kMidi_Presets_Rename_Canceled);
    }
    return list;
}

CMIDIPresetInfo* CMIDIPresetManager::GetPresetInfoAt(int index) const
{
    CGUIListBoxScrollable* list = ListBox();
    CGUIListBoxItem* item = list ? list->GetItemAt(index) : nullptr;
    // A row without data, or with data of another type, gives null as well.
    return item ? dynamic_cast<CMIDIPresetInfo*>(item->GetData()) : nullptr;
}

CMIDIPresetInfo* CMIDIPresetManager::GetSelectedPresetInfo() const
{
    CGUIListBoxScrollable* list = ListBox();
    return list ? GetPresetInfoAt(list->GetSelectedIndex()) : nullptr;
}

void CMIDIPresetManager::RefreshList()
{
    CGUIListBoxScrollable* list = ListBox();
    if (!list)
        return;
    // Every row is replaced here. Callers copy the names they need beforehand and use SelectByName
    // afterwards, since an index may have shifted with the new sorting.
    list->RemoveAll();
    for (const Preset& preset : ListPresetFiles()) {
        const bool user = preset.type == CMIDIPresetInfo::kUserFile;
        const int colour = user ? kUserColour : kReadOnlyColour;
        list->AddItem(new CGUIListBoxItem(preset.name.GetString(), colour, colour,
                                          new CMIDIPresetInfo(preset.type, preset.name.GetString()), user));
    }
    UpdateCurrentPresetText();
}

void CMIDIPresetManager::ReadCurrentPreset()
{
    // Written and read with persist 0: nothing comes back, so there is never a current preset.
    m_currentName = CWideString();
    // The preference call hands over an array that is freed here. If it delivers none the pointer
    // stays null, and delete[] on null does nothing.
    char16_t* name = nullptr;
    if (GetPreferenceString(u"mpll_id", &name, 0) && name)
        m_currentName = CWideString(name);
    delete[] name;
    GetPreferenceInt(u"mpll_type", &m_currentType, 0);
    GetPreferenceInt(u"mpll_dirty", &m_currentDirty, 0);
}

void CMIDIPresetManager::UpdateCurrentPresetText()
{
    ReadCurrentPreset();
    const bool haveCurrent = m_currentName.GetLength() > 0;
    // The rows keep the colours they were listed with: without a current preset (see the header) no
    // row takes the current colour.
    if (CGUIListBoxScrollable* list = ListBox())
        list->SetDirty(true);
    // The text stays empty when there is neither a name nor a change, and setting it then wipes
    // what was shown before. A changed preset "Club" would read "current preset: Club (unsaved)".
    std::u16string text;
    if (haveCurrent) {
        text = u"current preset: ";
        text += m_currentName.GetString();
        if (m_currentDirty)
            text += u" (unsaved)";
    } else if (m_currentDirty) {
        text = u"(unsaved)";
    }
    SetNamedText(u"Midi Presets Current Preset Text", text.c_str());
    // Save is blocked only for a current preset that is not a user file. Without a current preset
    // it stays enabled, because it then works as Save As.
    if (auto* save = dynamic_cast<CGUIButton*>(Find(u"Midi Presets Save Button")))
        save->SetDisabled(haveCurrent && m_currentType != CMIDIPresetInfo::kUserFile);
}

bool CMIDIPresetManager::StartAction(int id)
{
    // One action at a time: a second button press is ignored until EndAction. Since 0 stands for
    // no action, a message id used here must not be 0.
    if (m_pendingAction != 0)
        return false;
    m_pendingAction = id;
    return true;
}

void CMIDIPresetManager::SelectByName(const char16_t* name)
{
    if (CGUIListBoxScrollable* list = ListBox()) {
        const int index = list->FindItem(name);
        if (index >= 0)
            list->SetSelectedIndex(index, true);
    }
}

// Expects the action to be claimed already, so a failure ends it here. On success it stays open
// until the name edit finishes in RenameComplete or RenameCanceled.
void CMIDIPresetManager::MakeNewPresetItem(const char16_t* base, bool clearBeforeSave)
{
    CGUIListBoxScrollable* list = ListBox();
    const CWideString name = MakeUniquePresetName(base);
    // The unique name was checked against the list only, if there is one. The extra look at the
    // disk catches entries the list does not show, such as a link or a file added since the last
    // refresh.
    if (!list || name.GetLength() == 0 || PresetFileExists(name.GetString())) {
        EndAction();
        return;
    }
    list->AddItem(new CGUIListBoxItem(name.GetString(), kUserColour, kUserColour,
                                      new CMIDIPresetInfo(CMIDIPresetInfo::kUserFile, name.GetString()), true));
    // The new row must be selected before the edit begins, because RenameComplete and
    // RenameCanceled both work on the selected row.
    list->SetSelectedIndex(list->GetItemCount() - 1, true);
    list->SetRenamable(true);
    list->BeginRename();
    // Marks the row as having no file yet. This is how the end of the edit tells a first name from
    // the renaming of an existing preset.
    m_newItemPending = true;
    // Clearing is only noted here and done once the name is accepted, so a cancelled New leaves
    // the learned assignments in place.
    if (clearBeforeSave)
        m_clearBeforeSave = true;
    UpdateCurrentPresetText();
}

void CMIDIPresetManager::RenameComplete()
{
    CGUIListBoxScrollable* list = ListBox();
    CGUIListBoxItem* item = list ? list->GetSelectedItem() : nullptr;
    CMIDIPresetInfo* info = GetSelectedPresetInfo();
    if (!item || !info) {
        m_newItemPending = false;
        EndAction();
        return;
    }
    // Taken now because RefreshList replaces the row it comes from; the old name below is copied
    // for the same reason.
    const CWideString typed(item->GetText().c_str());
    // Only a new item waits for its first name. Any other name edit renames the selected preset,
    // whether Rename began it or the list did (a double click, once the list lets names be edited).
    if (m_pendingAction == kMidi_Presets_Rename || !m_newItemPending) {
        const CWideString old = info->GetName();
        const bool renamed = RenamePresetFile(old.GetString(), typed.GetString());
        m_newItemPending = false;
        // Runs after a failed rename too: the row already shows the typed text, and relisting
        // brings the old name back. Renaming "A" to an existing "B" thus ends with "A" shown and
        // selected again.
        RefreshList();
        SelectByName(renamed ? typed.GetString() : old.GetString());
        // An edit begun by the list itself claimed no action, so it has none to end.
        if (m_pendingAction == kMidi_Presets_Rename)
            EndAction();
        return;
    }
    // A new item got its name.
    if (!IsUsablePresetName(typed.GetString()) || PresetFileExists(typed.GetString()) || !m_midi) {
        // The name is unusable or taken, so the row goes away again. Nothing has been cleared or
        // written by this point, and the assignments stay as they were.
        list->RemoveItem(item);
        m_clearBeforeSave = false;
        m_newItemPending = false;
        EndAction();
        UpdateCurrentPresetText();
        return;
    }
    // Comes before SavePreset so that New stores a preset without assignments. For Save and Save
    // As the flag is not set, and the present assignments are stored.
    if (m_clearBeforeSave) {
        m_midi->ClearAssignments();
        m_clearBeforeSave = false;
    }
    info->SetName(typed.GetString());
    m_midi->SavePreset(typed.GetString());
    SetPreferenceString(u"mpll_id", typed.GetString(), 0);
    SetPreferenceInt(u"mpll_type", CMIDIPresetInfo::kUserFile, 0);
    SetPreferenceInt(u"mpll_dirty", 0, 0);
    m_newItemPending = false;
    // The new row was added at the end; relisting moves it to its sorted place, so it has to be
    // selected again by name.
    RefreshList();
    SelectByName(typed.GetString());
    EndAction();
}

void CMIDIPresetManager::RenameCanceled()
{
    if (m_pendingAction == kMidi_Presets_Rename) {
        // Relisting puts the stored name back in place of the half-typed one.
        RefreshList();
    } else if (CGUIListBoxScrollable* list = ListBox(); list && m_newItemPending) {
        // The selected row is the new one, which has no file, so removing it from the list is
        // enough.
        if (CGUIListBoxItem* item = list->GetSelectedItem())
            list->RemoveItem(item);
    }
    m_newItemPending = false;
    // A flag left set would make the next Save As clear the assignments before saving them.
    m_clearBeforeSave = false;
    EndAction();
    UpdateCurrentPresetText();
}

bool CMIDIPresetManager::Receive(int message, intptr_t value, void* sender)
{
    // Done before the switch, so the button goes off even when StartAction refuses the message.
    ReleaseButton(message);
    CGUIListBoxScrollable* list = ListBox();
    switch (message) {
    case kSetupScreen:
        RefreshList();
        break;
    case kMidiTab:
        if (gKeyboardFocusManager && list)
            gKeyboardFocusManager->SetFocus(list);
        break;
    case kMidi_Presets_New:
        // Never dirty (see the header), so no question comes first.
        if (StartAction(message))
            MakeNewPresetItem(nullptr, true);
        break;
    case kMidi_Presets_SaveAs:
    case kMidi_Presets_Save:
    case kMidi_Presets_Load_Confirm_Save:
        // Without a current user preset, Save is Save As: the assignments under a new name.
        if (message == kMidi_Presets_Load_Confirm_Save)
            SendAppMessage(kMidi_Presets_Confirm_Load_Message, 0, this);
        // The answer to the load question goes ahead without StartAction and so works while an
        // action is pending; Save and Save As have to claim one first.
        if (message == kMidi_Presets_Load_Confirm_Save || StartAction(message))
            MakeNewPresetItem(m_currentName.GetLength() ? m_currentName.GetString() : nullptr, false);
        break;
    case kMidi_Presets_Load:
        // Loading finishes within this call, so the action is ended at once, also when no row is
        // selected.
        if (StartAction(message)) {
            if (CMIDIPresetInfo* info = GetSelectedPresetInfo())
                LoadPreset(info->GetType(), info->GetName().GetString(), true);
            EndAction();
        }
        break;
    case kMidi_Presets_Load_Cancel_Save:
        // Loads the selected preset without saving first; the present assignments are cleared on
        // the way, provided the preset can be read.
        if (CMIDIPresetInfo* info = GetSelectedPresetInfo())
            LoadPreset(info->GetType(), info->GetName().GetString(), true);
        SendAppMessage(kMidi_Presets_Confirm_Load_Message, 0, this);
        m_clearBeforeSave = false;
        EndAction();
        break;
    case kMidi_Presets_Rename:
        // StartAction stands last in the condition on purpose: if an earlier test fails, no action
        // has been claimed that would then need ending.
        if (CMIDIPresetInfo* info = GetSelectedPresetInfo();
            info && info->GetType() == CMIDIPresetInfo::kUserFile && list && StartAction(message)) {
            list->SetRenamable(true);
            list->BeginRename();
        }
        break;
    case kMidi_Presets_Delete:
        // For a user file the action stays open until the confirm or cancel message; for any other
        // selection it ends right here.
        if (StartAction(message)) {
            CMIDIPresetInfo* info = GetSelectedPresetInfo();
            if (info && info->GetType() == CMIDIPresetInfo::kUserFile) {
                std::u16string text = u"delete '";
                // Shortens only the text of the question; the deletion itself uses the full name
                // held by the row.
                text += std::u16string(info->GetName().GetString()).substr(0, 256);
                text += u"' ?";
                SetNamedText(u"Midi Presets Confirm Delete Text", text.c_str());
                SendAppMessage(kMidi_Presets_Confirm_Delete_Message, 1, this);
            } else {
                EndAction();
            }
        }
        break;
    case kMidi_Presets_Confirm_Delete:
        // A confirmation counts only while a delete is pending; otherwise it just refreshes the
        // list and closes the question.
        if (m_pendingAction == kMidi_Presets_Delete)
            if (CMIDIPresetInfo* info = GetSelectedPresetInfo())
                DeletePresetFile(info->GetName().GetString());
        // Read from the folder again instead of removing the row, so a preset that could not be
        // deleted stays listed.
        RefreshList();
        EndAction();
        SendAppMessage(kMidi_Presets_Confirm_Delete_Message, 0, this);
        break;
    case kMidi_Presets_Cancel_Delete:
        // Nothing has been touched on disk yet, so ending the action and closing the question is
        // enough.
        EndAction();
        SendAppMessage(kMidi_Presets_Confirm_Delete_Message, 0, this);
        break;
    case kMidi_Presets_Rename_Complete:
        RenameComplete();
        break;
    case kMidi_Presets_Rename_Canceled:
        RenameCanceled();
        break;
    case kMidi_Presets_Selection_Changed:
        UpdateCurrentPresetText();
        break;
    default:
        break;
    }
    (void)value;
    (void)sender;
    // Returned for every message, including those that the switch passes over or StartAction
    // refuses.
    return true;
}
