// velostra-dev library [--search TEXT] [--mode v4cf|v4bw] [--copy CATEGORY|NAME --as
// CATEGORY|NAME] [--shot FILE.png] [--dialog-shot FILE.png]: builds the factory and user settings lists over
// the program's folders, waits until both have reread their rebuilt caches, and
// prints each visible setting entry in tree order (factory list first) as
// "factory|user<TAB>category<TAB>name<TAB>film type", then the number of "setting"
// elements of each cache file.
//
// --copy runs "Save to User Settings" on that factory entry, the properties dialog
// answered with --as and a replace question with Yes. --search and --mode then go to
// both lists. --shot writes both lists side by side, each under its search box and
// film-type filter. --dialog-shot writes the "Settings Properties" dialog as "Save to
// User Settings" opens it for the --copy entry (else the first factory setting in a
// category), over the user list's categories.
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <QXmlStreamReader>
#include <cstdio>
#include <string>

#include "devtool/DevCommand.h"
#include "filter/FourCharCode.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "filter/SettingFileName.h"
#include "library/EditSettingsDlg.h"
#include "library/SettingsCache.h"
#include "library/SettingsTreeWidget.h"
#include "platform/prompt/Prompt.h"

namespace {

std::string Local(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

// Splits "CATEGORY|NAME" at its first bar; without a bar the whole text is the name.
void SplitCategoryName(const std::string& text, QString& category, QString& name)
{
    const QString value = QString::fromLocal8Bit(text.c_str());
    const qsizetype bar = value.indexOf(QLatin1Char('|'));
    category = bar < 0 ? QString() : value.left(bar);
    name = bar < 0 ? value : value.mid(bar + 1);
}

void WaitForCaches(const SettingsTreeWidget& factory, const SettingsTreeWidget& user)
{
    QElapsedTimer timer;
    timer.start();
    while ((factory.IsCacheRebuilding() || user.IsCacheRebuilding()) && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    // Deferred selections (100 ms) and the rebuild a drop starts (110 ms).
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    while ((factory.IsCacheRebuilding() || user.IsCacheRebuilding()) && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

int CountCacheSettings(const SettingsTreeWidget& list)
{
    QFile file(CacheFilePath(&list));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QXmlStreamReader xml(&file);
    int count = 0;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("setting"))
            ++count;
    }
    return count;
}

void PrintVisible(const SettingsTreeWidget& list, const char* kind)
{
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* top = list.topLevelItem(i);
        if (top->isHidden())
            continue;
        if (top->childCount() == 0) {
            std::printf("%s\t\t%s\t%d\n", kind, Local(top->text(0)).c_str(), top->data(0, kSettingFilmTypeRole).toInt());
            continue;
        }
        for (int c = 0; c < top->childCount(); ++c) {
            const QTreeWidgetItem* child = top->child(c);
            if (!child->isHidden())
                std::printf("%s\t%s\t%s\t%d\n", kind, Local(top->text(0)).c_str(), Local(child->text(0)).c_str(),
                            child->data(0, kSettingFilmTypeRole).toInt());
        }
    }
}

// Runs "Save to User Settings" on the factory entry, answering the properties dialog
// with the target category and name and any replace question with Yes.
bool CopyFactorySetting(SettingsTreeWidget& factory, const QString& category, const QString& name,
                        const QString& asCategory, const QString& asName)
{
    QTreeWidgetItem* item = factory.FindItem(name, category);
    if (!item) {
        std::fprintf(stderr, "no factory setting '%s' in '%s'\n", Local(name).c_str(), Local(category).c_str());
        return false;
    }
    ScriptedPrompt answers;
    answers.buttons.push_back(QMessageBox::Yes);
    answers.dialogs.push_back([&](QDialog& dialog) {
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("categoryCombo"));
        const int existing = asCategory.isEmpty() ? -1 : combo->findText(asCategory, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (asCategory.isEmpty()) {
            dialog.findChild<QRadioButton*>(QStringLiteral("noneButton"))->setChecked(true);
        } else if (existing >= 0) {
            dialog.findChild<QRadioButton*>(QStringLiteral("existingButton"))->setChecked(true);
            combo->setCurrentIndex(existing);
        } else {
            dialog.findChild<QRadioButton*>(QStringLiteral("newButton"))->setChecked(true);
            dialog.findChild<QLineEdit*>(QStringLiteral("newCategoryEdit"))->setText(asCategory);
        }
        dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(asName);
        dialog.accept();
        return dialog.result();
    });
    ScopedPrompt scoped(answers);
    factory.RunContextCommand(item, QStringLiteral("Save to User Settings"));
    for (const QString& message : answers.MessageTexts())
        std::fprintf(stderr, "asked: %s\n", Local(message).c_str());
    return answers.dialogs.empty();
}

// Opens the properties dialog the way "Save to User Settings" does and writes it to
// file instead of waiting for an answer.
bool ShootPropertiesDialog(SettingsTreeWidget& factory, SettingsTreeWidget& user, const QString& entry,
                           const QString& file)
{
    QTreeWidgetItem* item = nullptr;
    if (!entry.isEmpty()) {
        QString category, name;
        SplitCategoryName(entry.toStdString(), category, name);
        item = factory.FindItem(name, category);
    }
    for (int i = 0; i < factory.topLevelItemCount() && !item; ++i) {
        if (factory.topLevelItem(i)->childCount() > 0)
            item = factory.topLevelItem(i)->child(0);
    }
    ParameterMap map = MakeDefaultParameterMap();
    if (!item || !SettingReader::Read(item->data(0, kSettingPathRole).toString(), map)) {
        std::fprintf(stderr, "no factory setting to show the dialog for\n");
        return false;
    }
    QString name = map.value(Key::SEna).toString();
    QString category = map.value(Key::SEca).toString();
    QString description = map.value(Key::SEde).toString();
    bool saved = false;
    ScriptedPrompt answers;
    answers.dialogs.push_back([&](QDialog& dialog) {
        dialog.show();
        QCoreApplication::processEvents();
        saved = dialog.grab().save(file);
        return int(QDialog::Rejected);
    });
    ScopedPrompt scoped(answers);
    EditSettingsDlg::RunDialog(&user, name, category, description);
    if (!saved)
        std::fprintf(stderr, "cannot write %s\n", Local(file).c_str());
    return saved;
}

// A list under its search box and film-type filter, as the settings pane shows it.
QWidget* ListColumn(SettingsTreeWidget& list, const QString& search, int mode)
{
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* searchBox = new QLineEdit(column);
    searchBox->setPlaceholderText(QStringLiteral("Search"));
    searchBox->setClearButtonEnabled(true);
    searchBox->setText(search);
    auto* filmType = new QComboBox(column);
    filmType->addItem(QStringLiteral("All Films"), 0);
    filmType->addItem(QStringLiteral("Color Film"), int(FourCC("v4cf")));
    filmType->addItem(QStringLiteral("Black & White"), int(FourCC("v4bw")));
    filmType->setCurrentIndex(filmType->findData(mode));
    QObject::connect(searchBox, &QLineEdit::textChanged, &list, &SettingsTreeWidget::ApplyFilter);
    QObject::connect(filmType, &QComboBox::currentIndexChanged, &list,
                     [&list, filmType](int index) { list.setModeFilter(0, filmType->itemData(index)); });
    layout->addWidget(searchBox);
    layout->addWidget(filmType);
    layout->addWidget(&list, 1);
    return column;
}

int RunLibrary(const DevCommandArgs& args)
{
    QString search, shot, dialogShot, copy, as;
    bool haveSearch = false;
    int mode = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--search" && hasValue) {
            search = QString::fromLocal8Bit(args[++i].c_str());
            haveSearch = true;
        } else if (a == "--mode" && hasValue) {
            const std::string m = args[++i];
            if (m != "v4cf" && m != "v4bw")
                throw DevUsageError{"--mode takes v4cf or v4bw"};
            mode = m == "v4cf" ? int(FourCC("v4cf")) : int(FourCC("v4bw"));
        } else if (a == "--copy" && hasValue) {
            copy = QString::fromLocal8Bit(args[++i].c_str());
        } else if (a == "--as" && hasValue) {
            as = QString::fromLocal8Bit(args[++i].c_str());
        } else if (a == "--dialog-shot" && hasValue) {
            dialogShot = QString::fromLocal8Bit(args[++i].c_str());
        } else if (a == "--shot" && hasValue) {
            shot = QString::fromLocal8Bit(args[++i].c_str());
        } else {
            throw DevUsageError{"unknown argument " + a};
        }
    }
    if (copy.isEmpty() != as.isEmpty())
        throw DevUsageError{"--copy and --as go together"};

