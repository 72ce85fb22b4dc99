/*
 * Small blocking HTTP client for tests against a server on the loopback address. Whole requests go
 * through Beast, while raw bytes, also malformed ones or ones cut into pieces, go straight to the
 * socket and only the head of the answer is read. Transport failures are not thrown at the caller:
 * they show as status 0, an empty or partial head, or a failed count. The load run shares one
 * request counter among threads that each keep their own connection open.
 */
#include "tests/host/http_client.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Lengths are compared first because std::equal reads b for as long as a lasts. The casts matter
// because tolower is undefined for negative char values.
bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

tcp::endpoint Endpoint(uint16_t port) { return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port); }

}  // namespace

// Returns the first match. A missing header and an empty one both give an empty string;
// HeaderCount tells them apart.
std::string CClientAnswer::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (SameNoCase(n, name)) return v;
  return "";
}

size_t CClientAnswer::HeaderCount(const std::string& name) const {
  size_t count = 0;
  for (const auto& h : headers) count += SameNoCase(h.first, name);
  return count;
}

// Opens a new connection for every call and returns the whole answer. Anything that throws, from
// connecting to parsing, ends as status 0.
CClientAnswer SendRequest(uint16_t port, const std::string& method, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  CClientAnswer answer;
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(Endpoint(port));
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // insert keeps repeated names as separate headers, where set would replace the earlier one.
    for (const auto& [n, v] : headers) req.insert(n, v);
    req.body() = body;
    // Adds Content-Length. A POST gets it even without a body, while other methods without a body
    // send none.
    if (!body.empty() || method == "POST") req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // An answer to HEAD may announce a length but carries no body; without skip the parser would
    // wait for it.
    if (method == "HEAD") parser.skip(true);
    http::read(socket, buffer, parser);
    auto res = parser.release();
    answer.status = res.result_int();
    for (const auto& f : res) answer.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    answer.body = res.body();
  } catch (const std::exception&) {
    answer.status = 0;
  }
  return answer;
}

namespace {

// Sends the bytes in chunks and returns the answer's head without the blank line. Ten bytes with a
// piece of 4 go out as 4, 4 and 2, with a pause after the first two. The piece must be above 0, or
// the position would not advance.
std::string SendPieces(uint16_t port, const std::string& bytes, size_t piece) {
  std::string got;
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(Endpoint(port));
    // Keeps the system from holding small chunks back and merging them.
    socket.set_option(tcp::no_delay(true));
    for (size_t at = 0; at < bytes.size(); at += piece) {
      beast::error_code ec;
      asio::write(socket, asio::buffer(bytes.data() + at, std::min(piece, bytes.size() - at)), ec);
      if (ec) break;  // refused already
      if (at + piece < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Closes only the sending side: the server sees the end of the input, and its answer can still
    // be read.
    socket.shutdown(tcp::socket::shutdown_send);
    beast::error_code ec;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      size_t n = socket.read_some(asio::buffer(buf), ec);
      if (ec || n == 0) break;
      got.append(buf, n);
    }
  } catch (const std::exception&) {
  }
  // If no blank line arrived, find gives npos and everything received is returned.
  return got.substr(0, got.find("\r\n\r\n"));
}

// The version and its space take nine characters, so "HTTP/1.1 404 Not Found" yields the three at
// position 9, 404. Anything else gives 0.
int StatusOf(const std::string& head) {
  if ((head.rfind("HTTP/1.1 ", 0) != 0 && head.rfind("HTTP/1.0 ", 0) != 0) || head.size() < 12) return 0;
  return std::atoi(head.substr(9, 3).c_str());
}

}  // namespace

// One more than the length sends everything in one piece and stays above 0 for empty input.
std::string SendRawHead(uint16_t port, const std::string& bytes) { return SendPieces(port, bytes, bytes.size() + 1); }

int SendRaw(uint16_t port, const std::string& bytes) { return StatusOf(SendRawHead(port, bytes)); }

int SendRawInPieces(uint16_t port, const std::string& bytes, size_t piece) {
  return StatusOf(SendPieces(port, bytes, piece));
}

CLoadResult RunLoad(uint16_t port, const std::string& target, unsigned total, unsigned connections) {
  std::atomic<uint64_t> ok{0}, failed{0};
  std::atomic<unsigned> next{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      asio::io_context ioc;
      // Empty means that the next round has to connect again.
      std::optional<tcp::socket> socket;
      beast::flat_buffer buffer;
      http::request<http::empty_body> req{http::verb::get, target, 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
      // Each fetch_add claims one request, so the threads together make exactly total attempts; a
      // failed one is counted and not repeated.
      while (next.fetch_add(1) < total) {
        try {
          if (!socket) {
            socket.emplace(ioc);
            socket->connect(Endpoint(port));
            // Bytes left over from a dead connection must not be read as the start of the next
            // answer.
            buffer.clear();
          }
          http::write(*socket, req);
          http::response<http::string_body> res;
          http::read(*socket, buffer, res);
          if (res.result_int() == 200)
            ++ok;
          else
            ++failed;
          if (!res.keep_alive()) socket.reset();
        } catch (const std::exception&) {
          ++failed;
          socket.reset();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  CLoadResult result;
  result.ok = ok;
  result.failed = failed;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

// Encodes "user:password" in Base64, three bytes to four characters: "a:b" is 0x613A62, split into
// 24, 19, 41 and 34, giving "YTpi". A short last group is padded with "=", so "a:" gives "YTo=".
std::string BasicAuth(const std::string& user, const std::string& password) {
  static const char* kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = user + ":" + password;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += i + 1 < in.size() ? kTable[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kTable[n & 63] : '=';
  }
  return "Basic " + out;
}
