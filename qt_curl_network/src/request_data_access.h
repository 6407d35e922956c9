#ifndef QT_CURL_NETWORK_SRC_REQUEST_DATA_ACCESS_H_
#define QT_CURL_NETWORK_SRC_REQUEST_DATA_ACCESS_H_

#include "cardew/qcurl_network_request.h"
#include "qcurl_network_request_data.h"

namespace cardew {

// The fields of a request that have no public accessor, for the reply and the tests.
const QCurlNetworkRequestData& RequestData(const QCurlNetworkRequest& request);

}  // namespace cardew

#endif  // QT_CURL_NETWORK_SRC_REQUEST_DATA_ACCESS_H_
