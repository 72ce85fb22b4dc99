#include "platform/transport/transport.h"

#include <curl/curl.h>
#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles keep their connections alive between requests; the pool hands them from one request
// to the next, so back-to-back requests to the same server skip the connection set-up.
// Every handle is configured once with what all requests share; each request then sets all the
// rest, so nothing of an earlier request carries over.
CURLcode Configure(CURL* curl) {
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
  set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
  return rc;
}

class CHandlePool {
 public:
  CHandlePool() { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }
  ~CHandlePool() {
    for (CURL* handle : m_handles) curl_easy_cleanup(handle);
  }
  // The handle this thread used last comes first: its state is still in this core's caches.
  CURL* Acquire() {
    if (CURL* handle = ThreadSlot().Take()) return handle;
    CURL* handle = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_handles.empty()) {
        handle = m_handles.back();
        m_handles.pop_back();
      }
    }
    if (handle) return handle;
    GlobalInit();
    handle = curl_easy_init();
    if (handle && Configure(handle) != CURLE_OK) {
      curl_easy_cleanup(handle);
      handle = nullptr;
    }
    return handle;
  }
  void Release(CURL* handle) {
    if (ThreadSlot().Keep(handle)) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_handles.size() < kMaxPooled) {
        m_handles.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

 private:
  // One handle kept by each thread; it goes back to the pool when the thread ends.
  class CThreadSlot {
   public:
    ~CThreadSlot();
    CURL* Take() { return std::exchange(m_handle, nullptr); }
    bool Keep(CURL* handle) {
      if (m_handle) return false;
      m_handle = handle;
      return true;
    }

   private:
    CURL* m_handle = nullptr;
  };
  static CThreadSlot& ThreadSlot() {
    thread_local CThreadSlot slot;
    return slot;
  }

  // A child of a fork shares its parent's sockets, so the handles and the connections they keep
  // stay the parent's: the child leaves them be (cleaning one up could end the parent's TLS session
  // on the shared socket) and makes its own.
  static void BeforeFork();
  static void AfterForkInParent();
  static void AfterForkInChild();

  static constexpr size_t kMaxPooled = 64;
  std::mutex m_mutex;
  std::vector<CURL*> m_handles;
  friend class CThreadSlot;
};

CHandlePool& Pool() {
  static CHandlePool pool;
  return pool;
}

CHandlePool::CThreadSlot::~CThreadSlot() {
  if (!m_handle) return;
  CHandlePool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.m_mutex);
  if (pool.m_handles.size() < kMaxPooled)
    pool.m_handles.push_back(m_handle);
  else
    curl_easy_cleanup(m_handle);
}

void CHandlePool::BeforeFork() { Pool().m_mutex.lock(); }
void CHandlePool::AfterForkInParent() { Pool().m_mutex.unlock(); }
void CHandlePool::AfterForkInChild() {
  CHandlePool& pool = Pool();
  pool.m_handles.clear();
  ThreadSlot().Take();
  pool.m_mutex.unlock();
}

bool IsTokenChar(unsigned char c) { return c > 0x20 && c < 0x7F && c != ':'; }

// Methods that change nothing on the server, so a request of theirs may safely arrive twice.
bool IsSafeToRepeat(const std::string& verb) {
  for (const char* safe : {"GET", "HEAD", "OPTIONS", "PROPFIND", "SEARCH"})
    if (verb == safe) return true;
  return false;
}

