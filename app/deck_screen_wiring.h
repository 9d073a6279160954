#pragma once
// The deck screens' controllers that are not widgets of the layout: the auto-loop panels of decks A
// and B, which drive the loop buttons the layout places ("Auto Loop ... Button A"/"B") and turn their
// messages into loops on the decks. Made once the layout is loaded, deleted before it goes.
// Thread: main.

void CreateDeckScreenControllers();
void DeleteDeckScreenControllers();
