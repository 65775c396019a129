/*
 * Keeps registry-style keys and typed values in three JSON files, each a flat object that maps a
 * full key path to an object of named values. Reads load the whole file afresh, so a store caches
 * nothing and sees what other processes wrote. Changes go through Modify, which holds an exclusive
 * lock while it loads the file, applies a callback and replaces the file by rename. Key paths are
 * normalized first, and names match without regard to ASCII case. A parent need not be stored: it
 * exists as soon as some key lies below it.
 */
#include "platform/registry/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/ErrorText.h"
#include "platform/TerminationSignals.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Folds ASCII letters only, independent of the locale; the bytes of other UTF-8 characters pass
// through unchanged. 'Q' is 16 past 'A' and so becomes 'q'.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Uses the same folding as SameName, so two names that compare as the same are also equal in this
// order.
bool LessNoCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

// "a\b" is below "A" when it starts with "a\" (any case).
bool IsBelow(const std::string& key, const std::string& parent)
{
    // The empty key is the root of the file, and every key with a name is below it.
    if (parent.empty())
        return !key.empty();
    // The separator test keeps "AB\c" from counting as below "A": the character after the prefix
    // is 'B', not a backslash.
    return key.size() > parent.size() && key[parent.size()] == '\\' &&
           RegistryStore::SameName(key.substr(0, parent.size()), parent);
}

// An exclusive or shared lock on a file beside the store's file, for one scope; one
// that does not wait is not held while another holds the lock.
class FileLock
{
public:
    // The lock sits on a separate file because SaveFile replaces the store file by rename: a lock
    // on the store file would stay with the old file and not stop a process that opens the new
    // one.
    FileLock(const fs::path& file, bool exclusive, bool wait = true)
    {
        // Readers never make the lock file: the rename makes every read see a whole
        // file anyway; the shared lock only spares a reader a file being replaced.
        const std::string lockPath = file.string() + ".lock";
        fd_ = exclusive ? ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644) : -1;
        // Reached by readers, and by writers whose read-write open failed. flock works on a
        // read-only descriptor too, so an existing lock file without write permission still
        // serves. A reader that finds no lock file goes on unlocked.
        if (fd_ < 0)
            fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0) {
            const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
            int locked = 0;
            // A signal can interrupt the wait, which is then simply taken up again.
            while ((locked = ::flock(fd_, operation)) != 0 && errno == EINTR) {
            }
            if (locked != 0 && !wait) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    bool Held() const { return fd_ >= 0; }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Reads a store file; a missing file is an empty store, one that cannot be read (a
// read error, a folder in its place, no right to look) or is not valid an error. An
// empty file is damage too: the store never writes one (every file it writes holds
// at least "{}"), so something else cut it short.
bool LoadFile(const fs::path& file, Json& doc, std::string& error)
{
    // Set first, so a missing file leaves an empty object and callers can search it like any
    // other. After a false return the document must not be used.
    doc = Json::object();
    const std::string cannot = "the registry file " + file.string() + " cannot be read: ";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist counts as an empty store. Other failures are reported,
        // because treating them as empty would let the next change overwrite existing data.
        if (errno == ENOENT)
            return true;
        error = cannot + SystemErrorText(errno);
        return false;
    }
    std::string text;
    struct stat info {};
    // Opening a folder for reading succeeds, so the file type is checked here. The error number is
    // kept in a variable because close() may change errno before the message is made.
    int failure = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EISDIR;
    char buffer[65536];
    while (failure == 0) {
        // One read may return less than the whole file, so reading goes on until it returns 0. An
        // interrupted read is repeated.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            text.append(buffer, size_t(n));
        else if (errno != EINTR)
            failure = errno;
    }
    ::close(fd);
    if (failure != 0) {
        error = cannot + SystemErrorText(failure);
        return false;
    }
    if (text.empty()) {
        error = cannot + "it is empty";
        return false;
    }
    try {
        doc = Json::parse(text);
    } catch (const std::exception& e) {
        error = cannot + "it is not JSON (" + e.what() + ")";
        return false;
    }
    // Valid JSON such as [] or 3 is refused as well, since the rest of the code walks the document
    // as a map from key to values.
    if (!doc.is_object()) {
        error = cannot + "it holds no JSON object";
        return false;
    }
    return true;
}

// The temporary file SaveFile writes beside a store file.
std::string TemporaryPrefix(const fs::path& file)
{
    return file.filename().string() + ".tmp.";
}

// The temporary files of a store file in its folder: "<file>.tmp.<pid>".
std::vector<fs::path> TemporariesOf(const fs::path& file)
{
    const std::string prefix = TemporaryPrefix(file);
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(file.parent_path(), ec)) {
        const std::string name = item.path().filename().string();
        // The rest of the name must be digits only, and at least one: for "HKCU.json",
        // "HKCU.json.tmp.412" matches, while "HKCU.json.tmp." and "HKCU.json.tmp.4a" do not.
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            found.push_back(item.path());
    }
    return found;
}

