#pragma once
// CLayoutLoader: reads the layout document (UTF-8 XML) and builds the widget tree. Each widget tag
// makes a widget of that class through the widget factory; its attributes configure it; nested tags
// become its children or are handed to it as child tags ("ACTION", "TAB", menu items...). "WINDOWS"
// is skipped, "MAC" is transparent, "ColorTable"/"Color" fill the colour profiles. A tag whose "id" is
// already registered re-applies its attributes to that widget instead of making a new one. A document
// that does not parse gives a "Base Panel" with the parser's error text and an "Exit Yes" button.
// Thread: main thread only.

#include "foundation/hash_table.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CGUIElement;
class TiXmlElement;

constexpr int kLayoutMaxAttributes = 30;
constexpr int kLayoutMaxDepth = 200;

class CLayoutLoader {
public:
    // The registry is owned by the caller (the layout manager); its key function must give element names.
    explicit CLayoutLoader(CStringHashTable* registry);

    // Parses `text` and builds the tree. Returns: the root widget (the top element's widget, or the
    // error panel); null only when the document has no widget at the top.
    CGUIElement* LoadText(const std::string& text);
    // Deciphers an embedded record with `key`, then LoadText. A record that does not decipher is a
    // parse error.
    CGUIElement* LoadRecord(const uint8_t* record, size_t size, const char* key);

    CGUIElement* ReadElement(const TiXmlElement* element, CGUIElement* parent);
    void ReadChildren(const TiXmlElement* element, CGUIElement* parent);
    // The widget factory. Returns: the registered widget under `id` (attributes re-applied), a new
    // widget of the tag's class, or null for an unknown tag.
    CGUIElement* CreateWidget(const char16_t* tag, const char16_t* id, int count, const char16_t* const* names,
                              const char16_t* const* values);

    const std::string& GetError() const { return m_error; }
    // Tags named like a widget class that made no widget, in document order (each once; each is also
    // logged to "GUI.log").
    const std::vector<std::u16string>& GetUnknownWidgetTags() const { return m_unknownTags; }
    static bool IsKnownTag(const char16_t* tag);
    // The registry key of an element (its name); for CStringHashTable::SetKeyFunction.
    static const char16_t* ElementKey(void* element);

    // The stand-in for a document that cannot be used: a "Base Panel" with the error text and an
    // "Exit Yes" button (kExitYes), both registered.
    CGUIElement* BuildErrorPanel(const std::string& error);

private:
    void Register(CGUIElement* element);
    static bool IsCodeMadeTag(std::u16string_view tag);
    static bool IsUnknownWidgetTag(const std::u16string& tag);
    void NoteUnknownWidgetTag(const std::u16string& tag);

    CStringHashTable* m_registry;
    int m_profile = -1;
    std::string m_error;
    std::vector<std::u16string> m_unknownTags;
    std::unordered_set<CGUIElement*> m_placed;  // widgets this load put into a container
};
