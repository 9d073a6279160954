#pragma once
// Shared pieces of the tests of knobs, edit boxes, menus, displays, list boxes, popups, the old scroll
// bar and drag items: widgets made from attribute pairs, and a picture drawn into an offscreen back
// buffer compared with a golden PNG (NUVIO_UPDATE_GOLDEN=1 rewrites the golden after someone looked at
// the new picture, which the test always leaves in the test temp folder).

#include "gui_test_support.h"
#include "platform/canvas.h"
#include "tests/support/golden.h"

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>

template <typename T>
std::unique_ptr<T> MakeWidget(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    Attrs attrs(list);
    return std::make_unique<T>(attrs.count(), attrs.names.data(), attrs.values.data());
}

inline void ExpectMatchesGolden(const platform::PlatformCanvas& canvas, const std::string& name)
{
    nuvio_test::ExpectCanvasMatches(canvas, "tests/gui/golden/" + name, "gui_" + name, 0);
}
