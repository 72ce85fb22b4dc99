// The "OpenShCal" handler: adds another person's calendar to the user's list ("cmd=qvtraddshcal"
// with em and dn) or opens one already listed ("cmd=qvtropenshcal" with href, dn and em). It first
// finds the calendar folder and the access the user has to it (full, delegate or none) by asking
// the host for the folder's calendar view ("?cmd=qvtrveracc") under candidate folder names. Rich
// clients get an XML answer, other browsers the stencil page or, without access, the error page.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/base_handler.h"
#include "foundation/ci_string.h"
#include "foundation/resources.h"

// Addresses ordered and told apart ignoring case.
struct CiStringLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using SmtpAddressSet = std::set<std::string, CiStringLess>;

constexpr int32_t kAccessFull = 0;
constexpr int32_t kAccessDelegate = 1;
constexpr int32_t kAccessNone = 2;
constexpr int32_t kCommandAdd = 3;
constexpr int32_t kCommandOpen = 4;

class COpenShCalHandler : public CPellamundQVCacheHandler<COpenShCalHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
  HTTP_CODE LoadResources();
  HTTP_CODE VerifyHandler();
  HTTP_CODE ValidateParameters();
  void SaveSharedCalendar();

  // Access discovery. Statuses: 0; 401 and 404 as answered; 450 redirected to the calendar's own
  // view; 500 internal failure; 550 engine failure; others of 400 or more as answered.
  uint32_t EstablishAccessType();
  // Tries candidate folder names below the mailbox (already URL-escaped); leaves the last path
  // requested in m_sHref.
  uint32_t TryRetrieveAccessType(const ci_string& mailbox);
  uint32_t RetrieveAccessType(const ci_string& href, int32_t& accessType);
  // The other mailbox's own calendar folder name, from its "calendar" property.
  uint32_t RetrieveCalendarName(const ci_string& mailboxPath, ci_string& name);
  bool GetPreferredLanguagesFromSettings(std::vector<ci_string>& languages);

  // Second-domain addresses from the directory.
  bool GetSecondDomainSettings(int32_t& useSecondDomain, std::string& domain);
  // The SMTP addresses of the one entry that holds "SMTP:" + email as its own value (ASCII letters
  // compared without case); none when no entry or more than one does. searchResult, when given,
  // gets S_OK when the search ran, or the directory's failure code, which is no "none found".
  bool GetSecondSmtpProxyAddresses(const std::string& email, SmtpAddressSet& addresses, HRESULT* searchResult = nullptr);
  bool FindSecondSmtpAddress(const std::string& email, const std::string& domain, SmtpAddressSet& addresses,
                             HRESULT* searchResult = nullptr);

  static std::string GetAccessTypeString(int32_t accessType);

  HTTP_CODE HandleError(HTTP_CODE status) override;
  void LogEvent(HTTP_CODE status, std::string text) override;
  void LogEventNoText(HTTP_CODE status) override;

  // Replacement tags.
  HTTP_CODE OnIsOpenShCal();
  HTTP_CODE OnSharedCalendarUrl();
  HTTP_CODE OnControlPath();
  HTTP_CODE OnHref();
  HTTP_CODE OnSharedAccessType();
  HTTP_CODE OnEmail();
  HTTP_CODE OnDisplayName();
  static const CTagEntry<COpenShCalHandler>* GetTagTable();

  ResourceMap m_mapResources;
  int32_t m_nAccessType = kAccessNone;
  ci_string m_sHref;
  ci_string m_sDisplayName;
  ci_string m_sEmail;
  int32_t m_nCommand = 0;

 private:
  // The answer to a rich client: the one-item list and, for delegate access, the rights.
  std::string RichClientAnswer();
  // The parameter as the framework holds it: the query of a GET, the posted form otherwise.
  std::string FormVar(const char* name) const;
  std::string Resource(int32_t id) const;
};
