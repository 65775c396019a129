#pragma once
// A path made of components, the way the installer builds every folder and file
// name: parsed from text at "/" and "\", extended by texts, shortened by one
// component, and turned back into text with "/" between the components. A text that
// starts with one separator keeps its leading "/" (an absolute path); one that starts
// with two is a network path and keeps both.
#include <string>
#include <vector>

class InstallPath
{
public:
    InstallPath() = default;
    static InstallPath FromText(const std::string& text);
    static InstallPath Join(const InstallPath& path, const std::string& text);

    InstallPath& Append(const std::string& text);
    InstallPath& Parent();
    std::string LastComponent() const;
    std::string ToText() const;
    std::string ToUtf8() const { return ToText(); }

    const std::vector<std::string>& Components() const { return components_; }
    bool IsAbsolute() const { return absolute_; }
    bool IsNetworkPath() const { return network_; }
    bool Empty() const { return components_.empty(); }

private:
    std::vector<std::string> components_;
    bool absolute_ = false;
    bool network_ = false;
};
