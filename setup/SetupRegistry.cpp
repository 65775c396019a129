/*
 * Turns the installer's registry requests into calls on the store that RootRegistry() gives,
 * translating a numeric view into a RegistryView and the store's answer into text or an error
 * code. The named readers and writers come down to ReadRegistryString and WriteRegistryString with
 * a fixed root and view, while list values go to the store directly. Functions that change the
 * store call InterruptionPoint before they touch it. No state is kept here.
 */
#include "setup/SetupRegistry.h"

#include <optional>

#include "setup/InstallContext.h"
#include "setup/InstallRoot.h"

namespace {

// The store view for a request; none for reads of the 64-bit view on a 32-bit system.
std::optional<RegistryView> ViewFor(RegistryRoot root, int view, bool reading)
{
    if (root == HKCU)
        return RegistryView::View64; // one view; the store ignores it
    if (view == 2) {
        if (IsWow64())
            return RegistryView::View64;
        // With reading false this falls through to View32, so writers and deleters can dereference
        // the result unchecked. A reader that may be given view 2 has to test it first.
        if (reading)
            return std::nullopt;
    }
    return RegistryView::View32;
}

// The store answers a change with a bool, so each failure becomes the same code 5; the detail
// travels through why where the caller passes one.
unsigned Code(bool ok)
{
    return ok ? 0u : 5u;
}

} // namespace

std::string ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name, int view)
{
    const auto v = ViewFor(root, view, true);
    if (!v)
        return {};
    const auto value = RootRegistry().GetValue(root, *v, key, name);
    if (!value)
        return {};
    switch (value->type) {
    case RegistryType::String:
        return value->text;
    case RegistryType::Number:
        return std::to_string(value->number);
    // NULs go between the entries and none after the last: {"a", "b"} gives the three bytes a,
    // NUL, b. An empty list and a list of one empty string both give an empty text, so use
    // ReadMultiStringValue where that difference matters.
    case RegistryType::MultiString: {
        std::string joined;
        for (size_t i = 0; i < value->strings.size(); ++i) {
            if (i)
                joined += '\0';
            joined += value->strings[i];
        }
        return joined;
    }
    }
    return {};
}

std::string ReadMachineString(const std::string& key, const std::string& name)
{
    return ReadRegistryString(HKLM, key, name, -1);
}

std::string ReadMachineString32(const std::string& key, const std::string& name)
{
    return ReadRegistryString(HKLM, key, name, 1);
}

std::string ReadMachineString64(const std::string& key, const std::string& name)
{
    return ReadRegistryString(HKLM, key, name, 2);
}

std::string ReadUserString(const std::string& key, const std::string& name)
{
    return ReadRegistryString(HKCU, key, name, -1);
}

std::string ReadMachineStringInView(const std::string& key, const std::string& name, int view)
{
    // Any view but 2 becomes 1, so 0 and -1 also read the 32-bit view.
    return ReadRegistryString(HKLM, key, name, view == 2 ? 2 : 1);
}

std::vector<std::string> ReadMultiStringValue(const std::string& key, const std::string& name)
{
    const auto value = RootRegistry().GetValue(HKLM, RegistryView::View32, key, name);
    if (!value)
        return {};
    if (value->type == RegistryType::MultiString)
        return value->strings;
    // A plain string counts as a list of one entry; a number gives an empty list.
    if (value->type == RegistryType::String)
        return {value->text};
    return {};
}

bool RegistryKeyExists(RegistryRoot root, const std::string& key, int view)
{
    const auto v = ViewFor(root, view, true);
    return v && RootRegistry().KeyExists(root, *v, key);
}

std::vector<std::string> EnumerateValueNames(RegistryRoot root, const std::string& key)
{
    // View -1 always yields a view, so the optional needs no test here.
    return RootRegistry().ValueNames(root, *ViewFor(root, -1, true), key);
}

std::vector<std::string> EnumerateSubkeyNames(RegistryRoot root, const std::string& key, int view)
{
    const auto v = ViewFor(root, view, true);
    if (!v)
        return {};
    return RootRegistry().SubkeyNames(root, *v, key);
}

unsigned WriteRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                             const std::string& data, int view, std::string* why)
{
    InterruptionPoint();
    return Code(
        RootRegistry().SetValue(root, *ViewFor(root, view, false), key, name, RegistryValue::String(data), why));
}

unsigned WriteUserString(const std::string& key, const std::string& name, const std::string& data, std::string* why)
{
    return WriteRegistryString(HKCU, key, name, data, -1, why);
}

unsigned WriteMachineString(const std::string& key, const std::string& name, const std::string& data,
                            std::string* why)
{
    return WriteRegistryString(HKLM, key, name, data, -1, why);
}

unsigned WriteMachineStringNative(const std::string& key, const std::string& name, const std::string& data,
                                  std::string* why)
{
    return WriteRegistryString(HKLM, key, name, data, IsWow64() ? 2 : -1, why);
}

unsigned WriteMultiStringValue(const std::string& key, const std::string& name, const std::vector<std::string>& list)
{
    InterruptionPoint();
    if (list.empty())
        return Code(RootRegistry().DeleteValue(HKLM, RegistryView::View32, key, name));
    return Code(RootRegistry().SetValue(HKLM, RegistryView::View32, key, name, RegistryValue::MultiString(list)));
}

unsigned DeleteRegistryValue(RegistryRoot root, const std::string& key, const std::string& name)
{
    InterruptionPoint();
    return Code(RootRegistry().DeleteValue(root, *ViewFor(root, -1, false), key, name));
}

unsigned DeleteRegistryTree(RegistryRoot root, const std::string& key, const std::string& subkey, int view)
{
    InterruptionPoint();
    const RegistryView v = *ViewFor(root, view, false);
    // Checked first so that a missing key gives 2 and not the 5 that Code makes of a store
    // failure.
    if (!RootRegistry().KeyExists(root, v, key))
        return 2; // the key to open is not there
    // Handled apart because the path built below would otherwise end in a bare backslash.
    if (subkey.empty())
        return Code(RootRegistry().ClearKey(root, v, key));
    return Code(RootRegistry().DeleteTree(root, v, key + "\\" + subkey));
}
