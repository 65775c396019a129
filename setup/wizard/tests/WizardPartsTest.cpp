// The window's layout rule, the documents' placeholders, the texts by state, the
// error texts and the launch as the desktop user.
#include <gtest/gtest.h>

#include <QTextDocument>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "setup/DesktopLaunch.h"
#include "setup/Resources.h"
#include "setup/wizard/ControlAnchor.h"
#include "setup/wizard/RichText.h"
#include "setup/wizard/WizardModel.h"

namespace {

ControlAnchor Pin(bool left, bool right, bool top, bool bottom, int l, int r, int t, int b)
{
    ControlAnchor a;
    a.anchorLeft = left;
    a.anchorRight = right;
    a.anchorTop = top;
    a.anchorBottom = bottom;
    a.left = l;
    a.right = r;
    a.top = t;
    a.bottom = b;
    return a;
}

TEST(ControlAnchorTest, PlacesByPinnedEdgesAndCentring)
{
    ControlAnchor centredTop = PinTopCentred(300);
    ControlAnchor centredBoth;
    centredBoth.centreHorizontally = centredBoth.centreVertically = true;
    struct Case
    {
        ControlAnchor anchor;
        QRect current;
        int width, height;
        QRect expected;
    };
    const Case cases[] = {
        // The page: all four edges in a 600 x 450 window.
        {PinAll(128, 0, 32, 40), QRect(0, 0, 10, 10), 600, 450, QRect(128, 32, 472, 378)},
        // Next: right and bottom; keeps its size.
        {Pin(false, true, false, true, 0, 16, 0, 8), QRect(1, 1, 80, 24), 600, 450, QRect(504, 418, 80, 24)},
        // Title: top, left and right; keeps its height.
        {PinTopLeftRight(7, 135, 7), QRect(250, 7, 200, 30), 600, 450, QRect(135, 7, 458, 30)},
        // Centred horizontally (an odd remainder rounds down), top pinned.
        {centredTop, QRect(0, 0, 151, 24), 472, 378, QRect(160, 300, 151, 24)},
        {centredBoth, QRect(5, 5, 100, 50), 301, 151, QRect(100, 50, 100, 50)},
        // Wider than the parent: the position is clamped to 0, the size kept.
        {centredTop, QRect(0, 0, 300, 10), 200, 100, QRect(0, 300, 300, 10)},
        {Pin(false, true, false, false, 0, 20, 0, 0), QRect(3, 4, 80, 24), 50, 100, QRect(0, 4, 80, 24)},
        // Both edges with a margin larger than the parent: the size comes from the
        // unclamped position.
        {Pin(true, true, false, false, -10, 5, 0, 0), QRect(0, 0, 1, 1), 100, 100, QRect(0, 0, 105, 1)},
        // Neither pinned nor centred: the axis keeps its place.
        {ControlAnchor{}, QRect(9, 8, 7, 6), 600, 450, QRect(9, 8, 7, 6)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyAnchor(c.anchor, c.current, c.width, c.height), c.expected)
            << c.current.x() << "," << c.current.y() << " in " << c.width << "x" << c.height;
}

TEST(ReplaceInRichEditTest, EveryPlaceholderOnceAndOnlyThose)
{
    struct Case
    {
        const char* text;
        const char* replacement;
        const char* expected;
        unsigned code;
    };
    const Case cases[] = {
        {"Quit %HOSTNAME% and start %HOSTNAME% later.", "Photoshop", "Quit Photoshop and start Photoshop later.", 0},
        {"Nothing to replace here.", "Photoshop", "Nothing to replace here.", 1168},
        // Shorter than the placeholder: the next one directly after is not skipped.
        {"%HOSTNAME%%HOSTNAME%", "PS", "PSPS", 0},
        // A replacement that holds the placeholder is not replaced again.
        {"a %HOSTNAME% b", "[%HOSTNAME%]", "a [%HOSTNAME%] b", 0},
        {"%hostname% is not %HOSTNAME%", "X", "%hostname% is not X", 0},
    };
    for (const Case& c : cases) {
        QTextDocument document;
        document.setHtml(QStringLiteral("<p><b>%1</b></p>").arg(QString::fromUtf8(c.text)));
        EXPECT_EQ(ReplaceInRichEdit(QString::fromUtf8(c.replacement), QStringLiteral("%HOSTNAME%"), document), c.code);
        EXPECT_EQ(document.toPlainText().toStdString(), c.expected);
    }
}

TEST(WizardTextsTest, TitlesAndButtonsByStateInBothLanguages)
{
    struct Case
    {
        int state;
        const char *title, *next, *back, *titleJa, *nextJa, *backJa;
    };
    const Case cases[] = {
        {2, "License Agreement", "Next", "Quit", "使用許諾契約書", "次へ", "終了"},
        {4, "Custom Installation", "Next", "Back", "カスタム インストール", "次へ", "戻る"},
        {5, "Installer is Copying Files...", "Next", "Back", "ファイルのコピー中...", "次へ", "戻る"},
        {6, "Install Complete", "Finish", "Back", "インストールが完了しました", "完了", "戻る"},
        {7, "Host Selection", "Next", "Back", "ホスト アプリケーションの選択", "次へ", "戻る"},
        {9, "Error", "Quit", "Back", "エラー", "終了", "戻る"},
        {10, "Not an Administrator", "Quit", "Quit", "非管理者", "終了", "終了"},
        {12, "Installation", "Next", "Back", "インストール", "次へ", "戻る"},
        {11, "Installation", "Next", "Back", "インストール", "次へ", "戻る"},
        {8, "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        UseResourceLanguage(1033);
        EXPECT_EQ(GetStateTitle(c.state), c.title) << c.state;
        EXPECT_EQ(GetNextButtonText(c.state), c.next) << c.state;
        EXPECT_EQ(GetBackButtonText(c.state), c.back) << c.state;
        EXPECT_EQ(GetCustomButtonText(c.state), "Custom Install...");
        UseResourceLanguage(1041);
        EXPECT_EQ(GetStateTitle(c.state), c.titleJa) << c.state;
        EXPECT_EQ(GetNextButtonText(c.state), c.nextJa) << c.state;
        EXPECT_EQ(GetBackButtonText(c.state), c.backJa) << c.state;
    }
    // Both support notes read "technical support" alike.
    EXPECT_NE(LoadResourceString(161).find("テクニカルサポートに連絡"), std::string::npos);
    EXPECT_NE(LoadResourceString(160).find("テクニカルサポートに連絡"), std::string::npos);
    UseResourceLanguage(1033);
    EXPECT_EQ(FormatResourceString(156, "Velostra 4"), "Are you sure you want to uninstall Velostra 4?");
    EXPECT_EQ(FormatResourceString(134, std::string(2000, 'x')).size(), 1023u);
    UseResourceLanguage(0);
}

TEST(WindowsErrorTest, SystemTextOrNumberAlone)
{
    EXPECT_EQ(FormatWindowsError(5), "Access is denied.\r\n (Error # 5 = 00000005)");
    EXPECT_EQ(FormatWindowsError(12345), "Error # 12345 (00003039)");
    EXPECT_EQ(FormatWindowsError(0xC0000005u), "Error # 3221225477 (c0000005)");
    // The manipulator leaves the stream as it found it.
    std::ostringstream out;
    out << std::setfill('*') << HexField{0xAB, 4, true} << " " << std::setw(4) << 17;
    EXPECT_EQ(out.str(), "00AB **17");
}

TEST(DesktopLaunchTest, WithoutADesktopUserTheCallerStartsTheProgram)
{
    const char* sudo = std::getenv("SUDO_UID");
    const char* pkexec = std::getenv("PKEXEC_UID");
    const std::string savedSudo = sudo ? sudo : "", savedPkexec = pkexec ? pkexec : "";
    ::unsetenv("SUDO_UID");
    ::unsetenv("PKEXEC_UID");
    std::ostringstream errors;
    pid_t pid = -1;
    EXPECT_FALSE(LaunchAsDesktopUser({"true"}, &pid, errors));
    EXPECT_EQ(errors.str(), "No desktop shell is present");
    EXPECT_EQ(pid, -1);
    // The user named must be an ordinary one.
    for (const char* bad : {"0", "-5", "12abc", ""}) {
        ::setenv("SUDO_UID", bad, 1);
        std::ostringstream e;
        EXPECT_FALSE(LaunchAsDesktopUser({"true"}, &pid, e)) << bad;
        EXPECT_EQ(e.str(), "No desktop shell is present") << bad;
    }
    ::unsetenv("SUDO_UID");
    if (!savedSudo.empty())
        ::setenv("SUDO_UID", savedSudo.c_str(), 1);
    if (!savedPkexec.empty())
        ::setenv("PKEXEC_UID", savedPkexec.c_str(), 1);
}

} // namespace

namespace {

// As root on behalf of a user: the program runs with that user's ids, and a
// program that cannot be started is reported.
TEST(DesktopLaunchTest, RunsAsTheDesktopUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (!::getpwuid(65534))
        GTEST_SKIP() << "no user 65534";
    const std::string folder = std::filesystem::temp_directory_path() / ("launch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    ::setenv("SUDO_UID", "65534", 1);
    std::ostringstream errors;
    pid_t pid = 0;
    const std::string out = folder + "/ids";
    ASSERT_TRUE(LaunchAsDesktopUser({"/bin/sh", "-c", "echo $(id -u) $(id -G) $HOME > '" + out + "'"}, &pid, errors))
        << errors.str();
    EXPECT_GT(pid, 0);
    for (int i = 0; i < 5000 && !std::filesystem::exists(out); ++i)
        ::usleep(1000);
    for (int i = 0; i < 1000 && std::filesystem::exists(out) && std::filesystem::file_size(out) == 0; ++i)
        ::usleep(1000);
    std::ifstream in(out);
    std::string uid, gid;
    in >> uid >> gid;
    EXPECT_EQ(uid, "65534");
    EXPECT_NE(gid, "0");
    std::ostringstream missing;
    EXPECT_FALSE(LaunchAsDesktopUser({"/no/such/program"}, &pid, missing));
    EXPECT_EQ(missing.str(), "CreateProcessWithTokenW failed:  " + FormatWindowsError(2));
    ::unsetenv("SUDO_UID");
    std::filesystem::remove_all(folder);
}

} // namespace
