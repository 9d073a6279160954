#pragma once
// Registers the factories of the four effect maps, so every FX mode of every unit gets its map.
// Thread: main, at start-up.
void RegisterEffectMaps();
