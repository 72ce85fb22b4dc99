// Recognises the back end's logon pages by name, so a redirect to one can be told from a real answer.
#pragma once

#include <vector>

#include "foundation/ci_string.h"

class CLogonPageInterpreter {
 public:
  // The names joined by "|"; "owalogon.asp" is always among them.
  explicit CLogonPageInterpreter(const ci_string& pages);
  virtual ~CLogonPageInterpreter();

  // True when the URL contains (ignoring case) one of the non-empty names.
  virtual bool IsLogonPage(const ci_string& url) const;

  const std::vector<ci_string>& Pages() const { return m_vLogonPages; }

 private:
  std::vector<ci_string> m_vLogonPages;
};
