// Beast's read loop for its parsers without the layers of its composed operations: the same parser
// calls, the same sizes of reads and the same reading of the end of the stream, on a bare socket.
// Whoever calls keeps the time (the socket is cancelled when a deadline passes).
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

// How far a parse goes: to the end of the header, or of the whole message.
enum class ParseUntil { kHeader, kMessage };

// A chunk's size line and the trailer are parsed only once whole: what waits for its end (left in
// the buffer by a put once the header is done) is bounded as the header is, so that a peer cannot
// make the buffer grow without end.
inline void BoundWhatWaitsAfterHeader(size_t waiting, uint64_t limit, boost::beast::error_code& ec) {
  if (ec == boost::beast::http::error::need_more && waiting > limit) ec = boost::beast::http::error::header_limit;
}

// Feeds the parser from the buffer until it is as far as `until` says, or fails; false when it
// needs more bytes than the buffer holds.
// (A parser's own put is used when it has one.)
template <class Parser>
bool ParseBuffered(Parser& parser, boost::beast::flat_buffer& buffer, ParseUntil until, boost::beast::error_code& ec) {
  while (!ec && !(until == ParseUntil::kHeader ? parser.is_header_done() : parser.is_done())) {
    if (buffer.size() == 0) return false;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec == boost::beast::http::error::need_more) {
      ec = {};
      return false;
    }
  }
  return true;
}

// Takes a read of n bytes into the buffer; false when the read ended the parse: an error, or the end
// of the stream (which ends a message that lasts until then, or cuts one short).
template <bool isRequest>
bool TakeRead(boost::beast::http::basic_parser<isRequest>& parser, boost::beast::flat_buffer& buffer, size_t n,
              boost::beast::error_code& ec) {
  buffer.commit(n);
  if (ec == boost::asio::error::eof) {
    if (!parser.got_some()) {
      ec = boost::beast::http::error::end_of_stream;
      return false;
    }
    ec = {};
    parser.put_eof(ec);
    return false;
  }
  return !ec;
}

// The room for the next read.
inline boost::asio::mutable_buffer ReadRoom(boost::beast::flat_buffer& buffer) {
  return buffer.prepare(boost::beast::read_size(buffer, 65536));
}

// Parses as far as `until` says, reading through the loop, then
// calls done(ec). When the buffer held enough, done is posted rather than called from here.
template <class Parser, class Done>
void AsyncParse(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer, Parser& parser, ParseUntil until,
                Done done) {
  boost::beast::error_code ec;
  if (ParseBuffered(parser, buffer, until, ec))
    return boost::asio::post(socket.get_executor(), [done = std::move(done), ec]() mutable { done(ec); });
  socket.async_read_some(ReadRoom(buffer), [&socket, &buffer, &parser, until, done = std::move(done)](
                                               boost::beast::error_code e, size_t n) mutable {
    if (!TakeRead(parser, buffer, n, e) || ParseBuffered(parser, buffer, until, e)) return done(e);
    AsyncParse(socket, buffer, parser, until, std::move(done));
  });
}
