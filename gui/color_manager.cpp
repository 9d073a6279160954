/*
 * Keeps one process-wide table of colours, gradients and stripes for two profiles and answers
 * lookups from whichever profile is current. A name goes through a hash index to a table position,
 * and that position together with m_current picks the record. The setters use the same pair, so
 * they fill just the current profile: loading selects a profile first, then names and fills it.
 * Gradients turn their colours into plain numbers when they are set, so colours they mention by
 * name have to be set before them.
 */
#include "gui/color_manager.h"

#include "bus/message_dispatcher.h"
#include "foundation/drawing.h"
#include "gui/gui_popup_menu.h"
#include "gui/layout_manager.h"

#include <string_view>
#include <unordered_map>

namespace {

// An entry's position here is the index that FindColor returns and GetColor takes, so reordering
// changes the meaning of indexes held elsewhere. The list must fill kColorCount: a missing entry
// would be a null pointer, from which NameIndex cannot build a string_view.
const char16_t* const kColorNames[kColorCount] = {
    u"kRGBBackground",
    u"kRGBText",
    u"kRGBPanelBackground",
    u"kRGBPanelBorder",
    u"kRGBTitleBackground",
    u"kRGBSubPanelBackground",
    u"kRGBSubPanelBorder",
    u"kRGBSetupBorder",
    u"kRGBProgressBar",
    u"kRGBProgressBackground",
    u"kRGBProgressBarText",
    u"kRGBPitchBackground",
    u"kRGBTransparent",
    u"kRGBDropTargetHighlight",
    u"kRGBFocusSelectedBG",
    u"kRGBSongFocusSelectedBG",
    u"kRGBFocusSelectedText",
    u"kRGBSongFocusSelectedText",
    u"kRGBNonfocusSelectedBG",
    u"kRGBSongNonfocusSelectedBG",
    u"kRGBNonfocusSelectedText",
    u"kRGBSongNonfocusSelectedText",
    u"kRGBUnselectedBG",
    u"kRGBInheritedBG",
    u"kRGBUnselectedBGOdd",
    u"kRGBSongUnselectedBGOdd",
    u"kRGBSongUnselectedBG",
    u"kRGBSongLabelMissingText",
    u"kRGBSongLabelRecentlyPlayedSelectedText",
    u"kRGBSongLabelNonFocusRecentlyPlayedSelectedText",
    u"kRGBSongLabelFocusSelectedText",
    u"kRGBSongLabelNonfocusSelectedText",
    u"kRGBSongLabelUnselectedText",
    u"kRGBSongLabelRecentlyPlayedText",
    u"kRGBUnselectedText",
    u"kRGBSongUnselectedText",
    u"kRGBRecentlyPlayedText",
    u"kRGBRecentlyPlayedSelectedText",
    u"kRGBNonFocusRecentlyPlayedSelectedText",
    u"kRGBMissingText",
    u"kRGBTitleBarText",
    u"kRGBSelectedTitleBarText",
    u"kRGBTitleBarBG",
    u"kRGBTitleBarSelectedBG",
    u"kRGBTitleBarDivider",
    u"kRGBTextDividingLine",
    u"kRGBDeckText",
    u"kRGBLeftDeckText",
    u"kRGBRightDeckText",
    u"kRGBAuxDeckText",
    u"kRGBDeckAText",
    u"kRGBDeckBText",
    u"kRGBDeckCText",
    u"kRGBDeckDText",
    u"kRGBSamplePlayerText",
    u"kRGBLeftDeckSecondaryText",
    u"kRGBRightDeckSecondaryText",
    u"kRGBInfoDisplayBorder",
    u"kRGBInfoDisplay",
    u"kRGBDeckBackground",
    u"kRGBTrackOverviewPlayhead",
    u"kRGBTrackDisplayBG",
    u"kRGBDropdownMenuBG",
    u"kRGBDropdownMenuText",
    u"kRGBDropdownMenuDisabledText",
    u"kRGBDropdownMenuBorder",
    u"kRGBScrollBarEndColor",
    u"kRGBScrollBarTrackColor",
    u"kRGBScrollBarBarColor",
    u"kRGBToolTipBG",
    u"kRGBToolTipText",
    u"kRGBToolTipBorder",
    u"kRGBPanelBorderActive",
    u"kRGBPanelBorderInactive",
    u"kRGBLoopOnColor",
    u"kRGBLoopOffColor",
    u"kRGBLoopLockedOnColor",
    u"kRGBLoopLockedOffColor",
    u"kRGBDividerColor",
    u"kRGBMIDIAssigned",
    u"kRGBMIDIUnassigned",
    u"kRGBMIDIAssigning",
    u"kRGBTapTempoBackground",
    u"kRGBSlicerStandardColor",
    u"kRGBSlicerLoopColor",
    u"kRGBSlicerFollowColor",
    u"kRGBSlicerDomainOddColor",
    u"kRGBSlicerDomainEvenColor",
    u"kRGBSlicerDomainOddLoopedColor",
    u"kRGBSlicerDomainEvenLoopedColor",
    u"kRGBSlicerDomainOddFollowColor",
    u"kRGBSlicerDomainEvenFollowColor",
    u"kRGBSlicerDomainEndingsStandardColor",
    u"kRGBSlicerDomainEndingsLoopColor",
    u"kRGBSlicerPlayheadColor",
    u"kRGBSlicerStandardGhostPlayheadColor",
    u"kRGBSlicerLoopGhostPlayheadColor",
    u"kRGBWhite",
    u"kRGBBlack",
    u"kRGBFullSync",
    u"kRGBArmedSync",
    u"kRGBAutoTempo",
    u"kRGBFullSyncButton",
    u"kRGBArmedSyncButton",
    u"kRGBAutoTempoButton",
    u"kRGBButton",
    u"kRGBButtonInside",
    u"kRGBKnobSelected",
    u"kRGBKnobNonSelected",
    u"kRGBKnobAutoGain",
    u"kRGBKnobDisabled",
    u"kRGBSearchFieldBackground",
    u"kRGBButtonBGOn",
    u"kRGBButtonBGOff",
    u"kRGBButtonTextOn",
    u"kRGBButtonTextOff",
};

const char16_t* const kGradientNames[kGradientCount] = {
    u"kRGBDeckAGradient",          u"kRGBDeckBGradient",          u"kRGBDeckAItemGradient",  u"kRGBDeckBItemGradient",
    u"kRGBWaveformGradient",       u"kRGBLibraryGradient",        u"kRGBHeaderGradient",     u"kRGBSetupGradient",
    u"kRGBSetupItemOuterGradient", u"kRGBSetupItemInnerGradient", u"kRGBSetupTitleGradient", u"kRGBScrollBarGradient",
    u"kRGBBorderGradient",         u"kRGBPanelGradient",
};

const char16_t* const kStripeNames[kStripeCount] = {
    u"kRGBBackgroundStripe",
    u"kRGBPanelStripe",
    u"kRGBTimeDisplayStripe",
    u"kRGBOfflineBackgroundStripe",
    u"kRGBOfflineTopPanelStripe",
    u"kRGBOfflineInternalPanelStripe",
    u"kRGBTabbedSetupBackgroundStripe",
    u"kRGBOptionPanelTitleStripe",
};

// The initializer_list merely points at its names. Their arrays live as long as kBuiltIns because
// the entries are brace-initialised directly in a namespace-scope array; an entry copied from a
// temporary would be left dangling.
struct BuiltIn {
    uint32_t value;
    std::initializer_list<const char16_t*> names;
};

// The constructor applies these to profile 0 in order, so a name listed twice would take the later
// value. A name that is absent, such as kRGBBlack, keeps 0. The one value with its top byte set is
// that of kRGBTransparent.
const BuiltIn kBuiltIns[] = {
    {0x111111, {u"kRGBBackground", u"kRGBUnselectedBGOdd"}},
    {0x222222, {u"kRGBInheritedBG"}},
    {0x292929, {u"kRGBPanelBackground", u"kRGBButtonInside"}},
    {0x333333,
     {u"kRGBPanelBorder", u"kRGBTitleBackground", u"kRGBSubPanelBackground", u"kRGBSubPanelBorder", u"kRGBSetupBorder",
      u"kRGBPitchBackground", u"kRGBNonfocusSelectedBG", u"kRGBTitleBarDivider", u"kRGBTextDividingLine",
      u"kRGBInfoDisplayBorder", u"kRGBToolTipBG"}},
    {0x3E3E3E, {u"kRGBMIDIUnassigned"}},
    {0x555555, {u"kRGBScrollBarTrackColor"}},
    {0x606060, {u"kRGBDropdownMenuDisabledText"}},
    {0x666666, {u"kRGBArmedSyncButton"}},
    {0x777777, {u"kRGBScrollBarEndColor"}},
    {0x808080, {u"kRGBDropdownMenuBG"}},
    {0x888888, {u"kRGBTitleBarBG"}},
    {0x999999, {u"kRGBDropdownMenuBorder", u"kRGBPanelBorderInactive"}},
    {0xBBBBBB, {u"kRGBScrollBarBarColor"}},
    {0xD8D8D8, {u"kRGBButton"}},
    {0xCCCCCC,
     {u"kRGBText", u"kRGBFocusSelectedText", u"kRGBNonfocusSelectedText", u"kRGBUnselectedText",
      u"kRGBTitleBarSelectedBG", u"kRGBDeckText", u"kRGBToolTipText"}},
    {0xFFFFFF,
     {u"kRGBAuxDeckText", u"kRGBSamplePlayerText", u"kRGBTrackOverviewPlayhead", u"kRGBWhite", u"kRGBKnobNonSelected",
      u"kRGBSearchFieldBackground", u"kRGBButtonBGOn", u"kRGBButtonBGOff", u"kRGBButtonTextOn", u"kRGBButtonTextOff"}},
    {0x123789, {u"kRGBProgressBar", u"kRGBProgressBackground"}},
    {0x00FF00, {u"kRGBProgressBarText"}},
    {0xFF000000, {u"kRGBTransparent"}},
    {0x993300, {u"kRGBDropTargetHighlight", u"kRGBFocusSelectedBG"}},
    {0x66FF66,
     {u"kRGBRecentlyPlayedText", u"kRGBRecentlyPlayedSelectedText", u"kRGBNonFocusRecentlyPlayedSelectedText"}},
    {0xFF9999, {u"kRGBMissingText"}},
    {0xFFC600, {u"kRGBLeftDeckText", u"kRGBDeckAText"}},
    {0x00C6FF, {u"kRGBRightDeckText", u"kRGBDeckBText"}},
    {0x43BA0D, {u"kRGBDeckCText"}},
    {0xBC45F2, {u"kRGBDeckDText"}},
    {0xFF5500, {u"kRGBPanelBorderActive"}},
    {0x00AA00, {u"kRGBLoopOnColor"}},
    {0x005500, {u"kRGBLoopOffColor"}},
    {0xFFCE1D, {u"kRGBLoopLockedOnColor"}},
    {0xCC0000, {u"kRGBLoopLockedOffColor"}},
    {0x22282C, {u"kRGBDividerColor"}},
    {0x457845, {u"kRGBMIDIAssigned"}},
    {0x662200, {u"kRGBMIDIAssigning"}},
    {0x4C1900, {u"kRGBTapTempoBackground"}},
    {0x56A51A, {u"kRGBFullSync", u"kRGBFullSyncButton"}},
    {0x660099, {u"kRGBArmedSync"}},
    {0xA5A500, {u"kRGBAutoTempoButton"}},
};

// The one store, built before any widget exists and kept for the process's life.
CColorManager& Store()
{
    // The object is not deleted at exit, so code that runs during static destruction can still
    // read colours. Its constructor runs inside this initialisation and must not reach Store()
    // again.
    static CColorManager* store = new CColorManager;
    return *store;
}

// A name table's index by name (the first entry of a name that occurs twice). Widgets look colours
// up by name while they draw, many times a frame: a hash lookup, not a walk through the table.
class NameIndex {
public:
    // The keys are views into the table's strings, not copies, so those strings must outlive the
    // index. emplace leaves an existing key alone, which is what makes the first of two equal
    // names win.
    NameIndex(const char16_t* const* table, int count)
    {
        for (int i = 0; i < count; ++i)
            m_index.emplace(std::u16string_view(table[i]), i);
    }
    int Find(const char16_t* name) const
    {
        if (!name)
            return -1;
        const auto found = m_index.find(std::u16string_view(name));
        return found != m_index.end() ? found->second : -1;
    }

private:
    std::unordered_map<std::u16string_view, int> m_index;
};

// Tables are told apart by address, not by content. The first call builds the three indexes
// whichever table it asks for; another table would be indexed afresh for a single lookup. The
// result is -1 for a null or unknown name.
int FindIn(const char16_t* const* table, int count, const char16_t* name)
{
    // The tables are constant: each index is built once, at its first use.
    static const NameIndex colours(kColorNames, kColorCount);
    static const NameIndex gradients(kGradientNames, kGradientCount);
    static const NameIndex stripes(kStripeNames, kStripeCount);
    if (table == kColorNames)
        return colours.Find(name);
    if (table == kGradientNames)
        return gradients.Find(name);
    if (table == kStripeNames)
        return stripes.Find(name);
    return NameIndex(table, count).Find(name);
}

}  // namespace

