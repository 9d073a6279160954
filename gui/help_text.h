#pragma once
// Our tool-tip help file (resources/help/help.xml), built into the program.
// Thread: any.

// The file's text, zero-terminated.
const char* GetHelpFileText();
