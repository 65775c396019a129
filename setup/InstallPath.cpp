/*
 * Parses path text into components and joins them again with "/". FromText and Join both go
 * through Append, so one set of separator rules holds for all of them.
 */
#include "setup/InstallPath.h"

namespace {
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}
} // namespace

InstallPath InstallPath::FromText(const std::string& text)
{
    InstallPath path;
    path.Append(text);
    return path;
}

InstallPath InstallPath::Join(const InstallPath& path, const std::string& text)
{
    InstallPath joined = path;
    joined.Append(text);
    return joined;
}

InstallPath& InstallPath::Append(const std::string& text)
{
    // Only the first text of an empty path can make it absolute; appending "/b" to "a" gives
    // "a/b".
    if (components_.empty() && !absolute_ && !network_ && !text.empty() && IsSeparator(text[0])) {
        size_t leading = 0;
        while (leading < text.size() && IsSeparator(text[leading]))
            ++leading;
        absolute_ = true;
        // Exactly two separators: "//srv/x" is a network path, "///x" becomes "/x".
        network_ = leading == 2;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        // Drops the empty pieces of doubled or trailing separators.
        if (end > start)
            components_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return *this;
}

InstallPath& InstallPath::Parent()
{
    // An empty path stays empty, and the absolute and network flags are kept.
    if (!components_.empty())
        components_.pop_back();
    return *this;
}

std::string InstallPath::LastComponent() const
{
    return components_.empty() ? std::string() : components_.back();
}

std::string InstallPath::ToText() const
{
    std::string text;
    if (network_)
        text = "//";
    else if (absolute_)
        text = "/";
    for (size_t i = 0; i < components_.size(); ++i) {
        if (i)
            text += '/';
        text += components_[i];
    }
    // No components is an empty text, never "/": nothing addresses the whole disk.
    return components_.empty() ? std::string() : text;
}
