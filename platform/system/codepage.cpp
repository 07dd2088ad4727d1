#include "codepage.h"

#include <QList>

#include <iconv.h>

#include <cerrno>
#include <string>

namespace corvid {
namespace {

// Converts with iconv; on an input sequence the target cannot take (or the
// source does not hold), writes `replacement` and skips `skip` input bytes.
std::string convert(const char* to, const char* from, const std::string& input,
                    const std::string& replacement, size_t skip)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    out.reserve(input.size() * 2 + 8);
    char buffer[4096];
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    // The input goes to iconv in pieces of a bounded size, so that a call
    // never looks at more than one piece (checked memory tools inspect all
    // of the input a call is given, which made long damaged text quadratic).
    constexpr size_t kPiece = sizeof buffer / 2;
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t piece = inLeft < kPiece ? inLeft : kPiece;
        size_t pieceLeft = piece;
        size_t rc = iconv(cd, &in, &pieceLeft, &outPtr, &outLeft);
        const bool lastPiece = piece == inLeft;
        const size_t used = piece - pieceLeft;
        inLeft -= used;
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // A sequence cut by the end of a piece (not of the input) is
        // converted with the next piece.
        if (errno == EINVAL && !lastPiece && used > 0) continue;
        // EILSEQ (not convertible) or EINVAL (cut short at the end).
        out += replacement;
        size_t step = skip < inLeft ? skip : inLeft;
        in += step;
        inLeft -= step;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    iconv_close(cd);
    return out;
}

} // namespace

QByteArray encodeGbk(const QString& text)
{
    if (text.isEmpty()) return {};
    // UTF-32 input lets one bad character be skipped as one 4-byte unit;
    // a lone surrogate becomes U+FFFD first and is then replaced by "?".
    QList<uint> ucs4 = text.toUcs4();
    std::string input(reinterpret_cast<const char*>(ucs4.constData()), ucs4.size() * 4);
    std::string out = convert("GBK", "UTF-32LE", input, "?", 4);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QString decodeGbk(const QByteArray& bytes)
{
    if (bytes.isEmpty()) return {};
    std::string input(bytes.constData(), static_cast<size_t>(bytes.size()));
    // U+FFFD in UTF-16LE.
    std::string out = convert("UTF-16LE", "GBK", input, std::string("\xFD\xFF", 2), 1);
    return QString(reinterpret_cast<const QChar*>(out.data()), static_cast<qsizetype>(out.size() / 2));
}

} // namespace corvid
