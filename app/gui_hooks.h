#pragma once
// What the GUI toolkit asks of the application: the layout tags of the screens' widgets, the modal
// element, drags over and drops onto the window's widgets, screen and controller-mode switches and
// the deck-screen flags they set. Each answer goes to the application object or the layout manager
// of the moment, so a question asked before they exist (or after) gets the toolkit's "not there".
// Thread: main.

class CGUIHooks;

// The one instance; installed by InstallApplicationHooks.
CGUIHooks& ApplicationGUIHooks();
