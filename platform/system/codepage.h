#pragma once
// The client's "ANSI code page" is GBK (code page 936), converted with iconv.
#include <QByteArray>
#include <QString>

namespace corvid {

// Encodes text as GBK. A character GBK cannot encode becomes "?", so the
// result never silently loses a position.
QByteArray encodeGbk(const QString& text);

// Decodes GBK bytes. A byte sequence that is not GBK becomes U+FFFD.
QString decodeGbk(const QByteArray& bytes);

} // namespace corvid
