#pragma once
// The account's sign-in kept between sessions: the access token and its secret in
// the file "flickr-token" of the application's folder in the user's configuration
// folder, never in the settings file. The folder is kept at 0700 and the file at
// 0600 (also when the token is only read); a new file is written beside the old one
// and renamed over it. Anything in the file's place that is not a plain file of this
// user with no access for others (a folder, a FIFO, a link) counts as no token, and
// is never waited on.
// A token found in plain text in the settings ("Flickr"/"token", the old way) is
// moved into the file the first time it is read.
#include <QString>

#include "flickr/QtFlickr.h"

class QSettings;

class FlickrTokenStore
{
public:
    // folder empty: the application's folder in the user's configuration folder.
    explicit FlickrTokenStore(const QString& folder = QString());

    static QString DefaultFolder();
    QString FilePath() const;

    // The stored token, or an empty one; settings is the group "Flickr" of the
    // settings store (for the old plain value), may be null.
    QtfToken Read(QSettings* settings = nullptr) const;
    bool Write(const QtfToken& token) const;
    void Remove() const;

private:
    // The folder, when it is this user's, at 0700 (it may have been opened up since);
    // false when it is missing, someone else's or cannot be made private.
    bool KeepFolderPrivate() const;

    QString folder_;
};
