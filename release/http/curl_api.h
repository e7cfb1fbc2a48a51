#pragma once

// libcurl, loaded the first time a program makes an HTTP request rather than when it starts: most
// runs of the command line never make one, and loading libcurl brings GnuTLS with it. The library
// is the system's, taken from the system's own folder through the program door
// (platform/local_boundary/program_module.h), never found on the loader's search path.

#include <curl/curl.h>

#include <string_view>

namespace korvel::http {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

// Loaded and initialised once; null when libcurl cannot be loaded.
const CurlApi* curl_api();

// The words of a request made while curl_api() is null: "the HTTP client could not be built:
// libcurl cannot be loaded".
std::string_view curl_missing_words();

}  // namespace korvel::http
