#include "host/http_server.h"

#include <csignal>
#include <cstring>
#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "host/bounded_parser.h"
#include "host/forward_exchange.h"
#include "host/host_signals.h"
#include "host/http_status.h"
#include "host/parser_read.h"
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
  // Not a list: which one signs in would be a guess, and the back end might take the other.
  if (request.count(http::field::authorization) > 1) return "more than one Authorization";
  if (request.count(http::field::transfer_encoding) == 0) return nullptr;
  // HTTP/1.0 has no transfer codings: its framing cannot be trusted.
  if (request.version() < 11) return "a transfer coding in an HTTP/1.0 request";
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

// The most of a request body held at once: a larger forwarded body goes on piece by piece.
constexpr size_t kPieceBytes = 64 * 1024;

// What the host reads and drops after refusing a request, at most.
constexpr size_t kMaxLingerBytes = 1 << 20;

// The parts every answer carries: a reason phrase for any status and the date.
void FinishHeader(HttpResponse& response) {
  if (response.reason().empty()) SetStatus(response, response.result_int());
  AddDate(response);
}

// What a connection is served with.
struct CSessionServices {
  CHttpServer& server;
  CRequestDispatcher& dispatcher;
  const CServerLimits& limits;
  CWorkerPool& workers;
};

class CSession : public CForwardClient, public CServerConnection, public std::enable_shared_from_this<CSession> {
 public:
  CSession(tcp::socket socket, const CSessionServices& services, std::shared_ptr<CBackendPool> pool, size_t loop)
      : m_stream(std::move(socket)),
        m_server(services.server),
        m_dispatcher(services.dispatcher),
        m_limits(services.limits),
        m_workers(services.workers),
        m_pool(std::move(pool)),
        m_nLoop(loop),
        m_waitTimer(m_stream.get_executor()),
        m_watchTimer(m_stream.get_executor()) {
    beast::error_code ec;
    auto endpoint = m_stream.socket().remote_endpoint(ec);
    if (!ec) m_remote = endpoint.address().to_string();
    m_stream.socket().set_option(tcp::no_delay(true), ec);
    // Answers are written at once when the socket takes them (forwarding); every wait is asynchronous.
    m_stream.socket().non_blocking(true, ec);
    m_buffer.reserve(8 * 1024);  // a request's header in one read
  }

  ~CSession() override {
    if (m_bOpened) m_server.Closed(*this, m_nLoop);
  }

  // Once made whole: the server may ask for the connection from then on.
  void Start() {
    m_server.Opened(*this, m_nLoop);
    m_bOpened = true;
    asio::dispatch(m_stream.get_executor(), beast::bind_front_handler(&CSession::ReadHeader, shared_from_this()));
  }

  void Drain() override {
    if (WaitsForRequest()) Close();
  }

  std::shared_ptr<CServerConnection> Keep() override { return weak_from_this().lock(); }

 private:
  // Between requests, nothing of the next one read yet.
  bool WaitsForRequest() const { return m_bReadingHeader && m_buffer.size() == 0 && !m_parser->got_some(); }

  void ReadHeader() {
    m_tag.clear();
    if (m_server.Draining() && m_buffer.size() == 0) return Close();
    m_bReadingHeader = true;
    m_body.reset();
    m_bUnreadBody = false;
    m_parser.emplace();
    m_parser->header_limit(m_limits.maxHeaderBytes);
    m_parser->body_limit(m_limits.maxBodyBytes);
    Due(std::chrono::seconds(m_limits.idleTimeoutSeconds));
    AsyncParse(m_stream.socket(), m_buffer, *m_parser, ParseUntil::kHeader,
               [self = shared_from_this()](beast::error_code ec) { self->OnHeader(ec); });
  }

  // "#N ADDRESS" of the request being served, made when it is first needed.
  const std::string& Tag() {
    if (m_tag.empty()) m_tag = CHostLogRequest::NewTag(m_remote);
    return m_tag;
  }

