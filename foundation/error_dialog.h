// The error page "qvtrerror.htm": one localised error text built from the err, serr and msg query
// parameters that the error redirects carry, rendered through the page's tags. It derives from the
// framework directly and runs its own copy of the base request check.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/ecb_info.h"
#include "foundation/resources.h"
#include "platform/framework/request_handler.h"

class CErrorDialog : public CRequestHandlerT<CErrorDialog> {
 public:
  HTTP_CODE CheckValidRequest();
  // Chooses the page's language and loads its texts: 500 when loading fails after a language was
  // chosen; 0 with an empty map when none could be chosen.
  HTTP_CODE LoadResources();
  // 500 for a missing or empty err; else builds the error text and lets the page render.
  HTTP_CODE ValidateAndExchange();

  HTTP_CODE OnHtmlTag();
  HTTP_CODE OnDisplayError();
  HTTP_CODE OnDisplayTitle();
  HTTP_CODE OnDisplayClose();
  HTTP_CODE OnDisplayProductTitle();
  HTTP_CODE OnDisplayProductSubtitle();
  HTTP_CODE OnDisplayImgPath();
  static const CTagEntry<CErrorDialog>* GetTagTable();

  const std::string& ErrorText() const { return m_szErrorText; }

 private:
  const std::string& Text(int32_t id) const;
  HTTP_CODE Write(std::string_view text);

  CECBInfo m_ECBInfo;
  LANGID m_wLangId = 0;
  std::string m_szErrorText;
  ResourceMap m_ResMap;
  int32_t m_nCriteria = 0;

  // Whether logging has been set up for this class in this library.
  static inline std::atomic<bool> s_bLoggingInitialized{false};
};
