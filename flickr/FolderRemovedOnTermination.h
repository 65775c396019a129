#pragma once
// A folder of files (no folders in it) that SIGINT and SIGTERM remove, with its
// files, while an instance names it; the signal then does what it did before (most
// often: end the program). A run ended that way leaves no rendered photo behind.
#include <QString>

class FolderRemovedOnTermination
{
public:
    explicit FolderRemovedOnTermination(const QString& folder);
    ~FolderRemovedOnTermination();
    FolderRemovedOnTermination(const FolderRemovedOnTermination&) = delete;
    FolderRemovedOnTermination& operator=(const FolderRemovedOnTermination&) = delete;

private:
    int slot_ = -1;
};
