/*
 * Loads resources by type and name, from a folder on disk if one is set and otherwise from the
 * program's built-in Qt resources, and looks up texts by number in tables read the same way. The
 * source, the language and the parsed tables are kept in one process-wide state. A table is parsed
 * at its first use and kept until the folder or the table type changes.
 */
#include "setup/Resources.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <map>
#include <mutex>

// Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside the
// unnamed one.
static void InitStringResources()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(velostra_setup_strings);
        return true;
    }();
    (void)once;
}

namespace {

struct ResourceState
{
    std::string folder;
    // 0 means that no language was chosen and the system's locale decides.
    int language = 0;
    std::string stringTable = "STRINGS";
    std::map<int, std::map<int, std::string>> tables; // by language
};

ResourceState& State()
{
    static ResourceState state;
    return state;
}

QString ResourcePath(const std::string& type, const std::string& name)
{
    const std::string& folder = State().folder;
    if (!folder.empty())
        return QString::fromStdString(folder + "/" + type + "/" + name);
    return QString::fromStdString(":/setup/" + type + "/" + name);
}

QString TypePath(const std::string& type)
{
    const std::string& folder = State().folder;
    return QString::fromStdString(folder.empty() ? ":/setup/" + type : folder + "/" + type);
}

// The table is stored even when it is empty, so a missing language is searched for only once. The
// reference stays good while other languages are added, but not after the tables are cleared.
const std::map<int, std::string>& Table(int language)
{
    auto& tables = State().tables;
    auto it = tables.find(language);
    if (it != tables.end())
        return it->second;
    std::map<int, std::string> table;
    QByteArray data;
    const std::string& type = State().stringTable;
    if (LoadResourceData(type, std::to_string(language), data) != 0) {
        // A resource folder without string tables keeps the program's own.
        QFile own(QString::fromStdString(":/setup/" + type + "/" + std::to_string(language)));
        if (own.open(QIODevice::ReadOnly))
            data = own.readAll();
    }
    if (!data.isEmpty()) {
        for (const QByteArray& line : data.split('\n')) {
            // A line is a number, a tab and the text, as in "149", tab, "Copying". Lines without a
            // tab or with nothing before it are skipped.
            const int tab = line.indexOf('\t');
            if (tab <= 0)
                continue;
            bool ok = false;
            const int id = line.left(tab).trimmed().toInt(&ok);
            QByteArray text = line.mid(tab + 1);
            if (text.endsWith('\r'))
                text.chop(1);
            if (ok)
                table[id] = text.toStdString();
        }
    }
    return tables.emplace(language, std::move(table)).first->second;
}

} // namespace

unsigned LoadResourceData(const std::string& type, const std::string& name, QByteArray& data)
{
    InitStringResources();
    data.clear();
    QFile file(ResourcePath(type, name));
    // A missing resource answers 1814 when its type exists and 1813 when the type is missing too;
    // an empty one answers 1812.
    if (!file.exists())
        return QDir(TypePath(type)).exists() ? 1814u : 1813u;
    if (!file.open(QIODevice::ReadOnly))
        return 1814u;
    // Mapped bytes are not copied. Built-in data outlasts the QFile, whereas the mapping of a disk
    // file would end with it, so disk files are read into memory.
    if (file.fileName().startsWith(QLatin1Char(':'))) {
        // Payloads are stored uncompressed: map them instead of copying.
        if (uchar* mapped = file.map(0, file.size()))
            data = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), file.size());
    }
    if (data.isNull())
        data = file.readAll();
    if (data.isEmpty())
        return 1812u;
    return 0;
}

int ResourceLanguage()
{
    if (State().language)
        return State().language;
    return QLocale().language() == QLocale::Japanese ? 1041 : 1033;
}

std::string LoadResourceString(int id)
{
    const int language = ResourceLanguage();
    const auto& table = Table(language);
    auto it = table.find(id);
    if (it != table.end())
        return it->second;
    // A text missing in another language is taken from the English table, and only then is the
    // answer empty.
    if (language != 1033) {
        const auto& english = Table(1033);
        it = english.find(id);
        if (it != english.end())
            return it->second;
    }
    return {};
}

void UseResourceFolder(const std::string& folder)
{
    State().folder = folder;
    // Parsed tables came from the old folder and have to be read again. An empty folder returns to
    // the built-in resources.
    State().tables.clear();
}

void UseStringTable(const std::string& type)
{
    State().stringTable = type.empty() ? std::string("STRINGS") : type;
    State().tables.clear();
}

void UseResourceLanguage(int language)
{
    // The tables can stay, because they are kept by language.
    State().language = language;
}