  void OnHeader(beast::error_code ec) {
    m_bReadingHeader = false;
    if (ec) return OnReadError(ec);
    CHostLogRequest scope(Tag());
    if (const char* fault = FramingFault(m_parser->get(), m_nFramingStatus)) {
      HostLog(std::string("refused a request: ") + fault + ": " + std::to_string(m_nFramingStatus));
      return WriteAndClose(CRequestDispatcher::StatusPage(m_nFramingStatus, fault, m_parser->get().version(), false));
    }
    // Routed by its header, so that a forwarded body need not wait here.
    m_request = m_parser->release();
    // A stopping host answers what it has read and closes the connection after the answer.
    if (m_server.Draining()) m_request.keep_alive(false);
    m_started = std::chrono::steady_clock::now();
    m_route = m_dispatcher.Route(m_request);
    m_logPath = m_route.logPath;
    // A forwarded body that is chunked or larger than one piece goes to the back end as it comes;
    // any other is read whole first.
    const auto length = m_parser->content_length();
    m_bStreamBody = m_route.kind == CRoute::Kind::Forward && !m_parser->is_done() && (!length || *length > kPieceBytes);
    // The body of a request the host answers itself, or of a page that reads none of it, is read
    // and dropped; any other page gets it whole.
    if (m_route.kind == CRoute::Kind::Answer || m_route.dropBody)
      m_parser->DropBody();
    else if (!m_bStreamBody)
      m_parser->BodyInto(m_request.body());
    if (m_route.signInFirst) return SignInFirst();
    ContinueRequest();
  }

  // The sign-in runs before the body is read; a refusal closes the connection over the unread body.
  void SignInFirst() {
    m_bUnreadBody = true;
    m_deadline = std::chrono::steady_clock::time_point::max();
    auto route = std::make_shared<CRoute>(std::move(m_route));
    OnWorker([self = shared_from_this(), route]() -> std::function<void()> {
      if (auto refused = self->m_dispatcher.SignInFirst(self->m_request, *route)) {
        auto response = std::make_shared<HttpResponse>(std::move(*refused));
        return [self, response] { self->Respond(std::move(*response)); };
      }
      return [self, route] {
        self->m_route = std::move(*route);
        self->m_bUnreadBody = false;
        self->ContinueRequest();
      };
    });
  }

