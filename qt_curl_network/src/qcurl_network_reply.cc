#include "cardew/qcurl_network_reply.h"

#include <curl/curl.h>

#include <mutex>

#include <QJsonObject>
#include <QtDebug>

#include "ca_file_setting.h"
#include "curl_easy_resources.h"
#include "curl_request_text.h"
#include "qcurl_network_reply_data.h"

namespace {

// The results a transfer thread wrote reach the receiver of finished through
// Qt's queued call, whose ordering lies inside Qt, unseen by race checkers.
// The thread passes this lock after its last write and before finished; a
// reader passes it before its first read, so the hand-over is ordered where a
// checker sees it. Held for no work, by no one for long.
std::mutex& ResultsHandOver() {
  static std::mutex hand_over;
  return hand_over;
}

void PassResultsHandOver() {
  std::lock_guard<std::mutex> lock(ResultsHandOver());
}

size_t AppendToBuffer(char* data, size_t size, size_t count, void* buffer) {
  const size_t bytes = size * count;
  static_cast<QByteArray*>(buffer)->append(data, static_cast<int>(bytes));
  return bytes;
}

// libcurl calls this at least once a second, also while a transfer stalls, so a cancel ends
// even a transfer without a time-out.
int AbortWhenCancelled(void* cancel_flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(cancel_flag)->load() ? 1 : 0;
}

QString InfoText(CURL* handle, CURLINFO info) {
  char* text = nullptr;
  if (curl_easy_getinfo(handle, info, &text) != CURLE_OK || !text)
    return QString();
  return QString::fromUtf8(text);
}

int InfoLong(CURL* handle, CURLINFO info) {
  long value = 0;
  curl_easy_getinfo(handle, info, &value);
  return static_cast<int>(value);
}

double InfoSeconds(CURL* handle, CURLINFO info) {
  double value = 0;
  curl_easy_getinfo(handle, info, &value);
  return value;
}

CurlTransferFacts ReadFacts(CURL* handle) {
  CurlTransferFacts f;
  f.name_lookup_time = InfoSeconds(handle, CURLINFO_NAMELOOKUP_TIME);
  f.connect_time = InfoSeconds(handle, CURLINFO_CONNECT_TIME);
  f.app_connect_time = InfoSeconds(handle, CURLINFO_APPCONNECT_TIME);
  f.pre_transfer_time = InfoSeconds(handle, CURLINFO_PRETRANSFER_TIME);
  f.start_transfer_time = InfoSeconds(handle, CURLINFO_STARTTRANSFER_TIME);
  f.total_time = InfoSeconds(handle, CURLINFO_TOTAL_TIME);
  f.redirect_time = InfoSeconds(handle, CURLINFO_REDIRECT_TIME);
  f.local_ip = InfoText(handle, CURLINFO_LOCAL_IP);
  f.local_port = InfoLong(handle, CURLINFO_LOCAL_PORT);
  f.primary_ip = InfoText(handle, CURLINFO_PRIMARY_IP);
  f.primary_port = InfoLong(handle, CURLINFO_PRIMARY_PORT);
  f.redirect_url = InfoText(handle, CURLINFO_REDIRECT_URL);
  f.content_type = InfoText(handle, CURLINFO_CONTENT_TYPE);
  f.request_size = InfoLong(handle, CURLINFO_REQUEST_SIZE);
  f.header_size = InfoLong(handle, CURLINFO_HEADER_SIZE);
  f.http_version = InfoLong(handle, CURLINFO_HTTP_VERSION);
  f.http_connect_code = InfoLong(handle, CURLINFO_HTTP_CONNECTCODE);
  return f;
}

bool IsUsableUrl(const QUrl& url) {
  return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

// Sets what the method asks for: the request line's method and whether the body goes out.
void SetMethodAndBody(CURL* handle, const QString& method, const QByteArray& body) {
  const bool has_body = !body.isEmpty();
  if (method.isEmpty()) {
    if (has_body) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  } else if (method == QLatin1String("GET")) {
    if (has_body)
      qDebug() << "GET sends no body; dropped" << body.size() << "bytes";
  } else if (method == QLatin1String("HEAD")) {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (method == QLatin1String("POST")) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, has_body ? body.constData() : "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.toLatin1().constData());
    if (has_body) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }
}

// Refuses what would let a text from outside change the request beyond its own field: a
// method that is not a token, a header line or cookie entry that could end its line, a resolved
// address that is not an address.
bool RequestTextsAreSafe(const QCurlNetworkRequestData& request) {
  if (!request.method.isEmpty() && !cardew::IsHttpToken(request.method))
    return false;
  for (const QString& line : request.headers) {
    if (!cardew::IsSingleHeaderLine(line))
      return false;
  }
  if (request.need_cookie) {
    for (const QString& entry : request.cookies) {
      if (!cardew::IsSingleHeaderLine(entry))
        return false;
    }
  }
  for (const QString& address : request.resolved_ips) {
    if (!cardew::IsIpAddressText(address))
      return false;
  }
  return true;
}

}  // namespace

QCurlNetworkReply::QCurlNetworkReply(const QCurlNetworkRequestData& request)
    : QThread(nullptr), d(new QCurlNetworkReplyData(request)) {}

QCurlNetworkReply::QCurlNetworkReply(const QCurlNetworkReply& other)
    : QThread(nullptr), d(other.d) {}

QCurlNetworkReply::~QCurlNetworkReply() {
  destroying_.store(true);
  cancel_.store(true);
  quit();
  wait();
  PassResultsHandOver();
  qDebug("__thiscall QCurlNetworkReply::~QCurlNetworkReply(void)");
}

QByteArray QCurlNetworkReply::body() {
  PassResultsHandOver();
  const QByteArray rest = d->body.mid(d->body_position);
  d->body_position = d->body.size();
  return rest;
}

int QCurlNetworkReply::httpCode() const {
  PassResultsHandOver();
  return d->http_code;
}

int QCurlNetworkReply::errorCode() const {
  PassResultsHandOver();
  return d->error_code;
}

QString QCurlNetworkReply::errorMessage() const {
  PassResultsHandOver();
  return d->error_message;
}

QStringList QCurlNetworkReply::cookies() const {
  PassResultsHandOver();
  return d->cookies;
}

bool QCurlNetworkReply::isCancel() const {
  return cancel_.load();
}

void QCurlNetworkReply::cancelRequest() {
  cancel_.store(true);
}

bool QCurlNetworkReply::getTimeAnalysis(QJsonValue& out) {
  PassResultsHandOver();
  if (!d->has_timing)
    return false;
  const CurlTransferFacts& f = d->facts;
  QJsonObject timing;
  timing.insert(QStringLiteral("dnsLookUpTime"), f.name_lookup_time);
  timing.insert(QStringLiteral("tcpConnectTime"), f.connect_time);
  timing.insert(QStringLiteral("sslConnectTime"), f.app_connect_time);
  timing.insert(QStringLiteral("preTransferTime"), f.pre_transfer_time);
  timing.insert(QStringLiteral("startTransferTime"), f.start_transfer_time);
  timing.insert(QStringLiteral("totalTime"), f.total_time);
  timing.insert(QStringLiteral("redirectTime"), f.redirect_time);
  timing.insert(QStringLiteral("localIp"), f.local_ip);
  timing.insert(QStringLiteral("localPort"), f.local_port);
  timing.insert(QStringLiteral("primaryIp"), f.primary_ip);
  timing.insert(QStringLiteral("primaryPort"), f.primary_port);
  timing.insert(QStringLiteral("redirectUrl"), f.redirect_url);
  timing.insert(QStringLiteral("connectType"), f.content_type);
  timing.insert(QStringLiteral("requestSize"), f.request_size);
  timing.insert(QStringLiteral("headSize"), f.header_size);
  timing.insert(QStringLiteral("httpVersion"), f.http_version);
  timing.insert(QStringLiteral("httpConnectCode"), f.http_connect_code);
  out = timing;
  return true;
}

void QCurlNetworkReply::parserCookies() {
  cardew::AppendSetCookieTexts(d->header, &d->cookies);
}

void QCurlNetworkReply::run() {
  QCurlNetworkReplyData& data = *d;
  const QCurlNetworkRequestData& request = data.request;
  // Every way out raises finished, unless the reply is being deleted: a queued receiver would
  // then be handed a pointer to a deleted object.
  auto finish = [this] {
    PassResultsHandOver();
    if (!destroying_.load())
      emit finished(this);
    // The destructor waits for this thread through Qt and passes the lock
    // after it: the thread's last accesses are ordered before it.
    PassResultsHandOver();
  };

  if (!IsUsableUrl(request.url)) {
    qDebug() << "Invalid URL:" << request.url.toString();
    data.error_code = CURLE_URL_MALFORMAT;
    data.error_message = QString::fromLocal8Bit(curl_easy_strerror(CURLE_URL_MALFORMAT));
    finish();
    return;
  }
  if (!RequestTextsAreSafe(request)) {
    qDebug() << "Refused request texts for" << request.url.toString();
    data.error_code = CURLE_BAD_FUNCTION_ARGUMENT;
    data.error_message = QString::fromLocal8Bit(curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
    finish();
    return;
  }

  CurlEasyResources curl;
  curl.handle = curl_easy_init();
  if (!curl.handle) {
    data.error_code = CURLE_FAILED_INIT;
    data.error_message = QString::fromLocal8Bit(curl_easy_strerror(CURLE_FAILED_INIT));
    finish();
    return;
  }
  CURL* handle = curl.handle;
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca_file = cardew::CaFile();
  if (!ca_file.empty())
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
  const QByteArray url_text = request.url.toString(QUrl::FullyEncoded).toUtf8();
  curl_easy_setopt(handle, CURLOPT_URL, url_text.constData());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendToBuffer);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &data.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &AppendToBuffer);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &data.header);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortWhenCancelled);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &cancel_);
  // Only web transfers, also after a redirect: a file:// or other URL must
  // not reach local files or other services through this library. A request
  // made over https is never redirected to plain http, where anyone on the
  // way could read or change it.
  const bool secure = url_text.startsWith("https:");
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  if (request.timeout > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout));
  }
  for (const QString& line : request.headers)
    curl.headers = curl_slist_append(curl.headers, line.toUtf8().constData());
  if (curl.headers)
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, curl.headers);
  if (request.need_cookie) {
    for (const QString& entry : request.cookies)
      curl_easy_setopt(handle, CURLOPT_COOKIELIST, entry.toLatin1().constData());
  }
  QByteArray proxy;
  if (!request.proxy_host.isEmpty() && !request.proxy_port.isEmpty() &&
      request.url.scheme().startsWith(QLatin1String("http"))) {
    proxy = QStringLiteral("http://%1:%2").arg(request.proxy_host, request.proxy_port).toUtf8();
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.constData());
    qDebug() << "proxy:" << QString::fromUtf8(proxy);
  }
  if (!request.resolved_ips.isEmpty()) {
    const QString entry = cardew::ResolveEntry(request.url, request.resolved_ips);
    curl.resolve = curl_slist_append(curl.resolve, entry.toUtf8().constData());
    curl_easy_setopt(handle, CURLOPT_RESOLVE, curl.resolve);
    qDebug() << "hosts:" << entry;
  }
  SetMethodAndBody(handle, request.method, request.body);

  const CURLcode result = curl_easy_perform(handle);

  if (cancel_.load()) {
    qDebug() << "Curl cancle request:" << request.url.toString();
    // A cancelled transfer leaves every result at its start value, whatever had arrived.
    data.body.clear();
    data.header.clear();
    finish();
    return;
  }
  long http_code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http_code);
  data.http_code = static_cast<int>(http_code);
  data.error_message = QString::fromLocal8Bit(curl_easy_strerror(result));
  data.error_code = result;
  data.body_position = 0;
  data.header_position = 0;

  const CURLcode cookie_result = curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &curl.cookie_list);
  if (cookie_result == CURLE_OK) {
    data.cookies.clear();
    for (curl_slist* item = curl.cookie_list; item; item = item->next)
      data.cookies.append(QString::fromLatin1(item->data));
  } else {
    qDebug() << "Curl curl_easy_getinfo failed:" << curl_easy_strerror(cookie_result);
  }
  parserCookies();

  data.facts = ReadFacts(handle);
  data.has_timing = true;
  finish();
}
