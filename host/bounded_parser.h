// Beast's parser with one more bound: a single header line longer than its field storage can hold
// is refused as too large instead of throwing out of the read, and the header block is bounded as a
// whole however it arrives. The trailer of a chunked body is
// dropped.
#pragma once

#include <cstdint>
#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

template <bool isRequest, class Body>
class CBoundedParser : public boost::beast::http::parser<isRequest, Body> {
 public:
  using Base = boost::beast::http::parser<isRequest, Body>;
  using Base::parser;

  // The most bytes of the whole header block, its first line and blank line included.
  void header_limit(std::uint32_t limit) {
    m_nHeaderLimit = limit;
    Base::header_limit(limit);
  }

  // Beast bounds each call's look at the header, not what calls before it consumed: the header's
  // bytes are counted across calls here.
  std::size_t put(boost::asio::const_buffer buffer, boost::beast::error_code& ec) {
    if (this->is_header_done()) return Base::put(buffer, ec);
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

  std::uint64_t m_nHeaderBytes = 0;
  std::uint32_t m_nHeaderLimit = std::numeric_limits<std::uint32_t>::max();
};
