// A build that ships no libcurl (the Windows build of this release): no HTTP request is made, and
// each says why.
#include "release/http/curl_api.h"

namespace korvel::http {

const CurlApi* curl_api() {
  return nullptr;
}

std::string_view curl_missing_words() {
  return "this build of korvel has no HTTP module: it downloads no release and makes no HTTP "
         "request (korvel update, the update check, a remote manifest)";
}

}  // namespace korvel::http
