/*
 * Turns a failure code into the sentence the user reads. Both routes from a code start at the same
 * table: the constructor looks the sentence up in the loaded translations, MessageForCode keeps
 * the English, and each puts the caller's text in only where the sentence has a place for it.
 */
#include "standalone/ImageIOException.h"

#include <QCoreApplication>

namespace {

const char* CodeText(int code)
{
    switch (code) {
    case 0: return QT_TRANSLATE_NOOP("QObject", "Unsupported image format.");
    case 1: return QT_TRANSLATE_NOOP("QObject", "Error reading image. Another process may be working on the image.");
    case 2: return QT_TRANSLATE_NOOP("QObject", "Image IO Error.");
    case 3: return QT_TRANSLATE_NOOP("QObject", "The image may be corrupt.");
    case 4: return QT_TRANSLATE_NOOP("QObject", "Only 3 channel RGB images are supported.");
    case 5: return QT_TRANSLATE_NOOP("QObject", "Unsupported bit depth.");
    case 6: return QT_TRANSLATE_NOOP("QObject", "The TIFF compression of this image is not supported.");
    case 7: return QT_TRANSLATE_NOOP("QObject", "Unable to write image. %1");
    case 8: return QT_TRANSLATE_NOOP("QObject", "The file is empty.");
    case 9: return QT_TRANSLATE_NOOP("QObject", "The file is neither a JPEG nor a TIFF image.");
    case 10: return QT_TRANSLATE_NOOP("QObject", "You are not allowed to read the file.");
    case 11: return QT_TRANSLATE_NOOP("QObject", "The file does not exist.");
    case 12: return QT_TRANSLATE_NOOP("QObject", "The image is too large: %1 pixels.");
    default: return QT_TRANSLATE_NOOP("QObject", "General ImageIO error.");
    }
}

// The codes whose message has a place for the text.
bool TakesText(int code)
{
    // Must match the entries above that contain %1: a code missing here would show the marker
    // itself to the user.
    return code == 7 || code == 12;
}

}  // namespace

ImageIOException::ImageIOException(int code, const QString& text)
{
    // The lookup comes before the text is filled in, because the translation is keyed by the
    // sentence with its %1 still in place.
    message_ = QCoreApplication::translate("QObject", CodeText(code));
    if (TakesText(code))
        message_ = message_.arg(text);
}

ImageIOException::ImageIOException(const QString& message) : message_(message) {}

QString ImageIOException::MessageForCode(int code, const QString& text)
{
    QString message = QString::fromLatin1(CodeText(code));
    return TakesText(code) ? message.arg(text) : message;
}
