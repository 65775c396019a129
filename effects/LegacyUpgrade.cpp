#include "effects/LegacyUpgrade.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "filter/ApplicationInfo.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "effects/VelostraFilter.h"

namespace {

// A number part of the mixer text; anything that is not a finite number counts as 0.
double MixerWeight(const QString& part)
{
    const double v = part.toDouble();
    return std::isfinite(v) ? v : 0.0;
}

// A hue band from one weight: rounded half up, less 50, within -100..100.
double Band(double x)
{
    return std::clamp(std::floor(x + 0.5) - 50.0, -100.0, 100.0);
}

// A band between two hues from the pair's weights. The half is added to the first
// weight before the second joins, as the previous version computed it; the other
// order rounds a few pairs (63.6 and -3.1) one step differently.
double Band(double first, double second)
{
    return std::clamp(std::floor((first + 0.5) + second) - 50.0, -100.0, 100.0);
}

} // namespace

void NormalizeLegacyChannelWeights(double& r, double& g, double& b)
{
    const double d = (100.0 - r - g - b) / 3.0;
    r = r + d;
    g = g + d;
    b = b + d;
    if ((r + g) + b == 100.0)
        return;

    const double t = 100.0 - r;
    const double e = 0.0001;
    const bool gSmall = std::fabs(g) <= e;
    const bool bSmall = std::fabs(b) <= e;
    if (gSmall && bSmall) {
        g = t * 0.5;
        b = t - g;
    } else if (gSmall) {
        g = 0.0;
        if (r + b < 100.0) {
            const double h = (t - b) * 0.5;
            g = h;
            b = b + h;
        } else {
            b = t;
        }
    } else if (bSmall) {
        b = 0.0;
        if (r + g < 100.0) {
            const double h = (t - g) * 0.5;
            g = g + h;
            b = h;
        } else {
            g = t;
        }
    } else if (std::fabs(g + b) <= e) {
        if (b > g)
            g = g + t;
        else
            b = b + t;
    } else {
        // Share t between green and blue in their proportion.
        const double g0 = g;
        const double b0 = b;
        g = t / (b0 / g0 + 1.0);
        b = t / (g0 / b0 + 1.0);
    }

    double x = 0.0;
    if (b < -100.0)
        x = 100.0 + b;
    else if (b > 100.0)
        x = 100.0 - b;
    else if (g < -100.0)
        x = -100.0 - g;
    else if (g > 100.0)
        x = g - 100.0;
    g = std::clamp(g - x, -100.0, 100.0);
    b = std::clamp(b + x, -100.0, 100.0);
}

void ConvertLegacyChannelMixer(ParameterMap& map)
{
    const QStringList parts = map.value(Key::BWcm).toString().split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (parts.size() != 4) {
        map.remove(Key::BWcm);
        return;
    }
    double r = MixerWeight(parts[0]);
    double g = MixerWeight(parts[1]);
    double b = MixerWeight(parts[2]);
    const int keepAsIs = parts[3].toInt(nullptr, 10); // 0 when not a number
    if (keepAsIs == 0)
        NormalizeLegacyChannelWeights(r, g, b);
    map.insert(Key::BWcc,
               FormatColorConverterText(Band(r), Band(r, g), Band(g), Band(g, b), Band(b), Band(r, b)));
    map.remove(Key::BWcm);
}

bool VelostraFilter::ReadSetting(const QString& xmlText, ParameterMap& map, QString& messages)
{
    // The lenient reader only fills keys the map already holds; the placeholder makes
    // it keep the old mixer.
    map.insert(Key::BWcm, QStringLiteral("placeholder"));
    if (!Filter::ReadSetting(xmlText, map, messages))
        return false;
    if (map.contains(Key::BWcm))
        ConvertLegacyChannelMixer(map);
    return true;
}

void VelostraFilter::UpgradeLegacySetting(ParameterMap& map, const QString& filterModeName)
{
    const QString locale = SettingLocaleName(QLocale::system());
    QVariantMap categories = map.value(Key::SElc).toMap();
    const QString old = categories.value(locale).toString();
    QString category = filterModeName;
    if (filterModeName == QLatin1String("BlackAndWhite")) {
        category = old.isEmpty() ? QCoreApplication::translate("QObject", "B&W (upgraded)")
                                 : QCoreApplication::translate("QObject", "B&W (upgraded): %1").arg(old);
    } else if (filterModeName == QLatin1String("ColorFilm")) {
        category = old.isEmpty() ? QCoreApplication::translate("QObject", "Color (upgraded)")
                                 : QCoreApplication::translate("QObject", "Color (upgraded): %1").arg(old);
    }
    categories.insert(locale, category);
    map.insert(Key::SElc, categories);
    if (map.contains(Key::FiMO)) {
        if (filterModeName == QLatin1String("BlackAndWhite"))
            map.insert(Key::FiMO, Code::v4bw);
        else if (filterModeName == QLatin1String("ColorFilm"))
            map.insert(Key::FiMO, Code::v4cf);
    }
}

QString VelostraFilter::GetPreviousVersionSettingsFolder(const QString& filterModeName)
{
    QString folder = GetUserAppDataFolder();
    folder += QLatin1String("\\Korvelline\\Velostra 3\\") + filterModeName + QLatin1Char('\\');
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return folder;
}
