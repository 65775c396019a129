// The cache files: their exact bytes, which setting files they list, and how a list
// fills from them and rebuilds them in the background.
#include <QSignalSpy>
#include <sys/mount.h>

#include "library/tests/LibraryTestSupport.h"

namespace {

class SettingsCacheTest : public LibraryTest
{
protected:
    // A folder with two categories, a setting without category and without 'FiMO',
    // files another filter or a newer format wrote, and entries that are no files.
    void FillFixtureFolder(const QString& folder)
    {
        Store(folder, QStringLiteral("Zeta"), QStringLiteral("One"), Code::v4bw, QStringLiteral("Tom & \"Jerry\" <b>"));
        Store(folder, QStringLiteral("alpha"), QStringLiteral("Two"), Code::v4cf);
        ParameterMap noMode = MakeDefaultParameterMap();
        noMode.insert(Key::SEls, QVariantMap{{Locale(), QStringLiteral("Loose")}});
        ASSERT_TRUE(SettingWriter::WriteFile(folder + QStringLiteral("/Loose.f1s"), noMode, QStringLiteral("Velostra")));
        const QString upper = Store(folder, QString(), QStringLiteral("Upper"));
        ASSERT_TRUE(QFile::rename(upper, folder + QStringLiteral("/Upper.F1S")));
        QByteArray foreign = ReadBytes(Store(folder, QString(), QStringLiteral("Foreign")));
        foreign.replace("filter=\"Velostra\"", "filter=\"Other\"");
        WriteBytes(folder + QStringLiteral("/Foreign.f1s"), foreign);
        QByteArray newer = ReadBytes(Store(folder, QString(), QStringLiteral("Newer")));
        newer.replace("klxml_version=\"1\"", "klxml_version=\"1.1\"");
        WriteBytes(folder + QStringLiteral("/Newer.f1s"), newer);
        ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/Loose.f1s"), folder + QStringLiteral("/.Hidden.f1s")));
        QDir().mkpath(folder + QStringLiteral("/folder.f1s"));
        WriteBytes(folder + QStringLiteral("/notes.txt"), "x");
    }

    // Two user settings, both lists made, and the bytes of the user cache they show.
    QByteArray ListTwoOfMine()
    {
        Store(userFolder, QStringLiteral("Mine"), QStringLiteral("One"));
        Store(userFolder, QStringLiteral("Mine"), QStringLiteral("Two"));
        MakeLists();
        const QByteArray cache = ReadBytes(CacheFilePath(user.get()));
        EXPECT_EQ(cache.count("<setting "), 2);
        return cache;
    }
};

TEST_F(SettingsCacheTest, WritesTheFolderByteForByte)
{
    FillFixtureFolder(factoryFolder);
    const QString cache = root.filePath(QStringLiteral("cache.xml"));
    WriteSettingsCache(cache, factoryFolder, QStringLiteral("Velostra"));
    const QString p = QDir(factoryFolder).absolutePath() + QLatin1Char('/');
    const QString expected =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<cached>\n"
                       "    <setting cat=\"\" name=\"Loose\" desc=\"\" filterMode=\"0\" path=\"%1Loose.f1s\"/>\n"
                       "    <setting cat=\"\" name=\"Upper\" desc=\"\" filterMode=\"1983144806\" path=\"%1Upper.F1S\"/>\n"
                       "    <setting cat=\"Zeta\" name=\"One\" desc=\"Tom &amp; &quot;Jerry&quot; &lt;b&gt;\" "
                       "filterMode=\"1983144567\" path=\"%1Zeta__One.f1s\"/>\n"
                       "    <setting cat=\"alpha\" name=\"Two\" desc=\"\" filterMode=\"1983144806\" "
                       "path=\"%1alpha__Two.f1s\"/>\n"
                       "</cached>\n")
            .arg(p);
    EXPECT_EQ(QString::fromUtf8(ReadBytes(cache)), expected);

    // A missing folder leaves an empty file, replacing what was there.
    WriteSettingsCache(cache, root.filePath(QStringLiteral("nowhere")), QStringLiteral("Velostra"));
    EXPECT_TRUE(QFile::exists(cache));
    EXPECT_EQ(ReadBytes(cache).size(), 0);
}

