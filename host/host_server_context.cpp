/*
 * Holds one request and answers lookups of its server variables. Request headers, host variables
 * and the constructor's entries share one map keyed by normalised name, so a later SetHostVariable
 * replaces what a header stored under the same key. GetServerVariable copies a value out through
 * Variable, which applies the same normalising to the name asked for.
 */
#include "host/host_server_context.h"

#include <cctype>
#include <cstring>

#include "host/request_target.h"

CHostServerContext::CHostServerContext(std::string method, std::string url, std::string query, std::string body)
    : m_method(std::move(method)), m_url(std::move(url)), m_query(std::move(query)), m_body(std::move(body)) {
  // The members are read here because the parameters have been moved from.
  SetHostVariable("REQUEST_METHOD", m_method);
  SetHostVariable("URL", m_url);
  SetHostVariable("PATH_INFO", m_url);
  SetHostVariable("SCRIPT_NAME", m_url);
  SetHostVariable("QUERY_STRING", m_query);
  // Counted from the body held here, not taken from a request header.
  SetHostVariable("CONTENT_LENGTH", std::to_string(m_body.size()));
  SetHostVariable("SERVER_PROTOCOL", "HTTP/1.1");
  SetHostVariable("HTTPS", "off");
}

std::string CHostServerContext::NormalizeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += c == '-' ? '_' : c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
  return out;
}

void CHostServerContext::AddRequestHeader(std::string_view name, std::string_view value) {
  if (name.empty() || IsReservedHeader(name)) return;
  std::string key = "HTTP_" + NormalizeName(name);
  // emplace leaves an existing entry alone and returns it, so the next line can append to it.
  auto [it, added] = m_variables.emplace(key, std::string(value));
  if (!added) it->second += (key == "HTTP_COOKIE" ? "; " : ", ") + std::string(value);
  if (key == "HTTP_CONTENT_TYPE") m_variables["CONTENT_TYPE"] = it->second;
}

void CHostServerContext::SetHostVariable(std::string_view name, std::string_view value) {
  m_variables[NormalizeName(name)] = std::string(value);
}

const std::string* CHostServerContext::Variable(std::string_view name) const {
  auto it = m_variables.find(NormalizeName(name));
  return it == m_variables.end() ? nullptr : &it->second;
}

bool CHostServerContext::GetServerVariable(const char* name, char* buffer, uint32_t* size) {
  if (!name || !size) return false;
  const std::string* value = Variable(name);
  if (!value) {
    *size = 0;
    return false;
  }
  const uint32_t needed = static_cast<uint32_t>(value->size() + 1);
  // A null or short buffer makes this a size query: for "GET" it reports 4, the terminator
  // included, while an unknown name reports 0.
  if (!buffer || *size < needed) {
    *size = needed;
    return false;
  }
  std::memcpy(buffer, value->data(), value->size());
  buffer[value->size()] = '\0';
  *size = needed;
  return true;
}
