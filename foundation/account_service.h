#pragma once
// The pieces every account-service request is made of: the query builder,
// the transport, the signature, the password scramble and the reply reader.
#include <QChar>
#include <QList>
#include <QPair>
#include <QString>

namespace corvid {

// Pairs in the endpoint's order; values are percent-encoded (UTF-8, RFC 3986
// unreserved characters kept) so no value can change the request.
class Query {
public:
    Query& add(const QString& key, const QString& value);
    // "k1=v1&k2=v2", encoded.
    QString text() const;
    const QList<QPair<QString, QString>>& items() const { return m_items; }

private:
    QList<QPair<QString, QString>> m_items;
};

// base + path + "?" + query (no "?" for an empty query). base is one of the
// deployment's endpoint URLs, path starts with "/".
QString requestUrl(const QString& base, const QString& path, const Query& query);

// Percent-encodes one value the way Query does.
QString percentEncode(const QString& value);

// Why a GET brought no reply text.
enum class HttpError {
    None,               // the server answered; its body (possibly empty) is the text
    NoClient,           // the HTTP client could not be set up; nothing was sent
    Unreachable,        // no reply at all: no network, unknown host, refused, no answer in time
    CertificateRefused, // https: the server's certificate, or the ca_file, was not accepted
    CutReply,           // the reply began but broke off before its body was complete
    UnknownEncoding,    // an encoding other than "" and "GBK" was asked for
};

struct HttpText {
    QString text;                      // the decoded body; "" unless error is None
    HttpError error = HttpError::None;
    QString reason;                    // CertificateRefused: what was not accepted
};

// One blocking GET that shows nothing: the same exchange as httpGetText,
// with the failure returned. A refused certificate is still logged to stderr
// (host, port and reason).
HttpText httpFetchText(const QString& url, const QString& encoding);

// The box httpGetText shows for a failure: "网络连接失败" when the server
// could not be reached, "服务器证书无效" when its certificate was refused,
// "" for failures that show nothing.
QString httpErrorNotice(HttpError error);

// One blocking GET. encoding "" decodes UTF-8, "GBK" decodes GBK, anything
// else drops the reply. Returns "" on any failure; a connection that cannot
// be made shows "网络连接失败". https:// servers must show a certificate that
// checks against the deployment's ca_file (the system's authorities when it
// is empty) for the URL's host, over TLS 1.2 or later; one that does not
// (or a ca_file that cannot be read) shows "服务器证书无效" and logs the
// host, port and reason to stderr, and nothing is sent. The body is kept up to http_max_body bytes and
// the exchange is bounded by http_timeout_s.
QString httpGetText(const QString& url, const QString& encoding);

// RFC 1321 digest of lowBytes(text), 32 lowercase hex characters.
QString md5Hex(const QString& text);
// md5Hex(value + salt).
QString makeSign(const QString& value, const QString& salt);
// Deployment substitution over the first 32 low bytes; its own inverse.
QString passwordScramble(const QString& text);
// Value of the first item whose key (spaces removed) equals key; "" if none.
QString replyValue(const QString& text, const QString& key, QChar itemSeparator,
                   QChar valueSeparator);

} // namespace corvid
