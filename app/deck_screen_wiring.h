#pragma once
// The screens' controllers that are not widgets of the layout: the auto-loop panels of decks A and B,
// which drive the loop buttons the layout places ("Auto Loop ... Button A"/"B") and turn their
// messages into loops on the decks; the sample player panel's controller ("GUI Sample Player
// Manager"); the smart-crate editor (a code-made modal window). Made once the layout is loaded,
// deleted before it goes.
// Thread: main.

class CGUIRecordingManager;

// Makes the recording panel ("Recording Manager") and registers it and its widgets with the layout
// manager before the layout is loaded; the layout places the panel by its id.
void RegisterRecordingPanel();
// The registered recording panel; null when there is none.
CGUIRecordingManager* GetRecordingPanel();
void CreateDeckScreenControllers();
void DeleteDeckScreenControllers();
