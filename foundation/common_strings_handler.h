// The small script of localised messages that the pages' scripts show ("L_qvtr_..." variables);
// browsers may keep it for two days.
#pragma once

#include "foundation/base_handler.h"

class CCommonStringsHandler : public CPellamundBaseHandler<CCommonStringsHandler> {
 public:
  // Writes the variables and returns 0; 500 when the texts cannot be loaded; an empty answer when no
  // language can be chosen.
  HTTP_CODE ValidateAndExchange();
};
