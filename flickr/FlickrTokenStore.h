#pragma once
// The account's sign-in kept between sessions: the access token and its secret in
// the file "flickr-token" of the application's folder in the user's configuration
// folder, never in the settings file. The folder is kept at 0700 and the file at
// 0600; a new file is written beside the old one and renamed over it. A file that
// is not a plain file of this user with no access for others counts as no token.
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
    QString folder_;
};
