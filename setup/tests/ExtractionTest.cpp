/*
 * Checks how payload ZIPs are unpacked into a program folder, and the install log, pending renames
 * and preset clean-up that go with it. Most tests build a small ZIP, run ExtractZipResource on it
 * and then compare three views of the run: the events and errors a RecordingSink collected, the
 * files on disk, and the lines of the install log. Whether an installed file is replaced depends
 * on the bill of materials and on the version recorded for it, so tests set up both before they
 * extract. The fixture gives each test its own target folder, bill and log.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <random>

#include "setup/Extraction.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"
#include "setup/tests/SetupTestSupport.h"

using namespace setuptest;

namespace {

class ExtractionTest : public SetupRootTest
{
protected:
    void SetUp() override
    {
        SetupRootTest::SetUp();
        dest = P("Program Files/Korvelline/Velostra 4");
        Bom("Listed.exe:262144 470\nOther.dll:262151 196608\n");
        log = std::make_unique<InstallLog>(P("logs"));
    }
    std::string Target(const std::string& name) const { return dest + "/" + name; }
    // The files the runs recorded in the install log (a run's context.log = log.get()).
    std::vector<std::string> LoggedFiles() const { return ReadUtf8Lines(P("logs") + "/files.log"); }
    std::string dest;
    // Owned here and lent to a context as a plain pointer, so it outlives the contexts made inside
    // a test.
    std::unique_ptr<InstallLog> log;
};

// Sets access and modification time to a whole second, so that the comparison with a ZIP entry's
// time is exact.
void SetTime(const std::string& path, time_t t)
{
    const timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Listed files go by version: an equal or older one is replaced, a newer one stays. Unlisted files
// go by time: only one changed later than the entry stays. A recorded version no longer protects a
// file that was edited after the recording.
TEST_F(ExtractionTest, ReplacementRule)
{
    const time_t entryTime = 1600000000;
    struct Case
    {
        const char* what;
        const char* name;
        int installed; // -1 none recorded, else the recorded low word (high word 262144)
        // 0 means that no file is put there at all.
        time_t fileTime;
        bool changedSince;
        bool replace;
    } cases[] = {
        {"equal version", "Listed.exe", 470, entryTime, false, true},
        {"older version", "Listed.exe", 469, entryTime, false, true},
        {"newer version", "Listed.exe", 471, entryTime, false, false},
        {"no version", "Listed.exe", -1, entryTime, false, true},
        {"newer but changed since", "Listed.exe", 471, entryTime, true, true},
        {"unlisted, older file", "Free.txt", -1, entryTime - 10, false, true},
        {"unlisted, same time", "Free.txt", -1, entryTime, false, true},
        {"unlisted, changed later", "Free.txt", -1, entryTime + 10, false, false},
        {"missing target", "Missing.exe", -1, 0, false, true},
    };
    const std::string bill = "Listed.exe:262144 470\n";
    for (const Case& c : cases) {
        const std::string target = Target(c.name);
        // The cases share file names, so the file and its recorded version must go first.
        // Otherwise "no version" would still find the 471 recorded by the case before it.
        std::filesystem::remove(target);
        ForgetFileVersion(target);
        if (c.fileTime) {
            WriteAll(target, "installed");
            // The order matters: the time is set before the version is recorded, and the edit
            // comes last, so that only the "changed since" case has a file that differs from the
            // one its record was made for.
            SetTime(target, c.fileTime);
            if (c.installed >= 0)
                RecordFileVersion(target, 262144, std::uint32_t(c.installed));
            if (c.changedSince)
                WriteAll(target, "edited by hand");
        }
        ZipEntryInfo entry;
        entry.name = c.name;
        entry.mtime = entryTime;
        EXPECT_EQ(ShouldReplaceFile(entry, target, bill), c.replace) << c.what;
    }
    std::uint32_t ms = 0, ls = 0;
    // Asking for the version of a file that does not exist gives an error code, not version 0.
    EXPECT_NE(GetFileVersion(Target("Missing.exe"), ms, ls), 0u);
}

TEST_F(ExtractionTest, WritesEntriesWithTimeModeAndVersion)
{
    Zip("P", {{"Listed.exe", "#!/bin/sh\n", 1600000000, 0755}, {"sub/dir/Other.dll", "dll", 1500000000, 0644}});
    InstallContext context;
    context.log = log.get();
    RecordingSink sink(context);
    bool wrote = false;
    EXPECT_EQ(ExtractZipResource(context, "P", dest, &sink, 0, &wrote), 0u);
    EXPECT_TRUE(wrote);
    // Each entry gives the pair 0, 1: begun, then done.
    EXPECT_EQ(sink.events, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(context.itemsDone, 2);
    // The current item keeps the last entry's name as it stands in the archive, with its folders,
    // while the log holds full target paths.
    EXPECT_EQ(context.currentItemName, "sub/dir/Other.dll");
    EXPECT_EQ(LoggedFiles(), (std::vector<std::string>{Target("Listed.exe"), Target("sub/dir/Other.dll")}));
    struct stat st {};
    ASSERT_EQ(::stat(Target("Listed.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(st.st_mtime, 1600000000);
    std::uint32_t ms = 0, ls = 0;
    // The bill lists "Other.dll" without a folder, yet the file in sub/dir gets its version: the
    // match is on the file name alone.
    ASSERT_EQ(GetFileVersion(Target("sub/dir/Other.dll"), ms, ls), 0u);
    EXPECT_EQ(ms, 262151u);
    EXPECT_EQ(ls, 196608u);
    // No temporary file stays behind.
    for (const auto& item : std::filesystem::recursive_directory_iterator(dest))
        EXPECT_NE(item.path().filename().string()[0], '.') << item.path();
}

// Takes the extraction flags one after another on the same context and sink, so what an earlier
// step left in them matters to the later checks.
TEST_F(ExtractionTest, Flags)
{
    InstallContext context;
    context.log = log.get();
    RecordingSink sink(context);
    // 1: a missing payload is no error; without it, it is event 3 with the name.
    EXPECT_NE(ExtractZipResource(context, "NOPE", dest, &sink, kExtractMissingIsFine), 0u);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_NE(ExtractZipResource(context, "NOPE", dest, &sink, 0), 0u);
    EXPECT_EQ(sink.events, std::vector<int>{kEventError});
    EXPECT_EQ(context.currentItemName, "NOPE");

    // 2: replaces a newer installed file; 4: does not log.
    Zip("P", {{"Listed.exe", "new"}});
    WriteAll(Target("Listed.exe"), "newer");
    // 999 is above the bill's 470, so a run without flags keeps this file.
    RecordFileVersion(Target("Listed.exe"), 262144, 999);
    // Starts as true so that the false below proves that the run itself set it.
    bool wrote = true;
    EXPECT_EQ(ExtractZipResource(context, "P", dest, nullptr, 0, &wrote), 0u);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(ReadAll(Target("Listed.exe")), "newer");
    EXPECT_EQ(ExtractZipResource(context, "P", dest, nullptr, kExtractAlwaysReplace | kExtractUnlogged, &wrote), 0u);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(ReadAll(Target("Listed.exe")), "new");
    // Still empty after both runs: the first wrote no file and the second was told not to log.
    EXPECT_TRUE(LoggedFiles().empty());

    // Not a ZIP archive.
    WriteAll(dir / "res/TYPE_ZIP_FILE/BAD", "not a zip at all");
    // The sink still holds the error event of the missing payload.
    sink.events.clear();
    EXPECT_EQ(ExtractZipResource(context, "BAD", dest, &sink, 0), 13u);
    EXPECT_EQ(sink.events, std::vector<int>{kEventError});
}

TEST_F(ExtractionTest, FailedEntryKeepsTheOldOneAndIsTheResult)
{
    // A non-empty folder where a file should go cannot be replaced, even as root.
    WriteAll(Target("Blocked.txt/inside"), "keep");
    // One entry that cannot take its place, two that point outside the target folder, and a good
    // one last, to show that the run goes on after failures.
    Zip("P", {{"Blocked.txt", "x"}, {"../escape.txt", "x"}, {"/abs.txt", "x"}, {"Fine.txt", "fine"}});
    InstallContext context;
    context.log = log.get();
    RecordingSink sink(context);
    const unsigned code = ExtractZipResource(context, "P", dest, &sink, 0);
    // The last entry succeeds, so a result other than 0 shows that a later success does not cover
    // an earlier failure.
    EXPECT_NE(code, 0u);
    ASSERT_EQ(sink.errors.size(), 3u);
    EXPECT_EQ(sink.errors[0].substr(0, 12), "Blocked.txt:");
    EXPECT_EQ(sink.errors[1].substr(0, 14), "../escape.txt:");
    EXPECT_EQ(ReadAll(Target("Blocked.txt/inside")), "keep");
    // The target is "Velostra 4", so "../escape.txt" would have landed in its parent,
    // "Korvelline".
    EXPECT_FALSE(std::filesystem::exists(P("Program Files/Korvelline/escape.txt")));
    EXPECT_FALSE(std::filesystem::exists("/abs.txt"));
    EXPECT_EQ(ReadAll(Target("Fine.txt")), "fine");
    // Each file is in the log before it is named, so the one that could not take its
    // place is there too; the entries outside the folder never got that far.
    EXPECT_EQ(LoggedFiles(), (std::vector<std::string>{Target("Blocked.txt"), Target("Fine.txt")}));
    // Failed and refused entries are counted as done too, so progress still reaches its end.
    EXPECT_EQ(sink.Count(kEventItemDone), 4);
}

// A write that stops halfway, here at the process's file size limit, names its own
// cause, leaves the old file whole and no part of the new one, and records nothing.
TEST_F(ExtractionTest, WriteStoppedHalfwayNamesItsCauseAndLeavesTheOldFile)
{
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(3);
    std::string big(256 * 1024, '\0');
    for (char& c : big)
        c = char(random());
    // The ZIP has to be written before the limit is set: random bytes do not compress, so the
    // archive itself is larger than 100 kB.
    Zip("P", {{"Big.dat", big}, {"Small.txt", "small"}});
    WriteAll(Target("Big.dat"), "old");
    InstallContext context;
    context.log = log.get();
    RecordingSink sink(context);
    {
        // Writes past 100 kB stop short, then fail with EFBIG.
        struct Limit
        {
            Limit()
            {
                ::getrlimit(RLIMIT_FSIZE, &saved);
                // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG,
                // which is the error under test.
                previous = std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit = saved;
                // Only the soft limit is lowered. The hard limit stays, so the destructor may
                // raise the soft one again without privileges.
                limit.rlim_cur = 100 * 1024;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            // Runs when the block ends, before the checks. The limit is lifted before the signal's
            // old handling returns, so no write in between can end the process.
            ~Limit()
            {
                ::setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
            }
            rlimit saved{};
            void (*previous)(int) = nullptr;
        } limit;
        ExtractZipResource(context, "P", dest, &sink, kExtractAlwaysReplace);
    }
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_EQ(sink.errors[0], "Big.dat: cannot write " + Target("Big.dat") + ": " + std::strerror(EFBIG));
    EXPECT_EQ(ReadAll(Target("Big.dat")), "old");
    EXPECT_EQ(ReadAll(Target("Small.txt")), "small");
    // Big.dat is not in the log, unlike Blocked.txt in the test above: it failed while its data
    // was being written, before the point where a file is logged.
    EXPECT_EQ(LoggedFiles(), std::vector<std::string>{Target("Small.txt")});
    // A partial file carries a name that starts with a dot until it takes its final name.
    for (const auto& item : std::filesystem::directory_iterator(dest))
        EXPECT_NE(item.path().filename().string()[0], '.') << item.path();
}

// B is a folder with a file in it, so the entry B fails and the hook asks for a stop from inside
// the error event, as a user's answer would.
TEST_F(ExtractionTest, StopAnsweredAtAnErrorEndsAfterThatEntry)
{
    WriteAll(Target("B/x"), "folder");
    Zip("P", {{"A", "a"}, {"B", "b"}, {"C", "c"}});
    InstallContext context;
    RecordingSink sink(context);
    sink.onEvent = [&](int event) {
        if (event == kEventError)
            context.stopRequested = true;
    };
    ExtractZipResource(context, "P", dest, &sink, 0);
    // A gives 0, 1 and B gives 0, 3, 1: the failed entry is still closed and counted, which makes
    // two items done. C is never begun.
    EXPECT_EQ(sink.events, (std::vector<int>{0, 1, 0, 3, 1}));
    EXPECT_FALSE(std::filesystem::exists(Target("C")));
    EXPECT_EQ(context.itemsDone, 2);
}

TEST_F(ExtractionTest, LogsKeepEarlierRunsAndEndLinesWithCrLf)
{
    const std::string logs = InstallLogsFolder();
    std::filesystem::create_directories(logs);
    // Receives the reason when a log call fails; the checks print it.
    std::string why;
    {
        InstallLog firstLog(logs);
        InstallContext first;
        first.log = &firstLog;
        EXPECT_EQ(CreateDirectoryLogged(P("ProgramData/Korvelline/Velostra 4"), first), 0u);
        // Succeeds again but adds no second line, as the check of directories.log below shows.
        EXPECT_EQ(CreateDirectoryLogged(P("ProgramData/Korvelline/Velostra 4"), first), 0u); // already there
        // The name holds two accented letters as UTF-8 bytes, which must reach the log unchanged.
        EXPECT_EQ(firstLog.AddFile("/a/\xc3\xa9t\xc3\xa9.f1s", why), 0u) << why;
        EXPECT_EQ(firstLog.AddFile("/a/b", why), 0u) << why;
    }
    EXPECT_EQ(ReadAll(logs + "/directories.log"), P("ProgramData/Korvelline/Velostra 4") + "\r\n");
    EXPECT_EQ(ReadAll(logs + "/files.log"), "/a/\xc3\xa9t\xc3\xa9.f1s\r\n/a/b\r\n");

    // A re-install that kept /a/b and wrote /a/c keeps the whole record, each line once.
    {
        InstallLog second(logs);
        EXPECT_EQ(second.AddFile("/a/c", why), 0u) << why;
        // Already in the record from the first run, so it must be neither repeated nor moved
        // behind /a/c.
        EXPECT_EQ(second.AddFile("/a/b", why), 0u) << why;
    }
    EXPECT_EQ(ReadAll(logs + "/files.log"), "/a/\xc3\xa9t\xc3\xa9.f1s\r\n/a/b\r\n/a/c\r\n");
    EXPECT_EQ(ReadAll(logs + "/directories.log"), P("ProgramData/Korvelline/Velostra 4") + "\r\n");

    // A line that a killed run left unended names a file never named: it goes.
    WriteAll(logs + "/files.log", "/a/b\r\n/a/c/ha");
    InstallLog third(logs);
    EXPECT_EQ(third.AddFile("/a/d", why), 0u) << why;
    EXPECT_EQ(third.AddFile("/a/b", why), 0u);
    // "/a/c/ha" has no line end and is dropped before the first new line is added, so "/a/d" does
    // not get glued to it.
    EXPECT_EQ(ReadAll(logs + "/files.log"), "/a/b\r\n/a/d\r\n");
}

TEST_F(ExtractionTest, PendingOperationsOfOthersSurvive)
{
    // The strings form pairs of source and target. The first pair names the product in its source,
    // the last in its target; both must go, and always as a pair, or the rest would shift and join
    // wrong paths.
    const std::vector<std::string> before = {"/x/Velostra 4/old.exe", "", "/tmp/other.tmp", "/opt/other/new.bin",
                                             "/var/other.log", "", "/y/a", "/y/Velostra 4/b"};
    WriteMultiStringValue(kSessionManagerKey, kPendingRenamesValue, before);
    RemovePendingRenames("Velostra 4");
    EXPECT_EQ(ReadMultiStringValue(kSessionManagerKey, kPendingRenamesValue),
              (std::vector<std::string>{"/tmp/other.tmp", "/opt/other/new.bin", "/var/other.log", ""}));
    RemovePendingRenames("Velostra 4"); // nothing to drop: untouched
    WriteMultiStringValue(kSessionManagerKey, kPendingRenamesValue, {"/z/Velostra 4/c", ""});
    RemovePendingRenames("Velostra 4");
    EXPECT_TRUE(EnumerateValueNames(HKLM, kSessionManagerKey).empty()); // no pair left: no value
}

// Grain loses both files, "Look.PNG" despite its upper case, and then the empty folder itself.
// Tone keeps its text file and its hidden file, and so remains. Top.f1s stays because only files
// inside subfolders are cleared.
TEST_F(ExtractionTest, PresetFoldersAreClearedOneLevelDeep)
{
    const std::string folder = P("ProgramData/Korvelline/Velostra 4");
    WriteAll(folder + "/Grain/Fine.f1s", "");
    WriteAll(folder + "/Grain/Look.PNG", "");
    WriteAll(folder + "/Tone/Mine.f1s", "");
    WriteAll(folder + "/Tone/notes.txt", "");
    WriteAll(folder + "/Tone/.hidden.f1s", "");
    WriteAll(folder + "/Top.f1s", "");
    ClearPresetFolders(folder);
    EXPECT_FALSE(std::filesystem::exists(folder + "/Grain"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Tone/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Tone/.hidden.f1s"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/Tone/Mine.f1s"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Top.f1s"));
    int count = 0;
    EXPECT_EQ(DeleteFilesByPattern(folder, "*.pdf", &count), 1168u);
    EXPECT_EQ(DeleteFilesByPattern("/tmp", "*", &count), 87u);
    // Neither call deleted anything: the first pattern matches no file here, and the second call
    // is turned down with a code of its own.
    EXPECT_EQ(count, 0);
}

} // namespace
