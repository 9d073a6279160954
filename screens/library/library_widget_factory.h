#pragma once
// The layout tags of the library screens' widgets and the factory that makes them; the application's
// GUI hooks hand the toolkit's unknown tags to it (after the deck screens' factory).
// Thread: main thread only.

class CGUIElement;

// A new widget of the class named by `tag` with its attributes, or null for a tag of no class here.
CGUIElement* CreateLibraryScreenWidget(const char16_t* tag, int count, const char16_t* const* names,
                                       const char16_t* const* values);
bool IsLibraryScreenWidgetTag(const char16_t* tag);
