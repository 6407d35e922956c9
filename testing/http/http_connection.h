#ifndef TESTING_HTTP_HTTP_CONNECTION_H_
#define TESTING_HTTP_HTTP_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace zarn_testing {

class HttpRequestLog;
class HttpRouteTable;

// What every connection of one server shares; it outlives the connections.
struct HttpConnectionContext {
  HttpRouteTable* routes = nullptr;
  HttpRequestLog* log = nullptr;
};

// Serves requests on an accepted socket until the peer leaves, an answer closes the connection
// or the socket's io_context is stopped and destroyed (which frees the connection). The socket's
// executor must be a strand: a connection runs a stream time-out beside its own operations.
void StartHttpConnection(boost::asio::ip::tcp::socket socket, const HttpConnectionContext& context);
void StartHttpsConnection(boost::asio::ip::tcp::socket socket,
                          boost::asio::ssl::context& tls,
                          const HttpConnectionContext& context);

}  // namespace zarn_testing

#endif  // TESTING_HTTP_HTTP_CONNECTION_H_