// Bytes that cannot stand in a request line go out percent-encoded; everything else as given.
std::string EscapeTarget(const std::string& target) {
  static const char kHex[] = "0123456789ABCDEF";
  auto plain = [](unsigned char c) { return c > 0x20 && c < 0x7F; };
  const bool rooted = !target.empty() && (target[0] == '/' || target[0] == '*');
  if (rooted && std::all_of(target.begin(), target.end(), plain)) return target;
  std::string out;
  out.reserve(target.size() + 16);
  if (!rooted) out += '/';
  for (unsigned char c : target) {
    if (plain(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

uint32_t TransportCrackUrl(const std::string& url, CTransportUrl& out) {
  out = CTransportUrl();
  const std::string_view text(url);
  size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return CURLE_URL_MALFORMAT;
  const std::string_view scheme = text.substr(0, schemeEnd);
  auto isScheme = [&scheme](std::string_view name) {
    return scheme.size() == name.size() && strncasecmp(scheme.data(), name.data(), name.size()) == 0;
  };
  if (isScheme("https")) {
    out.bSecure = true;
    out.port = 443;
  } else if (isScheme("http")) {
    out.port = 80;
  } else {
    return CURLE_URL_MALFORMAT;
  }
  size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = text.find_first_of("/?", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
  std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host, port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return CURLE_URL_MALFORMAT;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return CURLE_URL_MALFORMAT;
      port = rest.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty() || host.size() > 255) return CURLE_URL_MALFORMAT;
  for (unsigned char c : host)
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == '#') return CURLE_URL_MALFORMAT;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return CURLE_URL_MALFORMAT;
    unsigned long value = 0;
    for (char c : port) value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value == 0 || value > 65535) return CURLE_URL_MALFORMAT;
    out.port = static_cast<uint16_t>(value);
  }
  out.host.assign(host);
  out.target.assign(text.substr(authorityEnd));
  return TRANSPORT_OK;
}

std::string TransportErrorText(uint32_t code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }

CTransportSession::CTransportSession(std::string userAgent) : m_userAgent(std::move(userAgent)) { GlobalInit(); }

uint32_t CTransportSession::SetTimeouts(const CTransportTimeouts& timeouts) {
  m_timeouts = timeouts;
  return TRANSPORT_OK;
}

CTransportConnection::CTransportConnection(const CTransportSession& session, std::string host, uint16_t port)
    : m_session(session), m_host(std::move(host)), m_port(port) {}

CTransportRequest::CTransportRequest() = default;

CTransportRequest::~CTransportRequest() {
  if (!m_pCurl) return;
  // Nothing of this request stays pointed at once it is gone.
  curl_easy_setopt(static_cast<CURL*>(m_pCurl), CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(static_cast<CURL*>(m_pCurl), CURLOPT_POSTFIELDS, nullptr);
  Pool().Release(m_pCurl);
}

uint32_t CTransportRequest::Open(const CTransportConnection& connection, const std::string& verb, const std::string& target,
                                 bool bSecure) {
  if (m_pCurl) return CURLE_BAD_FUNCTION_ARGUMENT;
  if (verb.empty() || std::any_of(verb.begin(), verb.end(), [](unsigned char c) { return !IsTokenChar(c); }))
    return CURLE_BAD_FUNCTION_ARGUMENT;
  m_pCurl = Pool().Acquire();
  if (!m_pCurl) return CURLE_OUT_OF_MEMORY;
  CURL* curl = m_pCurl;
  const std::string& host = connection.Host();
  const bool bracketed = host.find(':') != std::string::npos;
  std::string url;
  url.reserve(host.size() + 18);
  url.append(bSecure ? "https://" : "http://").append(bracketed ? "[" : "").append(host).append(bracketed ? "]:" : ":");
  url.append(std::to_string(connection.Port())).append("/");
  const CTransportSession& session = connection.Session();
  const CTransportTimeouts& t = session.Timeouts();
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, EscapeTarget(target).c_str()));
  set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str()));
  // libcurl sends a request again by itself when a kept-alive connection closes before any answer,
  // though the server may have read and carried it out, and again on each further connection to
  // that server it keeps. A request that changes something goes out on a new connection, where
  // libcurl never sends again, and that connection is closed after it: so a handle keeps at most
  // one connection to a server, and a reading request goes out at most twice.
  const bool bChanging = !IsSafeToRepeat(verb);
  set(curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, bChanging ? 1L : 0L));
  set(curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, bChanging ? 1L : 0L));
  // An answer to HEAD has no body, whatever its Content-Length says (OnHeader ends it).
  m_bHead = verb == "HEAD";
  set(curl_easy_setopt(curl, CURLOPT_USERAGENT, session.UserAgent().c_str()));
  set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(t.resolve, t.connect))));
  // The send and receive time-outs bound each wait, not the whole exchange: a transfer that moves
  // no byte for that long fails, a slow one that keeps moving does not.
  m_waitLimit = std::chrono::milliseconds(std::max(t.send, t.receive));
  set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CTransportRequest::OnProgress));
  set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this));
  set(curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &CTransportRequest::OnConnected));
  set(curl_easy_setopt(curl, CURLOPT_PREREQDATA, this));
  set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CTransportRequest::OnHeader));
  set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CTransportRequest::OnWrite));
  set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, this));
  return rc;
}

