/*
 * Returns the build-time key string for callers that decipher the record.
 */
#include "gui/layout_document.h"

const char* LayoutKey() { return NUVIO_LAYOUT_KEY; }
