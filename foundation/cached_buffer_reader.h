#pragma once
// CCachedBufferReader: the block cache of the decode-ahead readers whose format decodes cheapest in
// large fixed blocks (AIFF). It holds one decoded block of kBlockFrames interleaved float frames and
// serves every request inside it by copying; a request that leaves the block has the subclass decode
// the block holding the first missing frame.
//
// The song's decode-ahead worker (CBufferReader) lives in the deck layer above this one, so this
// class does not derive from it: a reader derives from both and overrides ReadInterleaved once, which
// answers both bases, forwarding to CCachedBufferReader::ReadInterleaved.
// Thread: the reader's own decode-ahead thread only; nothing here locks.

#include <cstdint>

class CCachedBufferReader {
public:
    // Frames per block (not a power of two).
    static constexpr int kBlockFrames = 49608;

    // `channels` is the song's channel count (0, 1 or 2).
    explicit CCachedBufferReader(int channels);
    virtual ~CCachedBufferReader();
    CCachedBufferReader(const CCachedBufferReader&) = delete;
    CCachedBufferReader& operator=(const CCachedBufferReader&) = delete;

    // Fills `output` with `count` interleaved frames starting at frame `first`. Frames of a block that
    // could not be decoded are silence. Returns: `count`, or 0 for a negative first frame or count.
    virtual int ReadInterleaved(float* output, int first, int count);

    int GetCachedStart() const { return m_cachedStart; }
    int GetCachedEnd() const { return m_cachedEnd; }
    int GetChannels() const { return m_channels; }

protected:
    // Decodes `count` interleaved frames from frame `first` into `output`. Frames past the end of the
    // song are left as they are (the block was cleared before the call).
    // Returns: false when decoding failed (the block then holds silence).
    virtual bool DecodeBlock(float* output, int first, int count) = 0;

private:
    void CopyFrames(float* output, int blockOffset, int frames) const;

    int m_channels;
    float* m_block;
    int m_cachedStart = 0;
    int m_cachedEnd = 0;
};
