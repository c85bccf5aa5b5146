/*
 * Turns errno values and Boost error codes into ConnectionError values. The code and text are kept
 * whatever the source, and the error's category alone picks the domain.
 */
#include "core/link/connection_error.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cstring>

namespace zelvo {

ConnectionError ConnectionError::posix(int code) { return ConnectionError{Domain::posix, code, std::strerror(code)}; }

ConnectionError ConnectionError::fromErrorCode(const boost::system::error_code& error) {
  const auto& category = error.category();
  ConnectionError result;
  result.code = error.value();
  result.text = error.message();
  if (category == boost::system::system_category() || category == boost::system::generic_category()) {
    result.domain = Domain::posix;
  } else if (category == boost::asio::error::get_netdb_category() ||
             category == boost::asio::error::get_addrinfo_category()) {
    result.domain = Domain::nameLookup;
  } else if (category == boost::asio::error::get_ssl_category() ||
             category == boost::asio::ssl::error::get_stream_category()) {
    result.domain = Domain::tls;
  } else if (category.name() == std::string_view("boost.beast.websocket")) {
    // Comparing with a string_view checks the characters of the name; two plain C strings would
    // compare by address.
    result.domain = Domain::webSocket;
  } else {
    // Asio's end-of-file error lands here, since its category is none of those above.
    result.domain = Domain::other;
  }
  return result;
}

}  // namespace zelvo
