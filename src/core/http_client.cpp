/*
 * Runs one blocking HTTP(S) request through libcurl and offers two text codecs for URLs and forms.
 * http_request prepares an easy handle, attaches it to a multi handle and drives both in perform;
 * meanwhile the callbacks fill the response and note in a shared Transfer why they stopped. After
 * a failure those notes decide the reason text and the error kind. Connections outlive a request
 * only through the pool of multi handles, which is keyed by origin and guarded by a mutex.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/curl_setup.hpp"
#include "core/text.hpp"

namespace kivo::core {

namespace {

// Links curl's C callbacks to one request. curl holds a raw pointer to it, so it must stay in
// place until perform has returned.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  size_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool abort_checked = false;  // abort_check asked to stop
  ExtraCaBundle ca_bundle;
};

// How long the transfer loop sleeps at most between two looks at the abort check.
constexpr int kAbortCheckIntervalMs = 100;

// Counts the bytes before keeping them or passing them on, so the piece that crosses the limit is
// dropped whole: with a limit of 10 and two pieces of 6, the second is refused. Returning 0 for a
// non-empty piece makes curl fail with CURLE_WRITE_ERROR, and the flag set just before tells
// classify why.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->received += n;
  if (t->request->max_response_bytes && t->received > t->request->max_response_bytes) {
    t->too_large = true;
    return 0;
  }
  if (t->request->on_data) {
    if (!t->request->on_data(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

// A non-zero result makes curl end with CURLE_ABORTED_BY_CALLBACK. abort_check is called without
// testing that it is set, because http_request installs this callback only when it is.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->request->abort_check()) return 0;
  t->abort_checked = true;
  return 1;
}

// Kept connections: a multi handle owns the cache of the connections its transfers used, so a request that
// may reuse one borrows a multi handle of its origin and gives it back afterwards. A multi handle serves one
// transfer at a time (libcurl's connection cache is not safe to share between threads running at once), so
// concurrent requests to one origin borrow different ones, and any thread may take up what another left.
class ConnectionPool {
 public:
  // Removes the handle from the idle list under the lock, so the borrower is its only user until
  // give. The one returned last goes out first. The result can be null when curl cannot create a
  // new handle; perform deals with that.
  CURLM* take(const std::string& origin) {
    {
      std::lock_guard lock(mutex_);
      auto found = idle_.find(origin);
      if (found != idle_.end() && !found->second.empty()) {
        CURLM* multi = found->second.back();
        found->second.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }
  void give(const std::string& origin, CURLM* multi) {
    {
      std::lock_guard lock(mutex_);
      auto& kept = idle_[origin];
      if (kept.size() < kMaxIdlePerOrigin) {
        kept.push_back(multi);
        return;
      }
    }
    // Reached only when the origin already has its full number of idle handles. Closing the
    // surplus one may take time, so it happens after the lock is released.
    curl_multi_cleanup(multi);
  }
  // Swaps the map out so that the connections are closed without holding the lock. Handles on loan
  // at that moment are not in the map: they are untouched and come back to the pool later.
  void clear() {
    std::map<std::string, std::vector<CURLM*>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(idle_);
    }
    for (auto& [origin, kept] : all)
      for (CURLM* multi : kept) curl_multi_cleanup(multi);
  }

 private:
  static constexpr size_t kMaxIdlePerOrigin = 4;
  std::mutex mutex_;
  std::map<std::string, std::vector<CURLM*>> idle_;
};

ConnectionPool& connection_pool() {
  // Never destroyed: a request on another thread may still be running while the program exits.
  static auto* pool = new ConnectionPool;
  return *pool;
}

// "scheme://authority" of the URL, the key under which its connections are kept.
std::string origin_of(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  // The search starts behind the three characters of "://", whose slashes would otherwise end the
  // origin at once. Without a path, query or fragment the result is npos and substr keeps the
  // whole URL.
  size_t end = url.find_first_of("/?#", scheme + 3);
  return text::ascii_lower(url.substr(0, end));
}

// curl_easy_perform's own loop sleeps up to a second between progress calls while the line is quiet; this
// one wakes every kAbortCheckIntervalMs, so a stop is noticed within that time.
CURLcode perform(CURL* curl, CURLM* multi) {
  // A failed creation is reported as a curl code, so the caller has a single error path.
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool finished = false;
  int running = 1;
  while (!finished) {
    CURLMcode status = curl_multi_perform(multi, &running);
    // Activity on a socket ends the wait early; the interval is only the upper bound. With nothing
    // left running the wait is skipped and the final message is read at once.
    if (status == CURLM_OK && running) status = curl_multi_poll(multi, nullptr, 0, kAbortCheckIntervalMs, nullptr);
    if (status != CURLM_OK) {
      result = status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // The transfer's own result comes only through this queue; the status above speaks for the
    // multi handle. Reading until it is empty leaves no old message behind for the next borrower.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      result = message->data.result;
      finished = true;
    }
    // Without this exit the loop would spin forever if the transfer ended and no message told of
    // it.
    if (!running && !finished) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  // Every way out of the loop leads here. The easy handle must be detached before the multi handle
  // returns to the pool, because the easy handle is freed with this request.
  curl_multi_remove_handle(multi, curl);
  return result;
}

// The multi handle of one request: borrowed from the pool when the connection may be kept, else its own.
struct MultiHandle {
  std::string origin;  // "" when not pooled
  CURLM* multi = nullptr;
  explicit MultiHandle(const HttpRequest& request) {
    if (request.reuse_connection) {
      origin = origin_of(request.url);
      multi = connection_pool().take(origin);
    } else {
      multi = curl_multi_init();
    }
  }
  // Runs also when http_request throws, so a failed request returns its multi handle as well.
  ~MultiHandle() {
    if (!multi) return;
    if (origin.empty()) {
      curl_multi_cleanup(multi);
    } else {
      connection_pool().give(origin, multi);
    }
  }
  // A copy would give the same handle back twice, and two threads could then borrow it at once.
  MultiHandle(const MultiHandle&) = delete;
  MultiHandle& operator=(const MultiHandle&) = delete;
};

// Called once for each header line; the data is not null-terminated, hence the view with a length.
// Lines that are skipped still return n, since any other count would fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response starts (an interim 1xx or a redirect hop): keep only the last one's headers.
    t->response->headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  // Drops the blank line that ends a header block and lines without a name.
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string name(line.substr(0, colon));
  std::string value = text::trim(line.substr(colon + 1));
  t->response->headers.emplace_back(std::move(name), std::move(value));
  return n;
}

HttpFailure::Kind classify(CURLcode code, CURL* curl, const Transfer& t) {
  using Kind = HttpFailure::Kind;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Kind::Connect;
    // curl uses one code for both time-outs. The connect time stays 0 until a connection stands,
    // so 0 means the host was never reached.
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
      return connected > 0 ? Kind::Timeout : Kind::Connect;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return Kind::Tls;
    // curl itself stops here when the announced length is over the limit; on_body catches answers
    // whose length was not known beforehand.
    case CURLE_FILESIZE_EXCEEDED:
      return Kind::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return Kind::Aborted;
    // Both refusals in on_body arrive under this one code, so only the flags tell them apart.
    case CURLE_WRITE_ERROR:
      if (t.too_large) return Kind::TooLarge;
      if (t.aborted) return Kind::Aborted;
      return Kind::Other;
    default:
      return Kind::Other;
  }
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (text::ascii_lower(key) == text::ascii_lower(name)) return true;
  return false;
}

// Owns the easy handle and its header list together. curl does not copy the list, so it must live
// until the transfer is over; both are released on every exit, exceptions included.
struct CurlHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  void add_header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
};

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  std::string wanted = text::ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (text::ascii_lower(key) == wanted) return value;
  return "";
}

HttpResponse http_request(const HttpRequest& request) {
  curl_global_once();
  CurlHandle handle;
  CURL* curl = handle.curl;
  if (!curl) throw HttpFailure(HttpFailure::Kind::Other, "could not create a transfer");

  HttpResponse response;
  Transfer transfer;
  transfer.request = &request;
  transfer.response = &response;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps curl from using signals for time-outs, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Requests go where they are addressed: an http_proxy left in the environment must not reroute them.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  }
  // Acts on a length known in advance, so an oversized answer can be refused before its body is
  // read.
  if (request.max_response_bytes)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (request.abort_check) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // curl leaves progress calls off by default; without this line on_progress would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  const std::string method = text::ascii_lower(request.method);
  // POST, PUT and PATCH count as sending a body even when it is empty, so that they announce a
  // length of 0.
  const bool sends_body = !request.body.empty() || method == "post" || method == "put" || method == "patch";
  if (method == "get" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "head") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (sends_body) {
      // The explicit size lets the body contain zero bytes, which would otherwise end it early.
      // curl keeps only the pointer to the data, so the request must not change during the
      // transfer.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    // Setting the post fields turns the request into a POST, so any other method needs its name
    // put back. A GET with a body takes this way: it is sent like a POST but under the name GET.
    if (method != "post") {
      std::string upper = request.method;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, upper.c_str());
    }
  }

  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's form for a header sent with an empty value.
    handle.add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  // curl would label a body as a form and ask for 100-continue; send only what the caller gave.
  if (sends_body && !has_header(request.headers, "Content-Type")) handle.add_header("Content-Type:");
  // A name with nothing after the colon tells curl to leave that header out, unlike the "Name;"
  // form above.
  if (!has_header(request.headers, "Expect")) handle.add_header("Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);

  trust_extra_ca_bundle(curl, transfer.ca_bundle);

  // HTTP/2 is negotiated for TLS only; plain HTTP stays with version 1.1.
  if (request.reuse_connection) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));

  MultiHandle multi(request);
  CURLcode code = perform(curl, multi.multi);
  if (code != CURLE_OK) {
    // curl does not fill the buffer for every failure, hence the general text as a substitute. The
    // checks below replace it with a more exact cause; where several apply, the last one wins.
    std::string reason = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code);
    if (transfer.ca_bundle.failed)
      reason = "could not load the CA file named by KIVO_CA_BUNDLE: " + transfer.ca_bundle.path;
    if (transfer.too_large) reason = "response larger than " + std::to_string(request.max_response_bytes) + " bytes";
    if (transfer.aborted) reason = "transfer stopped by the receiver";
    if (transfer.abort_checked) reason = "transfer stopped by the requester";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    // classify asks the easy handle for its connect time, so it has to run before the handle is
    // released.
    throw HttpFailure(classify(code, curl, transfer), reason);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  // The text belongs to curl and goes with the handle, so it is copied here. After redirects it
  // names the last hop.
  if (effective) response.effective_url = effective;
  return response;
}

void close_kept_connections() { connection_pool().clear(); }

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" is the bytes C3 A9 and
// gives "%C3%A9". The unsigned type keeps the shift below within the table for bytes from 0x80 up.
std::string url_encode(std::string_view input) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(input.size() * 3);
  for (unsigned char c : input) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

// Never fails: a "%" without two hex digits behind it is kept as it stands, as in "%4" or "%zz".
// For "%41+b" the escape gives 4 * 16 + 1 = 65, which is "A", and the result is "A b".
std::string form_decode(std::string_view input) {
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kivo::core
