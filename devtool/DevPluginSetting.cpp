#include "devtool/DevPluginSetting.h"

#include <stdexcept>

#include "app/RemoteHostAdapter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "effects/VelostraFilter.h"

std::vector<std::uint8_t> PluginSettingBlock(const std::string& settingPath, const std::vector<std::string>& leftOut)
{
    std::shared_ptr<Filter> filter = CreateFilter(0);
    ParameterMap map;
    filter->FillDefaultParameters(map);
    map.insert(Key::FiMO, int(Code::v4bw));
    if (!settingPath.empty() && !SettingReader::Read(QString::fromStdString(settingPath), map))
        throw std::runtime_error("cannot read the setting " + settingPath);
    for (const std::string& key : leftOut) {
        if (key.size() != 4)
            throw std::runtime_error("a parameter key is four characters: " + key);
        map.remove(int((std::uint32_t(std::uint8_t(key[0])) << 24) | (std::uint32_t(std::uint8_t(key[1])) << 16) |
                       (std::uint32_t(std::uint8_t(key[2])) << 8) | std::uint32_t(std::uint8_t(key[3]))));
    }
    return RemoteHostAdapter::writeParameterMap(map);
}
