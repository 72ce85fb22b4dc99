#include "host/http_server.h"

#include <csignal>
#include <optional>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "host/bounded_parser.h"
#include "host/http_status.h"
#include "platform/framework/http_response.h"

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// What makes a request's framing unusable (RFC 9112), with the status to answer; null when none.
// Transfer codings other than chunked are passed on to the back end as they are.
const char* FramingFault(const HttpRequest& request, unsigned& status) {
  status = 400;
  if (request.version() >= 11) {
    const size_t hosts = request.count(http::field::host);
    if (hosts == 0) return "an HTTP/1.1 request without Host";
    if (hosts > 1) return "more than one Host";
  }
  if (request.count(http::field::transfer_encoding) == 0) return nullptr;
  std::vector<beast::string_view> codings;
  for (auto [field, end] = request.equal_range(http::field::transfer_encoding); field != end; ++field)
    for (auto coding : http::token_list{field->value()}) codings.push_back(coding);
  if (codings.empty() || !beast::iequals(codings.back(), "chunked"))
    return "a transfer coding whose last is not chunked";
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (beast::iequals(codings[i], "chunked")) return "chunked more than once";
    bool known = false;
    for (const char* name : {"gzip", "x-gzip", "deflate", "compress", "x-compress"}) known |= beast::iequals(codings[i], name);
    if (!known) {
      status = 501;
      return "a transfer coding the host does not know";
    }
  }
  return nullptr;
}

// The parts every answer carries: a reason phrase for any status and the date.
void FinishHeader(HttpResponse& response) {
  if (response.reason().empty()) SetStatus(response, response.result_int());
  if (response.count(http::field::date) == 0) response.set(http::field::date, HttpDateNow());
}

class CSession : public std::enable_shared_from_this<CSession> {
 public:
  CSession(tcp::socket socket, CRequestDispatcher& dispatcher, const CServerLimits& limits, asio::thread_pool& workers)
      : m_stream(std::move(socket)), m_dispatcher(dispatcher), m_limits(limits), m_workers(workers) {
    beast::error_code ec;
    auto endpoint = m_stream.socket().remote_endpoint(ec);
    if (!ec) m_remote = endpoint.address().to_string();
  }

  void Start() {
    asio::dispatch(m_stream.get_executor(), beast::bind_front_handler(&CSession::ReadHeader, shared_from_this()));
  }

 private:
  void ReadHeader() {
    m_parser.emplace();
    m_parser->header_limit(m_limits.maxHeaderBytes);
    m_parser->body_limit(m_limits.maxBodyBytes);
    m_stream.expires_after(std::chrono::seconds(m_limits.idleTimeoutSeconds));
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            beast::bind_front_handler(&CSession::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    auto& request = m_parser->get();
    if (const char* fault = FramingFault(request, m_nFramingStatus)) {
      HostLog(std::string("refused a request: ") + fault + ": " + std::to_string(m_nFramingStatus));
      return WriteAndClose(CRequestDispatcher::StatusPage(m_nFramingStatus, fault, request.version(), false));
    }
    if (beast::iequals(request[http::field::expect], "100-continue")) {
      // Tell the client to send the body it is holding back.
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, request.version());
      http::async_write(m_stream, *cont, [self = shared_from_this(), cont](beast::error_code ec2, size_t) {
        if (ec2) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    // A body may be large: it gets more time than the idle time-out, but still a bound.
    m_stream.expires_after(std::chrono::seconds(m_limits.idleTimeoutSeconds * 12));
    http::async_read(m_stream, m_buffer, *m_parser, beast::bind_front_handler(&CSession::OnRead, shared_from_this()));
  }

  void OnReadError(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      if (ec == beast::error::timeout && m_buffer.size() > 0)
        HostLog("closed a connection that sent an incomplete request in time");
      return Close();
    }
    unsigned status = 400;
    const char* text = "The request is malformed.";
    if (ec == http::error::header_limit) {
      status = 431;
      text = "The request's headers are too large.";
    } else if (ec == http::error::body_limit) {
      status = 413;
      text = "The request's body is too large.";
    }
    HostLog("refused a request (" + ec.message() + "): " + std::to_string(status));
    WriteAndClose(CRequestDispatcher::StatusPage(status, text, 11, false));
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    m_stream.expires_never();
    asio::post(m_workers, [self = shared_from_this(), request = m_parser->release()] {
      std::shared_ptr<HttpResponse> response;
      try {
        response = std::make_shared<HttpResponse>(self->m_dispatcher.Handle(request, self->m_remote));
      } catch (const std::exception& e) {
        HostLog(std::string("a request failed: ") + e.what());
        response = std::make_shared<HttpResponse>(
            CRequestDispatcher::StatusPage(500, "The request could not be served.", request.version(), false));
      }
      const bool keepAlive = response->keep_alive() && request.keep_alive();
      response->keep_alive(keepAlive);
      asio::post(self->m_stream.get_executor(), [self, response, keepAlive] { self->Write(response, keepAlive); });
    });
  }

  void Write(const std::shared_ptr<HttpResponse>& response, bool keepAlive) {
    FinishHeader(*response);
    m_stream.expires_after(std::chrono::seconds(m_limits.idleTimeoutSeconds * 4));
    http::async_write(m_stream, *response, [self = shared_from_this(), response, keepAlive](beast::error_code ec, size_t) {
      if (ec || !keepAlive) return self->Close();
      self->ReadHeader();
    });
  }

  void WriteAndClose(HttpResponse page) {
    auto response = std::make_shared<HttpResponse>(std::move(page));
    FinishHeader(*response);
    m_stream.expires_after(std::chrono::seconds(m_limits.idleTimeoutSeconds));
    http::async_write(m_stream, *response,
                      [self = shared_from_this(), response](beast::error_code, size_t) { self->Close(); });
  }

  void Close() {
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    m_stream.close();
  }

  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<CBoundedParser<true, http::string_body>> m_parser;
  unsigned m_nFramingStatus = 0;
  CRequestDispatcher& m_dispatcher;
  const CServerLimits& m_limits;
  asio::thread_pool& m_workers;
  std::string m_remote;
};

// Runs the loop until it stops. An exception from one connection's handler ends only that
// connection: its handler is gone with the state it held, and the loop goes on.
void RunContained(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      HostLog(std::string("a connection failed: ") + e.what());
    } catch (...) {
      HostLog("a connection failed");
    }
  }
}

}  // namespace

