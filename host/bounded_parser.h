// Beast's parser of a request with one more bound: a single header line longer than its field
// storage can hold is refused as too large instead of throwing out of the read, and the header block
// is bounded as a whole however it arrives (so are a chunk's size line and the trailer). The trailer of a chunked body is dropped. Once the header
// is in, its message may be released and the body read either whole into a text of the caller's or
// piece by piece into a buffer of the caller's (to be passed on as it comes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "host/parser_read.h"

template <bool isRequest, class Body>
class CBoundedParser : public boost::beast::http::parser<isRequest, Body> {
  static_assert(isRequest && std::is_same_v<Body, boost::beast::http::string_body>, "a request with a text body");

 public:
  using Base = boost::beast::http::parser<isRequest, Body>;
  using Base::Base;

  // The most bytes of the whole header block, its first line and blank line included.
  void header_limit(std::uint32_t limit) {
    m_nHeaderLimit = limit;
    Base::header_limit(limit);
  }

  // The body goes whole into body (appended); or, piece by piece, at most size bytes into data, of
  // which Taken() tells how many came. Without either it goes into the parser's own message.
  void BodyInto(std::string& body) {
    m_pBody = &body;
    m_pPiece = nullptr;
  }
  // The body is read and dropped.
  void DropBody() {
    m_pBody = &m_dropped;
    m_pPiece = nullptr;
  }
  void PieceInto(char* data, size_t size) {
    m_pBody = nullptr;
    m_pPiece = data;
    m_nRoom = size;
    m_nTaken = 0;
  }
  size_t Taken() const { return m_nTaken; }

  // Beast bounds each call's look at the header, not what calls before it consumed: the header's
  // bytes are counted across calls here.
  std::size_t put(boost::asio::const_buffer buffer, boost::beast::error_code& ec) {
    if (this->is_header_done()) {
      const std::size_t k = Base::put(buffer, ec);
      BoundWhatWaitsAfterHeader(buffer.size() - k, m_nHeaderLimit, ec);
      return k;
    }
    const std::size_t n = Base::put(buffer, ec);
    m_nHeaderBytes += n;
    // Not done: what is still in the buffer is header too.
    const std::uint64_t seen = m_nHeaderBytes + (this->is_header_done() ? 0 : buffer.size() - n);
    if (seen > m_nHeaderLimit && (!ec || ec == boost::beast::http::error::need_more))
      ec = boost::beast::http::error::header_limit;
    return n;
  }

 private:
  // Beast keeps each name and value behind a 16-bit length (the name with two more bytes).
  static constexpr size_t kMaxField = std::numeric_limits<uint16_t>::max() - 2;

  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& ec) override {
    // A trailer of a chunked body: never taken as a header field (it could carry Authorization).
    if (this->is_header_done()) return;
    if (nameText.size() > kMaxField || value.size() > kMaxField) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    this->get().insert(name, nameText, value);
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) override { ec = {}; }
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override {
    if (!m_pPiece) {
      if (m_pBody != &m_dropped) (m_pBody ? *m_pBody : this->get().body()).append(body.data(), body.size());
      return body.size();
    }
    const size_t n = std::min(body.size(), m_nRoom - m_nTaken);
    std::memcpy(m_pPiece + m_nTaken, body.data(), n);
    m_nTaken += n;
    if (n < body.size()) ec = boost::beast::http::error::need_buffer;
    return n;
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(boost::beast::error_code& ec) override { ec = {}; }

  std::string* m_pBody = nullptr;
  std::string m_dropped;  // stands for "drop it"; never written
  char* m_pPiece = nullptr;
  size_t m_nRoom = 0;
  size_t m_nTaken = 0;
  std::uint64_t m_nHeaderBytes = 0;
  std::uint32_t m_nHeaderLimit = std::numeric_limits<std::uint32_t>::max();
};
