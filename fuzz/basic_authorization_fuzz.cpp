// Feeds arbitrary Authorization header values to the reader of Basic credentials, which every page
// request meets before it is authenticated. A value written from an account (without ":") and a
// password reads back as exactly those two.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/winhttp_req_rsp.h"
#include "fuzz/fuzz_check.h"
#include "platform/directory/directory_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string account, password;
  if (DecodeBasicAuthorization(input, account, password)) Require(account.find(':') == std::string::npos);

  // The input's bytes as account and password, split at the first ":".
  const size_t colon = input.find(':');
  const std::string credentials = colon == std::string::npos ? input + ":" : input;
  char* encoded = Base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size());
  if (!encoded) return 0;  // nothing to encode, or a leading NUL
  const std::string header = std::string("Basic ") + encoded;
  std::free(encoded);
  std::string decodedAccount, decodedPassword;
  Require(DecodeBasicAuthorization(header, decodedAccount, decodedPassword));
  Require(decodedAccount + ":" + decodedPassword == credentials);
  Require(decodedAccount == credentials.substr(0, credentials.find(':')));
  return 0;
}
