#pragma once
// The one place where the application answers the lower layers' questions: every layer's hooks
// interface (the bus and foundation utilities, the song-writing queue, the decks, the audio engine, the
// controls) and the deck controllers' factory are installed side by side by InstallApplicationHooks
// during start-up and removed together by RemoveApplicationHooks during shut-down.
// Each answer looks the application's objects up at each call, so a question asked while an object is
// not there yet (or no more) gets that layer's "not there" answer.
// Thread: install and remove on the main thread, with no other thread running that asks.

void InstallApplicationHooks();
void RemoveApplicationHooks();