// Removes what writers that were killed left of their temporary files. Called under
// the file's exclusive lock: every writer holds it while its temporary file exists, so
// any such file is a leftover.
void RemoveLeftoverTemporaries(const fs::path& file)
{
    for (const fs::path& temporary : TemporariesOf(file))
        ::unlink(temporary.c_str());
}

// One hook for the whole process, shared by all stores. SaveFile runs it when the temporary file
// is complete but the store file is still the old one.
std::function<void()>& WriteHook()
{
    static std::function<void()> hook;
    return hook;
}

bool SaveFile(const fs::path& file, const Json& doc, std::string& error)
{
    const std::string text = doc.dump(2) + "\n";
    // The temporary file lies in the store's own folder because rename cannot move a file across
    // file systems.
    const std::string temp = (file.parent_path() / (TemporaryPrefix(file) + std::to_string(::getpid()))).string();
    const std::string cannot = "the registry file " + file.string() + " cannot be written: ";
    // A signal that ends the program takes the temporary file with it. Named before the
    // file is made: the name is this process's own, under the lock.
    const RemovedOnTermination removedOnTermination(temp, RemovedOnTermination::Kind::File);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = cannot + SystemErrorText(errno);
        return false;
    }
    size_t done = 0;
    // write() may accept only part of the data; done counts the bytes already written, and the
    // next call continues from there.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as an input/output error.
            error = cannot + SystemErrorText(n < 0 ? errno : EIO);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        error = cannot + SystemErrorText(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (WriteHook())
        WriteHook()();
    // The rename swaps the complete file in as one step: a process opening the store gets either
    // the whole old content or the whole new one. If it fails, the old file is still in place and
    // only the temporary one is removed.
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        error = cannot + SystemErrorText(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// A linear search, because the JSON object's own lookup is case-sensitive. Adding or erasing keys
// invalidates the returned iterator, so callers search again after such a change.
Json::iterator FindKey(Json& doc, const std::string& key)
{
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (RegistryStore::SameName(it.key(), key))
            return it;
    }
    return doc.end();
}

// The inverse of FromJson: the type name written here decides how the data is checked when it is
// read back.
Json ToJson(const RegistryValue& value)
{
    Json out = Json::object();
    out["type"] = RegistryTypeName(value.type);
    switch (value.type) {
    case RegistryType::String:
        out["data"] = value.text;
        break;
    case RegistryType::Number:
        out["data"] = value.number;
        break;
    case RegistryType::MultiString:
        out["data"] = value.strings;
        break;
    }
    return out;
}

// Answers nothing unless the type name and the form of the data agree, so a damaged entry reads as
// absent instead of being converted.
std::optional<RegistryValue> FromJson(const Json& j)
{
    if (!j.is_object() || !j.contains("type") || !j.contains("data"))
        return std::nullopt;
    const Json& type = j["type"];
    const Json& data = j["data"];
    if (type == "string" && data.is_string())
        return RegistryValue::String(data.get<std::string>());
    // Negative numbers and fractions fail the unsigned test. The range test comes before the
    // narrowing: 4294967295 is accepted, 4294967296 is refused rather than wrapped to 0.
    if (type == "number" && data.is_number_unsigned() && data.get<std::uint64_t>() <= 0xFFFFFFFFu)
        return RegistryValue::Number(data.get<std::uint32_t>());
    if (type == "multi-string" && data.is_array()) {
        std::vector<std::string> list;
        for (const Json& s : data) {
            // One element that is not a string rejects the whole list; no partial list is
            // returned.
            if (!s.is_string())
                return std::nullopt;
            list.push_back(s.get<std::string>());
        }
        return RegistryValue::MultiString(std::move(list));
    }
    return std::nullopt;
}

} // namespace

RegistryValue RegistryValue::String(std::string text)
{
    RegistryValue v;
    v.type = RegistryType::String;
    v.text = std::move(text);
    return v;
}

RegistryValue RegistryValue::Number(std::uint32_t number)
{
    RegistryValue v;
    v.type = RegistryType::Number;
    v.number = number;
    return v;
}

