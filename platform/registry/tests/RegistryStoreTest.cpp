#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/RegistryStore.h"
#include "platform/tests/ChildPipe.h"

namespace fs = std::filesystem;

namespace {

constexpr auto HKLM = RegistryRoot::LocalMachine;
constexpr auto HKCU = RegistryRoot::CurrentUser;
constexpr auto V64 = RegistryView::View64;
constexpr auto V32 = RegistryView::View32;

class RegistryStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("registry-test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(RegistryStoreTest, ViewsAreSeparateFilesAndNamesIgnoreCase)
{
    RegistryStore store(folder);
    ASSERT_TRUE(store.SetValue(HKLM, V64, "Software\\Korvelline\\Velostra 4", "ServerPath",
                               RegistryValue::String("/a/b 64")));
    ASSERT_TRUE(store.SetValue(HKLM, V32, "Software\\Korvelline\\Velostra 4", "ServerPath",
                               RegistryValue::String("/a/b 32")));
    EXPECT_TRUE(fs::exists(folder / "HKLM-64.json"));
    EXPECT_TRUE(fs::exists(folder / "HKLM-32.json"));
    EXPECT_EQ(store.GetValue(HKLM, V64, "SOFTWARE\\korvelline\\VELOSTRA 4\\", "serverpath")->text, "/a/b 64");
    EXPECT_EQ(store.GetValue(HKLM, V32, "\\Software\\\\Korvelline\\Velostra 4", "ServerPath")->text, "/a/b 32");
    EXPECT_FALSE(store.GetValue(HKCU, V64, "Software\\Korvelline\\Velostra 4", "ServerPath"));

    // A write in another case replaces the value and keeps the first spelling.
    ASSERT_TRUE(store.SetValue(HKLM, V64, "software\\KORVELLINE\\velostra 4", "SERVERPATH",
                               RegistryValue::Number(7)));
    EXPECT_EQ(store.ValueNames(HKLM, V64, "Software\\Korvelline\\Velostra 4"), std::vector<std::string>{"ServerPath"});
    EXPECT_EQ(*store.GetValue(HKLM, V64, "Software\\Korvelline\\Velostra 4", "ServerPath"), RegistryValue::Number(7));
    const auto dump = store.Dump();
    ASSERT_EQ(dump.size(), 2u);
    EXPECT_EQ(dump[0].key, "Software\\Korvelline\\Velostra 4");
}

TEST_F(RegistryStoreTest, TypesSurviveTheFile)
{
    const RegistryValue values[] = {
        RegistryValue::String(""), RegistryValue::String("n\xc3\xa4me \"quoted\"\\"), RegistryValue::Number(0xFFFFFFFFu),
        RegistryValue::MultiString({"a", "", "c"}), RegistryValue::MultiString({})};
    {
        RegistryStore store(folder);
        for (size_t i = 0; i < std::size(values); ++i)
            ASSERT_TRUE(store.SetValue(HKCU, V64, "K", "v" + std::to_string(i), values[i]));
    }
    RegistryStore again(folder);
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(*again.GetValue(HKCU, V64, "K", "v" + std::to_string(i)), values[i]) << i;
    EXPECT_EQ(again.ValueNames(HKCU, V64, "k"), (std::vector<std::string>{"v0", "v1", "v2", "v3", "v4"}));
}

TEST_F(RegistryStoreTest, SubkeysTreesAndClearing)
{
    RegistryStore store(folder);
    store.SetValue(HKCU, V64, "A\\hosts\\zeta\\deep", "x", RegistryValue::String("1"));
    store.SetValue(HKCU, V64, "A\\hosts\\Beta", "PluginPath", RegistryValue::String("2"));
    store.SetValue(HKCU, V64, "A\\hosts\\alpha", "", RegistryValue::String("3"));
    store.SetValue(HKCU, V64, "A\\hostsX", "y", RegistryValue::String("4"));
    store.CreateKey(HKCU, V64, "A\\hosts\\empty");
    EXPECT_EQ(store.SubkeyNames(HKCU, V64, "a\\HOSTS"),
              (std::vector<std::string>{"alpha", "Beta", "empty", "zeta"}));
    EXPECT_TRUE(store.KeyExists(HKCU, V64, "A\\hosts\\zeta"));
    EXPECT_TRUE(store.KeyExists(HKCU, V64, "A\\hosts\\empty"));

    ASSERT_TRUE(store.DeleteTree(HKCU, V64, "A\\Hosts\\ZETA"));
    EXPECT_FALSE(store.KeyExists(HKCU, V64, "A\\hosts\\zeta"));
    EXPECT_TRUE(store.DeleteTree(HKCU, V64, "A\\hosts\\missing")); // nothing there is fine

    ASSERT_TRUE(store.ClearKey(HKCU, V64, "A\\hosts"));
    EXPECT_TRUE(store.SubkeyNames(HKCU, V64, "A\\hosts").empty());
    EXPECT_EQ(store.GetValue(HKCU, V64, "A\\hostsX", "y")->text, "4"); // a sibling whose name starts the same
    EXPECT_EQ(store.SubkeyNames(HKCU, V64, "A"), (std::vector<std::string>{"hosts", "hostsX"}));

    ASSERT_TRUE(store.DeleteValue(HKCU, V64, "A\\hostsX", "Y"));
    EXPECT_FALSE(store.GetValue(HKCU, V64, "A\\hostsX", "y"));
}

// A damaged file is named with what is wrong with it, and never overwritten. The store
// never writes an empty file, so an empty one is damage too, not an empty store.
TEST_F(RegistryStoreTest, CorruptFileIsNeverOverwritten)
{
    struct Case
    {
        const char* file;
        std::string content;
        std::string reason;
    };
    const Case cases[] = {
        {"HKCU.json", "{ \"K\": { \"v\": ", "it is not JSON ("},
        {"HKCU.json", "[1, 2]", "it holds no JSON object"},
        {"HKLM-64.json", "", "it is empty"},
    };
    RegistryStore store(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (": " + c.content));
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / c.file) << c.content;
        const RegistryRoot root = std::string(c.file) == "HKCU.json" ? HKCU : HKLM;
        std::string error;
        EXPECT_FALSE(store.SetValue(root, V64, "K", "w", RegistryValue::String("x"), &error));
        EXPECT_NE(error.find(c.file), std::string::npos) << error;
        EXPECT_EQ(ReadAll(folder / c.file), c.content);
        EXPECT_FALSE(store.GetValue(root, V64, "K", "v"));
        EXPECT_FALSE(store.CreateKey(root, V64, "K"));
        EXPECT_EQ(ReadAll(folder / c.file), c.content);

        // Reads find nothing, so the store tells which file cannot be read and why.
        fs::path damaged;
        error.clear();
        EXPECT_FALSE(store.CheckFiles(&error, &damaged));
        EXPECT_EQ(damaged, folder / c.file);
        EXPECT_EQ(error.rfind("the registry file " + (folder / c.file).string() + " cannot be read: " + c.reason, 0), 0u)
            << error;
    }
    std::string error;
    fs::path damaged;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "HKCU.json") << "{ \"K\": { \"v\": ";
    EXPECT_FALSE(store.CheckFiles(&error));
    EXPECT_NE(error.find("unexpected end of input"), std::string::npos) << error;
    // A file that cannot be read at all is no empty store: a folder in its place.
    fs::remove(folder / "HKCU.json");
    fs::create_directories(folder / "HKCU.json");
    EXPECT_FALSE(store.CheckFiles(&error, &damaged));
    EXPECT_EQ(damaged, folder / "HKCU.json");
    EXPECT_NE(error.find("HKCU.json cannot be read: Is a directory"), std::string::npos) << error;
    EXPECT_FALSE(store.SetValue(HKCU, V64, "K", "w", RegistryValue::String("x"), &error));
    EXPECT_TRUE(fs::is_directory(folder / "HKCU.json"));
    fs::remove(folder / "HKCU.json"); // a missing file is an empty store
    EXPECT_TRUE(store.CheckFiles(&error));

    RegistryStore none{fs::path()};
    if (!std::getenv("VELOSTRA_REGISTRY_ROOT")) {
        EXPECT_FALSE(none.SetValue(HKCU, V64, "K", "w", RegistryValue::String("x"), &error));
        EXPECT_NE(error.find("VELOSTRA_REGISTRY_ROOT"), std::string::npos);
    }
}

