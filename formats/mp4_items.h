#pragma once
// The items of an MP4 file's iTunes-style metadata list ("moov"/"udta"/"meta"/"ilst"): each item is an
// atom named after its kind ("©nam", "gnre", "covr" ...) whose "data" child holds a type code, a
// locale and the value. Also the program's own data atom at the top level of the file: a "----" atom
// with the mean "com.vorlan.dravon", the name "vorlan data" and a "data" container of sub-atoms.
// Thread: as the atom tree.

#include "formats/mp4_atoms.h"

#include <string>

namespace QTVDR {

// Metadata kinds: the numbers the track info uses for its text fields.
enum MetadataKind {
    kKindAlbum = 0,
    kKindArtwork = 1,
    kKindAlbumArtist = 2,
    kKindTempo = 3,
    kKindComment = 4,
    kKindYear = 6,
    kKindGenreText = 7,
    kKindComposer = 8,
    kKindDisc = 9,
    kKindGenreNumber = 10,
    kKindGrouping = 11,
    kKindPurchaseDate = 14,
    kKindRating = 15,
    kKindArtist = 16,
    kKindTitle = 17,
    kKindTrack = 18,
};

// Returns: the item type of a kind, 0 for numbers without one.
uint32_t GetItemType(int kind);
bool IsItemType(uint32_t type);
bool IsTempoType(uint32_t type);
// Returns: 1..126 for a genre name of the ID3v1 list (compared without ASCII case), else 0.
int FindGenreNumber(const char* text);
// Returns: the name of genre number 1..126 (as stored in "gnre"), or empty.
std::string GenreName(int number);

// An item with a "data" child. Its value is the "data" payload after the type code and locale.
class CQtMetaAtom : public CQtAtom {
public:
    explicit CQtMetaAtom(uint32_t type, AtomClass kind = AtomClass::kMeta) : CQtAtom(type, kind) {}
    // A new item of `type` holding one empty "data" child (16 bytes).
    static std::unique_ptr<CQtMetaAtom> CreateItem(uint32_t type);
    bool Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer) override;
    // The "data" payload becomes the type code (0 for "gnre", else 1), locale 0 and the bytes; sizes up
    // to the root follow. Returns: false without a "data" child.
    bool SetText(const void* bytes, size_t length);
    // The whole "data" payload (type code, locale, value) as last loaded or set.
    const std::vector<uint8_t>& GetValue() const { return m_value; }
    bool HasValue() const { return m_hasValue; }
    CQtAtom* GetDataAtom() const { return m_data; }
    // Size of an item holding `valueLength` value bytes.
    static uint64_t ItemSize(uint64_t valueLength) { return 24 + valueLength; }

protected:
    void LoadValue(const CMp4File& file);
    void FindDataChild();
    std::vector<uint8_t> m_value;
    bool m_hasValue = false;
    CQtAtom* m_data = nullptr;
};

// "covr": the picture offset is the file offset of the first picture byte (-1 until read).
class CQtArtworkAtom : public CQtMetaAtom {
public:
    explicit CQtArtworkAtom(uint32_t type) : CQtMetaAtom(type, AtomClass::kArtwork) {}
    bool Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer) override;
    int64_t GetPictureOffset() const { return m_pictureOffset; }
    uint64_t GetPictureSize() const;

private:
    int64_t m_pictureOffset = -1;
};

// "tmpo": a 16-bit integer value (type code 21).
class CQtUInt16MetaDataAtom : public CQtMetaAtom {
public:
    explicit CQtUInt16MetaDataAtom(uint32_t type) : CQtMetaAtom(type, AtomClass::kUInt16) {}
    static std::unique_ptr<CQtUInt16MetaDataAtom> Create(uint32_t type, uint16_t value);
    bool Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer) override;
    uint16_t GetIntValue() const { return m_intValue; }
    void SetValue(uint16_t value);

private:
    uint16_t m_intValue = 0;
};

// The program's own data atom.
class CQtVorlanAtom : public CQtAtom {
public:
    CQtVorlanAtom() : CQtAtom(FourCC("----"), AtomClass::kProgram) {}
    bool Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer) override;
    // The bytes from the type to the end of the "name" atom.
    static const std::vector<uint8_t>& Signature();
};

extern const char kProgramMean[];  // "com.vorlan.dravon"
extern const char kProgramName[];  // "vorlan data"

}  // namespace QTVDR
