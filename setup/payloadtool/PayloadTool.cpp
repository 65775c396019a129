// velostra-payload: builds the installer's payload ZIPs and its bill of materials
// from a manifest, and a Qt resource list naming them.
//
//   velostra-payload --manifest FILE --out DIR [--source-dir DIR] [--define NAME=VALUE]...
//
// Manifest lines (fields separated by tabs; "#" starts a comment line):
//   payload NAME                       a payload, which may stay empty
//   entry   PAYLOAD ENTRY-NAME SOURCE  one file; SOURCE is a path (relative to the
//                                      source folder; "@NAME@" takes a --define), or
//                                      "script:CODE" (a /bin/sh script exiting CODE),
//                                      or "standin:TEXT" (a text file in place of a
//                                      component not built here)
//   tree    PAYLOAD FOLDER [UNDER]     every file below FOLDER, by its relative path
//                                      (below UNDER/ in the payload when given)
//   bom     FILE-NAME A.B.C.D          a line of the bill of materials
// Writes DIR/TYPE_ZIP_FILE/NAME for each payload, DIR/BOM_FILE_TYPE/BOM_FILE (UTF-16LE,
// "NAME:MS LS" lines, NUL-ended) and DIR/payloads.qrc.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One file of a ZIP, held whole in memory. The defaults describe a plain, non-executable file; the
// branches that build entries in main and FileEntry set mode and time themselves.
struct Entry
{
    std::string name;
    std::string data;
    unsigned mode = 0644;
    time_t mtime = 0;
};

// One ZIP to write. Its entries go into the archive in the order they were added, and a payload
// without entries still gives a valid, empty ZIP.
struct Payload
{
    std::string name;
    std::vector<Entry> entries;
};

// Ends the program with exit code 1 on the first error. Because it is marked noreturn, callers
// such as the find lambda in main need no return value after it.
[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "velostra-payload: %s\n", message.c_str());
    std::exit(1);
}

std::string ReadFile(const fs::path& path)
{
    // Binary mode keeps the bytes as they are. An empty file gives an empty string: inserting an
    // empty buffer only sets the stream's fail bit, which str() does not look at.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes an entry from a file on disk, with its own permission bits and time. The mask 0777 drops
// the file type and the set-id bits, so an executable stays executable in the ZIP. stat follows
// symbolic links, so a link to a regular file is stored as that file's contents.
Entry FileEntry(const std::string& name, const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        Fail("no file " + path.string());
    return Entry{name, ReadFile(path), unsigned(st.st_mode & 0777), st.st_mtime};
}

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) {
        // Empty fields are dropped, so several tabs in a row count as one separator and a manifest
        // may line up its columns. Spaces are part of a field. The price is that a field cannot be
        // given as empty.
        if (!field.empty())
            fields.push_back(field);
    }
    return fields;
}

void WriteZip(const Payload& payload, const fs::path& file)
{
    archive* a = archive_write_new();
    // The format has to be chosen before its compression, and both before the archive is opened.
    archive_write_set_format_zip(a);
    archive_write_zip_set_compression_deflate(a);
    if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK)
        Fail("cannot write " + file.string() + ": " + archive_error_string(a));
    for (const Entry& e : payload.entries) {
        archive_entry* entry = archive_entry_new();
        // The size is declared in the header, so the header goes first and exactly that many bytes
        // must follow.
        archive_entry_set_pathname_utf8(entry, e.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_size(entry, la_int64_t(e.data.size()));
        archive_entry_set_mtime(entry, e.mtime, 0);
        // archive_write_data returns the number of bytes it took; a short count is as much a
        // failure as an error code. An empty file passes, since 0 equals 0.
        if (archive_write_header(a, entry) != ARCHIVE_OK ||
            archive_write_data(a, e.data.data(), e.data.size()) != la_ssize_t(e.data.size()))
            Fail("cannot write " + e.name + " into " + file.string() + ": " + archive_error_string(a));
        archive_entry_free(entry);
    }
    // Closing writes the ZIP's central directory, without which the archive cannot be read. It is
    // called apart from archive_write_free so that its failure, for instance on a full disk, is
    // reported.
    if (archive_write_close(a) != ARCHIVE_OK)
        Fail("cannot finish " + file.string() + ": " + archive_error_string(a));
    archive_write_free(a);
}

// "A.B.C.D" as the two 32-bit halves of a file version.
std::string BomLine(const std::string& name, const std::string& dotted)
{
    unsigned v[4] = {0, 0, 0, 0};
    if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4 ||
        std::any_of(std::begin(v), std::end(v), [](unsigned p) { return p > 65535; }))
        Fail("bad version '" + dotted + "' for " + name);
    return name + ":" + std::to_string((v[0] << 16) | v[1]) + " " + std::to_string((v[2] << 16) | v[3]) + "\n";
}

// Leaves a file with the same contents alone, so that its modification time stays and a build step
// that compares times does not run again for nothing.
void WriteIfChanged(const fs::path& file, const std::string& data)
{
    std::error_code ec;
    if (fs::exists(file, ec) && ReadFile(file) == data)
        return;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    if (!out)
        Fail("cannot write " + file.string());
}

} // namespace

