#pragma once
// ID3v2 unsynchronisation: after every 0xFF that is followed by 0x00 or a byte of 0xE0 or more, a 0x00
// is inserted so that no audio frame sync appears inside a tag. CUnsynchOps converts in both
// directions with the state carried from one buffer to the next; CUnsynchReader reads one byte
// window of an open file and removes the inserted bytes while the data is marked unsynchronised.
// Thread: one thread per object and the stream under it.

#include "foundation/file_reader.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace Vorlan {

class CUnsynchOps {
public:
    CUnsynchOps() = default;
    virtual ~CUnsynchOps() = default;

    // Replaces 0xFF 0x00 by 0xFF. A final 0xFF is held until the next call (or FlushDecode), since the
    // byte after it decides. `output` has room for length + 1 bytes. Returns: bytes written.
    int Decode(const uint8_t* input, int length, uint8_t* output);
    // Inserts 0x00 after 0xFF where needed; a final 0xFF is held until the next call (or FlushEncode).
    // `output` has room for 2 x length + 2 bytes. Returns: bytes written.
    int Encode(const uint8_t* input, int length, uint8_t* output);

    // End of the data: writes a held 0xFF (decoding: 0xFF; encoding: 0xFF 0x00, so that the data never
    // ends in a lone 0xFF). Returns: bytes written (0 to 2).
    int FlushDecode(uint8_t* output);
    int FlushEncode(uint8_t* output);
    bool IsDecodeHolding() const { return m_decodeHeld; }

private:
    bool m_decodeHeld = false;
    bool m_encodeHeld = false;
};

class CUnsynchReader {
public:
    // The whole file at `path` (UTF-8) opened with `mode`.
    CUnsynchReader(const char* path, const char* mode);
    // The other reader's stream from 0 to the other reader's end; the other reader ends where it was.
    explicit CUnsynchReader(CFileReader* other);
    // An open stream from 0 to its end; reads deliver nothing when the stream reports an error.
    explicit CUnsynchReader(FILE* stream);
    virtual ~CUnsynchReader();
    CUnsynchReader(const CUnsynchReader&) = delete;
    CUnsynchReader& operator=(const CUnsynchReader&) = delete;

    // Delivers up to `count` bytes of the window, without the inserted bytes when the data is marked
    // unsynchronised. Data that ends in a lone 0xFF (a damaged tag: the writer should have added 0x00)
    // still delivers that 0xFF at the end of the window and marks HasTrailingFF.
    // Returns: bytes delivered; fewer than `count` only at the end of the window, of the file or on a
    // stream error.
    virtual int Read(void* buffer, int count);
    // Returns: 0..255, or -1 when nothing could be delivered.
    int ReadByte();
    // Reads and discards. Returns: true when all `count` bytes were delivered.
    bool Skip(int count);
    void SetUnsynchronised(bool unsynchronised) { m_unsynchronised = unsynchronised; }
    // Moves to the window [start, end] (absolute offsets) of the same stream. Returns: false, keeping
    // the current window, when either offset cannot be reached.
    bool SetWindow(int start, int end);
    // The window position in raw file bytes (absolute).
    int Tell() const;
    bool Rewind();
    bool SeekToEnd();
    void UpdatePosition();
    // True once the unsynchronised data ended in a lone 0xFF.
    bool HasTrailingFF() const { return m_trailingFF; }

private:
    CUnsynchOps m_ops;
    CFileReader* m_file = nullptr;  // the file opened by path, when this reader opened it
    CBoundedFileReader* m_inner = nullptr;
    bool m_unsynchronised = false;
    bool m_hasCarry = false;
    uint8_t m_carry = 0;
    bool m_trailingFF = false;
    // Scratch buffers kept between reads: one reader serves a whole frame.
    std::vector<uint8_t> m_raw;
    std::vector<uint8_t> m_decoded;
};

}  // namespace Vorlan
