#include "account_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <mutex>

#include "deployment.h"
#include "messagebox.h"
#include "text.h"
#include "codepage.h"

namespace corvid {

QString percentEncode(const QString& value)
{
    // Keeps A-Z a-z 0-9 "-" "." "_" "~"; everything else becomes %XX of its UTF-8 bytes.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

Query& Query::add(const QString& key, const QString& value)
{
    m_items.append({key, value});
    return *this;
}

QString Query::text() const
{
    QString text;
    for (const auto& [key, value] : m_items) {
        if (!text.isEmpty()) text += '&';
        text += percentEncode(key) + '=' + percentEncode(value);
    }
    return text;
}

QString requestUrl(const QString& base, const QString& path, const Query& query)
{
    const QString q = query.text();
    return q.isEmpty() ? base + path : base + path + '?' + q;
}

namespace {

struct Body {
    QByteArray bytes;
    qint64 cap = 0;
};

size_t keepBody(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    const qint64 room = body->cap - body->bytes.size();
    if (room <= 0) return 0; // stop the transfer; what was kept is the reply
    body->bytes.append(data, static_cast<qsizetype>(std::min<qint64>(room, static_cast<qint64>(n))));
    return static_cast<qint64>(n) <= room ? n : 0;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Requests run on threads of their own that may still be inside a
        // handshake when the program exits; OpenSSL's own clean-up at exit
        // would free what they use under them. The process's end frees it.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// Failures that mean the server's certificate (or the authorities it is
// checked against) was not accepted, as opposed to a server out of reach.
bool isCertificateFailure(CURLcode rc)
{
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return true;
    default:
        return false;
    }
}

// "host:port" of a URL ("[::1]:443" for an IPv6 address); never its path or query.
QString hostAndPort(const QUrl& url)
{
    const QString host = url.host();
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return (host.contains(':') ? '[' + host + ']' : host) + ':' + QString::number(port);
}

// The reason goes to the log on one line: control characters from anything
// the server sent (names in its certificate) cannot start a line of their own.
QString oneLine(const QString& text)
{
    QString line = text.trimmed();
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control) c = '?';
    return line;
}

// Logged for every refused certificate, whoever made the request.
QString logRefusal(const QUrl& url, const QString& reason)
{
    const QString line = oneLine(reason);
    std::fprintf(stderr, "corvid: server certificate of %s not accepted: %s\n",
                 qPrintable(hostAndPort(url)), qPrintable(line));
    return line;
}

HttpText failure(HttpError error, const QString& reason = {})
{
    return {QString(), error, reason};
}

} // namespace

HttpText httpFetchText(const QString& url, const QString& encoding)
{
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return failure(HttpError::NoClient);

    const Deployment settings = deployment();
    Body body;
    body.cap = settings.httpMaxBody;
    const QByteArray urlBytes = url.toUtf8();
    const QUrl parsed(url);
    const bool secure = parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QByteArray caFile = QFile::encodeName(settings.caFile);
    if (secure && !caFile.isEmpty() && !QFile(settings.caFile).open(QIODevice::ReadOnly)) {
        // Nothing is sent when the authorities to check the server against are missing.
        curl_easy_cleanup(curl);
        return failure(HttpError::CertificateRefused,
                       logRefusal(parsed, QStringLiteral("ca_file %1 cannot be read").arg(settings.caFile)));
    }
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "UrlTest");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.httpTimeoutS));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings.httpTimeoutS));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // https: the certificate chain and the host name are checked, TLS 1.2 at
    // least. A deployment's ca_file is then the only authority trusted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (isCertificateFailure(rc))
        return failure(HttpError::CertificateRefused,
                       logRefusal(parsed, error[0] ? QString::fromUtf8(error)
                                                   : QString::fromUtf8(curl_easy_strerror(rc))));
    // No reply at all: the address could not be opened.
    if (status == 0) return failure(HttpError::Unreachable);
    // A read that failed part-way counts as no body; a body stopped at the
    // cap is kept as far as it goes.
    const bool capped = rc == CURLE_WRITE_ERROR && body.bytes.size() >= body.cap;
    if (rc != CURLE_OK && !capped) return failure(HttpError::CutReply);

    const qsizetype end = body.bytes.indexOf('\0');
    const QByteArray bytes = end < 0 ? body.bytes : body.bytes.left(end);
    if (encoding.isEmpty()) return {QString::fromUtf8(bytes), HttpError::None, {}};
    if (encoding == QLatin1String("GBK")) return {decodeGbk(bytes), HttpError::None, {}};
    return failure(HttpError::UnknownEncoding);
}

QString httpErrorNotice(HttpError error)
{
    switch (error) {
    case HttpError::Unreachable:
        return QStringLiteral("网络连接失败");
    case HttpError::CertificateRefused:
        return QStringLiteral("服务器证书无效");
    default:
        return {};
    }
}

QString httpGetText(const QString& url, const QString& encoding)
{
    const HttpText reply = httpFetchText(url, encoding);
    const QString notice = httpErrorNotice(reply.error);
    if (!notice.isEmpty())
        messageBox(noWindow, notice, QStringLiteral("提示"), MessageButtons::Ok);
    return reply.text;
}

QString md5Hex(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(lowBytes(text), QCryptographicHash::Md5).toHex());
}

QString makeSign(const QString& value, const QString& salt)
{
    return md5Hex(value + salt);
}

QString passwordScramble(const QString& text)
{
    static const char plainOrder[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QByteArray table = deployment().scrambleTable.toLatin1();
    QByteArray bytes = lowBytes(text).left(32);
    for (char& c : bytes) {
        const char* at = c ? std::strchr(plainOrder, c) : nullptr;
        if (at && table.size() == 62) c = table.at(at - plainOrder);
    }
    return fromAnsi(bytes);
}

QString replyValue(const QString& text, const QString& key, QChar itemSeparator,
                   QChar valueSeparator)
{
    if (text.isEmpty()) return {};
    QString rest;
    rest.reserve(text.size());
    for (QChar c : text) {
        if (c == '{' || c == '}' || c == '[' || c == ']' || c == '"') continue;
        rest += c;
    }
    qsizetype from = 0;
    while (from <= rest.size()) {
        qsizetype sep = rest.indexOf(itemSeparator, from);
        const bool last = sep < 0;
        if (last) sep = rest.size();
        const QStringView item = QStringView(rest).mid(from, sep - from);
        from = sep + 1;
        if (!item.isEmpty()) {
            const qsizetype colon = item.indexOf(valueSeparator);
            if (colon >= 0) {
                QString itemKey = item.left(colon).toString();
                itemKey.remove(' ');
                if (itemKey == key) return item.mid(colon + 1).toString();
            }
        }
        if (last) break;
    }
    return {};
}

} // namespace corvid