uint32_t CTransportRequest::AddHeaders(const std::string& block) {
  if (!m_pCurl || m_bSending) return CURLE_BAD_FUNCTION_ARGUMENT;
  // Every line is checked before any is added.
  const char* const text = block.data();
  for (size_t start = 0; start < block.size();) {
    size_t end = std::min(block.find("\r\n", start), block.size());
    if (end > start) {
      const char* colon = static_cast<const char*>(std::memchr(text + start, ':', end - start));
      if (!colon || colon == text + start) return CURLE_BAD_FUNCTION_ARGUMENT;
      for (const char* p = text + start; p < colon; ++p)
        if (!IsTokenChar(static_cast<unsigned char>(*p))) return CURLE_BAD_FUNCTION_ARGUMENT;
      const size_t valueLength = static_cast<size_t>(text + end - colon);
      if (std::memchr(colon, '\r', valueLength) || std::memchr(colon, '\n', valueLength)) return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    start = end + 2;
  }
  try {
    m_headerText.reserve(m_headerText.size() + block.size() + 32);
    m_headerStarts.reserve(16);
    for (size_t start = 0; start < block.size();) {
      const size_t end = std::min(block.find("\r\n", start), block.size());
      const size_t from = start;
      start = end + 2;
      if (end == from) continue;
      const size_t colon = block.find(':', from) - from;
      const size_t at = m_headerText.size();
      m_headerText.append(block, from, end - from);
      // libcurl reads "Name:" as "drop that header"; "Name;" sends it empty.
      if (m_headerText.find_first_not_of(" \t", at + colon + 1) == std::string::npos) {
        m_headerText.resize(at + colon);
        m_headerText += ';';
      }
      m_headerText += '\0';
      m_headerStarts.push_back(at);
      auto named = [&](const char* name, size_t length) {
        return colon == length && strncasecmp(m_headerText.c_str() + at, name, length) == 0;
      };
      m_bHasContentType = m_bHasContentType || named("content-type", 12);
      m_bHasAccept = m_bHasAccept || named("accept", 6);
      m_bHasExpect = m_bHasExpect || named("expect", 6);
    }
  } catch (...) {
    return CURLE_OUT_OF_MEMORY;
  }
  return TRANSPORT_OK;
}

// The header lines as the list libcurl reads, its nodes pointing into the lines' text: two
// allocations for the whole list instead of two for each line.
curl_slist* CTransportRequest::LinkHeaders() {
  m_headerNodes.resize(m_headerStarts.size());
  for (size_t i = 0; i < m_headerNodes.size(); ++i) {
    m_headerNodes[i].data = m_headerText.data() + m_headerStarts[i];
    m_headerNodes[i].next = i + 1 < m_headerNodes.size() ? &m_headerNodes[i + 1] : nullptr;
  }
  return m_headerNodes.empty() ? nullptr : m_headerNodes.data();
}

uint32_t CTransportRequest::DisableRedirects() {
  if (!m_pCurl) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_easy_setopt(static_cast<CURL*>(m_pCurl), CURLOPT_FOLLOWLOCATION, 0L);
}

uint32_t CTransportRequest::Send(uint64_t totalLength) {
  if (!m_pCurl || (m_bSending && !m_bPerformed)) return CURLE_BAD_FUNCTION_ARGUMENT;
  // Sending again on the same request starts the exchange over with the same headers.
  const bool bAgain = m_bPerformed;
  m_bSending = true;
  m_bPerformed = m_bConnected = m_bIdle = m_bHeadEnded = m_bHeadersEnded = false;
  m_receiveError = m_status = 0;
  m_total = totalLength;
  m_body.clear();
  m_headers.clear();
  m_pieces.clear();
  m_headers.reserve(1024);
  m_pieces.reserve(4);
  m_piece = m_pieceOffset = 0;
  // libcurl's own additions that the caller did not ask for stay out of the request.
  const char* removals[] = {m_bHasContentType ? nullptr : "Content-Type:", m_bHasAccept ? nullptr : "Accept:",
                            m_bHasExpect ? nullptr : "Expect:"};
  curl_slist* list = nullptr;
  try {
    for (const char* removal : removals) {
      if (!removal || bAgain) continue;
      m_headerStarts.push_back(m_headerText.size());
      m_headerText.append(removal, std::strlen(removal) + 1);
    }
    list = LinkHeaders();
  } catch (...) {
    return CURLE_OUT_OF_MEMORY;
  }
  CURL* curl = static_cast<CURL*>(m_pCurl);
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(totalLength));
  if (rc != CURLE_OK) return rc;
  try {
    m_body.reserve(static_cast<size_t>(totalLength));
  } catch (...) {
    return CURLE_OUT_OF_MEMORY;
  }
  return totalLength == 0 ? Perform() : TRANSPORT_OK;
}

