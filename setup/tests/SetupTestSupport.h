/*
 * Gives each test a temporary folder of its own and builds an install root in it before the test
 * body runs. The root and resource folder in use are selected through free functions, so that
 * selection lives outside the fixture object and TearDown has to reset it before the folder goes.
 * Zip and Bom write their files through Resources, which also switches the program to the test's
 * own resource folder. A test may call MakeRoot again to swap the root for one with other facts.
 */
#pragma once
// A sandboxed install root per test, with resources of the test's own making (small
// ZIPs and a bill of materials) or the program's real payloads.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "setup/InstallContext.h"
#include "setup/InstallRoot.h"
#include "setup/Resources.h"

namespace setuptest {

namespace fs = std::filesystem;

struct ZipItem
{
    std::string name;
    std::string data;
    // A fixed default, so an item's time does not depend on when the test runs.
    time_t mtime = 1600000000;
    unsigned mode = 0644;
};

inline std::string ReadAll(const fs::path& file)
{
    // A file that cannot be opened reads as an empty string, so compare with known content or
    // check existence to tell the two apart.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const fs::path& file, const std::string& text)
{
    // An output stream creates no folders, so the parents must exist first.
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text can be read back at
    // once.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Records the events; onEvent may act on them (answer an error with a stop).
class RecordingSink : public IInstallProgressEventSink
{
public:
    explicit RecordingSink(InstallContext& context) : context(context) {}
    void OnProgressEvent(int event) override
    {
        // Recorded before the callback runs, so onEvent already finds the current event in Count.
        events.push_back(event);
        // The text is copied now because the context is a live object that may hold something else
        // later.
        if (event == kEventError)
            errors.push_back(context.currentItemName + ": " + context.errorText);
        if (onEvent)
            onEvent(event);
    }
    int Count(int event) const { return int(std::count(events.begin(), events.end(), event)); }

    // Held by reference: the context must outlive the sink.
    InstallContext& context;
    std::vector<int> events;
    std::vector<std::string> errors;
    std::function<void(int)> onEvent;
};

class SetupRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A parameterised test's name holds "/": it would make a folder inside another.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::temp_directory_path() / ("setup-test-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Resolving links needs an existing folder, hence after the creation. Paths built from dir
        // then hold no symbolic link of the temporary folder's own path.
        dir = fs::canonical(dir);
        MakeRoot(64);
    }
    void TearDown() override
    {
        ForgetInstallRoot();
        UseResourceFolder("");
        fs::remove_all(dir);
    }

    // A fresh root of the given kind at dir/root.
    void MakeRoot(int bits, int major = 6, bool admin = true)
    {
        // Let go of the old root before its files are deleted below.
        ForgetInstallRoot();
        root = dir / "root";
        fs::remove_all(root);
        std::string error;
        ASSERT_TRUE(MakeInstallRoot(root.string(), InstallRootOptions{bits, major, admin}, error)) << error;
        ASSERT_TRUE(UseInstallRoot(root.string(), error)) << error;
    }

    // Test resources in dir/res.
    fs::path Resources()
    {
        const fs::path res = dir / "res";
        fs::create_directories(res / "TYPE_ZIP_FILE");
        UseResourceFolder(res.string());
        return res;
    }

    void Zip(const std::string& payload, const std::vector<ZipItem>& items)
    {
        const fs::path file = Resources() / "TYPE_ZIP_FILE" / payload;
        archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
        for (const ZipItem& item : items) {
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, item.name.c_str());
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, item.mode);
            archive_entry_set_size(e, la_int64_t(item.data.size()));
            archive_entry_set_mtime(e, item.mtime, 0);
            ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
            archive_write_data(a, item.data.data(), item.data.size());
            archive_entry_free(e);
        }
        // Closing writes the ZIP's central directory, so it must come before the archive is read.
        archive_write_close(a);
        archive_write_free(a);
    }

    // The bill of materials from UTF-8 text (stored as UTF-16LE, NUL-ended).
    void Bom(const std::string& text)
    {
        std::string wide;
        // The added NUL takes the same path as the text: "ab" becomes 61 00 62 00 00 00.
        for (char c : text + std::string(1, '\0')) {
            wide += c;
            wide += '\0';
        }
        WriteAll(Resources() / "BOM_FILE_TYPE" / "BOM_FILE", wide);
    }

    // The program's own payloads.
    void RealPayloads()
    {
        UseResourceFolder("");
        ASSERT_TRUE(RegisterInstallerPayloads());
    }

    // Keep the argument relative: joining a path that starts with "/" would drop the root.
    std::string P(const std::string& relative) const { return (root / relative).string(); }

    fs::path dir, root;
};

} // namespace setuptest