  void ContinueRequest() {
    const HttpRequest& request = m_request;
    // HTTP/1.0 has no interim answers: its Expect is ignored.
    if (request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue")) {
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
    if (m_bStreamBody) return Forward();
    if (m_parser->is_done()) return OnRead({});
    // A body may be large: it gets more time than the idle time-out, but still a bound.
    Due(std::chrono::seconds(m_limits.idleTimeoutSeconds * 12));
    AsyncParse(m_stream.socket(), m_buffer, *m_parser, ParseUntil::kMessage,
               [self = shared_from_this()](beast::error_code ec) { self->OnRead(ec); });
  }

  // The reads of a request must end by a deadline. One timer watches it without being set for each
  // read: it wakes at least once per idle time-out while the connection lives, and when the deadline
  // has passed it ends the waiting operation.
  void Due(std::chrono::seconds within) {
    m_deadline = std::chrono::steady_clock::now() + within;
    m_bTimedOut = false;
    if (!m_bWatching) Watch();
  }

  void Watch() {
    m_bWatching = true;
    m_watchTimer.expires_at(
        std::min(m_deadline, std::chrono::steady_clock::now() + std::chrono::seconds(m_limits.idleTimeoutSeconds)));
    // Weak: the watch alone does not keep the connection.
    m_watchTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->m_bWatching = false;
      if (!self->m_stream.socket().is_open()) return;
      if (std::chrono::steady_clock::now() < self->m_deadline) return self->Watch();
      self->m_bTimedOut = true;
      beast::error_code ignored;
      self->m_stream.socket().cancel(ignored);
    });
  }

  void OnReadError(beast::error_code ec) {
    if (m_bTimedOut) ec = beast::error::timeout;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      if (ec == beast::error::timeout && m_buffer.size() > 0) {
        CHostLogRequest scope(Tag());
        HostLog("closed a connection that sent an incomplete request in time");
      }
      return Close();
    }
    CHostLogRequest scope(Tag());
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

  void OnRead(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    m_deadline = std::chrono::steady_clock::time_point::max();
    CHostLogRequest scope(Tag());
    switch (m_route.kind) {
      case CRoute::Kind::Answer:
        return Respond(std::move(m_route.answer));
      case CRoute::Kind::Forward:
        return Forward();
      case CRoute::Kind::Page:
        if (!m_route.needsWorker) return Respond(RunPage(m_route));
        return RunOnWorker(std::make_shared<CRoute>(std::move(m_route)));
    }
  }

  HttpResponse RunPage(const CRoute& route) {
    try {
      return m_dispatcher.RunPage(m_request, route, m_remote);
    } catch (const std::exception& e) {
      HostLog(std::string("a request failed: ") + e.what());
    } catch (...) {
      HostLog("a request failed");
    }
    return CRequestDispatcher::StatusPage(500, "The request could not be served.", m_request.version(), false);
  }

  void RunOnWorker(std::shared_ptr<CRoute> route) {
    OnWorker([self = shared_from_this(), route]() -> std::function<void()> {
      auto response = std::make_shared<HttpResponse>(self->RunPage(*route));
      return [self, response] { self->Respond(std::move(*response)); };
    });
  }

  // Runs work on a worker and what it gives back on the connection's loop. The work waits for a
  // worker at most workerWaitSeconds; then the request is answered 503.
  void OnWorker(std::function<std::function<void()>()> work) {
    auto self = shared_from_this();
    auto job = std::make_shared<CWorkerJob>([self, work = std::move(work)] {
      CHostLogRequest scope(self->m_tag);
      auto then = std::make_shared<std::function<void()>>(work());
      asio::post(self->m_stream.get_executor(), [self, then] {
        self->m_waitTimer.cancel();
        (*then)();
      });
    });
    const char* busy = "The server is busy; please try again.";
    if (!m_workers.Post(job)) {
      HostLog("every worker is busy and the queue is full");
      return Respond(CRequestDispatcher::StatusPage(503, busy, m_request.version(), m_request.keep_alive()));
    }
    m_waitTimer.expires_after(std::chrono::seconds(m_limits.workerWaitSeconds));
    m_waitTimer.async_wait([self, job, busy](beast::error_code ec) {
      if (ec || !job->TryExpire()) return;
      CHostLogRequest scope(self->Tag());
      HostLog("no worker was free in time");
      self->Respond(CRequestDispatcher::StatusPage(503, busy, self->m_request.version(), self->m_request.keep_alive()));
    });
  }

  void Forward() {
    CRequestBody* body = nullptr;
    if (m_bStreamBody) {
      if (m_piece.empty()) m_piece.resize(kPieceBytes);
      m_body.emplace(CRequestBody{*m_parser, m_buffer, m_piece});
      body = &*m_body;
      Due(std::chrono::seconds(m_limits.idleTimeoutSeconds * 12));
    }
    std::make_shared<CForwardExchange>(m_pool, m_stream, m_request, std::chrono::seconds(m_limits.idleTimeoutSeconds * 4),
                                       shared_from_this(), body)
        ->Start();
  }

  // Each piece of a body that goes on as it comes restarts the time the client has for the next.
  void OnBodyPiece(bool last) override {
    if (last)
      m_deadline = std::chrono::steady_clock::time_point::max();
    else
      Due(std::chrono::seconds(m_limits.idleTimeoutSeconds * 12));
  }

  void OnBodyFailed(beast::error_code ec) override { OnReadError(ec); }

  void OnForwarded(const CForwardOutcome& outcome) override {
    CHostLogRequest scope(Tag());
    m_deadline = std::chrono::steady_clock::time_point::max();  // a body's reading may have been cut off
    m_bUnreadBody = outcome.closeClient;
    if (!outcome.answered) {
      const bool timedOut = outcome.status == 504;
      HostLog((timedOut ? "back end timed out: " : "back end failed: ") + outcome.reason);
      const char* text = timedOut                  ? "The mail server did not answer in time."
                         : outcome.status == 503 ? "The server is busy; please try again."
                                                 : "The mail server could not be reached.";
      return Respond(CRequestDispatcher::StatusPage(outcome.status, text, m_request.version(),
                                                    m_request.keep_alive() && !outcome.closeClient));
    }
    CRequestDispatcher::LogRequest(m_request, m_logPath, outcome.status, m_started);
    if (outcome.cut)
      HostLog("answer cut: " + std::string(m_request.method_string()) + " " + m_logPath + " " +
              std::to_string(outcome.status) + " (" + outcome.reason + ")");
    if (outcome.clientOpen) return ReadHeader();
    if (outcome.closeClient) return Linger();  // the client may still be sending the body
    Close();
  }

  void Respond(HttpResponse response) {
    CHostLogRequest scope(Tag());
    CRequestDispatcher::LogRequest(m_request, m_logPath, response.result_int(), m_started);
    const bool keepAlive = response.keep_alive() && m_request.keep_alive() && !m_server.Draining() && !m_bUnreadBody;
    response.keep_alive(keepAlive);
    m_response = std::move(response);
    FinishHeader(m_response);
    // Most answers fit the socket's buffer: written at once, without a round through the loop.
    m_writer.emplace(m_response);
    beast::error_code ec;
    http::write(m_stream.socket(), *m_writer, ec);
    if (ec != asio::error::would_block) return Responded(ec, keepAlive);
    m_stream.expires_after(std::chrono::seconds(m_limits.idleTimeoutSeconds * 4));
    http::async_write(m_stream, *m_writer, [self = shared_from_this(), keepAlive](beast::error_code e, size_t) {
      self->m_stream.expires_never();
      self->Responded(e, keepAlive);
    });
  }

  void Responded(beast::error_code ec, bool keepAlive) {
    m_writer.reset();
    m_response = {};
    if (ec || !keepAlive) return !ec && m_bUnreadBody ? Linger() : Close();
    ReadHeader();
  }

  void WriteAndClose(HttpResponse page) {
    m_response = std::move(page);
    FinishHeader(m_response);
    m_stream.expires_after(std::chrono::seconds(m_limits.idleTimeoutSeconds));
    http::async_write(m_stream, m_response, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Linger();
    });
  }

  // A refused request may leave bytes unread. Closing over them makes the kernel send a reset, which
  // can take the answer from the client before it reads it; so the host stops sending, reads and
  // drops what still comes for a short, bounded while, and closes when the client does.
  void Linger() {
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return m_stream.close();
    m_nLingered = 0;
    m_stream.expires_after(std::chrono::seconds(2));
    m_buffer.clear();
    LingerRead();
  }

  void LingerRead() {
    auto buffer = m_buffer.prepare(16 * 1024);
    m_stream.async_read_some(buffer, [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->m_nLingered += n;
      if (ec || self->m_nLingered > kMaxLingerBytes) return self->m_stream.close();
      self->LingerRead();
    });
  }

  void Close() {
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    m_stream.close();
  }

  beast::tcp_stream m_stream;
  CHttpServer& m_server;
  beast::flat_buffer m_buffer;
  std::optional<CBoundedParser<true, http::string_body>> m_parser;
  bool m_bStreamBody = false;     // the request's body goes to the back end as it comes
  bool m_bUnreadBody = false;     // the body is left unread: the back end or the sign-in refused it
  std::vector<char> m_piece;      // one piece of it, made when first needed
  std::optional<CRequestBody> m_body;
  unsigned m_nFramingStatus = 0;
  size_t m_nLingered = 0;
  CRequestDispatcher& m_dispatcher;
  const CServerLimits& m_limits;
  CWorkerPool& m_workers;
  std::shared_ptr<CBackendPool> m_pool;
  size_t m_nLoop;
  bool m_bOpened = false;
  bool m_bReadingHeader = false;
  std::string m_tag;
  asio::steady_timer m_waitTimer;
  asio::steady_timer m_watchTimer;
  std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
  bool m_bWatching = false;
  bool m_bTimedOut = false;
  std::string m_remote;
  HttpRequest m_request;
  CRoute m_route;  // the request's, made when its header is read
  HttpResponse m_response;
  std::optional<http::response_serializer<http::string_body>> m_writer;
  std::string m_logPath;
  std::chrono::steady_clock::time_point m_started;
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