// A writer killed between writing its temporary file and the rename leaves that file;
// the next change, under the same lock, removes it.
TEST_F(RegistryStoreTest, TemporaryFileOfAKilledWriterGoesWithTheNextChange)
{
    RegistryStore store(folder);
    ASSERT_TRUE(store.SetValue(HKLM, V64, "K", "v", RegistryValue::String("1")));
    const std::string whole = ReadAll(folder / "HKLM-64.json");
    std::ofstream(folder / "HKLM-64.json.tmp.4242") << "{ \"half";
    std::ofstream(folder / "HKLM-64.json.tmp.notmine") << "x";
    std::ofstream(folder / "HKLM-32.json.tmp.4242") << "{}";
    EXPECT_EQ(store.GetValue(HKLM, V64, "K", "v")->text, "1");
    ASSERT_TRUE(store.SetValue(HKLM, V64, "K", "w", RegistryValue::String("2")));
    EXPECT_FALSE(fs::exists(folder / "HKLM-64.json.tmp.4242"));
    EXPECT_TRUE(fs::exists(folder / "HKLM-64.json.tmp.notmine"));
    EXPECT_TRUE(fs::exists(folder / "HKLM-32.json.tmp.4242")); // another file's lock, another file's leftovers
    EXPECT_NE(ReadAll(folder / "HKLM-64.json"), whole);
    EXPECT_EQ(store.GetValue(HKLM, V64, "K", "v")->text, "1");
}

