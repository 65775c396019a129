// Texture names from settings may only pick files inside the Textures folders.
#include "filter/TextureFiles.h"
#include "filter/tests/FilterTestSupport.h"

namespace {

using TextureFilesTest = SettingsFolders;

// Builds a factory and a user folder with known files, then asks for names that lie inside them
// and names that lead out.
TEST_F(TextureFilesTest, OnlyFilesInsideTheTextureFoldersAreOpened)
{
    const QString factory = MakeFactoryFolder() + QStringLiteral("/Textures");
    QDir().mkpath(factory + QStringLiteral("/Frames"));
    WriteText(factory + QStringLiteral("/paper.png"), "x");
    WriteText(factory + QStringLiteral("/Frames/edge.png"), "x");
    const QString user = root.filePath(QStringLiteral("user/Korvelline/Velostra 4/Textures"));
    QDir().mkpath(user);
    WriteText(user + QStringLiteral("/mine.png"), "x");
    // This file lies outside both folders, and the link below makes it appear inside. What counts
    // is where a link leads, not where it stands.
    WriteText(root.filePath(QStringLiteral("secret.png")), "x");
    QFile::link(root.filePath(QStringLiteral("secret.png")), factory + QStringLiteral("/link.png"));

    EXPECT_EQ(ResolveTextureFile(QStringLiteral("paper.png")), factory + QStringLiteral("/paper.png"));
    EXPECT_EQ(ResolveTextureFile(QStringLiteral("Frames/edge.png")), factory + QStringLiteral("/Frames/edge.png"));
    // Backslashes separate folders too, so the same rule must catch "..\secret.png" below.
    EXPECT_EQ(ResolveTextureFile(QStringLiteral("Frames\\edge.png")), factory + QStringLiteral("/Frames/edge.png"));
    // The file exists only in the user's folder, so the search has to cover both folders.
    EXPECT_EQ(ResolveTextureFile(QStringLiteral("mine.png")), user + QStringLiteral("/mine.png"));
    // "Frames/../../secret.png" starts inside, returns to Textures and then climbs above it. A
    // check of the first part alone would miss that.
    const char* refused[] = {"", "../secret.png", "Frames/../../secret.png", "..\\secret.png", "link.png",
                             "missing.png", "C:/Windows/x.png", "//server/share/x.png"};
    for (const char* name : refused)
        EXPECT_EQ(ResolveTextureFile(QString::fromLatin1(name)), QString()) << name;
    EXPECT_EQ(ResolveTextureFile(root.filePath(QStringLiteral("secret.png"))), QString());
    EXPECT_EQ(ResolveTextureFile(factory + QStringLiteral("/paper.png")), QString()); // absolute, even inside
}

TEST_F(TextureFilesTest, MissingFactoryFolderDoesNotBecomeTheRoot)
{
    EXPECT_EQ(TextureFolders(), QStringList());
    // An empty folder name joined with "tmp" would give "/tmp", which exists. The empty answer
    // shows that no such folder is searched.
    EXPECT_EQ(ResolveTextureFile(QStringLiteral("tmp")), QString());
    EXPECT_EQ(ResolveTextureFile(QStringLiteral("etc/passwd")), QString());
}

} // namespace
