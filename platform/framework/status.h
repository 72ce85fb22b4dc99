// Status values of the request-handler framework: the low 16 bits an HTTP status, the high 16 bits a
// sub-code. 0 is success (the request continues).
#pragma once

#include <cstdint>

using HTTP_CODE = uint32_t;

constexpr uint16_t SUBERR_NONE = 0;
constexpr uint16_t SUBERR_NO_PROCESS = 27;  // the answer is complete, nothing more is done
constexpr uint16_t SUBERR_S_FALSE = 28;     // "false" of a conditional replacement tag

constexpr HTTP_CODE HTTP_ERROR(uint16_t status, uint16_t sub) {
  return static_cast<HTTP_CODE>(status) | (static_cast<HTTP_CODE>(sub) << 16);
}
constexpr uint16_t HTTP_ERROR_CODE(HTTP_CODE code) { return static_cast<uint16_t>(code & 0xFFFF); }
constexpr uint16_t HTTP_SUBERROR_CODE(HTTP_CODE code) { return static_cast<uint16_t>(code >> 16); }

constexpr HTTP_CODE HTTP_SUCCESS = 0;
constexpr HTTP_CODE HTTP_SUCCESS_NO_PROCESS = HTTP_ERROR(200, SUBERR_NO_PROCESS);
constexpr HTTP_CODE HTTP_S_FALSE = HTTP_ERROR(0, SUBERR_S_FALSE);
constexpr HTTP_CODE HTTP_FAIL = HTTP_ERROR(500, SUBERR_NONE);
constexpr HTTP_CODE HTTP_UNAUTHORIZED = HTTP_ERROR(401, SUBERR_NONE);
constexpr HTTP_CODE HTTP_NOT_FOUND = HTTP_ERROR(404, SUBERR_NONE);
