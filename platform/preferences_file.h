#pragma once
// One preferences domain kept in one XML file: a map from UTF-8 keys to typed values (text, 32-bit
// integer, bytes), read whole on Load and written whole on Save. Saving goes through a temporary
// file in the same folder that is flushed, synced and renamed over the original; the original is
// never deleted first. A damaged file is renamed aside and never overwritten.
//
// File layout (UTF-8):
//   <preferences>
//     <entry key="..." kind="int" value="-12"/>
//     <entry key="..." kind="text" value="..."/>
//     <entry key="..." kind="data" value="<base64>"/>
//   </preferences>
// A key or text that holds a character XML 1.0 cannot carry (control characters other than tab,
// line feed and carriage return, U+FFFE, U+FFFF) is stored as base64 of its UTF-8 in the attribute
// "key64" or "value64" instead.
// Thread: one thread at a time; the owner serialises calls.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

struct PreferenceValue {
    enum class Kind { Text, Int, Data };
    Kind kind = Kind::Int;
    std::string text;            // Text: valid UTF-8
    int32_t number = 0;          // Int
    std::vector<uint8_t> bytes;  // Data

    bool operator==(const PreferenceValue& other) const;
};

enum class PreferencesLoadResult {
    Loaded,      // the file was read
    Missing,     // no file yet: an empty store
    Recovered,   // no file, but a complete temporary file left by an interrupted save was renamed into place
    Damaged,     // the file was not a preferences document: moved aside, the store is empty
    Unreadable,  // the file could not be read or moved aside, or the path is empty: empty store, saving blocked
};

class CPreferencesFile {
public:
    // `path` is the XML file; its folder is created on the first save.
    explicit CPreferencesFile(std::string path);

    // The file of a domain: $XDG_CONFIG_HOME/nuvio/<domain>.xml, where XDG_CONFIG_HOME defaults to
    // ~/.config (a relative XDG_CONFIG_HOME is ignored, as the base-directory rules say).
    // Returns: empty when neither XDG_CONFIG_HOME nor a home folder is known.
    static std::string PathForDomain(const std::string& domain);

    const std::string& Path() const { return m_path; }
    // The name the damaged file was moved to by the last Load, or empty.
    const std::string& DamagedCopyPath() const { return m_damagedCopy; }

    // Replaces the contents with the file's. Clears the changed flag.
    PreferencesLoadResult Load();

    // Returns: the value of the key, or null when absent. Valid until the next change.
    const PreferenceValue* Find(const std::string& key) const;
    // Stores the value; a value equal to the stored one changes nothing.
    // Returns: false (and stores nothing) when the key or a text value is not valid UTF-8.
    bool Set(const std::string& key, const PreferenceValue& value);
    // Returns: true when the key was present.
    bool Remove(const std::string& key);
    bool IsChanged() const { return m_changed; }
    size_t Count() const { return m_values.size(); }

    // Writes the file when something changed since the last Load or Save.
    // Returns: true when the file holds the current contents; false when writing failed or is
    // blocked because the existing file could not be read (it is then left as it is).
    bool Save();
    // A save in two halves, so that the disk is written outside the owner's lock: TakeSave gives the
    // text Save would write and clears the changed flag; WriteTaken writes it to `path` as Save does.
    // A failed write is answered with MarkChanged, so that a later Save tries again.
    // Returns: TakeSave, false when nothing changed or saving is blocked; WriteTaken, true when
    // written.
    bool TakeSave(std::string* text);
    static bool WriteTaken(const std::string& path, const std::string& text);
    void MarkChanged() { m_changed = true; }

    // The document text of the current contents (what Save writes).
    std::string Serialise() const;

private:
    bool MoveAside();

    std::string m_path;
    std::string m_damagedCopy;
    std::map<std::string, PreferenceValue> m_values;
    bool m_changed = false;
    bool m_saveBlocked = false;
};

}  // namespace platform