CHttpServer::CHttpServer(CRequestDispatcher& dispatcher, CServerLimits limits)
    : m_dispatcher(dispatcher), m_limits(limits), m_acceptor(asio::make_strand(m_ioc)), m_acceptTimer(m_acceptor.get_executor()) {}

CHttpServer::~CHttpServer() = default;

bool CHttpServer::Listen(const std::string& address, uint16_t port, std::string& error) {
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) {
    error = "not an IP address: " + address;
    return false;
  }
  tcp::endpoint endpoint(ip, port);
  m_acceptor.open(endpoint.protocol(), ec);
  if (!ec) m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) m_acceptor.bind(endpoint, ec);
  if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  return true;
}

uint16_t CHttpServer::Port() const {
  beast::error_code ec;
  return m_acceptor.local_endpoint(ec).port();
}

void CHttpServer::Accept() {
  m_acceptor.async_accept(asio::make_strand(m_ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) return;
    if (!ec) {
      m_acceptPause = std::chrono::milliseconds(0);
      std::make_shared<CSession>(std::move(socket), m_dispatcher, m_limits, *m_workers)->Start();
      return Accept();
    }
    // Out of descriptors (or memory) the waiting connection stays queued: trying again at once would
    // only spin, so wait, longer each time up to a second.
    if (m_acceptPause.count() == 0) HostLog("cannot accept connections (" + ec.message() + "); waiting");
    m_acceptPause = std::min<std::chrono::milliseconds>(std::max<std::chrono::milliseconds>(m_acceptPause * 2, std::chrono::milliseconds(10)),
                                                        std::chrono::seconds(1));
    m_acceptTimer.expires_after(m_acceptPause);
    m_acceptTimer.async_wait([this](beast::error_code waitError) {
      if (!waitError) Accept();
    });
  });
}

void CHttpServer::Run(unsigned networkThreads, unsigned workerThreads) {
  m_workers = std::make_unique<asio::thread_pool>(std::max(1u, workerThreads));
  asio::signal_set signals(m_ioc, SIGINT, SIGTERM);
  signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) HostLog("stopping");
    Stop();
  });
  Accept();
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < std::max(1u, networkThreads); ++i) pool.emplace_back([this] { RunContained(m_ioc); });
  RunContained(m_ioc);
  for (auto& t : pool) t.join();
  // Requests already with a handler finish; their answers are no longer written.
  m_workers->stop();
  m_workers->join();
}

void CHttpServer::Stop() {
  asio::post(m_acceptor.get_executor(), [this] {
    beast::error_code ec;
    m_acceptor.close(ec);
    m_acceptTimer.cancel();
  });
  m_ioc.stop();
}