// The names in the store's folder, sorted.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A writer ended by a termination signal at its last moment (the temporary file whole,
// not yet renamed) takes its temporary file with it; the store's file stays as it was.
TEST_F(RegistryStoreTest, WriterEndedByATerminationSignalLeavesNoTemporaryFile)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all(folder);
        RegistryStore store(folder);
        ASSERT_TRUE(store.SetValue(HKCU, V64, "K", "v", RegistryValue::String("1")));
        const std::string whole = ReadAll(folder / "HKCU.json");
        const pid_t pid = ::fork();
        if (pid == 0) {
            RegistryStore::SetWriteHook([signal] { ::raise(signal); });
            store.SetValue(HKCU, V64, "K", "v", RegistryValue::String("2"));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Names(folder), (std::vector<std::string>{"HKCU.json", "HKCU.json.lock"}));
        EXPECT_EQ(ReadAll(folder / "HKCU.json"), whole);
    }
}

// The look for what killed writers left removes their temporary files, of every file
// of the store, and leaves the one of a writer at work (which holds the file's lock),
// and every name that is not a temporary file of the store.
TEST_F(RegistryStoreTest, TemporaryFilesOfKilledWritersGoAndThoseOfAWriterAtWorkStay)
{
    RegistryStore store(folder);
    ASSERT_TRUE(store.SetValue(HKCU, V64, "K", "v", RegistryValue::String("1")));
    ASSERT_TRUE(store.SetValue(HKLM, V64, "K", "v", RegistryValue::String("1")));
    std::ofstream(folder / "HKLM-64.json.tmp.4242") << "{ \"half";
    std::ofstream(folder / "HKLM-32.json.tmp.4243") << "{}";
    std::ofstream(folder / "HKLM-64.json.tmp.notmine") << "x";

    // A writer of HKCU.json stopped at its last moment, its temporary file there.
    Pipe ready, go;
    const pid_t pid = ::fork();
    if (pid == 0) {
        RegistryStore::SetWriteHook([&] {
            ready.Put('r');
            go.Get();
        });
        ::_exit(store.SetValue(HKCU, V64, "K", "v", RegistryValue::String("2")) ? 0 : 1);
    }
    ASSERT_EQ(ready.Get(), 'r');
    const std::string atWork = "HKCU.json.tmp." + std::to_string(pid);
    ASSERT_TRUE(fs::exists(folder / atWork));
    store.RemoveTemporariesOfKilledWriters();
    // (A writer makes the lock file before its temporary file: a look that finds a
    // temporary file without one makes it, as any writer would.)
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"HKCU.json", "HKCU.json.lock", atWork,
                                                       "HKLM-32.json.lock", "HKLM-64.json", "HKLM-64.json.lock",
                                                       "HKLM-64.json.tmp.notmine"}));
    go.Put('g');
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(store.GetValue(HKCU, V64, "K", "v")->text, "2");
    store.RemoveTemporariesOfKilledWriters();
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"HKCU.json", "HKCU.json.lock", "HKLM-32.json.lock",
                                                       "HKLM-64.json", "HKLM-64.json.lock", "HKLM-64.json.tmp.notmine"}));
}

TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing)
{
    constexpr int kThreads = 4, kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            RegistryStore store(folder);
            for (int i = 0; i < kWrites; ++i)
                store.SetValue(HKLM, V32, "Shared", std::to_string(t) + "-" + std::to_string(i),
                               RegistryValue::Number(std::uint32_t(i)));
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(RegistryStore(folder).ValueNames(HKLM, V32, "Shared").size(), size_t(kThreads * kWrites));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

} // namespace
