/*
 * Turns a layout tag into a widget by looking it up in one constant table of tags and maker
 * functions. Creation and the tag test walk the same table, so a new row serves both.
 */
#include "screens/library/library_widget_factory.h"

#include "screens/library/gui_song_container.h"

#include <string_view>

namespace {

// The address of a constructor can't be taken, so each class gets a plain function of one
// signature that the table can hold.
template <typename T>
CGUIElement* Make(int count, const char16_t* const* names, const char16_t* const* values)
{
    return new T(count, names, values);
}

const struct {
    const char16_t* tag;
    CGUIElement* (*make)(int, const char16_t* const*, const char16_t* const*);
} kWidgets[] = {
    // A track list of its own model ("list_kind" 0, 1 or 2); the library panel binds its song list.
    {u"CGUISongContainer", &Make<CGUISongContainer>},
};

}  // namespace

CGUIElement* CreateLibraryScreenWidget(const char16_t* tag, int count, const char16_t* const* names,
                                       const char16_t* const* values)
{
    // A string view can't be built from a null pointer, so null is answered before the loop.
    if (!tag)
        return nullptr;
    // Whole tags are compared by content and case, not by pointer.
    for (const auto& widget : kWidgets)
        if (std::u16string_view(tag) == widget.tag)
            return widget.make(count, names, values);
    return nullptr;
}

bool IsLibraryScreenWidgetTag(const char16_t* tag)
{
    if (!tag)
        return false;
    for (const auto& widget : kWidgets)
        if (std::u16string_view(tag) == widget.tag)
            return true;
    return false;
}
