#pragma once
// The programs the product installs itself into: Photoshop and Photoshop Elements
// installations (the plug-in goes into their plug-in folder), Lightroom (an
// external-editor preset) and a folder the user picks (CustomHost).
#include <memory>
#include <string>
#include <vector>

// Kinds of GetPath and GetText.
enum HostPathKind : int {
    kHostPluginFolder = 0,
    kHostPanelsFolder = 1,
    kHostScriptsFolder = 2,
    kHostPresetFolder = 3,
    kHostApplicationFolder = 6,
    kHostProgram = 7,
};
enum HostTextKind : int { kHostPresetText = 0, kHostFamilyName = 6 };

class IKorvellineHost
{
public:
    virtual ~IKorvellineHost() = default;
    virtual bool HasPluginFolder() const = 0;
    virtual bool SupportsScripts() const = 0;
    virtual bool SupportsPanels() const = 0;
    virtual bool Is64Bit() const = 0;
    virtual std::string GetName() const = 0;
    // A folder or file of the host by kind; empty for a kind it does not have.
    virtual std::string GetPath(int kind) const = 0;
    virtual std::string GetText(int kind) const = 0;
    // Only the custom host stores folders (kinds 0, 1, 2).
    virtual void SetPath(int kind, const std::string& folder) = 0;
};

struct HostData
{
    std::string name, pluginFolder, scriptsFolder, panelsFolder, applicationFolder;
    bool is64 = false;
    bool found = false;
    float version = 0;
};

class PhotoshopHost : public IKorvellineHost
{
public:
    // versionKey below HKEY_LOCAL_MACHINE ("SOFTWARE\Adobe\Photoshop\12.0"), read in
    // the 64-bit view when is64.
    PhotoshopHost(const std::string& versionKey, bool is64, bool isElements);
    bool HasPluginFolder() const override { return data_.found; }
    bool SupportsScripts() const override { return !isElements_ && data_.version >= 9; }
    bool SupportsPanels() const override { return !isElements_ && data_.version >= 11; }
    bool Is64Bit() const override { return data_.is64; }
    std::string GetName() const override { return data_.name; }
    std::string GetPath(int kind) const override;
    std::string GetText(int kind) const override;
    void SetPath(int, const std::string&) override {}
    const HostData& Data() const { return data_; }

private:
    void ReadHostFolders(const std::string& versionKey);
    HostData data_;
    bool isElements_ = false;
};

class LightroomHost : public IKorvellineHost
{
public:
    LightroomHost();
    bool HasPluginFolder() const override { return data_.found; }
    bool SupportsScripts() const override { return false; }
    bool SupportsPanels() const override { return false; }
    bool Is64Bit() const override { return data_.is64; }
    std::string GetName() const override { return data_.name; }
    std::string GetPath(int kind) const override;
    std::string GetText(int kind) const override;
    void SetPath(int, const std::string&) override {}

private:
    HostData data_;
    std::string presetFolder_;
};

class CustomHost : public IKorvellineHost
{
public:
    CustomHost();
    bool HasPluginFolder() const override { return true; }
    bool SupportsScripts() const override { return false; }
    bool SupportsPanels() const override { return false; }
    bool Is64Bit() const override { return data_.is64; }
    void SetIs64Bit(bool is64) { data_.is64 = is64; }
    std::string GetName() const override { return data_.name + (data_.is64 ? " 64" : " 32"); }
    std::string GetPath(int kind) const override;
    std::string GetText(int kind) const override;
    void SetPath(int kind, const std::string& folder) override;

private:
    HostData data_;
};

// The installed hosts in discovery order: Photoshop in the 64-bit, then the 32-bit
// view, Elements in the 32-bit, then the 64-bit view (the first view that reports an
// installation's plug-in folder wins), then Lightroom when its preset folder exists.
std::vector<std::unique_ptr<IKorvellineHost>> DiscoverHosts();
void FindPhotoshopHosts(std::vector<std::unique_ptr<IKorvellineHost>>& list, const std::string& baseKey,
                        bool use64BitView, bool isElements);
bool VersionIsSupported(const std::string& subkeyName, bool isElements);
// The preset template with "$colorspace$" filled in.
std::string LightroomPresetText();

// Whether a process runs whose program has the file-name part of executablePath as
// its name (without regard to case): its /proc/PID/exe, its argv[0] (split at "/" and
// "\") or its comm.
bool IsProcessRunning(const std::string& executablePath);
// Whether the process with this id runs (one that ended but was not reaped does not).
bool ProcessIdRuns(long pid);
// The same for several programs in one look at the process list.
std::vector<bool> ProcessesRunning(const std::vector<std::string>& executablePaths);
