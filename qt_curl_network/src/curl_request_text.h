#ifndef QT_CURL_NETWORK_SRC_CURL_REQUEST_TEXT_H_
#define QT_CURL_NETWORK_SRC_CURL_REQUEST_TEXT_H_

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace cardew {

// The CURLOPT_RESOLVE entry "host:port:address[,address...]" for `url`: the fully decoded host,
// the URL's port (else 443 for "https", else 80), IPv6 addresses in brackets.
QString ResolveEntry(const QUrl& url, const QStringList& addresses);

// True when `text` is an IPv4 or IPv6 address text.
bool IsIpAddressText(const QString& text);

// True when `method` is a non-empty HTTP token (RFC 9110 tchar), fit for a request line.
bool IsHttpToken(const QString& method);

// True when `text` has no CR, LF or NUL, so that it cannot end a header line early.
bool IsSingleHeaderLine(const QString& text);

// Cookie texts of the "Set-Cookie" lines in `header_bytes` (split at CRLF, case-sensitive),
// appended to `cookies` when non-empty and not already there.
void AppendSetCookieTexts(const QByteArray& header_bytes, QStringList* cookies);

}  // namespace cardew

#endif  // QT_CURL_NETWORK_SRC_CURL_REQUEST_TEXT_H_
