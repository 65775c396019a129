/*
 * Checks what the about box displays and which mouse clicks close it. The two text tests first
 * point the "AppData" search path at a temporary folder, so a credits file installed on the
 * machine cannot affect them, and build the box only afterwards. The click test builds a new box
 * for each case, so one closed by an earlier case has no influence on the next.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include "app/AboutBox.h"
#include "app/tests/shell/ShellTestSupport.h"

namespace {

// Points the "AppData" search path at a folder for the test's life.
class ScopedAppData
{
public:
    // The old list is read in the initializer, before the body replaces it. The setting is shared
    // by the whole process, so without the restore later tests would search a deleted folder.
    explicit ScopedAppData(const QString& folder) : previous_(QDir::searchPaths(QStringLiteral("AppData")))
    {
        QDir::setSearchPaths(QStringLiteral("AppData"), {folder});
    }
    ~ScopedAppData() { QDir::setSearchPaths(QStringLiteral("AppData"), previous_); }

private:
    QStringList previous_;
};

} // namespace

TEST(AboutBox, ShowsTheBuildsVersionAndTheRunningQt)
{
    QTemporaryDir empty;
    // Declared after the folder, so it is destroyed first and the path is restored while the
    // folder still exists.
    ScopedAppData appData(empty.path());
    AboutBox box;
    const QString version = AboutBox::ProductVersion();
    EXPECT_EQ(version, QStringLiteral("4.0.0"));
    const QString word = sizeof(void*) == 8 ? QStringLiteral(" x64") : QStringLiteral(" x86");
#ifdef NDEBUG
    const QString kind = QStringLiteral(" Release");
#else
    const QString kind = QStringLiteral(" Debug");
#endif
    EXPECT_EQ(box.VersionText(), QStringLiteral("Product Version: <b>") + version + word + kind + QStringLiteral("</b>"));
    EXPECT_EQ(box.QtVersionText(), QStringLiteral("Qt Version: <b>%1</b>").arg(QLatin1String(qVersion())));
    EXPECT_EQ(box.objectName(), QStringLiteral("AboutBox"));
    EXPECT_TRUE(box.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowTitleHint);
    // Without an own credits file the compiled-in one is shown; both logos are there.
    EXPECT_TRUE(box.CreditsText().contains(QStringLiteral("Velostra team"))) << box.CreditsText().toStdString();
    for (QLabel* label : box.findChildren<AboutBoxLabel*>())
        if (label->text().isEmpty())
            EXPECT_FALSE(label->pixmap().isNull());
}

TEST(AboutBox, AnOwnCreditsFileWinsAndIsReadAsLatin1UpToAZeroByte)
{
    QTemporaryDir folder;
    QDir().mkpath(folder.filePath(QStringLiteral("AboutBox")));
    QFile credits(folder.filePath(QStringLiteral("AboutBox/Credits.txt")));
    ASSERT_TRUE(credits.open(QIODevice::WriteOnly));
    // The length 16 counts the single byte 0xFC, which is ü in Latin-1 but invalid alone in UTF-8.
    // The zero is added as its own array because a plain C string would end there.
    credits.write(QByteArray("Thanks to J\xfcrgen", 16) + QByteArray(1, '\0') + "hidden");
    credits.close();
    ScopedAppData appData(folder.path());
    AboutBox box;
    EXPECT_EQ(box.CreditsText(), QString::fromUtf8("Thanks to Jürgen"));
}

TEST(AboutBox, ALeftClickAnywhereClosesIt)
{
    struct Case
    {
        const char* where;
        Qt::MouseButton button;
        bool closes;
    } cases[] = {
        {"box", Qt::LeftButton, true},   {"box", Qt::RightButton, false},   {"box", Qt::MiddleButton, false},
        {"logo", Qt::LeftButton, true},  {"logo", Qt::RightButton, false},  {"text", Qt::LeftButton, true},
        {"text", Qt::MiddleButton, false},
    };
    for (const Case& c : cases) {
        AboutBox box;
        box.show();
        // -1 is neither Accepted nor Rejected, so Accepted below must come from the click.
        box.setResult(-1);
        QWidget* target = &box;
        const QList<AboutBoxLabel*> labels = box.findChildren<AboutBoxLabel*>();
        for (AboutBoxLabel* label : labels) {
            const bool isLogo = label->text().isEmpty();
            // "logo" takes the first label without text, "text" the first with some. "box" would
            // also pass the first comparison on a text label, hence the second condition.
            if ((QLatin1String(c.where) == QLatin1String("logo")) == isLogo && QLatin1String(c.where) != QLatin1String("box")) {
                target = label;
                break;
            }
        }
        const QPoint inside = QPoint(1, 1);
        QTest::mouseClick(target, c.button, Qt::NoModifier, inside);
        EXPECT_EQ(box.result() == QDialog::Accepted, c.closes) << c.where << " " << int(c.button);
        EXPECT_EQ(box.isVisible(), !c.closes) << c.where;
    }
}