void Beat(CHttpServer::CNetworkLoop& loop) {
  loop.timer.expires_after(std::chrono::seconds(1));
  loop.timer.async_wait([&loop](beast::error_code ec) {
    loop.pool->Expire();
    if (!ec) Beat(loop);
  });
}

}  // namespace

CHttpServer::CHttpServer(CRequestDispatcher& dispatcher, CServerLimits limits, unsigned networkThreads)
    : m_dispatcher(dispatcher),
      m_limits(limits),
      m_backendLimit(dispatcher.Forwarder().MaxConnections()),
      m_loops([&] {
        std::vector<std::unique_ptr<CNetworkLoop>> loops;
        for (unsigned i = 0; i < std::max(1u, networkThreads); ++i) loops.push_back(std::make_unique<CNetworkLoop>());
        return loops;
      }()),
      m_acceptor(m_loops[0]->ioc),
      m_acceptTimer(m_loops[0]->ioc),
      m_drainTimer(m_loops[0]->ioc),
      m_signals(m_loops[0]->ioc) {
  // One bound on back-end connections for all loops together.
  for (auto& loop : m_loops) {
    loop->pool = std::make_shared<CBackendPool>(dispatcher.Forwarder(), loop->ioc, m_backendLimit);
    m_guards.push_back(asio::make_work_guard(loop->ioc));
  }
}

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
  // Signals that came before are waiting, blocked; they are read once the loop runs.
  return m_signals.Start(
      [this](int signal) {
        const std::string name = SignalName(signal);
        if (!IsStopSignal(signal)) return HostLog(name + " ignored");
        if (Draining()) return HostLog(name + ": already stopping");
        HostLog("stopping on " + name);
        Stop();
      },
      error);
}