TEST_F(SettingsCacheTest, CacheFilesLieInTheUserFolder)
{
    MakeLists();
    EXPECT_EQ(CacheFilePath(factory.get()), userBase + QStringLiteral("/factoryCache.xml"));
    EXPECT_EQ(CacheFilePath(user.get()), userBase + QStringLiteral("/userCache.xml"));
    EXPECT_EQ(factory->SettingsFolder(), factoryFolder);
    EXPECT_EQ(user->SettingsFolder(), userFolder);
    EXPECT_TRUE(QFileInfo(userFolder).isDir());
    EXPECT_EQ(factory->headerItem()->text(0), QStringLiteral("Factory Settings"));
    EXPECT_EQ(user->headerItem()->text(0), QStringLiteral("User Settings"));
    EXPECT_TRUE(user->acceptDrops());
    EXPECT_FALSE(factory->acceptDrops());
}

TEST_F(SettingsCacheTest, ListOrderAndItemData)
{
    FillFixtureFolder(factoryFolder);
    Store(factoryFolder, QString(), QStringLiteral("Bravo"));
    Store(factoryFolder, QStringLiteral("Zeta"), QStringLiteral("Abc"), Code::v4bw,
          QStringLiteral("A description that is long enough to be wrapped over lines."));
    MakeLists();
    EXPECT_EQ(Entries(*factory), (QStringList{QStringLiteral("|Bravo"), QStringLiteral("|Loose"), QStringLiteral("|Upper"),
                                              QStringLiteral("Zeta|Abc"), QStringLiteral("Zeta|One"),
                                              QStringLiteral("alpha|Two")}));
    QTreeWidgetItem* abc = factory->FindItem(QStringLiteral("Abc"), QStringLiteral("Zeta"));
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(abc->data(0, kSettingPathRole).toString(), factoryFolder + QStringLiteral("/Zeta__Abc.f1s"));
    EXPECT_EQ(abc->data(0, kSettingFilmTypeRole).toInt(), int(Code::v4bw));
    EXPECT_EQ(abc->toolTip(0), SettingsTreeWidget::WrapToolTipText(
                                   QStringLiteral("A description that is long enough to be wrapped over lines.")));
    QTreeWidgetItem* loose = factory->FindItem(QStringLiteral("Loose"), QString());
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->toolTip(0), QStringLiteral("Loose")); // no description: the name
    EXPECT_EQ(loose->data(0, kSettingFilmTypeRole).toInt(), 0);
}

TEST_F(SettingsCacheTest, FirstRunScansAtOnceLaterRunsShowTheOldCacheThenTheRebuilt)
{
    Store(userFolder, QStringLiteral("Portrait"), QStringLiteral("Soft"));
    const int scans = SettingsCacheScanCount();
    user = std::make_unique<SettingsTreeWidget>(1, false);
    user->SetFilterFolder(QStringLiteral("Velostra"));
    // No cache yet: filled by the scan on this thread, no rebuild behind it.
    EXPECT_FALSE(user->IsCacheRebuilding());
    EXPECT_EQ(SettingsCacheScanCount(), scans + 1);
    EXPECT_EQ(Entries(*user), QStringList{QStringLiteral("Portrait|Soft")});
    user->topLevelItem(0)->setExpanded(true);

    Store(userFolder, QStringLiteral("Portrait"), QStringLiteral("Hard"));
    Store(userFolder, QStringLiteral("Land"), QStringLiteral("Wide"));
    EXPECT_TRUE(user->PopulateList());
    EXPECT_EQ(Entries(*user), QStringList{QStringLiteral("Portrait|Soft")}); // the old cache at once
    EXPECT_TRUE(user->IsCacheRebuilding());
    QSignalSpy reread(user.get(), &SettingsTreeWidget::CacheReread);
    WaitIdle();
    EXPECT_EQ(reread.count(), 1);
    EXPECT_EQ(Entries(*user), (QStringList{QStringLiteral("Land|Wide"), QStringLiteral("Portrait|Hard"),
                                           QStringLiteral("Portrait|Soft")}));
    // Expansion is kept by text; a new category starts collapsed.
    EXPECT_TRUE(user->FindItem(QStringLiteral("Soft"), QStringLiteral("Portrait"))->parent()->isExpanded());
    EXPECT_FALSE(user->FindItem(QStringLiteral("Wide"), QStringLiteral("Land"))->parent()->isExpanded());
}

