// libcurl loaded when the program first uses it. Linking it would load it and the thirty-odd libraries
// it needs (Kerberos, LDAP, SSH, GnuTLS, …) at every start, also for a command that never goes on the
// network; these definitions of the libcurl calls the program makes forward to the library opened on the
// first call instead. Windows links libcurl statically and does not build this file.
// Without the type-checking macros of curl.h, whose curl_easy_setopt would swallow the definition below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/ssl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct CurlCalls {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLcode (*easy_send)(CURL*, const void*, size_t, size_t*);
  CURLcode (*easy_recv)(CURL*, void*, size_t, size_t*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  curl_version_info_data* (*version_info)(CURLversion);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
};

template <typename Function>
void bind(void* library, const char* name, Function& out) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "kivo: libcurl lacks %s\n", name);
    std::abort();
  }
  out = reinterpret_cast<Function>(symbol);
}

// Without libcurl the program cannot work at all (the package depends on it), so a missing library
// ends it with the loader's reason, as a missing linked library would.
const CurlCalls& curl() {
  static CurlCalls calls;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "kivo: %s\n", dlerror());
      std::abort();
    }
    bind(library, "curl_global_init", calls.global_init);
    bind(library, "curl_easy_init", calls.easy_init);
    bind(library, "curl_easy_setopt", calls.easy_setopt);
    bind(library, "curl_easy_perform", calls.easy_perform);
    bind(library, "curl_easy_getinfo", calls.easy_getinfo);
    bind(library, "curl_easy_cleanup", calls.easy_cleanup);
    bind(library, "curl_easy_strerror", calls.easy_strerror);
    bind(library, "curl_easy_send", calls.easy_send);
    bind(library, "curl_easy_recv", calls.easy_recv);
    bind(library, "curl_multi_init", calls.multi_init);
    bind(library, "curl_multi_add_handle", calls.multi_add_handle);
    bind(library, "curl_multi_remove_handle", calls.multi_remove_handle);
    bind(library, "curl_multi_perform", calls.multi_perform);
    bind(library, "curl_multi_poll", calls.multi_poll);
    bind(library, "curl_multi_info_read", calls.multi_info_read);
    bind(library, "curl_multi_cleanup", calls.multi_cleanup);
    bind(library, "curl_slist_append", calls.slist_append);
    bind(library, "curl_slist_free_all", calls.slist_free_all);
    bind(library, "curl_version_info", calls.version_info);
    bind(library, "curl_url", calls.url);
    bind(library, "curl_url_cleanup", calls.url_cleanup);
    bind(library, "curl_url_set", calls.url_set);
  });
  return calls;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().global_init(flags); }
CURL* curl_easy_init() { return curl().easy_init(); }

// The one argument after the option has the type the option's number range names (curl.h's CURLOPTTYPE_*):
// read as that type and passed on as it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Callback = void (*)();
    result = curl().easy_setopt(handle, option, va_arg(arguments, Callback));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl().easy_setopt(handle, option, va_arg(arguments, curl_off_t));
  } else {
    result = curl().easy_setopt(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

// Every information item is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = curl().easy_getinfo(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

void curl_easy_cleanup(CURL* handle) { curl().easy_cleanup(handle); }
const char* curl_easy_strerror(CURLcode code) { return curl().easy_strerror(code); }
CURLcode curl_easy_send(CURL* handle, const void* buffer, size_t length, size_t* sent) {
  return curl().easy_send(handle, buffer, length, sent);
}
CURLcode curl_easy_recv(CURL* handle, void* buffer, size_t length, size_t* received) {
  return curl().easy_recv(handle, buffer, length, received);
}
CURLM* curl_multi_init() { return curl().multi_init(); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) { return curl().multi_add_handle(multi, handle); }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) { return curl().multi_remove_handle(multi, handle); }
CURLMcode curl_multi_perform(CURLM* multi, int* running) { return curl().multi_perform(multi, running); }
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms, int* ready) {
  return curl().multi_poll(multi, extra, count, timeout_ms, ready);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) { return curl().multi_info_read(multi, queued); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return curl().multi_cleanup(multi); }
curl_slist* curl_slist_append(curl_slist* list, const char* text) { return curl().slist_append(list, text); }
void curl_slist_free_all(curl_slist* list) { curl().slist_free_all(list); }
curl_version_info_data* curl_version_info(CURLversion version) { return curl().version_info(version); }
CURLU* curl_url() { return curl().url(); }
void curl_url_cleanup(CURLU* url) { curl().url_cleanup(url); }
CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return curl().url_set(url, part, content, flags);
}

// The one libssl call (core/curl_setup.cpp, in libcurl's SSL context callback): by then libcurl has loaded
// libssl, whose own definition is found the same way, so the program need not link it.
X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* context) {
  static X509_STORE* (*call)(const SSL_CTX*) = [] {
    X509_STORE* (*found)(const SSL_CTX*) = nullptr;
    void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "kivo: %s\n", dlerror());
      std::abort();
    }
    bind(library, "SSL_CTX_get_cert_store", found);
    return found;
  }();
  return call(context);
}

}  // extern "C"