CColorManager::CColorManager()
{
    for (const BuiltIn& entry : kBuiltIns)
        for (const char16_t* name : entry.names) {
            const int index = FindIn(kColorNames, kColorCount, name);
            if (index >= 0)
                m_colours[index][0] = entry.value;
        }
    // Profile 1 starts with zeros apart from these two: index 0, which is kRGBBackground, and the
    // sample player text. The second lookup's result is used as an index directly, so that name
    // has to stay in kColorNames.
    m_colours[0][1] = 0x111111;
    m_colours[FindIn(kColorNames, kColorCount, u"kRGBSamplePlayerText")][1] = 0xFFFFFF;
}

// Assigns a fresh object into the existing store instead of replacing it, so pointers handed out
// by GetGradientColors and GetGradientStops still point at live records, now emptied.
void CColorManager::Reset() { Store() = CColorManager(); }

uint32_t CColorManager::GetColor(int index)
{
    if (index < 0 || index >= kColorCount)
        return 0;
    CColorManager& s = Store();
    return s.m_colours[index][s.m_current];
}

// Reads hex digits after an optional 0x and stops at the first other character; if that leaves 0,
// the whole text is tried as a colour name. "FF5500" gives 0xFF5500, while "kRGBWhite" stops at
// its k and is looked up in the current profile.
uint32_t CColorManager::ParseColor(const char16_t* text)
{
    if (!text)
        return 0;
    const char16_t* p = text;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X'))
        p += 2;
    uint64_t value = 0;
    for (; *p; ++p) {
        int digit;
        if (*p >= u'0' && *p <= u'9')
            digit = *p - u'0';
        else if (*p >= u'a' && *p <= u'f')
            digit = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'F')
            digit = *p - u'A' + 10;
        else
            break;
        // The 64-bit value leaves room for one more digit, and the clamp runs on each turn. Nine
        // or more significant digits therefore stay at 0xFFFFFFFF instead of wrapping, since that
        // value shifted by four is over the limit again.
        value = (value << 4) | uint64_t(digit);
        if (value > 0xFFFFFFFFu)
            value = 0xFFFFFFFFu;
    }
    if (value != 0)
        return uint32_t(value);
    const int index = FindColor(text);
    return index >= 0 ? GetColor(index) : 0;
}

