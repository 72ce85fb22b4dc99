// Beast's parser with one more bound: a single header line longer than its field storage can hold
// is refused as too large instead of throwing out of the read. The trailer of a chunked body is
// dropped.
#pragma once

#include <cstdint>
#include <limits>

#include <boost/beast/http/parser.hpp>

template <bool isRequest, class Body>
class CBoundedParser : public boost::beast::http::parser<isRequest, Body> {
 public:
  using boost::beast::http::parser<isRequest, Body>::parser;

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
};
