/*
 * Runs a small HTTP or HTTPS server on the loopback address that answers from a table of scripted
 * replies and records what it was asked. One thread accepts connections and gives each its own
 * thread, which reads a request, records it, looks up the reply and writes it, until either side
 * ends the connection. The owner's m_mutex guards the scripts, records and counters, while the
 * Impl's mutex guards the threads and open sockets. A reply must be scripted before the request it
 * is meant for arrives; the destructor ends pending waits and blocked reads and joins the threads.
 */
#include "tests/support/fake_backend.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <set>
#include <stdexcept>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A throw-away certificate for 127.0.0.1 that no client trusts.
void UseSelfSignedCertificate(asio::ssl::context& context) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a key");
  // Version numbers count from zero in X.509, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago, so that a certificate made this very second is not rejected as not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as issuer makes it self-signed. Signing comes last because the signature
  // covers all fields set before it.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(context.native_handle(), cert);
  SSL_CTX_use_PrivateKey(context.native_handle(), key);
  // The TLS context holds its own references to the certificate and key, so these calls give up
  // just the local ones.
  X509_free(cert);
  EVP_PKEY_free(key);
}

// Builds what goes out before any chunks. It may set close to true but never back to false, so a
// client's wish to close is kept. A raw reply replaces status line, headers and body altogether.
std::string Answer(const FakeReply& reply, bool& close) {
  if (!reply.raw.empty()) {
    if (!reply.bKeepAfterRaw) close = true;
    return reply.raw;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (reply.chunks.empty()) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  else out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
  // Content-Length above still names the full body: with 10 bytes and cutAfter 4, the client is
  // promised 10, gets 4 and then sees the connection close.
  if (reply.cutAfter != std::string::npos) {
    close = true;
    return out + reply.body.substr(0, reply.cutAfter);
  }
  return out + reply.body;
}

}  // namespace

// Names match without regard to case and the first match wins. A missing header and an empty one
// both give an empty string; HeaderCount tells them apart.
std::string FakeRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return {};
}

size_t FakeRequest::HeaderCount(const std::string& name) const {
  size_t count = 0;
  for (const auto& header : headers) count += strcasecmp(header.first.c_str(), name.c_str()) == 0;
  return count;
}

struct CFakeBackend::Impl {
  CFakeBackend& owner;
  asio::io_context io;
  // Built from io, so it must stay declared after it.
  tcp::acceptor acceptor{io};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::thread acceptThread;
  std::mutex mutex;
  std::vector<std::thread> connections;
  std::set<int> openSockets;  // shut down when the server stops, to end blocked reads
  size_t accepted = 0;

  explicit Impl(CFakeBackend& o) : owner(o) {}

  void AcceptLoop() {
    for (;;) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) return;
      std::lock_guard<std::mutex> lock(mutex);
      // The destructor sets the flag before it takes this mutex to shut down the open sockets. A
      // new connection is therefore either in the set by then, or turned away here; otherwise its
      // thread could block in a read and hold up the join.
      if (owner.m_bStopping) return;
      openSockets.insert(socket.native_handle());
      // Ids start at 1 and are taken under the lock, so requests with the same id came over the
      // same connection.
      connections.emplace_back([this, s = std::move(socket), id = ++accepted]() mutable { Serve(std::move(s), id); });
    }
  }

  void Serve(tcp::socket socket, size_t id) {
    // Read before the socket is moved into the TLS stream, which would leave nothing to ask.
    const int fd = socket.native_handle();
    beast::error_code ec;
    if (owner.m_bTls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) Exchange(stream, id);
    } else {
      Exchange(socket, id);
    }
    std::lock_guard<std::mutex> lock(mutex);
    openSockets.erase(fd);
  }

  template <typename Stream>
  void Exchange(Stream& stream, size_t id) {
    // Lives across requests because a read may already have taken in bytes of the next one. The
    // parser handles a single message and is made anew each time.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      parser.header_limit(1024 * 1024);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      auto& message = parser.get();
      FakeRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = message.body();
      request.connection = id;
      // Recorded before the reply is chosen, so a test sees the request even if the answer is
      // delayed or never sent.
      owner.Record(request);
      // From the request's arrival until its answer is out (or the connection ends).
      struct CAnswering {
        CFakeBackend& owner;
        explicit CAnswering(CFakeBackend& o) : owner(o) { owner.Answering(true); }
        // Runs on the early returns as well, so the active count drops even when no answer is
        // sent.
        ~CAnswering() { owner.Answering(false); }
      } answering(owner);
      FakeReply reply = owner.ReplyFor(request);
      // The reply is a copy and no lock is held, so the hook may script other replies or read the
      // records. It cannot change the answer to this request, which is already chosen.
      if (reply.before) reply.before();
      if (reply.delay.count() && !owner.Wait(reply.delay)) return;
      if (reply.bCloseWithoutAnswer) return;
      bool close = !message.keep_alive();
      // With raw chunks no head is written; the chunks must carry the status line and headers
      // themselves.
      if (!reply.bRawChunks) asio::write(stream, asio::buffer(Answer(reply, close)), ec);
      for (const std::string& chunk : reply.chunks) {
        if (ec) break;
        if (reply.chunkDelay.count() && !owner.Wait(reply.chunkDelay)) return;
        if (reply.bRawChunks) {
          asio::write(stream, asio::buffer(chunk), ec);
          continue;
        }
        // The size goes out in hexadecimal: a 26-byte chunk is preceded by "1a". An empty chunk
        // would look like the end of the body.
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        asio::write(stream, asio::buffer(std::string(size) + chunk + "\r\n"), ec);
      }
      if (!ec && !reply.chunks.empty() && !reply.bRawChunks) asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
      // Counted after the last write succeeded, under the full target including its query.
      if (!ec) owner.Sent(request.target);
      // A moment later, so that the reader has taken the answer and gone.
      if (!ec && !reply.trailing.empty() && owner.Wait(std::chrono::milliseconds(50)))
        asio::write(stream, asio::buffer(reply.trailing), ec);
      if (ec || close) return;
    }
  }
};