int CColorManager::FindColor(const char16_t* name) { return FindIn(kColorNames, kColorCount, name); }
int CColorManager::FindGradient(const char16_t* name) { return FindIn(kGradientNames, kGradientCount, name); }
int CColorManager::FindStripe(const char16_t* name) { return FindIn(kStripeNames, kStripeCount, name); }

const char16_t* CColorManager::GetColorName(int index)
{
    return index >= 0 && index < kColorCount ? kColorNames[index] : nullptr;
}

const char16_t* CColorManager::GetGradientName(int index)
{
    return index >= 0 && index < kGradientCount ? kGradientNames[index] : nullptr;
}

const char16_t* CColorManager::GetStripeName(int index)
{
    return index >= 0 && index < kStripeCount ? kStripeNames[index] : nullptr;
}

// Takes hex alone, with no lookup of other colour names; null or non-hex text stores 0. Unlike in
// ParseColor the value is not clamped: a digit past the eighth pushes the oldest out, so
// "123456789" becomes 0x23456789.
void CColorManager::SetColor(const char16_t* name, const char16_t* hex)
{
    const int index = FindColor(name);
    if (index < 0)
        return;
    uint32_t value = 0;
    const char16_t* p = hex ? hex : u"";
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X'))
        p += 2;
    for (; *p; ++p) {
        int digit;
        if (*p >= u'0' && *p <= u'9')
            digit = *p - u'0';
        else if (*p >= u'a' && *p <= u'f')
            digit = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'F')
            digit = *p - u'A' + 10;
        else
            break;
        value = (value << 4) | uint32_t(digit);
    }
    CColorManager& s = Store();
    s.m_colours[index][s.m_current] = value;
}

