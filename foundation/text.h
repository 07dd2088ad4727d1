#pragma once
// Text and encoding helpers. All text in the client is QString (UTF-16); the
// narrow forms are the ANSI code page (GBK), UTF-8 and plain low bytes.
#include <QByteArray>
#include <QChar>
#include <QString>

#include "window_handle.h"

namespace corvid {

// Text to GBK bytes (files, engine strings, window titles).
QByteArray toAnsi(const QString& text);
// GBK bytes, up to the first zero byte, to text.
QString fromAnsi(const QByteArray& bytes);
// UTF-8 bytes, up to the first zero byte, to text.
QString fromUtf8(const QByteArray& bytes);
// One byte per UTF-16 code unit (its low 8 bits). QByteArray keeps the
// terminating zero byte after size().
QByteArray lowBytes(const QString& text);
// strtol-style decimal value of the leading digits; 0 when there is none.
int textToInt(const QString& text);
// True when every GBK byte of the text is an ASCII digit; true for "".
bool isAllDigits(const QString& text);
// Removes every occurrence of ch in place.
void removeChar(QString& text, QChar ch);
// Local time as "%4d-%02d-%02d %02d:%02d:%02d".
QString nowText();
// Modal box with the caption "提示" and one OK button.
void showMessage(const QString& text, WindowHandle owner = noWindow);
// Plays a wave file without waiting; a missing file plays nothing.
void playSoundFile(const QString& path);

} // namespace corvid
