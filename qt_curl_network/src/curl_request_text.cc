/*
 * Builds and checks the texts that pass between a request and libcurl. A transfer runs the three
 * checks before it creates its easy handle, so ResolveEntry gets only addresses that passed
 * IsIpAddressText. AppendSetCookieTexts works on the answer's header bytes once the transfer is
 * over.
 */
#include "curl_request_text.h"

#include <arpa/inet.h>

#include <cstring>

namespace cardew {

QString ResolveEntry(const QUrl& url, const QStringList& addresses) {
  int port = url.port();
  if (port < 0)
    port = url.scheme() == QLatin1String("https") ? 443 : 80;
  QStringList written;
  written.reserve(addresses.size());
  // A colon separates the entry's fields, so an address that contains one needs brackets: host h
  // over https with address ::1 gives h:443:[::1].
  for (const QString& address : addresses)
    written << (address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                                   : address);
  return QStringLiteral("%1:%2:%3")
      .arg(url.host(QUrl::FullyDecoded))
      .arg(port)
      .arg(written.join(QLatin1Char(',')));
}

bool IsIpAddressText(const QString& text) {
  // inet_pton stops at a NUL, so an address followed by a NUL and other text would otherwise pass.
  for (const QChar c : text) {
    if (c.unicode() == 0 || c.unicode() > 0x7f)
      return false;
  }
  const QByteArray bytes = text.toLatin1();
  unsigned char buffer[16];
  return inet_pton(AF_INET, bytes.constData(), buffer) == 1 ||
         inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

bool IsHttpToken(const QString& method) {
  if (method.isEmpty())
    return false;
  for (const QChar c : method) {
    const ushort u = c.unicode();
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    // The range test comes before the cast, which would cut U+0121 down to '!'. strchr also finds
    // the terminating NUL, hence the test for zero.
    if (!alnum && (u > 0x7f || !std::strchr("!#$%&'*+-.^_`|~", static_cast<char>(u)) || u == 0))
      return false;
  }
  return true;
}

bool IsSingleHeaderLine(const QString& text) {
  return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) &&
         !text.contains(QChar(0));
}

void AppendSetCookieTexts(const QByteArray& header_bytes, QStringList* cookies) {
  const QStringList lines = QString::fromLatin1(header_bytes).split(QStringLiteral("\r\n"));
  for (QString line : lines) {
    if (!line.contains(QLatin1String("Set-Cookie")))
      continue;
    line.remove(QStringLiteral("Set-Cookie:"));
    line = line.trimmed();
    if (!line.isEmpty() && !cookies->contains(line))
      cookies->append(line);
  }
}

}  // namespace cardew
