#pragma once
// The layout tags of the library panel widgets of this folder and the factory that makes them; the
// application's GUI hooks hand the toolkit's unknown tags to it, with the crate manager the panel
// lists.
// Thread: main thread only.

class CCrateManager;
class CGUIElement;

// A new widget of the class named by `tag` with its attributes, or null for a tag of no class here.
CGUIElement* CreateLibraryPanelWidget(const char16_t* tag, int count, const char16_t* const* names,
                                      const char16_t* const* values, CCrateManager* crateManager);
bool IsLibraryPanelWidgetTag(const char16_t* tag);
