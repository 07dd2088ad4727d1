// Reply helpers of foundation: replyValue over the separators the client
// uses and any others, the text helpers a reply passes through (decoding,
// textToInt, low bytes, digits) and the query builder that sends values out.
#include <fuzzer/FuzzedDataProvider.h>

#include <QUrl>

#include <cstdlib>

#include "account_service.h"
#include "codepage.h"
#include "fuzz_support.h"
#include "text.h"

using namespace corvid;

namespace {

void check(bool condition, const char* what)
{
    if (condition) return;
    fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

bool isUnreservedOrEscape(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
           || u == '_' || u == '~' || u == '%';
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // The pairs the client reads replies and files with, or any two characters.
    static const char16_t pairs[][2] = {{u',', u':'}, {u',', u'='}, {u';', u'='}};
    QChar itemSeparator;
    QChar valueSeparator;
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    if (choice < 3) {
        itemSeparator = QChar(pairs[choice][0]);
        valueSeparator = QChar(pairs[choice][1]);
    } else {
        itemSeparator = QChar(input.ConsumeIntegral<char16_t>());
        valueSeparator = QChar(input.ConsumeIntegral<char16_t>());
    }
    const bool gbk = input.ConsumeBool();
    const QString key = QString::fromUtf8(QByteArray::fromStdString(input.ConsumeRandomLengthString(32)));
    const QByteArray bytes = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    // A reply is decoded as UTF-8 or GBK, up to its first zero byte.
    const QString text = gbk ? fromAnsi(bytes) : fromUtf8(bytes);

    const QString value = replyValue(text, key, itemSeparator, valueSeparator);
    check(value.size() <= text.size(), "a value is part of its reply");
    (void)textToInt(value);
    (void)textToInt(text);
    (void)isAllDigits(value);
    check(lowBytes(text).size() == text.size(), "one low byte per code unit");
    (void)decodeGbk(encodeGbk(text));

    // Whatever a value holds, it cannot change the request: the encoded form
    // holds only unreserved characters and escapes, and decodes back.
    Query query;
    query.add(key, value).add(QStringLiteral("sign"), text);
    const QString encoded = percentEncode(text);
    for (QChar c : encoded) check(isUnreservedOrEscape(c), "percent-encoding leaves only safe characters");
    if (QString::fromUtf8(text.toUtf8()) == text) {
        check(QUrl::fromPercentEncoding(encoded.toLatin1()) == text, "percent-encoding decodes back");
    }
    const QString request = requestUrl(QStringLiteral("http://127.0.0.1:8899"), QStringLiteral("/p"), query);
    check(request.count(QLatin1Char('&')) == 1 && request.count(QLatin1Char('?')) == 1,
          "a value adds no query item");
    (void)md5Hex(text);
    (void)passwordScramble(text);
    return 0;
}