    IGeneralFilter* facade = GeneralFilter::Create(nullptr, 0);
    int status = 0;
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Settings"));
        auto* factory = new SettingsTreeWidget(0, false);
        auto* user = new SettingsTreeWidget(1, false);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(ListColumn(*factory, haveSearch ? search : QString(), mode));
        layout->addWidget(ListColumn(*user, haveSearch ? search : QString(), mode));
        const QString filterName = SettingsFilterName();
        factory->SetFilterFolder(filterName);
        user->SetFilterFolder(filterName);
        WaitForCaches(*factory, *user);

        if (!dialogShot.isEmpty() && !ShootPropertiesDialog(*factory, *user, copy, dialogShot))
            status = 1;
        if (!copy.isEmpty()) {
            QString category, name, asCategory, asName;
            SplitCategoryName(copy.toStdString(), category, name);
            SplitCategoryName(as.toStdString(), asCategory, asName);
            if (!CopyFactorySetting(*factory, category, name, asCategory, asName))
                status = 1;
            WaitForCaches(*factory, *user);
        }
        for (SettingsTreeWidget* list : {factory, user}) {
            if (mode != 0)
                list->setModeFilter(0, mode);
            if (haveSearch)
                list->ApplyFilter(search);
        }
        PrintVisible(*factory, "factory");
        PrintVisible(*user, "user");
        std::printf("cache: factory %d, user %d\n", CountCacheSettings(*factory), CountCacheSettings(*user));

        if (!shot.isEmpty()) {
            factory->expandAll();
            user->expandAll();
            window.resize(640, 460);
            window.show();
            QCoreApplication::processEvents();
            if (!window.grab().save(shot)) {
                std::fprintf(stderr, "cannot write %s\n", Local(shot).c_str());
                status = 1;
            }
        }
    }
    GeneralFilter::Destroy(facade);
    return status;
}

DevCommandRegistrar reg("library",
                        "library [--search TEXT] [--mode v4cf|v4bw] [--copy CAT|NAME --as CAT|NAME] [--shot FILE.png] [--dialog-shot FILE.png]"
                        "   list the factory and user settings",
                        &RunLibrary);

} // namespace
