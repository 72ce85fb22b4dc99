// Status lines: every status 100-999 is written as its number with a reason phrase.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

// The registered reason phrase of the status, or a short one by its class when none is registered.
std::string_view ReasonPhrase(unsigned status);

// Sets the status and its reason phrase.
template <class Body, class Fields>
void SetStatus(boost::beast::http::response<Body, Fields>& response, unsigned status) {
  const std::string_view reason = ReasonPhrase(status);
  response.result(status);
  response.reason(boost::beast::string_view(reason.data(), reason.size()));
}

// The current date as a Date field's value, made once a second per thread.
const std::string& HttpDateText();

// Adds the current date unless the header has one.
void AddDate(boost::beast::http::fields& fields);
