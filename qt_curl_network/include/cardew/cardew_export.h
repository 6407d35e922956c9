#ifndef QT_CURL_NETWORK_INCLUDE_CARDEW_CARDEW_EXPORT_H_
#define QT_CURL_NETWORK_INCLUDE_CARDEW_CARDEW_EXPORT_H_

// The three classes of the library's contract are the only names libCardew.so lets out; the
// rest of the library is built with hidden visibility.
#define CARDEW_EXPORT __attribute__((visibility("default")))

#endif  // QT_CURL_NETWORK_INCLUDE_CARDEW_CARDEW_EXPORT_H_