RegistryValue RegistryValue::MultiString(std::vector<std::string> strings)
{
    RegistryValue v;
    v.type = RegistryType::MultiString;
    v.strings = std::move(strings);
    return v;
}

const char* RegistryRootName(RegistryRoot root)
{
    return root == RegistryRoot::LocalMachine ? "HKLM" : "HKCU";
}

const char* RegistryTypeName(RegistryType type)
{
    switch (type) {
    case RegistryType::String:
        return "string";
    case RegistryType::Number:
        return "number";
    case RegistryType::MultiString:
        return "multi-string";
    }
    return "string";
}

std::string RegistryValueText(const RegistryValue& value)
{
    switch (value.type) {
    case RegistryType::String:
        return value.text;
    case RegistryType::Number:
        return std::to_string(value.number);
    case RegistryType::MultiString: {
        std::string text;
        // The bar goes before each string but the first: "a" and "b" give "a|b", and an empty list
        // gives an empty text.
        for (size_t i = 0; i < value.strings.size(); ++i)
            text += (i ? "|" : "") + value.strings[i];
        return text;
    }
    }
    return {};
}

RegistryStore::RegistryStore(fs::path folder) : folder_(std::move(folder))
{
    // An explicit folder wins over the environment. If neither gives one, the folder stays empty:
    // lookups then find nothing and changes fail with an error.
    if (folder_.empty()) {
        if (const char* env = std::getenv("VELOSTRA_REGISTRY_ROOT"))
            folder_ = env;
    }
}

RegistryStore RegistryStore::Unset()
{
    // The placeholder path keeps the constructor from consulting the environment; clearing it
    // afterwards gives a store without a folder even where the variable is set.
    RegistryStore store(fs::path("unset"));
    store.folder_.clear();
    return store;
}

fs::path RegistryStore::FileOf(RegistryRoot root, RegistryView view) const
{
    // The view is ignored for the current user, so both views share one file.
    if (root == RegistryRoot::CurrentUser)
        return folder_ / "HKCU.json";
    return folder_ / (view == RegistryView::View64 ? "HKLM-64.json" : "HKLM-32.json");
}