// The colours are stored as numbers, so a later SetColor does not alter them, and a named colour
// yields its value in the profile being filled. The record is built aside and then replaces the
// old one whole.
void CColorManager::SetGradient(const char16_t* name, const char16_t* colours, int, const char16_t* flag)
{
    const int index = FindGradient(name);
    if (index < 0)
        return;
    ColorGradient g;
    std::u16string_view list(colours ? colours : u"");
    size_t start = 0;
    // For "FF0000,00FF00", 13 characters long, the first comma is at 6, the second item runs from
    // 7 to 13, and start becomes 14, which ends the loop. The <= lets a trailing comma add one
    // more, empty item. Items are not trimmed.
    while (start <= list.size() && g.count < 10) {
        size_t end = list.find(u',', start);
        if (end == std::u16string_view::npos)
            end = list.size();
        const std::u16string item(list.substr(start, end - start));
        g.colours[g.count++] = ParseColor(item.c_str());
        start = end + 1;
    }
    // The step is 100 divided in whole numbers: three colours give 0, 50, 100 and four give 0, 33,
    // 66, 99. Testing i == 0 first keeps a single colour from dividing by zero.
    for (int i = 0; i < g.count; ++i)
        g.stops[i] = i == 0 ? 0.0f : float(i * (100 / (g.count - 1)));
    // A missing flag counts as true; a given one has to be exactly "true".
    g.flag = !flag || std::u16string_view(flag) == u"true";
    CColorManager& s = Store();
    s.m_gradients[index][s.m_current] = g;
}

