// A fake back-end HTTP server for the tests of every WebDAV exchange: it listens on 127.0.0.1 on an
// ephemeral port (plain or TLS with a self-signed certificate made at start), answers each request
// from the replies the test scripted by method and path, and records what arrived.
//
//   CFakeBackend backend;
//   backend.On("PROPFIND", "/exchange/user/Inbox/", {207, {{"Content-Type", "text/xml"}}, body});
//   ... run the code under test against backend.Url("/exchange/user/Inbox/") ...
//   EXPECT_EQ(backend.LastRequest().Header("Depth"), "0");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeReply {
  unsigned status = 200;
  FakeHeaders headers;  // sent in this order; Content-Length is added unless chunks are given
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering (cut short when the server stops)
  std::vector<std::string> chunks;     // when not empty: the body goes out chunked, one write per piece
  bool bCloseWithoutAnswer = false;    // read the request, then close the connection
  size_t cutAfter = std::string::npos; // send the full Content-Length but only this many body bytes, then close
  std::string raw;                     // when not empty: exactly these bytes are the answer, then close
  std::string trailing;                // sent 50 ms after the answer, the connection kept (a faulty back end)
  std::function<void()> before;        // called when the request has arrived, before it is answered
  bool bKeepAfterRaw = false;          // the connection stays open after the raw answer
  std::chrono::milliseconds chunkDelay{0};  // waited before each of the chunks
  bool bRawChunks = false;             // the chunks alone are the answer, each written as it is
};

struct FakeRequest {
  std::string method;
  std::string target;   // as in the request line, query included
  FakeHeaders headers;  // every header line in the order received, names as spelled
  std::string body;
  size_t connection = 0;  // which connection carried it, counting from 1 in the order accepted

  // The first header of that name (ignoring case), or "".
  std::string Header(const std::string& name) const;
  size_t HeaderCount(const std::string& name) const;
};

class CFakeBackend {
 public:
  explicit CFakeBackend(bool bTls = false);
  ~CFakeBackend();
  CFakeBackend(const CFakeBackend&) = delete;
  CFakeBackend& operator=(const CFakeBackend&) = delete;

  uint16_t Port() const { return m_port; }
  // "http://127.0.0.1:<port>" (or https) followed by the path.
  std::string Url(const std::string& pathAndQuery) const;

  // The reply to every request with this method ("*" for any) and path (the target before "?").
  // A path ending in "*" matches every path that begins with the rest. A request nothing matches
  // gets 404.
  void On(const std::string& method, const std::string& path, FakeReply reply);

  std::vector<FakeRequest> Requests() const;
  FakeRequest LastRequest() const;  // empty when none arrived
  // How many answers to that target went out whole.
  size_t AnswersSent(const std::string& target) const;
  // The most requests that were being answered at once.
  size_t MaxConcurrentRequests() const;

 private:
  struct Impl;
  friend struct Impl;
  FakeReply ReplyFor(const FakeRequest& request) const;
  void Record(const FakeRequest& request);
  void Sent(const std::string& target);
  void Answering(bool started);
  // Waits for the delay unless the server stops first; false when it stopped.
  bool Wait(std::chrono::milliseconds delay);

  std::unique_ptr<Impl> m_pImpl;
  uint16_t m_port = 0;
  bool m_bTls = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_stopped;
  std::atomic<bool> m_bStopping{false};
  std::map<std::pair<std::string, std::string>, FakeReply> m_replies;
  std::vector<FakeRequest> m_requests;
  std::map<std::string, size_t> m_answersSent;
  size_t m_nActive = 0;
  size_t m_nMaxActive = 0;
};