CFakeBackend::CFakeBackend(bool bTls) : m_pImpl(std::make_unique<Impl>(*this)), m_bTls(bTls) {
  if (m_bTls) UseSelfSignedCertificate(m_pImpl->tls);
  // Port 0 lets the system pick a free port, which is read back after the bind. Listening starts
  // before the constructor returns, so a client can connect at once.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  m_pImpl->acceptor.open(endpoint.protocol());
  m_pImpl->acceptor.bind(endpoint);
  m_pImpl->acceptor.listen();
  m_port = m_pImpl->acceptor.local_endpoint().port();
  m_pImpl->acceptThread = std::thread([this] { m_pImpl->AcceptLoop(); });
}

CFakeBackend::~CFakeBackend() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock, so that a thread about to sleep in Wait cannot miss the notification.
    m_bStopping = true;
  }
  m_stopped.notify_all();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    ::shutdown(m_pImpl->acceptor.native_handle(), SHUT_RDWR);
    for (int fd : m_pImpl->openSockets) ::shutdown(fd, SHUT_RDWR);
  }
  // Once the accept thread has ended, no connection can be added, so the list taken next is
  // complete.
  m_pImpl->acceptThread.join();
  {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    connections.swap(m_pImpl->connections);
  }
  // Joined without the lock, because Serve needs it for its last step.
  for (auto& thread : connections) thread.join();
}

std::string CFakeBackend::Url(const std::string& pathAndQuery) const {
  return std::string(m_bTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

void CFakeBackend::On(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies[{method, path}] = std::move(reply);
}

// An exact method and path win over an exact path with method "*", and both win over prefix
// scripts. Among several matching prefixes the first in the table is used, not the longest.
FakeReply CFakeBackend::ReplyFor(const FakeRequest& request) const {
  const std::string path = request.target.substr(0, request.target.find('?'));
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& key : {std::make_pair(request.method, path), std::make_pair(std::string("*"), path)}) {
    auto it = m_replies.find(key);
    if (it != m_replies.end()) return it->second;
  }
  // A scripted path ending in "*" answers every path it begins (for items with generated names).
  for (const auto& [key, reply] : m_replies) {
    const std::string& scripted = key.second;
    if (!scripted.empty() && scripted.back() == '*' && (key.first == request.method || key.first == "*") &&
        path.compare(0, scripted.size() - 1, scripted, 0, scripted.size() - 1) == 0)
      return reply;
  }
  FakeReply missing;
  missing.status = 404;
  // Names the unmatched request, so a failing test that prints the body shows which script it
  // lacks.
  missing.body = "no reply scripted for " + request.method + " " + path;
  return missing;
}

void CFakeBackend::Sent(const std::string& target) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_answersSent[target];
}

size_t CFakeBackend::AnswersSent(const std::string& target) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_answersSent.find(target);
  return it == m_answersSent.end() ? 0 : it->second;
}

void CFakeBackend::Answering(bool started) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nActive += started ? 1 : -1;
  m_nMaxActive = std::max(m_nMaxActive, m_nActive);
}

size_t CFakeBackend::MaxConcurrentRequests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nMaxActive;
}

void CFakeBackend::Record(const FakeRequest& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(request);
}

// Returns true when the whole delay has passed and false when the server is stopping, at once if
// it already was. Callers take false as the signal to stop sending.
bool CFakeBackend::Wait(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return !m_stopped.wait_for(lock, delay, [this] { return m_bStopping.load(); });
}

// Returns a copy, so a test can go through it while connection threads go on recording.
std::vector<FakeRequest> CFakeBackend::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

FakeRequest CFakeBackend::LastRequest() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.empty() ? FakeRequest() : m_requests.back();
}
