/*
 * Builds the block in layers: defaults, one fixed film mode, then the setting's values, each
 * replacing what came before, and hands the finished map to the host adapter's own writer.
 */
#include "devtool/DevPluginSetting.h"

#include <stdexcept>

#include "app/RemoteHostAdapter.h"
#include "filter/FourCharCode.h"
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
        FourCharCode code = 0;
        if (!FourCharCodeFromText(QString::fromStdString(key), code))
            throw std::runtime_error("not a parameter key: " + key);
        // Removal follows the read, so a key is dropped even when the setting file has just set
        // it.
        map.remove(int(code));
    }
    return RemoteHostAdapter::writeParameterMap(map);
}