TEST_F(SettingsCacheTest, ACacheOfAnotherFolderIsNotShownTheFolderIsScannedAtOnce)
{
    // Left by a program installed elsewhere: settings that are not here.
    const QString elsewhere = root.filePath(QStringLiteral("old install"));
    QDir().mkpath(elsewhere);
    Store(elsewhere, QStringLiteral("Gone"), QStringLiteral("Old"));
    const QString cache = userBase + QStringLiteral("/factoryCache.xml");
    WriteSettingsCache(cache, elsewhere, QStringLiteral("Velostra"));
    EXPECT_FALSE(CacheListsFolder(cache, factoryFolder));
    EXPECT_TRUE(CacheListsFolder(cache, elsewhere));
    EXPECT_TRUE(CacheListsFolder(root.filePath(QStringLiteral("none.xml")), factoryFolder));

    Store(factoryFolder, QString(), QStringLiteral("Neutral"));
    const int scans = SettingsCacheScanCount();
    factory = std::make_unique<SettingsTreeWidget>(0, false);
    factory->SetFilterFolder(QStringLiteral("Velostra"));
    EXPECT_EQ(Entries(*factory), QStringList{QStringLiteral("|Neutral")});
    EXPECT_FALSE(factory->IsCacheRebuilding());
    EXPECT_EQ(SettingsCacheScanCount(), scans + 1);
    EXPECT_TRUE(CacheListsFolder(cache, factoryFolder));
}

TEST_F(SettingsCacheTest, RebuildsAreCoalescedAndAListWaitsForItsThread)
{
    for (int i = 0; i < 30; ++i)
        Store(userFolder, QStringLiteral("C%1").arg(i % 3), QStringLiteral("S%1").arg(i));
    MakeLists();
    // Ten saves in a row, each asking for a rebuild: one scan runs, one more follows
    // for all the requests made meanwhile, however quickly the first one ends.
    const int scans = SettingsCacheScanCount();
    for (int i = 0; i < 10; ++i) {
        prompt.dialogs.push_back(Answer(QString(), QStringLiteral("Saved %1").arg(i)));
        user->onSaveCurrentSetting();
        QThread::msleep(2); // give the first scan time to end before the next request
    }
    WaitIdle();
    EXPECT_EQ(SettingsCacheScanCount() - scans, 2);
    EXPECT_EQ(Entries(*user).size(), 40);

    // A list destroyed while its rebuild runs waits for it (a running thread would
    // abort the program) and leaves a complete cache.
    user->rebuildSettingCache();
    user->rebuildSettingCache();
    user.reset();
    EXPECT_EQ(ReadBytes(userBase + QStringLiteral("/userCache.xml")).count("<setting "), 40);
    EXPECT_EQ(SettingsTreeWidget::RegisteredUserList(), nullptr);
}

TEST_F(SettingsCacheTest, ReadingToleratesBrokenCaches)
{
    MakeLists();
    // An XML error ends the reading; what came before is shown, sorted. Attributes go
    // by name, in any order and depth; a non-numeric film type reads as 0.
    // (The first entry lies in the list's folder: a cache of another folder is not read.)
    const QString b = userFolder + QStringLiteral("/b");
    WriteBytes(CacheFilePath(user.get()),
               "<?xml version=\"1.0\"?><cached><group><setting path=\"" + b.toUtf8() +
                   "\" name=\"B\" filterMode=\"x\"/></group>"
                   "<setting name=\"A\" cat=\"K\"/><setting name=\"C\"/><broken");
    user->PopulateList();
    EXPECT_EQ(Entries(*user), (QStringList{QStringLiteral("|B"), QStringLiteral("|C"), QStringLiteral("K|A")}));
    EXPECT_EQ(user->FindItem(QStringLiteral("B"), QString())->data(0, kSettingFilmTypeRole).toInt(), 0);
    EXPECT_EQ(user->FindItem(QStringLiteral("B"), QString())->data(0, kSettingPathRole).toString(), b);
    WaitIdle();
    EXPECT_TRUE(Entries(*user).isEmpty()); // the rebuilt cache of the empty folder
}

TEST_F(SettingsCacheTest, NoUserFolderNeverMeansTheRoot)
{
    // A user data folder that cannot be created (below a file).
    WriteBytes(root.filePath(QStringLiteral("plain")), "x");
    qputenv("VELOSTRA_USERDATA_DIR", root.filePath(QStringLiteral("plain/user")).toLocal8Bit());
    ASSERT_TRUE(facade->GetUserSettingsFolder().isEmpty());
    MakeLists();
    EXPECT_TRUE(user->SettingsFolder().isEmpty());
    EXPECT_TRUE(CacheFilePath(user.get()).isEmpty());
    EXPECT_EQ(user->topLevelItemCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Velostra")));

    // Saving has nowhere to go: the write is reported as failed.
    prompt.dialogs.push_back(Answer(QString(), QStringLiteral("Mine")));
    user->onSaveCurrentSetting();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{QStringLiteral("Velostra: The file could not be written.")});
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Velostra")));
}

