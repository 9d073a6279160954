#include "foundation/preferences.h"

#include "foundation/file_utils.h"
#include "foundation/preferences_testing.h"
#include "foundation/wstr.h"
#include "platform/preferences_file.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The domain's values live in one file read on first use and kept in memory; setters change the
// memory copy and SynchronizePreferences writes it out. A change is also written by the store's own
// writer thread a moment after it is made, so a setting survives a crash that comes before the next
// synchronise (the caller never waits for the disk). Keys and texts cross to the file as UTF-8; an
// unpaired surrogate becomes U+FFFD on the way, like every other UTF-8 conversion of ours.

namespace {

// How long the writer lets further changes gather before it writes the file.
constexpr std::chrono::milliseconds kWriteDelay{1000};

struct Store {
    std::mutex mutex;
    std::unique_ptr<platform::CPreferencesFile> file;  // null until the first use after start or reset
    // Held while the file is written; taken only with `mutex` held, so saves reach the disk in the
    // order their texts were taken, while setters and getters go on during the writer's write.
    std::mutex saving;

    // The writer: started with the first change, stopped when the program ends. Guarded by `mutex`.
    std::thread writer;
    std::condition_variable wake;     // a change is waiting, or the writer is to hurry or stop
    std::condition_variable written;  // the writer wrote what was waiting
    bool pending = false;             // changes the writer has still to write
    bool writing = false;             // the writer is writing a text taken from the store
    bool hurry = false;               // write them now instead of at `due`
    bool stopping = false;
    std::chrono::steady_clock::time_point due;

    ~Store()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (writer.joinable())
            writer.join();
    }
};

Store& TheStore()
{
    static Store store;
    return store;
}

// A settings file that could not be used is said in the support folder's "Preferences.log", since the
// settings then start from their defaults.
void LogLoadResult(const platform::CPreferencesFile& file, platform::PreferencesLoadResult result)
{
    std::string line;
    if (result == platform::PreferencesLoadResult::Damaged)
        line = "The settings file was damaged; it was kept as " + file.DamagedCopyPath() +
               " and the settings start from their defaults.";
    else if (result == platform::PreferencesLoadResult::Unreadable)
        line = "The settings file " + (file.Path().empty() ? std::string("(no home folder)") : file.Path()) +
               " cannot be read; the settings start from their defaults and are not saved in this run.";
    if (line.empty())
        return;
    char16_t* text = UTF8ToWStr(line.c_str());
    AppendLogLine(text ? text : u"The settings file could not be used.", u"Preferences.log", true);
    delete[] text;
}

void RunWriter(Store* store)
{
    std::unique_lock<std::mutex> lock(store->mutex);
    while (!store->stopping) {
        if (!store->pending)
            store->wake.wait(lock);
        else if (!store->hurry && std::chrono::steady_clock::now() < store->due)
            store->wake.wait_until(lock, store->due);
        else {
            store->pending = false;
            store->hurry = false;
            platform::CPreferencesFile* file = store->file.get();
            std::string text;
            if (file && file->TakeSave(&text)) {
                // The disk is written outside the store's lock: a setter on the GUI or MIDI thread
                // never waits for it. A change made meanwhile starts the next run.
                std::unique_lock<std::mutex> saving(store->saving);
                store->writing = true;
                const std::string path = file->Path();
                lock.unlock();
                const bool written = platform::CPreferencesFile::WriteTaken(path, text);
                saving.unlock();
                lock.lock();
                store->writing = false;
                if (!written && store->file.get() == file)
                    file->MarkChanged();  // the next synchronise or change tries again
            }
            store->written.notify_all();
        }
    }
}

// Has the writer write the store's changes soon; the first of a run of changes sets when.
// Thread: holds the store's mutex.
void NoteChange(Store& store)
{
    if (!store.file || !store.file->IsChanged() || store.pending || store.stopping)
        return;
    store.pending = true;
    store.due = std::chrono::steady_clock::now() + kWriteDelay;
    if (!store.writer.joinable())
        store.writer = std::thread(RunWriter, &store);
    store.wake.notify_one();
}

// Thread: holds the store's mutex.
platform::CPreferencesFile& LoadedFile(Store& store)
{
    if (!store.file) {
        store.file =
            std::make_unique<platform::CPreferencesFile>(platform::CPreferencesFile::PathForDomain(kPreferencesDomain));
        LogLoadResult(*store.file, store.file->Load());
    }
    return *store.file;
}

// Returns: false when there is no key.
bool KeyToUTF8(const char16_t* key, std::string* out)
{
    if (!key)
        return false;
    char* utf8 = WStrToUTF8(key);
    out->assign(utf8);
    delete[] utf8;
    return true;
}

void SetValue(const char16_t* key, const platform::PreferenceValue& value)
{
    std::string utf8Key;
    if (!KeyToUTF8(key, &utf8Key))
        return;
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    LoadedFile(store).Set(utf8Key, value);
    NoteChange(store);
}

// Copies the value of the key when it is of the kind asked for. Returns: false otherwise.
bool GetValue(const char16_t* key, platform::PreferenceValue::Kind kind, platform::PreferenceValue* out)
{
    std::string utf8Key;
    if (!KeyToUTF8(key, &utf8Key))
        return false;
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    const platform::PreferenceValue* value = LoadedFile(store).Find(utf8Key);
    if (!value || value->kind != kind)  // a value of another kind is not converted
        return false;
    *out = *value;
    return true;
}

