// The effects unit's user presets ("Audio Effects/user_presets.txt" in the support folder: one line per
// position with the effect's name, whether a preset is saved and its two parameters) and the selection
// each unit keeps in the preferences.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "audio/fx_processor.h"
#include "effects/core/effect.h"
#include "foundation/file_utils.h"
#include "foundation/preferences.h"
#include "foundation/support_folder.h"
#include "foundation/wide_string.h"
#include "foundation/wstr.h"

namespace {

constexpr char16_t kPresetsFolder[] = u"Audio Effects";
constexpr char16_t kPresetsFile[] = u"user_presets.txt";
constexpr char16_t kSelectionKey[] = u"OSTRA_Selected_Effect_";
constexpr char16_t kBeatsKey[] = u"OSTRA_Beats_";

float Clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

CWideString PresetsFolder()
{
    CWideString folder = GetSupportFolderPath();
    if (folder.GetLength() == 0)
        return folder;
    if (folder.GetAt(folder.GetLength() - 1) != u'/')
        folder += u"/";
    folder += kPresetsFolder;
    folder += u"/";
    return folder;
}

// Reads one whitespace-separated item of at most `capacity` - 1 bytes. Returns: false at the end or
// for a longer item.
bool ReadItem(FILE* file, char* item, int capacity)
{
    int c;
    do {
        c = std::fgetc(file);
    } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    int length = 0;
    while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        if (length >= capacity - 1)
            return false;
        item[length++] = static_cast<char>(c);
        c = std::fgetc(file);
    }
    item[length] = 0;
    return length > 0;
}

bool ParseFloat(const char* text, float* value)
{
    const char* end = text + std::strlen(text);
    auto result = std::from_chars(text, end, *value, std::chars_format::general);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(*value);
}

// The shortest general form with six significant digits ("0.5", "1", "0.123457").
void AppendNumber(std::string& line, float value)
{
    char text[32];
    auto result = std::to_chars(text, text + sizeof(text), static_cast<double>(value), std::chars_format::general, 6);
    line.append(text, result.ptr);
}

}  // namespace

// ---- User presets ----

void CFXProcessor::SaveUserPresetOfSelection()
{
    s_presetSaved[m_selected] = true;
    s_presetParam2[m_selected] = m_params[1];
    s_presetParam3[m_selected] = m_params[2];
    SendAppMessage(kEffectSaved, GetInsertId(), this);
    SaveUserPresets();
}

void CFXProcessor::SaveUserPresets()
{
    if (m_mode == kModeNSFX)
        return;
    CWideString folder = PresetsFolder();
    if (folder.GetLength() == 0)
        return;
    if (!FolderExists(folder.GetString()) && !MakeFolder(folder.GetString()))
        return;
    CWideString path = folder + kPresetsFile;
    CWideString temp = path + u".tmp";
    if (!FileExists(path.GetString())) {
        FILE* empty = WFOpen(path.GetString(), u"wb");
        if (!empty)
            return;
        std::fclose(empty);
    }
    std::string text;
    for (int p = 0; p < kPositions; ++p) {
        // A switch empties the positions the unit passed through: their type stays in the effect-type
        // table, so every position is written and a saved preset is not lost.
        CEffect* effect = GetEffect(p);
        int type = effect ? effect->effect_id.load(std::memory_order_relaxed) : s_effectTypes[p];
        const char16_t* name = GetEffectIdName(type);
        if (!name)
            return;
        for (const char16_t* unit = name; *unit; ++unit)
            text.push_back(static_cast<char>(*unit));
        text += s_presetSaved[p] ? " 1 " : " 0 ";
        AppendNumber(text, s_presetParam2[p]);
        text.push_back(' ');
        AppendNumber(text, s_presetParam3[p]);
        text.push_back('\n');
    }
    FILE* file = WFOpen(temp.GetString(), u"wb");
    if (!file)
        return;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
    written = fsync(fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (written && ExchangeFiles(path.GetString(), temp.GetString()))
        WUnlink(temp.GetString());
}

bool CFXProcessor::LoadUserPresets()
{
    CWideString folder = PresetsFolder();
    if (folder.GetLength() == 0)
        return false;
    return LoadUserPresets((folder + kPresetsFile).GetString());
}

bool CFXProcessor::LoadUserPresets(const char16_t* path)
{
    FILE* file = WFOpen(path, u"rb");
    if (!file)
        return false;
    int types[kPositions];
    bool saved[kPositions];
    float param2[kPositions];
    float param3[kPositions];
    int read = 0;
    char item[64];
    for (; read < kPositions; ++read) {
        if (!ReadItem(file, item, sizeof(item)))
            break;
        int type = EffectIdFromPresetName(item);
        if (type < 0)
            break;
        if (!ReadItem(file, item, sizeof(item)) || (std::strcmp(item, "0") != 0 && std::strcmp(item, "1") != 0))
            break;
        saved[read] = item[0] == '1';
        if (!ReadItem(file, item, sizeof(item)) || !ParseFloat(item, &param2[read]))
            break;
        if (!ReadItem(file, item, sizeof(item)) || !ParseFloat(item, &param3[read]))
            break;
        types[read] = type;
    }
    std::fclose(file);
    if (read < kPositions)
        return false;
    for (int p = 0; p < kPositions; ++p) {
        s_effectTypes[p] = types[p];
        s_presetSaved[p] = saved[p];
        s_presetParam2[p] = Clamp01(param2[p]);
        s_presetParam3[p] = Clamp01(param3[p]);
    }
    s_presetsLoaded = true;
    return true;
}

// ---- Saved selections ----

void CFXProcessor::SaveSelection()
{
    int deck = GetChannelDeck();
    if (const char16_t* name = GetEffectName(m_selected)) {
        std::unique_ptr<char16_t[]> key(MakeSlotPreferenceKey(kSelectionKey, deck + 1, m_unitIndex + 1));
        SetPreferenceString(key.get(), name, 1);
    }
    std::unique_ptr<char16_t[]> beatsKey(MakeDeckPreferenceKey(kBeatsKey, deck + 1));
    SetPreferenceInt(beatsKey.get(), m_beatsIndex, 1);
}

void CFXProcessor::RestoreSelection()
{
    int deck = GetChannelDeck();
    std::unique_ptr<char16_t[]> key(MakeSlotPreferenceKey(kSelectionKey, deck + 1, m_unitIndex + 1));
    char16_t* name = nullptr;
    const int count = GetEffectCount();
    const int fallback = deck * 3 + m_unitIndex < count ? deck * 3 + m_unitIndex : 0;
    if (GetPreferenceString(key.get(), &name, 1) && name) {
        SelectEffectByName(name);
        // A saved effect the map does not offer selects nothing. A map that builds a position's effect
        // only when it is selected has then built none, and a position past the map's own holds what a
        // larger map left there: the unit's own position, or the default one, is selected instead.
        if (count > 0 && (m_selected >= count || !GetSelectedEffect()))
            SelectEffect(m_selected < count ? m_selected : fallback);
    } else {
        SelectEffect(fallback);
    }
    delete[] name;
    int beats = 6;
    std::unique_ptr<char16_t[]> beatsKey(MakeDeckPreferenceKey(kBeatsKey, deck + 1));
    GetPreferenceInt(beatsKey.get(), &beats, 1);
    m_beatsIndex = beats;
    SetBeatsIndex(beats);
}
