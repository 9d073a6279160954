#pragma once
// The tool tips of our help file: read once at start-up, before the layout is loaded (widgets find
// their tool tip by name while the layout is read).
// Thread: main.

class CToolTipManager;

// Replaces the manager's tool tips with those of the help-file text (a tool tip without a width gets
// 200 pixels). Returns: false when the text holds no tool tips (the manager is left alone).
bool LoadToolTipHelp(CToolTipManager* manager, const char* helpText);
