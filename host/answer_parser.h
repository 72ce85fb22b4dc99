// Reads the back end's answer with Beast's parser (its framing checks stay), keeping only what the
// client is given: the status line and the end-to-end fields as header text ready to write, and the
// body piece by piece in a buffer of the caller's. Nothing is stored per field.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

class CAnswerParser : public boost::beast::http::basic_parser<false> {
 public:
  // head: where the status line (for a client of that HTTP version) and the kept fields go,
  // "Name: value\r\n" each; cleared here, its room reused. The framing and the blank line are the
  // caller's to add.
  CAnswerParser(std::string& head, unsigned clientVersion);

  unsigned Status() const { return m_nStatus; }
  // The answer's transfer codings, in order, as one list ("gzip, chunked"); empty when none.
  const std::string& Codings() const { return m_codings; }
  bool HasDate() const { return m_bDate; }
  // An HTTP/1.0 answer with a transfer coding: its framing cannot be trusted, so its connection is
  // closed after it.
  bool CodedOldAnswer() const { return m_nVersion < 11 && !m_codings.empty(); }
  // How long the back end keeps the connection open: its "Keep-Alive: timeout=N" less a second, else
  // the given default.
  std::chrono::seconds KeepTime(std::chrono::seconds otherwise) const;

  // The next piece of the body goes to data (at most size bytes); Taken() tells how much came.
  void Into(char* data, size_t size) {
    m_pData = data;
    m_nRoom = size;
    m_nTaken = 0;
  }
  size_t Taken() const { return m_nTaken; }

  // Beast's put, with a bound on what waits for its end after the header: a chunk's size line and
  // the trailer are parsed only once whole, so a back end could make the buffer grow without end.
  std::size_t put(boost::asio::const_buffer buffer, boost::beast::error_code& ec);

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       boost::beast::error_code&) override {}
  void on_response_impl(int code, boost::beast::string_view reason, int version, boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText, boost::beast::string_view value,
                     boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code&) override;
  void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  std::string& m_head;
  unsigned m_nClientVersion;
  std::string m_codings;
  std::string m_connectionNames;  // the fields Connection names, each followed by ","
  unsigned m_nStatus = 0;
  int m_nVersion = 11;
  bool m_bDate = false;
  int m_nKeepSeconds = -1;  // none named
  char* m_pData = nullptr;
  size_t m_nRoom = 0;
  size_t m_nTaken = 0;
};
