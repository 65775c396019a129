#include "devtool/DevPluginSetting.h"

#include <stdexcept>

#include "app/RemoteHostAdapter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "effects/VelostraFilter.h"

std::vector<std::uint8_t> PluginSettingBlock(const std::string& settingPath)
{
    std::shared_ptr<Filter> filter = CreateFilter(0);
    ParameterMap map;
    filter->FillDefaultParameters(map);
    map.insert(Key::FiMO, int(Code::v4bw));
    if (!settingPath.empty() && !SettingReader::Read(QString::fromStdString(settingPath), map))
        throw std::runtime_error("cannot read the setting " + settingPath);
    return RemoteHostAdapter::writeParameterMap(map);
}