void SetInteger(const char16_t* key, int32_t number, int persist)
{
    if (persist <= 0)
        return;
    platform::PreferenceValue value;
    value.kind = platform::PreferenceValue::Kind::Int;
    value.number = number;
    SetValue(key, value);
}

bool GetInteger(const char16_t* key, int32_t* outValue, int persist)
{
    if (persist <= 0 || !outValue)
        return false;
    platform::PreferenceValue value;
    if (!GetValue(key, platform::PreferenceValue::Kind::Int, &value))
        return false;
    *outValue = value.number;
    return true;
}

char16_t* MakeNumberedKey(const char16_t* base, const int* numbers, int count)
{
    std::u16string key = base ? std::u16string(base) : std::u16string();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            key += u'_';
        for (char c : std::to_string(numbers[i]))
            key += static_cast<char16_t>(c);
    }
    auto* out = new char16_t[key.size() + 1];
    std::memcpy(out, key.c_str(), (key.size() + 1) * sizeof(char16_t));
    return out;
}

}  // namespace

void InitPreferences()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    LoadedFile(store);
}

void SetPreferenceString(const char16_t* key, const char16_t* value, int persist)
{
    if (persist <= 0 || !value)
        return;
    platform::PreferenceValue stored;
    stored.kind = platform::PreferenceValue::Kind::Text;
    char* utf8 = WStrToUTF8(value);
    stored.text.assign(utf8);
    delete[] utf8;
    SetValue(key, stored);
}

void SetPreferenceInt32(const char16_t* key, int32_t value, int persist) { SetInteger(key, value, persist); }

void SetPreferenceInt(const char16_t* key, int value, int persist)
{
    SetInteger(key, static_cast<int32_t>(value), persist);
}

void SetPreferenceData(const char16_t* key, const void* bytes, int length, int persist)
{
    if (persist <= 0)
        return;
    if (!bytes) {
        RemovePreference(key, persist);
        return;
    }
    if (length < 0)
        return;
    platform::PreferenceValue stored;
    stored.kind = platform::PreferenceValue::Kind::Data;
    const auto* first = static_cast<const uint8_t*>(bytes);
    stored.bytes.assign(first, first + length);
    SetValue(key, stored);
}

bool GetPreferenceString(const char16_t* key, char16_t** outText, int persist)
{
    if (persist <= 0 || !outText)
        return false;
    platform::PreferenceValue value;
    if (!GetValue(key, platform::PreferenceValue::Kind::Text, &value))
        return false;
    char16_t* text = UTF8ToWStr(value.text.c_str());  // the file layer keeps texts valid UTF-8
    if (!text)
        return false;
    *outText = text;
    return true;
}

bool GetPreferenceInt32(const char16_t* key, int32_t* outValue, int persist)
{
    return GetInteger(key, outValue, persist);
}

bool GetPreferenceInt(const char16_t* key, int* outValue, int persist)
{
    if (!outValue)
        return false;
    int32_t number;
    if (!GetInteger(key, &number, persist))
        return false;
    *outValue = number;
    return true;
}

bool GetPreferenceData(const char16_t* key, uint8_t** outBytes, int* outLength, int persist)
{
    if (persist <= 0 || !outBytes || !outLength)
        return false;
    platform::PreferenceValue value;
    if (!GetValue(key, platform::PreferenceValue::Kind::Data, &value))
        return false;
    uint8_t* bytes = nullptr;
    if (!value.bytes.empty()) {
        bytes = new uint8_t[value.bytes.size()];
        std::memcpy(bytes, value.bytes.data(), value.bytes.size());
    }
    *outBytes = bytes;
    *outLength = static_cast<int>(value.bytes.size());
    return true;
}

bool RemovePreference(const char16_t* key, int persist)
{
    if (persist <= 0)
        return false;
    std::string utf8Key;
    if (!KeyToUTF8(key, &utf8Key))
        return false;
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    LoadedFile(store).Remove(utf8Key);
    NoteChange(store);
    return true;
}

void SynchronizePreferences()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    std::lock_guard<std::mutex> saving(store.saving);  // after a write the writer has under way
    LoadedFile(store).Save();
    store.pending = false;
}

char16_t* MakeDeckPreferenceKey(const char16_t* base, int deck) { return MakeNumberedKey(base, &deck, 1); }

char16_t* MakeSlotPreferenceKey(const char16_t* base, int deck, int slot)
{
    int numbers[2] = {deck, slot};
    return MakeNumberedKey(base, numbers, 2);
}

void ResetPreferencesForTesting()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    std::lock_guard<std::mutex> saving(store.saving);  // no write of the old store lands afterwards
    store.file.reset();
    store.pending = false;
    store.hurry = false;
}

void WaitForPreferenceWritesForTesting()
{
    Store& store = TheStore();
    std::unique_lock<std::mutex> lock(store.mutex);
    store.hurry = true;
    store.wake.notify_one();
    store.written.wait(lock, [&store] { return !store.pending && !store.writing; });
    store.hurry = false;
}
