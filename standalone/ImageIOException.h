#pragma once
// The failure of reading or writing an image file. It carries only the message the
// user sees; callers read it through GetMessage.
#include <exception>
#include <QString>

class ImageIOException : public std::exception
{
public:
    // The message of a failure code (translated in the context "QObject"):
    // 0 unsupported format, 1 file busy, 2 codec unavailable, 3 corrupt image,
    // 4 not three-channel RGB, 5 unsupported bit depth, 6 unsupported TIFF
    // compression, 7 write failure with `text` appended, 8 empty file, 9 neither
    // JPEG nor TIFF content, 10 no permission to read, 11 no such file, 12 a size
    // the machine cannot hold (`text` is the size, "W x H"); any other code gives the
    // general message. `text` is used by codes 7 and 12 alone.
    ImageIOException(int code, const QString& text);
    // A ready message.
    explicit ImageIOException(const QString& message);

    const QString& GetMessage() const { return message_; }

    // The untranslated message of a code, for tests and logs.
    static QString MessageForCode(int code, const QString& text = QString());

private:
    QString message_;
};