std::string RegistryStore::NormalizeKey(const std::string& key)
{
    std::string out;
    size_t start = 0;
    // Empty parts are dropped, so "\A\\B\" becomes "A\B". The loop also runs with start equal to
    // the size, and end + 1 then takes it past the end and stops it. An empty key stays empty.
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string::npos)
            end = key.size();
        if (end > start) {
            if (!out.empty())
                out += '\\';
            out.append(key, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

bool RegistryStore::SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

namespace {

// The store's files: HKLM 64, HKLM 32, HKCU.
constexpr std::pair<RegistryRoot, RegistryView> kFiles[] = {{RegistryRoot::LocalMachine, RegistryView::View64},
                                                            {RegistryRoot::LocalMachine, RegistryView::View32},
                                                            {RegistryRoot::CurrentUser, RegistryView::View64}};

// Reads the file of a root and view under a shared lock.
bool Read(const RegistryStore& store, RegistryRoot root, RegistryView view, Json& doc, std::string* error = nullptr)
{
    std::string why;
    // No folder is a failure here, unlike a missing file, which loads as an empty store.
    if (store.Folder().empty()) {
        doc = Json::object();
        if (error)
            *error = "no registry folder (no install root, or VELOSTRA_REGISTRY_ROOT is not set)";
        return false;
    }
    const fs::path file = store.FileOf(root, view);
    FileLock lock(file, false);
    const bool ok = LoadFile(file, doc, why);
    if (!ok && error)
        *error = why;
    return ok;
}

// Read, change and write back the file of a root and view under an exclusive lock.
bool Modify(const RegistryStore& store, RegistryRoot root, RegistryView view, std::string* error,
            const std::function<bool(Json&)>& change)
{
    std::string why;
    if (store.Folder().empty()) {
        if (error)
            *error = "no registry folder (no install root, or VELOSTRA_REGISTRY_ROOT is not set)";
        return false;
    }
    std::error_code ec;
    // An error here is not examined: if the folder is still missing, the lock file cannot be
    // created and the next check reports that.
    fs::create_directories(store.Folder(), ec);
    const fs::path file = store.FileOf(root, view);
    FileLock lock(file, true);
    if (!lock.Held()) {
        if (error)
            *error = "cannot lock " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    // Must come after the lock is held; before that, a matching file could belong to a writer
    // still at work.
    RemoveLeftoverTemporaries(file);
    Json doc;
    // The load happens under the same lock as the save, so no other writer's change is lost in
    // between. A damaged file ends the call here and is never overwritten.
    if (!LoadFile(file, doc, why)) {
        if (error)
            *error = why;
        return false;
    }
    // The callback returns whether it altered the document. False still means success, so deleting
    // something absent succeeds without rewriting the file.
    if (!change(doc))
        return true; // nothing to write
    if (!SaveFile(file, doc, why)) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

} // namespace

void RegistryStore::RemoveTemporariesOfKilledWriters()
{
    if (folder_.empty())
        return;
    for (const auto& [root, view] : kFiles) {
        const fs::path file = FileOf(root, view);
        if (TemporariesOf(file).empty())
            continue; // nothing to look at: no lock taken, none made
        // A writer at work holds the lock while its temporary file is there: that file
        // is left alone (its writer renames it), and so are the others until the next
        // change or the next look.
        FileLock lock(file, true, false);
        // The folder is listed again under the lock, because the first look was unlocked and a
        // writer may have finished or started since.
        if (lock.Held())
            RemoveLeftoverTemporaries(file);
    }
}

// The setting holds for every store in the process; an empty function switches the hook off.
void RegistryStore::SetWriteHook(std::function<void()> hook)
{
    WriteHook() = std::move(hook);
}

bool RegistryStore::CheckFiles(std::string* error, fs::path* damaged) const
{
    if (folder_.empty())
        return true; // no store: reads find nothing
    // Stops at the first file that cannot be read, so error and damaged describe the same file.
    // Missing files pass.
    for (const auto& [root, view] : kFiles) {
        Json doc;
        if (!Read(*this, root, view, doc, error)) {
            if (damaged)
                *damaged = FileOf(root, view);
            return false;
        }
    }
    return true;
}

std::optional<RegistryValue> RegistryStore::GetValue(RegistryRoot root, RegistryView view, const std::string& key,
                                                     const std::string& name) const
{
    Json doc;
    // No error is passed on: an unreadable file, a missing value and a malformed one all answer
    // nothing. CheckFiles is the way to tell damage from absence.
    if (!Read(*this, root, view, doc))
        return std::nullopt;
    const auto k = FindKey(doc, NormalizeKey(key));
    if (k == doc.end() || !k->is_object())
        return std::nullopt;
    for (auto it = k->begin(); it != k->end(); ++it) {
        if (SameName(it.key(), name))
            return FromJson(*it);
    }
    return std::nullopt;
}

bool RegistryStore::KeyExists(RegistryRoot root, RegistryView view, const std::string& key) const
{
    Json doc;
    if (!Read(*this, root, view, doc))
        return false;
    const std::string norm = NormalizeKey(key);
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // A key with only descendants counts as existing: storing "A\b\c" makes "A" and "A\b"
        // exist without entries of their own.
        if (SameName(it.key(), norm) || IsBelow(it.key(), norm))
            return true;
    }
    return false;
}

std::vector<std::string> RegistryStore::ValueNames(RegistryRoot root, RegistryView view, const std::string& key) const
{
    std::vector<std::string> names;
    Json doc;
    if (!Read(*this, root, view, doc))
        return names;
    const auto k = FindKey(doc, NormalizeKey(key));
    if (k != doc.end() && k->is_object()) {
        // Names are listed as spelled in the file and without checking their content, so a name
        // can appear here for which GetValue answers nothing.
        for (auto it = k->begin(); it != k->end(); ++it)
            names.push_back(it.key());
    }
    return names;
}

std::vector<std::string> RegistryStore::SubkeyNames(RegistryRoot root, RegistryView view, const std::string& key) const
{
    std::vector<std::string> names;
    Json doc;
    if (!Read(*this, root, view, doc))
        return names;
    const std::string norm = NormalizeKey(key);
    // The extra one skips the separator. For "A" the skip is 2, so "A\b\c" leaves "b\c" and the
    // child is "b". For the root nothing is skipped.
    const size_t skip = norm.empty() ? 0 : norm.size() + 1;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!IsBelow(it.key(), norm))
            continue;
        const std::string rest = it.key().substr(skip);
        const std::string child = rest.substr(0, rest.find('\\'));
        // Several stored keys can share a child, as "A\b\c" and "A\B\d" do; it is listed once, in
        // the spelling met first.
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, child); }))
            names.push_back(child);
    }
    std::sort(names.begin(), names.end(), LessNoCase);
    return names;
}

