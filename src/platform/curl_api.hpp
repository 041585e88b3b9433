// libcurl, loaded when the first request needs it rather than when the program
// starts.
//
// Linking libcurl loads a dozen libraries with it (OpenSSL, GnuTLS, p11-kit,
// LDAP, SSH, RTMP, ...), relocates them and runs their constructors (GnuTLS
// sets itself up as it loads): about a mebibyte of memory held for the
// process's life, by a window that may never make a request of its own (the
// page does its requests itself). So the program does not link it: the first
// caller opens it and initialises it, once for the process, and every use goes
// through the functions found in it here. curl_global_init is not safe to run
// while another thread uses libcurl; as nothing can reach libcurl but through
// curl_api(), the initialisation is done before any use.
#pragma once

#include <curl/curl.h>

#include <string>

namespace vostrel::http {

// The libcurl functions this program uses.
struct CurlApi {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// libcurl, opened and globally initialised on the first call (from any thread);
// null when it cannot be, with the reason in `why` when given. The library
// stays loaded for the rest of the process.
const CurlApi* curl_api(std::string* why = nullptr);

}  // namespace vostrel::http
