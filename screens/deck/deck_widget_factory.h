#pragma once
// The layout tags of the deck-side widgets of this folder and the factory that makes them; the
// application's GUI hooks hand the toolkit's unknown tags to it.
// Thread: main thread only.

class CGUIElement;

// A new widget of the class named by `tag` with its attributes, or null for a tag of no class here.
CGUIElement* CreateDeckScreenWidget(const char16_t* tag, int count, const char16_t* const* names,
                                    const char16_t* const* values);
bool IsDeckScreenWidgetTag(const char16_t* tag);
