#pragma once
// The program's own layout document, joined from resources/layout and enciphered at build time with
// the layout key (the build setting NUVIO_LAYOUT_KEY).

#include <cstddef>
#include <cstdint>

extern const uint8_t kLayoutRecord[];
extern const size_t kLayoutRecordSize;
// The key the record was enciphered with.
const char* LayoutKey();
