// Requests one after another on one kept-alive connection to the host (so that they share one
// network thread and its back-end connections), and what the fake back end saw of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tests/support/fake_backend.h"

class CKeptConnection {
 public:
  explicit CKeptConnection(uint16_t port) : m_socket(m_ioc) {
    m_socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  // The answer's status (0 when none came); its body into body.
  int Send(const std::string& method, const std::string& target, std::string* body = nullptr) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    if (method == "POST") req.body() = "a=1";
    req.prepare_payload();
    boost::beast::error_code ec;
    http::write(m_socket, req, ec);
    http::response<http::string_body> res;
    if (!ec) http::read(m_socket, m_buffer, res, ec);
    if (ec) return 0;
    if (body) *body = res.body();
    return res.result_int();
  }

 private:
  boost::asio::io_context m_ioc;
  boost::asio::ip::tcp::socket m_socket;
  boost::beast::flat_buffer m_buffer;
};

// The connection of the last request to that path.
inline size_t ConnectionOf(CFakeBackend& backend, const std::string& target) {
  size_t connection = 0;
  for (const FakeRequest& r : backend.Requests())
    if (r.target == target) connection = r.connection;
  return connection;
}

inline size_t CountOf(CFakeBackend& backend, const std::string& method, const std::string& target) {
  size_t count = 0;
  for (const FakeRequest& r : backend.Requests()) count += r.method == method && r.target == target;
  return count;
}