TEST_F(SettingsCacheTest, ACacheFileThatCannotTakeTheScanKeepsItsBytesAndTheListShowsTheFolder)
{
    const QByteArray before = ListTwoOfMine();
    const QString cache = CacheFilePath(user.get());
    Store(userFolder, QString(), QStringLiteral("Three")); // put there by hand meanwhile
    {
        const FullDisk full;
        user->rebuildSettingCache();
        WaitIdle();
        EXPECT_EQ(ReadBytes(cache), before);
        EXPECT_EQ(Entries(*user), (QStringList{"|Three", "Mine|One", "Mine|Two"}));
        // A first run, without a cache file, shows the folder too and leaves no file.
        ASSERT_TRUE(QFile::remove(cache));
        user->PopulateList();
        EXPECT_EQ(Entries(*user), (QStringList{"|Three", "Mine|One", "Mine|Two"}));
        EXPECT_FALSE(QFile::exists(cache));
    }
    EXPECT_EQ(QDir(userBase).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("factoryCache.xml")});
}

TEST_F(SettingsCacheTest, AFullOrReadOnlySettingsFolderKeepsTheCacheAndEverySetting)
{
    const QString mountPoint = root.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkdir(mountPoint));
    if (::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root and a mount namespace that allows it)";
    struct Unmount
    {
        QString point;
        ~Unmount() { ::umount2(point.toLocal8Bit().constData(), MNT_DETACH); }
    } unmount{mountPoint};
    qputenv("VELOSTRA_USERDATA_DIR", mountPoint.toLocal8Bit());
    userBase = facade->GetUserSettingsFolder();
    ASSERT_TRUE(userBase.startsWith(mountPoint));
    userFolder = userBase + QStringLiteral("/Velostra");
    Store(factoryFolder, QStringLiteral("Color"), QStringLiteral("Warm Print"));
    const QByteArray before = ListTwoOfMine();
    const QString cache = CacheFilePath(user.get());
    const QStringList entries{"Mine|One", "Mine|Two"};
    // An earlier export of the same setting, on the same disk.
    const QString exported = mountPoint + QStringLiteral("/export/Mine__One.f1s");
    QDir().mkpath(QFileInfo(exported).absolutePath());
    WriteBytes(exported, "an earlier export");
    auto fill = [&] {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::Append));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    };
    fill();
    auto copy = [&] {
        prompt.asked.clear();
        prompt.dialogs.push_back(Answer(QStringLiteral("Mine"), QStringLiteral("Three")));
        factory->RunContextCommand(factory->FindItem(QStringLiteral("Warm Print"), QStringLiteral("Color")),
                                   QStringLiteral("Save to User Settings"));
        WaitIdle(150);
        return prompt.MessageTexts();
    };
    const QString failed = QStringLiteral("Velostra: The file could not be written.\n");
    EXPECT_EQ(copy(), QStringList{failed + QStringLiteral("The disk is full.")});
    EXPECT_EQ(ReadBytes(cache), before);
    EXPECT_EQ(Entries(*user), entries);
    // An export over the earlier one fails the same way and leaves it as it was.
    prompt.asked.clear();
    prompt.paths = {QFileInfo(exported).absolutePath()};
    prompt.buttons = {QMessageBox::Yes};
    ASSERT_TRUE(user->RunContextCommand(user->FindItem(QStringLiteral("One"), QStringLiteral("Mine")), QStringLiteral("Export")));
    EXPECT_EQ(prompt.MessageTexts().value(1), QStringLiteral("Velostra: The setting file could not be exported.\nThe disk is full."));
    EXPECT_EQ(ReadBytes(exported), QByteArray("an earlier export"));
    fill(); // whatever a failed save may have freed
    // The next listing shows every setting of the folder; its rebuild cannot write the
    // cache either, which keeps its bytes.
    user = std::make_unique<SettingsTreeWidget>(1, false);
    user->SetFilterFolder(QStringLiteral("Velostra"));
    WaitIdle();
    EXPECT_EQ(Entries(*user), entries);
    EXPECT_EQ(ReadBytes(cache), before);

    ASSERT_EQ(::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(copy(), QStringList{failed + QStringLiteral("The folder %1 is read-only.").arg(userFolder)});
    EXPECT_EQ(ReadBytes(cache), before);
    EXPECT_EQ(Entries(*user), entries);
    user.reset();
    factory.reset();
}

TEST_F(SettingsCacheTest, EmptyFactoryFolderShowsNothing)
{
    QDir(root.filePath(QStringLiteral("common"))).removeRecursively();
    MakeLists();
    EXPECT_TRUE(factory->SettingsFolder().isEmpty());
    EXPECT_EQ(factory->topLevelItemCount(), 0);
    EXPECT_EQ(ReadBytes(CacheFilePath(factory.get())).size(), 0);
}

} // namespace