uint32_t CTransportRequest::Write(const void* data, size_t length) {
  if (!m_bSending || m_bPerformed || length > m_total - m_body.size()) return CURLE_BAD_FUNCTION_ARGUMENT;
  m_body.append(static_cast<const char*>(data), length);
  return m_body.size() == m_total ? Perform() : TRANSPORT_OK;
}

uint32_t CTransportRequest::Perform() {
  m_bPerformed = true;
  m_lastMove = std::chrono::steady_clock::now();
  // The body goes out from memory, in one write with the headers when it is small.
  CURLcode rc = curl_easy_setopt(static_cast<CURL*>(m_pCurl), CURLOPT_POSTFIELDS, m_body.data());
  if (rc == CURLE_OK) rc = curl_easy_perform(static_cast<CURL*>(m_pCurl));
  if (rc == CURLE_ABORTED_BY_CALLBACK && m_bIdle) rc = CURLE_OPERATION_TIMEDOUT;
  if (rc == CURLE_WRITE_ERROR && m_bHeadEnded) rc = CURLE_OK;
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(m_pCurl), CURLINFO_RESPONSE_CODE, &status);
    m_status = static_cast<uint32_t>(status);
    return TRANSPORT_OK;
  }
  // Before the connection stood, or while the request went out, the failure is the send's
  // (refused, TLS, unresolved host); after it, the answer's (time-out, cut-off body, bad status line).
  if (!m_bConnected || rc == CURLE_SEND_ERROR) return rc;
  m_receiveError = rc;
  return TRANSPORT_OK;
}

uint32_t CTransportRequest::ReceiveResponse() {
  if (!m_bPerformed) return CURLE_BAD_FUNCTION_ARGUMENT;
  return m_receiveError;
}

uint32_t CTransportRequest::QueryStatus(uint32_t& status) const {
  status = m_status;
  return m_bPerformed && !m_receiveError && m_status ? TRANSPORT_OK : static_cast<uint32_t>(CURLE_BAD_FUNCTION_ARGUMENT);
}

uint32_t CTransportRequest::QueryRawHeaders(std::string& headers) const {
  headers = m_headers;
  return m_bPerformed && !m_receiveError ? TRANSPORT_OK : static_cast<uint32_t>(CURLE_BAD_FUNCTION_ARGUMENT);
}

