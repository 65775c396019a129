// "fx": applies one film effect to an image file (see DevFx.h).
#include <algorithm>
#include <map>

#include "devtool/DevCommand.h"
#include "devtool/DevFx.h"

namespace {
std::map<std::string, DevFxEntry>& FxRegistry()
{
    static std::map<std::string, DevFxEntry> effects;
    return effects;
}
} // namespace

DevFxRegistrar::DevFxRegistrar(const char* name, const char* help, DevFxFn fn)
{
    FxRegistry()[name] = DevFxEntry{name, help, std::move(fn)};
}

std::vector<DevFxEntry> DevFxEffects()
{
    std::vector<DevFxEntry> list;
    for (const auto& [name, entry] : FxRegistry())
        list.push_back(entry);
    return list;
}
