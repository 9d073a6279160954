#pragma once
// CSongReader: what a song's format makes to decode the song's samples (CSongInfo::CreateBufferReader).
// The song record only hands it on; the deck layer's reader (CBufferReader) is the one implementation,
// and the deck reaches it through its own CreateBufferReader(song, ...).

class CSongReader {
public:
    virtual ~CSongReader() = default;
};
