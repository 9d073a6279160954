#pragma once
// Key notation: a song's key as its tag holds it ("Am", "F# minor", "Dbmaj", "8A") shown either in
// musical notation ("Am", "F#m", "Db") or on the Camelot wheel ("8A", "11A", "3B"). The notation is the
// setup screen's "Toggle Key Notation Type" (on: Camelot).
// Thread: main.

#include <string>

// The notation key texts are shown in; Camelot unless switched off.
void SetCamelotKeyNotation(bool camelot);
bool IsCamelotKeyNotation();

// `key` in the notation asked for. A text that is no key (empty, "unknown", "Xm") is given back as it
// is, so nothing a tag holds is ever hidden.
std::u16string KeyInNotation(const std::u16string& key, bool camelot);