uint16_t CHttpServer::Port() const {
  beast::error_code ec;
  return m_acceptor.local_endpoint(ec).port();
}

void CHttpServer::Opened(CServerConnection& connection, size_t loop) {
  m_nConnections.fetch_add(1);
  std::lock_guard lock(m_loops[loop]->connectionsLock);
  m_loops[loop]->connections.insert(&connection);
}

void CHttpServer::Closed(CServerConnection& connection, size_t loop) {
  {
    std::lock_guard lock(m_loops[loop]->connectionsLock);
    m_loops[loop]->connections.erase(&connection);
  }
  if (m_nConnections.fetch_sub(1) == 1 && Draining()) EndLoops();
}

void CHttpServer::Accept() {
  const size_t index = m_nNextLoop;
  CNetworkLoop& loop = *m_loops[index];
  m_nNextLoop = (m_nNextLoop + 1) % m_loops.size();
  m_acceptor.async_accept(loop.ioc, [this, &loop, index](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !m_acceptor.is_open() || Draining()) return;
    if (!ec) {
      m_acceptPause = std::chrono::milliseconds(0);
      try {
        std::make_shared<CSession>(std::move(socket), CSessionServices{*this, m_dispatcher, m_limits, *m_workers},
                                   loop.pool, index)
            ->Start();
      } catch (const std::exception& e) {
        HostLog(std::string("a connection failed: ") + e.what());
      }
      return Accept();
    }
    // Out of descriptors (or memory) the waiting connection stays queued: trying again at once would
    // only spin, so wait, longer each time up to a second.
    if (m_acceptPause.count() == 0)
      HostLog("cannot accept connections (" + std::string(std::strerror(ec.value())) + "); waiting");
    m_acceptPause = std::min<std::chrono::milliseconds>(
        std::max<std::chrono::milliseconds>(m_acceptPause * 2, std::chrono::milliseconds(10)), std::chrono::seconds(1));
    m_acceptTimer.expires_after(m_acceptPause);
    m_acceptTimer.async_wait([this](beast::error_code waitError) {
      if (!waitError) Accept();
    });
  });
}

bool CHttpServer::Run(unsigned workerThreads) {
  const unsigned workers = std::max(1u, workerThreads);
  m_workers = std::make_unique<CWorkerPool>(workers, 16 * static_cast<size_t>(workers));
  Accept();
  for (auto& loop : m_loops) Beat(*loop);
  std::vector<std::thread> threads;
  for (size_t i = 1; i < m_loops.size(); ++i) threads.emplace_back([this, i] { RunContained(m_loops[i]->ioc); });
  RunContained(m_loops[0]->ioc);
  for (auto& t : threads) t.join();
  // A page still on a worker after the drain time cannot be stopped; nor may its library go.
  if (m_workers->Busy() > 0) {
    HostLog(std::to_string(m_workers->Busy()) + " pages still running at the end of the drain time");
    return false;
  }
  m_workers->Stop();
  for (auto& loop : m_loops) loop->pool->Shutdown();
  return true;
}

void CHttpServer::Stop() {
  if (m_bDraining.exchange(true)) return;
  asio::post(m_acceptor.get_executor(), [this] { BeginDrain(); });
}

void CHttpServer::BeginDrain() {
  beast::error_code ec;
  m_acceptor.close(ec);
  m_acceptTimer.cancel();
  HostLog("no longer accepting; " + std::to_string(m_nConnections.load()) + " connections open, given up to " +
          std::to_string(m_limits.drainSeconds) + " s to finish");
  for (auto& loop : m_loops)
    asio::post(loop->ioc, [&loop = *loop] {
      std::vector<std::shared_ptr<CServerConnection>> open;
      {
        std::lock_guard lock(loop.connectionsLock);
        for (CServerConnection* connection : loop.connections)
          if (auto kept = connection->Keep()) open.push_back(std::move(kept));
      }
      for (auto& connection : open) connection->Drain();
    });
  m_drainTimer.expires_after(std::chrono::seconds(m_limits.drainSeconds));
  m_drainTimer.async_wait([this](beast::error_code waitError) {
    if (waitError) return;
    HostLog("the drain time is over; closing " + std::to_string(m_nConnections.load()) + " connections");
    EndLoops();
  });
  if (m_nConnections.load() == 0) EndLoops();
}

void CHttpServer::EndLoops() {
  if (m_bEnded.exchange(true)) return;
  for (auto& loop : m_loops) loop->ioc.stop();
}
