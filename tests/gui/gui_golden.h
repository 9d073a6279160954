#pragma once
// Golden pictures of the GUI tests: the canvas is written to the test temp folder and compared with
// tests/gui/golden/<name> within a small tolerance. NUVIO_UPDATE_GOLDEN=1 rewrites the golden (after
// someone has looked at the new picture).

#include "gui/color_manager.h"
#include "platform/canvas.h"
#include "tests/support/golden.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline void ExpectGolden(const platform::PlatformCanvas& canvas, const std::string& name)
{
    // Anti-aliased edges and text may move by a shade between library versions; the layout may not.
    nuvio_test::ExpectCanvasMatches(canvas, "tests/gui/golden/" + name, "gui_" + name,
                                    canvas.Width() * canvas.Height() / 500);
}

// The toolkit colours of the "_nuvio" table of resources/layout/colours.xml, for widget pictures.
inline void SetToolkitColours()
{
    const char16_t* const colours[][2] = {
        {u"kRGBBackground", u"0B0C0E"},
        {u"kRGBText", u"EEF2F6"},
        {u"kRGBPanelBackground", u"1B1E23"},
        {u"kRGBProgressBar", u"23B7FF"},
        {u"kRGBProgressBackground", u"1B1E23"},
        {u"kRGBProgressBarText", u"EEF2F6"},
        {u"kRGBScrollBarTrackColor", u"16191D"},
        {u"kRGBScrollBarEndColor", u"22262C"},
        {u"kRGBScrollBarBarColor", u"4A525E"},
        {u"kRGBDropTargetHighlight", u"23B7FF"},
        {u"kRGBDropdownMenuBG", u"22262C"},
        {u"kRGBDropdownMenuText", u"EEF2F6"},
        {u"kRGBDropdownMenuDisabledText", u"5A626E"},
        {u"kRGBDropdownMenuBorder", u"3C424C"},
    };
    for (const auto& colour : colours)
        CColorManager::SetColor(colour[0], colour[1]);
}
