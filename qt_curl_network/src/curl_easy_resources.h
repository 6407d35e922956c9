#ifndef QT_CURL_NETWORK_SRC_CURL_EASY_RESOURCES_H_
#define QT_CURL_NETWORK_SRC_CURL_EASY_RESOURCES_H_

#include <curl/curl.h>

// What one transfer allocates from libcurl, freed together on every way out of the transfer.
struct CurlEasyResources {
  CurlEasyResources() = default;
  CurlEasyResources(const CurlEasyResources&) = delete;
  CurlEasyResources& operator=(const CurlEasyResources&) = delete;
  ~CurlEasyResources() {
    if (handle)
      curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    curl_slist_free_all(cookie_list);
  }

  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  curl_slist* cookie_list = nullptr;
};

#endif  // QT_CURL_NETWORK_SRC_CURL_EASY_RESOURCES_H_
