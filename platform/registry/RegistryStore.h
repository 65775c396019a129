#pragma once
// The machine's registry, kept as files: one JSON file per root and view in one
// folder (HKLM-64.json, HKLM-32.json, HKCU.json). The folder is the one given, or
// $VELOSTRA_REGISTRY_ROOT.
//
// Keys are paths with "\" between their parts ("SOFTWARE\Adobe\Photoshop\12.0");
// key and value names compare without regard to case and keep the case they were
// first written with. An empty value name is the key's default value. Values keep
// their type: a string, a 32-bit number or a list of strings.
//
// Every change reads the file, changes it and writes it to a temporary file that is
// renamed over the old one, all under an exclusive lock on "<file>.lock", so that
// readers never see half a file and two writers never lose each other's change; the
// next change removes a temporary file that a killed writer left, and a writer ended
// by a termination signal removes its own. A file that is not valid JSON, or is empty
// (the store never writes an empty file), is never overwritten: the change fails and
// says why.
//
// No Qt here: the plug-in links this from a plain shared library.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class RegistryRoot { LocalMachine, CurrentUser };
// HKEY_LOCAL_MACHINE has a 64-bit and a 32-bit view; HKEY_CURRENT_USER has one (the
// view is ignored for it).
enum class RegistryView { View64, View32 };
enum class RegistryType { String, Number, MultiString };

struct RegistryValue
{
    RegistryType type = RegistryType::String;
    std::string text;                 // String
    std::uint32_t number = 0;         // Number
    std::vector<std::string> strings; // MultiString

    static RegistryValue String(std::string text);
    static RegistryValue Number(std::uint32_t number);
    static RegistryValue MultiString(std::vector<std::string> strings);
    bool operator==(const RegistryValue&) const = default;
};

// One value as a dump lists it.
struct RegistryEntry
{
    RegistryRoot root;
    RegistryView view;
    std::string key;
    std::string name;
    RegistryValue value;
};

class RegistryStore
{
public:
    // folder empty: $VELOSTRA_REGISTRY_ROOT (no store at all when that is unset too:
    // reads find nothing and writes fail).
    explicit RegistryStore(std::filesystem::path folder = {});
    // A store that is not there: reads find nothing, writes fail.
    static RegistryStore Unset();

    const std::filesystem::path& Folder() const { return folder_; }
    // The file that holds a root and view.
    std::filesystem::path FileOf(RegistryRoot root, RegistryView view) const;

    // Removes the temporary files that killed writers left beside every file of the
    // store. It does not wait: a file whose lock a writer holds keeps its temporary
    // files until the next change or the next call.
    void RemoveTemporariesOfKilledWriters();

    // Tests stop a change at its last moment: the hook (when set) is called once the
    // temporary file is whole, before it is renamed over the store's file.
    static void SetWriteHook(std::function<void()> hook);

    // Whether every file of the store can be read (a missing file is an empty store, an
    // empty file a damaged one);
    // false with the reason, which names the file, and the file itself when one cannot.
    // Reads of a file that cannot be read find nothing, so a caller that must tell
    // "not there" from "cannot be known" asks this first.
    bool CheckFiles(std::string* error = nullptr, std::filesystem::path* damaged = nullptr) const;

    std::optional<RegistryValue> GetValue(RegistryRoot root, RegistryView view, const std::string& key,
                                          const std::string& name) const;
    bool KeyExists(RegistryRoot root, RegistryView view, const std::string& key) const;
    // Names in the order they were written.
    std::vector<std::string> ValueNames(RegistryRoot root, RegistryView view, const std::string& key) const;
    // Names of the direct sub-keys, sorted without regard to case.
    std::vector<std::string> SubkeyNames(RegistryRoot root, RegistryView view, const std::string& key) const;

    // Changes answer false with a reason in error (when given) if the store cannot be
    // read or written; deleting what does not exist is not a failure.
    bool SetValue(RegistryRoot root, RegistryView view, const std::string& key, const std::string& name,
                  const RegistryValue& value, std::string* error = nullptr);
    bool CreateKey(RegistryRoot root, RegistryView view, const std::string& key, std::string* error = nullptr);
    bool DeleteValue(RegistryRoot root, RegistryView view, const std::string& key, const std::string& name,
                     std::string* error = nullptr);
    // The key with everything below it.
    bool DeleteTree(RegistryRoot root, RegistryView view, const std::string& key, std::string* error = nullptr);
    // Every value and sub-key of the key; the key itself stays.
    bool ClearKey(RegistryRoot root, RegistryView view, const std::string& key, std::string* error = nullptr);

    // Every value of every file, file by file (HKLM 64, HKLM 32, HKCU), keys in order.
    std::vector<RegistryEntry> Dump(std::string* error = nullptr) const;

    // A key path in the stored form: parts joined by one "\", none empty.
    static std::string NormalizeKey(const std::string& key);
    static bool SameName(const std::string& a, const std::string& b);

private:
    std::filesystem::path folder_;
};

const char* RegistryRootName(RegistryRoot root);   // "HKLM", "HKCU"
const char* RegistryTypeName(RegistryType type);   // "string", "number", "multi-string"
// A value as one line of text: a string as is, a number in decimal, a list joined by "|".
std::string RegistryValueText(const RegistryValue& value);