ColorGradient CColorManager::GetGradient(const char16_t* name) { return GetGradientAt(FindGradient(name)); }

ColorGradient CColorManager::GetGradientAt(int index)
{
    if (index < 0 || index >= kGradientCount)
        return ColorGradient();
    CColorManager& s = Store();
    return s.m_gradients[index][s.m_current];
}

// Points into the profile current at the time of the call: after a profile switch the pointer
// still shows the old one, and SetGradient on that record changes the numbers behind it.
const uint32_t* CColorManager::GetGradientColors(int index)
{
    if (index < 0 || index >= kGradientCount)
        return nullptr;
    CColorManager& s = Store();
    return s.m_gradients[index][s.m_current].colours;
}

const uint32_t* CColorManager::GetGradientColors(const char16_t* name) { return GetGradientColors(FindGradient(name)); }

const float* CColorManager::GetGradientStops(int index)
{
    if (index < 0 || index >= kGradientCount)
        return nullptr;
    CColorManager& s = Store();
    return s.m_gradients[index][s.m_current].stops;
}

const float* CColorManager::GetGradientStops(const char16_t* name) { return GetGradientStops(FindGradient(name)); }

int CColorManager::GetGradientCount(int index) { return GetGradientAt(index).count; }

int CColorManager::GetGradientCount(const char16_t* name) { return GetGradientCount(FindGradient(name)); }

