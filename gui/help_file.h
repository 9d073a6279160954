#pragma once
// The tool-tip help file: our own resource "help.xml", an XML property list whose top dictionary holds
// "Tool Tips", a dictionary from tool-tip name to an array of item dictionaries ("Style" containing
// "Bold" in any case makes the item bold; "Line" and "Paragraph" each give a text item of the value's
// first line; "Width" sets the tool tip's width, 200 when it is not a number). The tool-tip manager
// turns these records into its tool tips (and processes their inline markup).
// Thread: any (the loader touches nothing shared).

#include <string>
#include <vector>

struct HelpFileItem {
    std::u16string text;
    bool bold = false;
};

struct HelpFileToolTip {
    std::u16string name;
    int width = -1;  // -1: the file gives none
    std::vector<HelpFileItem> items;
};

// Appends the tool tips of the document in `text` to `list`, in the file's order. Returns: false (and
// appends nothing) when the text is not a property list with a "Tool Tips" dictionary.
bool LoadToolTipsFromText(const std::string& text, std::vector<HelpFileToolTip>* list);
// The same for a file; a missing or unreadable file appends nothing and answers false.
bool LoadToolTipsFile(const std::string& path, std::vector<HelpFileToolTip>* list);