uint32_t CTransportRequest::QueryDataAvailable(size_t& size) const {
  size = m_piece < m_pieces.size() ? m_pieces[m_piece].size() - m_pieceOffset : 0;
  return m_bPerformed && !m_receiveError ? TRANSPORT_OK : static_cast<uint32_t>(CURLE_BAD_FUNCTION_ARGUMENT);
}

uint32_t CTransportRequest::ReadData(void* buffer, size_t size, size_t& read) {
  read = 0;
  if (!m_bPerformed || m_receiveError || (!buffer && size)) return CURLE_BAD_FUNCTION_ARGUMENT;
  while (read < size && m_piece < m_pieces.size()) {
    const std::string& piece = m_pieces[m_piece];
    size_t n = std::min(size - read, piece.size() - m_pieceOffset);
    std::memcpy(static_cast<char*>(buffer) + read, piece.data() + m_pieceOffset, n);
    read += n;
    m_pieceOffset += n;
    if (m_pieceOffset == piece.size()) {
      ++m_piece;
      m_pieceOffset = 0;
    }
  }
  return TRANSPORT_OK;
}

// Called once the connection (TLS included) stands, right before the request goes out.
int CTransportRequest::OnConnected(void* self, char*, char*, int, int) {
  static_cast<CTransportRequest*>(self)->m_bConnected = true;
  return CURL_PREREQFUNC_OK;
}

int CTransportRequest::OnProgress(void* self, int64_t, int64_t downloaded, int64_t, int64_t uploaded) {
  auto* request = static_cast<CTransportRequest*>(self);
  auto now = std::chrono::steady_clock::now();
  if (downloaded != request->m_lastDownloaded || uploaded != request->m_lastUploaded) {
    request->m_lastDownloaded = downloaded;
    request->m_lastUploaded = uploaded;
    request->m_lastMove = now;
    return 0;
  }
  if (request->m_waitLimit.count() == 0 || now - request->m_lastMove < request->m_waitLimit) return 0;
  request->m_bIdle = true;
  return 1;
}

size_t CTransportRequest::OnHeader(char* buffer, size_t size, size_t count, void* self) {
  auto* request = static_cast<CTransportRequest*>(self);
  size_t n = size * count;
  const bool bStatusLine = n >= 5 && std::memcmp(buffer, "HTTP/", 5) == 0;
  // Other lines after the final answer's headers are the trailer fields of a chunked body: they are
  // not headers, and the body stays right behind the headers' empty line.
  if (request->m_bHeadersEnded && !bStatusLine) return n;
  try {
    // An interim answer (100 Continue), or a proxy's answer to CONNECT, is followed by the real one:
    // keep only the last.
    if (bStatusLine) {
      request->m_headers.clear();
      request->m_pieces.clear();
      request->m_bHeadersEnded = false;
    }
    request->m_headers.append(buffer, n);
  } catch (...) {
    return 0;
  }
  if ((n == 2 && buffer[0] == '\r' && buffer[1] == '\n') || (n == 1 && buffer[0] == '\n')) {
    const std::string& headers = request->m_headers;
    const bool interim = headers.size() > 9 && headers.compare(0, 5, "HTTP/") == 0 && headers[headers.find(' ') + 1] == '1';
    if (!interim) {
      request->m_bHeadersEnded = true;
      // libcurl would wait for the body that the Content-Length of an answer to HEAD names; the
      // answer ends here instead. Ending the transfer closes the connection.
      if (request->m_bHead) {
        request->m_bHeadEnded = true;
        return 0;
      }
    }
  }
  return n;
}

size_t CTransportRequest::OnWrite(char* buffer, size_t size, size_t count, void* self) {
  auto* request = static_cast<CTransportRequest*>(self);
  size_t n = size * count;
  try {
    if (n) request->m_pieces.emplace_back(buffer, n);
  } catch (...) {
    return 0;
  }
  return n;
}
