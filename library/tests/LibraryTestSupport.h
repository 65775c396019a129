/*
 * Gives each test its own temporary root and steers the program there through two environment
 * variables and the QSettings path, all set before the facade is created. A test usually writes
 * files with Store, builds the lists with MakeLists, queues answers in the prompt and compares the
 * result of Entries. Since the lists rebuild their caches in the background, WaitIdle has to run
 * between a change and the check of it.
 */
#pragma once
// Shared fixture of the settings-library tests: private factory, user and store
// folders, the facade, a scripted prompt, and the two lists on demand.
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

#include "effects/GeneralFilter.h"
#include "filter/FileSave.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingWriter.h"
#include "hostlink/TestHostAdapter.h"
#include "library/SettingsCache.h"
#include "library/SettingsTreeWidget.h"
#include "platform/prompt/Prompt.h"
#include "effects/VelostraFilter.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Every file save fails while it writes, as on a full disk, while one lives.
struct FullDisk
{
    FullDisk() { detail::FailFileSavesWith(ENOSPC); }
    ~FullDisk() { detail::FailFileSavesWith(0); }
    // A copy would end the simulated failure in its destructor while the original still lives.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
};

// Reaches the list's private state the way the running program sets it.
struct SettingsTreeWidgetTestAccess
{
    // SettingsTreeWidget names this struct as a friend, so its name and its place in the global
    // namespace must stay as they are.
    static void SetDragInProgress(SettingsTreeWidget& list, bool on) { list.dragInProgress = on; }
    // Hands out the map itself, so a test can change it as well as read it. Its keys are item
    // pointers and are good only while those items live.
    static QMap<QTreeWidgetItem*, bool>& CollapsedBeforeFilter(SettingsTreeWidget& list)
    {
        return list.collapsedBeforeFilter;
    }
    static QTreeWidgetItem* LastSelected(SettingsTreeWidget& list) { return list.lastSelectedItem; }
};

