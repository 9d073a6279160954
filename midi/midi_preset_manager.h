#pragma once
// CMIDIPresetManager: the MIDI preset panel of the setup screen and the user's preset files. Each preset
// is a mapping document in the support folder's "MIDI" folder, named after the preset with ".xml". The
// panel lists them ("AUTO_SAVE", the learn file, never), makes a new one, renames, deletes and loads
// them, and saves the learned assignments under a new name. Preset names that could leave the MIDI
// folder or hide a file (separators, a leading ".", control characters, lone surrogates, "AUTO_SAVE")
// are refused, and so are names whose file name would not fit the file system; deleting removes only a
// regular file.
//
// The current preset lives in the preferences "mpll_id", "mpll_type" and "mpll_dirty", written and read
// with persist 0 — so nothing is stored and the panel never has a current preset: Save always saves
// under a new name, and loading never asks to save first.
//
// Thread: main (messages, panel, files).

#include "bus/message_dispatcher.h"
#include "foundation/wide_string.h"
#include "gui/gui_list_box.h"

#include <vector>

class CMIDIManager;
class CGUIListBoxScrollable;

// One list row's preset.
class CMIDIPresetInfo : public CGUIListBoxItemData {
public:
    enum Type { kUserFile = 1, kReadOnlyFile = 2, kStatic = 3, kBuiltIn = 4 };
    CMIDIPresetInfo(int type, const char16_t* name) : m_type(type), m_name(name) {}
    int GetItemType() const override { return m_type; }
    int GetType() const { return m_type; }
    const CWideString& GetName() const { return m_name; }
    void SetName(const char16_t* name) { m_name = name; }

private:
    int m_type;
    CWideString m_name;
};

class CMIDIPresetManager : public CMessageReceiver {
public:
    // List colours: a user preset, a read-only or static one, the current one.
    static constexpr int kUserColour = 34;
    static constexpr int kReadOnlyColour = 39;
    static constexpr int kCurrentColour = 36;

    struct Preset {
        int type;
        CWideString name;
    };

    // `midi` (not owned) is the MIDI manager whose learnable input managers hold the assignments.
    explicit CMIDIPresetManager(CMIDIManager* midi);
    ~CMIDIPresetManager() override;
    CMIDIPresetManager(const CMIDIPresetManager&) = delete;
    CMIDIPresetManager& operator=(const CMIDIPresetManager&) = delete;

    bool Receive(int message, intptr_t value, void* sender) override;

    // True when `name` may name a preset file: IsSafeMIDIPresetName, no lone surrogate, not "AUTO_SAVE",
    // and "<name>.xml" fits in 255 bytes of UTF-8.
    static bool IsUsablePresetName(const char16_t* name);
    // The preset files of the MIDI folder by name ("AUTO_SAVE" left out; read-only files as type 2).
    std::vector<Preset> ListPresetFiles() const;
    // Whether a preset file of that name exists ("AUTO_SAVE" counts).
    bool PresetFileExists(const char16_t* name) const;
    // "<base>_user<i>" (or "user<i>" for an empty base) for the first i in 1..999 that no listed user or
    // read-only preset carries. Returns: empty when all 999 are taken.
    CWideString MakeUniquePresetName(const char16_t* base) const;
    // The built-in presets, in list order: "Denon DN-HC4500", "Vestax VCI-300", "Numark Common", ...
    // "Novation Twitch" (those without a shipped document load nothing). Loading one sets the platter
    // type of the on-screen platters to its index.
    static constexpr int kBuiltInPresetCount = 10;
    static const char16_t* const kBuiltInPresetNames[kBuiltInPresetCount];
    // Returns: the index of the built-in preset of that name, or -1.
    static int FindBuiltInPreset(const char16_t* name);
    // Returns: the index of the static preset of that name, or -1 (none is kept: the list is empty).
    static int FindStaticPreset(const char16_t* name);
    // Loads a preset into the learnable input managers (clearing their assignments first when asked).
    // A preset file that cannot be read changes nothing and is reported on the status line.
    void LoadPreset(int type, const char16_t* name, bool clearFirst);
    // Renames a user preset file. Returns: false for an unusable or taken new name or a failed rename.
    bool RenamePresetFile(const char16_t* from, const char16_t* to);
    // Deletes a user preset's file (a regular, writable file only). Returns: whether it is gone.
    bool DeletePresetFile(const char16_t* name);

    // The panel.
    void RefreshList();
    void UpdateCurrentPresetText();
    CMIDIPresetInfo* GetSelectedPresetInfo() const;
    CMIDIPresetInfo* GetPresetInfoAt(int index) const;
    int GetPendingAction() const { return m_pendingAction; }

private:
    CGUIListBoxScrollable* ListBox() const;
    bool StartAction(int id);
    void EndAction() { m_pendingAction = 0; }
    void MakeNewPresetItem(const char16_t* name, bool clearBeforeSave);
    void RenameComplete();
    void RenameCanceled();
    void SelectByName(const char16_t* name);
    void ReadCurrentPreset();

    CMIDIManager* m_midi;
    CWideString m_currentName;
    int m_currentType = 0;
    int m_currentDirty = 0;
    bool m_newItemPending = false;
    bool m_clearBeforeSave = false;
    int m_pendingAction = 0;
};