bool RegistryStore::SetValue(RegistryRoot root, RegistryView view, const std::string& key, const std::string& name,
                             const RegistryValue& value, std::string* error)
{
    const std::string norm = NormalizeKey(key);
    return Modify(*this, root, view, error, [&](Json& doc) {
        auto k = FindKey(doc, norm);
        if (k == doc.end()) {
            doc[norm] = Json::object();
            // Searched again because the earlier result was the end position, taken before the key
            // was added.
            k = FindKey(doc, norm);
        }
        for (auto it = k->begin(); it != k->end(); ++it) {
            // A match in another case is overwritten in place and keeps its stored spelling and
            // position; the type may change with the value.
            if (SameName(it.key(), name)) {
                *it = ToJson(value);
                return true;
            }
        }
        (*k)[name] = ToJson(value);
        return true;
    });
}

// Creating a key that exists succeeds and leaves its values alone. Parents get no entry, since
// KeyExists and SubkeyNames derive them from the path.
bool RegistryStore::CreateKey(RegistryRoot root, RegistryView view, const std::string& key, std::string* error)
{
    const std::string norm = NormalizeKey(key);
    return Modify(*this, root, view, error, [&](Json& doc) {
        if (FindKey(doc, norm) != doc.end())
            return false;
        doc[norm] = Json::object();
        return true;
    });
}

bool RegistryStore::DeleteValue(RegistryRoot root, RegistryView view, const std::string& key, const std::string& name,
                                std::string* error)
{
    const std::string norm = NormalizeKey(key);
    return Modify(*this, root, view, error, [&](Json& doc) {
        const auto k = FindKey(doc, norm);
        if (k == doc.end())
            return false;
        for (auto it = k->begin(); it != k->end(); ++it) {
            if (SameName(it.key(), name)) {
                k->erase(it);
                // Returns at once because the erase invalidates the iterator. The key stays even
                // when its last value is gone.
                return true;
            }
        }
        return false;
    });
}

namespace {
bool EraseBelow(Json& doc, const std::string& norm, bool includingKey)
{
    bool changed = false;
    for (auto it = doc.begin(); it != doc.end();) {
        if (IsBelow(it.key(), norm) || (includingKey && RegistryStore::SameName(it.key(), norm))) {
            // erase() gives the position after the removed entry, so the iterator moves on by
            // itself only in the other branch.
            it = doc.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    return changed;
}
} // namespace

bool RegistryStore::DeleteTree(RegistryRoot root, RegistryView view, const std::string& key, std::string* error)
{
    const std::string norm = NormalizeKey(key);
    // With an empty key this removes everything in the file of that root and view.
    return Modify(*this, root, view, error, [&](Json& doc) { return EraseBelow(doc, norm, true); });
}

bool RegistryStore::ClearKey(RegistryRoot root, RegistryView view, const std::string& key, std::string* error)
{
    const std::string norm = NormalizeKey(key);
    return Modify(*this, root, view, error, [&](Json& doc) {
        // The children go first, since erasing them would invalidate an iterator to the key found
        // earlier.
        const bool hadChildren = EraseBelow(doc, norm, false);
        const auto k = FindKey(doc, norm);
        if (k == doc.end()) {
            // The key may have existed only through its children. Without an entry of its own it
            // would vanish with them, so an empty one is stored; if there were no children either,
            // nothing is created.
            if (hadChildren)
                doc[norm] = Json::object(); // the key itself stays
            return hadChildren;
        }
        // The key holds no values, so a write is needed only if children were removed.
        if (k->empty())
            return hadChildren;
        *k = Json::object();
        return true;
    });
}

std::vector<RegistryEntry> RegistryStore::Dump(std::string* error) const
{
    std::vector<RegistryEntry> entries;
    for (const auto& [root, view] : kFiles) {
        Json doc;
        std::string why;
        if (!Read(*this, root, view, doc, &why)) {
            // Keeps the first failure and goes on with the other files, so the result may be
            // partial. The caller must pass an empty string, as one with content is left
            // unchanged.
            if (error && error->empty())
                *error = why;
            continue;
        }
        std::vector<std::string> keys;
        for (auto it = doc.begin(); it != doc.end(); ++it)
            keys.push_back(it.key());
        // Keys are ordered without regard to case, and the values within a key keep their order in
        // the file. A key without values yields no entry.
        std::stable_sort(keys.begin(), keys.end(), LessNoCase);
        for (const std::string& key : keys) {
            const Json& values = doc[key];
            if (!values.is_object())
                continue;
            for (auto v = values.begin(); v != values.end(); ++v) {
                // Entries that FromJson refuses are left out without an error.
                if (auto value = FromJson(*v))
                    entries.push_back(RegistryEntry{root, view, key, v.key(), *value});
            }
        }
    }
    return entries;
}