class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Both variables must be set before GeneralFilter::Create, because the facade is asked for
        // the user folder right after it.
        qputenv("VELOSTRA_APPDATA_DIR", root.filePath(QStringLiteral("common")).toLocal8Bit());
        qputenv("VELOSTRA_USERDATA_DIR", root.filePath(QStringLiteral("user")).toLocal8Bit());
        // Only QSettings objects made after this call use the new path, so it has to come before
        // the clear().
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.filePath(QStringLiteral("config")));
        QSettings().clear();
        factoryBase = root.filePath(QStringLiteral("common/Korvelline/Velostra 4"));
        QDir().mkpath(factoryBase + QStringLiteral("/Velostra"));
        facade = GeneralFilter::Create(&host, 0);
        ASSERT_NE(facade, nullptr);
        // Asked from the facade, while the factory path is put together by hand above. The user's
        // filter folder is not created here; Store does that when needed.
        userBase = facade->GetUserSettingsFolder();
        factoryFolder = factoryBase + QStringLiteral("/Velostra");
        userFolder = userBase + QStringLiteral("/Velostra");
        scoped.emplace(prompt);
    }
    void TearDown() override
    {
        // The lists go first: their destructors wait for a running cache rebuild, which may still
        // need the folders and the facade. The temporary root is deleted later, with the fixture's
        // members.
        factory.reset();
        user.reset();
        scoped.reset();
        GeneralFilter::Destroy(facade);
        qunsetenv("VELOSTRA_APPDATA_DIR");
        qunsetenv("VELOSTRA_USERDATA_DIR");
    }

    static QString Locale() { return QLocale::system().name(); }

    // Writes a setting of the film filter into folder (a list's folder) and answers
    // its path.
    static QString Store(const QString& folder, const QString& category, const QString& name, int mode = Code::v4cf,
                         const QString& description = QString())
    {
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + SettingFileName(category, name);
        // The category and name go into both the file name and the parameters: "alpha" and "One"
        // give "alpha__One.f1s".
        ParameterMap map = MakeDefaultFilmSetting(mode, Locale(), name, category, description);
        EXPECT_TRUE(SettingWriter::WriteFile(path, map, QStringLiteral("Velostra"))) << path.toStdString();
        return path;
    }

    // A file that cannot be opened and an empty file both give an empty array.
    static QByteArray ReadBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void WriteBytes(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // A failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Both lists over the fixture's folders, their caches rebuilt and reread.
    void MakeLists()
    {
        // Settings that should show up at once must be stored before this.
        factory = std::make_unique<SettingsTreeWidget>(0, false);
        user = std::make_unique<SettingsTreeWidget>(1, false);
        factory->resize(300, 600);
        user->resize(300, 600);
        factory->SetFilterFolder(QStringLiteral("Velostra"));
        user->SetFilterFolder(QStringLiteral("Velostra"));
        WaitIdle();
    }

    // Runs the event loop until no rebuild is running or queued and the deferred
    // selections and the rebuild after a drop have had their turn.
    void WaitIdle(int settleMs = 0)
    {
        QElapsedTimer timer;
        timer.start();
        // Either list may be missing, as tests that never call MakeLists have none.
        auto busy = [this] {
            return (factory && factory->IsCacheRebuilding()) || (user && user->IsCacheRebuilding());
        };
        // With settleMs 0 and idle lists the loop ends at once without handling events. A deferred
        // selection fires after 100 ms, so waiting for one takes a larger value, such as 150. The
        // 10 seconds keep a stuck rebuild from hanging the run; the assertion below then reports
        // it.
        while ((busy() || timer.elapsed() < settleMs) && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::yieldCurrentThread();
        }
        ASSERT_FALSE(busy());
    }

    // The visible entries in tree order, "category|name" each.
    static QStringList Entries(const SettingsTreeWidget& list)
    {
        QStringList out;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            const QTreeWidgetItem* top = list.topLevelItem(i);
            // A hidden category takes its children out of the result with it.
            if (top->isHidden())
                continue;
            // A top-level item without children is a setting without a category, so "Loose" reads
            // "|Loose".
            if (top->childCount() == 0)
                out << QLatin1Char('|') + top->text(0);
            for (int c = 0; c < top->childCount(); ++c) {
                if (!top->child(c)->isHidden())
                    out << top->text(0) + QLatin1Char('|') + top->child(c)->text(0);
            }
        }
        return out;
    }

    // Answers the properties dialog with these texts; an empty category means "None".
    static std::function<int(QDialog&)> Answer(const QString& category, const QString& name,
                                               const QString& description = QString(), bool keepDescription = true)
    {
        // Captures by value, because the handler runs after the arguments of Answer are gone.
        return [=](QDialog& dialog) {
            auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("categoryCombo"));
            // Case counts, so "portrait" is entered as a new category when only "Portrait" is
            // offered.
            const int existing = combo->findText(category, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (category.isEmpty()) {
                dialog.findChild<QRadioButton*>(QStringLiteral("noneButton"))->setChecked(true);
            } else if (existing >= 0) {
                dialog.findChild<QRadioButton*>(QStringLiteral("existingButton"))->setChecked(true);
                combo->setCurrentIndex(existing);
            } else {
                dialog.findChild<QRadioButton*>(QStringLiteral("newButton"))->setChecked(true);
                dialog.findChild<QLineEdit*>(QStringLiteral("newCategoryEdit"))->setText(category);
            }
            dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(name);
            // An empty description normally leaves the dialog's text alone; keepDescription false
            // makes it clear the text instead.
            if (!keepDescription || !description.isEmpty())
                dialog.findChild<QTextEdit*>(QStringLiteral("descriptionEdit"))->setPlainText(description);
            dialog.accept();
            // Not a fixed Accepted: the dialog refuses a blank name, and the caller must then see
            // that.
            return dialog.result();
        };
    }

    // Declared first and so destroyed last, after the members that work with files below it.
    QTemporaryDir root;
    TestHostAdapter host;
    IGeneralFilter* facade = nullptr;
    QString factoryBase, userBase, factoryFolder, userFolder;
    ScriptedPrompt prompt;
    // Optional, so that SetUp can start it late and TearDown can end it before the facade goes.
    std::optional<ScopedPrompt> scoped;
    std::unique_ptr<SettingsTreeWidget> factory;
    std::unique_ptr<SettingsTreeWidget> user;
};