int main(int argc, char** argv)
{
    fs::path manifest, out, sourceDir = fs::current_path();
    std::map<std::string, std::string> defines;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a missing one is reported before the option's name is
        // looked at.
        if (i + 1 >= argc)
            Fail(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--manifest")
            manifest = value;
        else if (arg == "--out")
            out = value;
        else if (arg == "--source-dir")
            sourceDir = value;
        else if (arg == "--define" && value.find('=') != std::string::npos)
            defines[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        else
            Fail("unknown option " + arg);
    }
    if (manifest.empty() || out.empty())
        Fail("usage: velostra-payload --manifest FILE --out DIR [--source-dir DIR] [--define NAME=VALUE]...");

    // Generated entries carry the manifest's time.
    struct stat mst {};
    ::stat(manifest.c_str(), &mst);

    std::vector<Payload> payloads;
    // The reference points into the payloads vector and is good only until the next push_back.
    // Each manifest line uses it up before the next line is read. A payload must be declared above
    // the lines that fill it.
    auto find = [&](const std::string& name, int line) -> Payload& {
        for (Payload& p : payloads) {
            if (p.name == name)
                return p;
        }
        Fail(manifest.string() + ":" + std::to_string(line) + ": payload " + name + " is not declared");
    };
    // Replaces each "@NAME@", then puts a relative result below the source folder. With --define
    // QT=/opt/qt, "@QT@/lib/a" becomes "/opt/qt/lib/a", which is absolute and stays as it is. An
    // "@" without a partner is taken as part of the path.
    auto resolve = [&](std::string text, int line) {
        size_t at;
        while ((at = text.find('@')) != std::string::npos) {
            const size_t end = text.find('@', at + 1);
            if (end == std::string::npos)
                break;
            const std::string name = text.substr(at + 1, end - at - 1);
            if (!defines.count(name))
                Fail(manifest.string() + ":" + std::to_string(line) + ": nothing defines @" + name + "@");
            text.replace(at, end - at + 1, defines[name]);
        }
        const fs::path path(text);
        return path.is_absolute() ? path : sourceDir / path;
    };

    std::string bom;
    std::ifstream in(manifest);
    if (!in)
        Fail("cannot read " + manifest.string());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = SplitTabs(line);
        const std::string where = manifest.string() + ":" + std::to_string(number) + ": ";
        if (f[0] == "payload" && f.size() == 2) {
            payloads.push_back(Payload{f[1], {}});
        } else if (f[0] == "entry" && f.size() == 4) {
            Payload& p = find(f[1], number);
            // The numbers 7 and 8 below are the lengths of "script:" and "standin:". The script
            // gets mode 0755 because the installer has to be able to start it.
            if (f[3].rfind("script:", 0) == 0) {
                p.entries.push_back(Entry{f[2], "#!/bin/sh\n# stand-in for " + f[2] + "\nexit " + f[3].substr(7) + "\n",
                                          0755, mst.st_mtime});
            } else if (f[3].rfind("standin:", 0) == 0) {
                p.entries.push_back(Entry{f[2], "stand-in: " + f[3].substr(8) + "\n", 0644, mst.st_mtime});
            } else {
                p.entries.push_back(FileEntry(f[2], resolve(f[3], number)));
            }
        } else if (f[0] == "tree" && (f.size() == 3 || f.size() == 4)) {
            Payload& p = find(f[1], number);
            const fs::path folder = resolve(f[2], number);
            const fs::path under = f.size() == 4 ? fs::path(f[3]) : fs::path();
            // The comparison goes by whole path components, so "a/../b" is refused while a folder
            // named "a..b" is allowed.
            if (under.is_absolute() || std::find(under.begin(), under.end(), "..") != under.end())
                Fail(where + "'" + f[3] + "' is no folder inside the payload");
            if (!fs::is_directory(folder))
                Fail(where + "no folder " + folder.string());
            std::vector<fs::path> files;
            for (const auto& item : fs::recursive_directory_iterator(folder)) {
                if (item.is_regular_file())
                    files.push_back(item.path());
            }
            // The order of a directory iteration is unspecified; sorting gives the ZIP the same
            // entry order on each run.
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files)
                p.entries.push_back(FileEntry((under / file.lexically_relative(folder)).generic_string(), file));
        } else if (f[0] == "bom" && f.size() == 3) {
            bom += BomLine(f[1], f[2]);
        } else {
            Fail(where + "cannot read '" + line + "'");
        }
    }

    fs::create_directories(out / "TYPE_ZIP_FILE");
    fs::create_directories(out / "BOM_FILE_TYPE");
    // rcc looks up the file paths relative to the .qrc file, which lies in the output folder
    // itself. The prefix and alias make the resource name, ":/setup/TYPE_ZIP_FILE/NAME".
    std::string qrc = "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/setup\">\n";
    for (const Payload& p : payloads) {
        WriteZip(p, out / "TYPE_ZIP_FILE" / p.name);
        qrc += "  <file alias=\"TYPE_ZIP_FILE/" + p.name + "\">TYPE_ZIP_FILE/" + p.name + "</file>\n";
    }
    std::string wide;
    // Each ASCII byte followed by a zero byte is its UTF-16LE form, so "A" becomes 41 00. The
    // added NUL is widened as well and becomes the two-byte end mark. The loop variable is
    // unsigned so that bytes from 0x80 up compare as such and are refused.
    for (unsigned char c : bom + std::string(1, '\0')) {
        if (c >= 0x80)
            Fail("the bill of materials holds plain ASCII names only");
        wide += char(c);
        wide += '\0';
    }
    WriteIfChanged(out / "BOM_FILE_TYPE" / "BOM_FILE", wide);
    qrc += "  <file alias=\"BOM_FILE_TYPE/BOM_FILE\">BOM_FILE_TYPE/BOM_FILE</file>\n</qresource>\n</RCC>\n";
    WriteIfChanged(out / "payloads.qrc", qrc);
    return 0;
}