RGBColor CColorManager::GetRGBColor(int index)
{
    RGBColor colour{};
    IntToRGBColor(&colour, GetColor(index));
    return colour;
}

void CColorManager::FillProfileMenu()
{
    auto* menu =
        gLayoutManager ? dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Color Profiles Menu")) : nullptr;
    if (!menu)
        return;
    menu->RemoveAllItems();
    menu->SetOneOnly(true);
    menu->SetRightAligned(true);
    for (int i = 0; i < 2; ++i)
        menu->AddItem(GetProfileMenuText(i).c_str(), i == GetProfile());
}

// An unknown stripe falls back to the first one, kRGBBackgroundStripe, where an unknown gradient
// gives an empty record.
ColorStripe CColorManager::GetStripe(int index)
{
    if (index < 0 || index >= kStripeCount)
        index = 0;
    CColorManager& s = Store();
    return s.m_stripes[index][s.m_current];
}

ColorStripe CColorManager::GetStripeByName(const char16_t* name) { return GetStripe(FindStripe(name)); }

// The middle two change places: 1, 2, 3, 4 is stored as 1, 3, 2, 4. Arguments in the order colour,
// height, colour, height thus end up as two colours followed by two heights.
void CColorManager::SetStripe(const char16_t* name, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    const int index = FindStripe(name);
    if (index < 0)
        return;
    CColorManager& s = Store();
    s.m_stripes[index][s.m_current] = ColorStripe{{a, c, b, d}};
}

// Switches without announcing it; SelectProfile is the one that sends a message.
void CColorManager::SetProfile(int index)
{
    if (index == 0 || index == 1)
        Store().m_current = index;
}

int CColorManager::GetProfile() { return Store().m_current; }

// Names the current profile, so SetProfile comes first. m_named keeps a null name apart from an
// empty one, and GetProfileNameAt returns null for the former. The pointer it returns for a named
// profile holds until that name is next changed.
void CColorManager::SetProfileName(const char16_t* name)
{
    CColorManager& s = Store();
    s.m_profileNames[s.m_current] = name ? name : u"";
    s.m_named[s.m_current] = name != nullptr;
}

const char16_t* CColorManager::GetProfileName() { return GetProfileNameAt(Store().m_current); }

const char16_t* CColorManager::GetProfileNameAt(int index)
{
    if (index != 0 && index != 1)
        return nullptr;
    CColorManager& s = Store();
    return s.m_named[index] ? s.m_profileNames[index].c_str() : nullptr;
}

// Drops the leading underscores, however many, then raises an ASCII a to z by subtracting 32, as
// in n (110) to N (78); other first characters stay as they are.
std::u16string CColorManager::GetProfileMenuText(int index)
{
    const char16_t* name = GetProfileNameAt(index);
    std::u16string text = name ? name : u"";
    while (!text.empty() && text.front() == u'_')
        text.erase(0, 1);
    if (!text.empty() && text.front() >= u'a' && text.front() <= u'z')
        text.front() = char16_t(text.front() - 32);
    return text;
}

void CColorManager::SelectProfile(int index)
{
    if (index != 0 && index != 1)
        return;
    CColorManager& s = Store();
    // Set before the message goes out, so that receivers reading colours in response already get
    // the new profile.
    s.m_current = index;
    // The layout manager ticks the "Color Profiles Menu" item and sends kUpdateColors on this.
    SendAppMessage(kColorProfileMenu, 0, &s);
}

// Falls back to profile 0 first, silently: a null or unmatched name leaves that one current with
// no message sent. A match goes through SelectProfile and is announced. If both profiles carry the
// name, both are selected in turn and profile 1 stays.
void CColorManager::SelectProfileByName(const char16_t* name)
{
    CColorManager& s = Store();
    s.m_current = 0;
    if (!name)
        return;
    for (int i = 0; i < 2; ++i)
        if (s.m_named[i] && s.m_profileNames[i] == name)
            SelectProfile(i);
}
