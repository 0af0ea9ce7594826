/*
 * Serves scripted HTTP/1.1 answers, plain or over TLS, from a background thread that takes one
 * connection at a time. The constructor binds a port and starts serve(), which accepts a
 * connection and lets handle() read a request, record it through next_response() and write the
 * answer. The test's thread and the server's thread share the queue, handler, request log and
 * counters under mutex_, while stop_cv_ cuts a scripted delay short. A response has to be queued
 * before its request arrives, or the handler or a 500 answers instead.
 */
#include "model/fake_provider.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/text.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace kivo::test {

namespace {

constexpr const char* HOST = "127.0.0.2";
constexpr size_t MAX_HEAD = 64 * 1024;

std::string lower(std::string_view s) { return core::text::ascii_lower(s); }

// A throwaway CA and a certificate for 127.0.0.2 signed by it, made in-process (no openssl program
// is needed, so the same runs on Windows) and written as PEM files for the clients to load.
X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  X509* cert = X509_new();
  // Version numbers count from zero, so 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert, 2);
  // Both certificates name the CA as issuer, so their serials have to differ: 1 for the CA, 2 for
  // the server.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), issuer ? 2 : 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The extensions below derive their key identifiers from the certificates set here, so the
  // public key must already be in place.
  X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  const auto add = [&](int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  };
  if (issuer == nullptr) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    // Clients connect to an IP address, which is checked against this entry and not against the
    // common name.
    add(NID_subject_alt_name, "IP:127.0.0.2");
    add(NID_authority_key_identifier, "keyid");
  }
  // Signed last, because the signature covers the fields and extensions set above. The caller
  // frees the result.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// The path as UTF-8 text (the model area comes before the platform's helpers).
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

template <typename Write>
void write_pem(const std::filesystem::path& file, Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  // Points `data` into the BIO's own buffer, so the BIO may be freed only after the bytes are
  // written out.
  const long size = BIO_get_mem_data(bio, &data);
  std::ofstream out(file, std::ios::binary);
  out.write(data, size);
  BIO_free(bio);
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

struct TestPki {
  kivo::testing::TempFolder dir;
  std::string ca;
  std::string cert;
  std::string key;
  TestPki() {
    ca = utf8(dir / "ca.pem");
    cert = utf8(dir / "server.pem");
    key = utf8(dir / "server.key");
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    if (ca_key == nullptr || server_key == nullptr) throw std::runtime_error("no key for the test certificates");
    X509* ca_cert = make_certificate(ca_key, "Kivo Test CA", nullptr, nullptr);
    X509* server_cert = make_certificate(server_key, "127.0.0.2", ca_cert, ca_key);
    write_pem(dir / "ca.pem", [&](BIO* bio) { PEM_write_bio_X509(bio, ca_cert); });
    write_pem(dir / "server.pem", [&](BIO* bio) { PEM_write_bio_X509(bio, server_cert); });
    write_pem(dir / "server.key",
              [&](BIO* bio) { PEM_write_bio_PrivateKey(bio, server_key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(ca_cert);
    X509_free(server_cert);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(server_key);
  }
};

// The static is built on the first call and shared by later ones, so one trusted CA covers all
// HTTPS fakes of the process. The language makes concurrent first calls wait for each other.
const TestPki& pki() {
  static const TestPki instance;
  return instance;
}

}  // namespace

// One accepted connection, plain or TLS.
struct FakeProvider::Stream {
  kivo::testing::SocketHandle socket = kivo::testing::NO_SOCKET;
  SSL* ssl = nullptr;
  // SSL_shutdown still writes to the socket, so TLS is ended before the socket closes.
  ~Stream() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    kivo::testing::close_socket(socket);
  }
  long read(char* buffer, size_t size) {
    if (ssl) {
      int n = SSL_read(ssl, buffer, static_cast<int>(size));
      return n > 0 ? n : -1;
    }
    return kivo::testing::receive_some(socket, buffer, size);
  }
  // A send may take part of the data, so the loop drops what was taken and goes on.
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                   : kivo::testing::send_some(socket, data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

// The first match wins when a header is repeated. An empty result may also mean an empty value;
// has_header() tells the two apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return "";
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return true;
  }
  return false;
}

core::Json RecordedRequest::json() const { return core::Json::parse(body); }

ScriptedResponse ScriptedResponse::json(const core::Json& body, int status) {
  ScriptedResponse response;
  response.status = status;
  response.body = body.dump();
  return response;
}

FakeProvider::FakeProvider(Transport transport) : transport_(transport) {
  if (transport_ == Transport::Https) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_file(context, pki().cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, pki().key.c_str(), SSL_FILETYPE_PEM) != 1) {
      // The destructor does not run for a constructor that throws, so the context is freed by
      // hand.
      if (context) SSL_CTX_free(context);
      throw std::runtime_error("the fake provider could not load its certificate");
    }
    tls_context_ = context;
  }
  // Port 0 lets the system pick a free port, which is then read back. The thread starts last
  // because serve() uses the listener and the TLS context.
  listener_ = kivo::testing::bind_tcp(HOST, 0, 16, true);
  port_ = kivo::testing::local_port(listener_);
  thread_ = std::thread([this] { serve(); });
}

FakeProvider::~FakeProvider() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  kivo::testing::shutdown_both(listener_);  // wakes the accept loop's poll at once
  if (thread_.joinable()) thread_.join();
  // Closed after the join, since serve() may poll the listener until it returns; the TLS context
  // waits for the same reason.
  kivo::testing::close_socket(listener_);
  if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string FakeProvider::origin() const {
  return std::string(transport_ == Transport::Https ? "https://" : "http://") + HOST + ":" + std::to_string(port_);
}

std::string FakeProvider::url(std::string_view path) const { return origin() + std::string(path); }

void FakeProvider::enqueue(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

void FakeProvider::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

RecordedRequest FakeProvider::last_request() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) throw std::runtime_error("the fake provider received no request");
  return requests_.back();
}

size_t FakeProvider::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

size_t FakeProvider::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeProvider::release() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  stop_cv_.notify_all();
}

// Waits until the delay ends, release() is called or the server stops; false for stopping alone.
// The counter is compared with its value at entry: if that is 3, a release makes it 4 and ends
// this wait, while the next wait starts from 4 and runs its full delay.
bool FakeProvider::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  const uint64_t released = releases_;
  stop_cv_.wait_for(lock, delay, [&] { return stopping_ || releases_ != released; });
  return !stopping_;
}

// The handler is copied under the lock but called after unlocking, so it may itself call enqueue()
// or requests(); with the mutex held that would deadlock.
ScriptedResponse FakeProvider::next_response(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!queue_.empty()) {
      ScriptedResponse response = std::move(queue_.front());
      queue_.pop_front();
      return response;
    }
    handler = handler_;
  }
  if (handler) return handler(request);
  return ScriptedResponse::json({{"error", {{"message", "no scripted response"}}}}, 500);
}

void FakeProvider::serve() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!kivo::testing::wait_readable(listener_, 50)) continue;
    Stream stream;
    stream.socket = kivo::testing::accept_connection(listener_);
    if (stream.socket == kivo::testing::NO_SOCKET) continue;
    kivo::testing::set_timeouts(stream.socket, 5000, 5000);  // a stuck client must not hang the test
    if (tls_context_) {
      stream.ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
      SSL_set_fd(stream.ssl, static_cast<int>(stream.socket));
      // A failed handshake is not counted as a connection. Its errors are cleared because OpenSSL
      // keeps them per thread and this thread goes on to other clients.
      if (SSL_accept(stream.ssl) != 1) {
        ERR_clear_error();
        continue;
      }
    }
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    while (handle(stream) && keep_alive_ && next_request_arrives(stream)) {
    }
  }
}

bool FakeProvider::next_request_arrives(Stream& stream) {
  while (true) {
    // Bytes already decrypted inside OpenSSL do not show on the socket, so they are asked for
    // first.
    if (stream.ssl && SSL_pending(stream.ssl) > 0) return true;
    // Also true when the client has closed: handle() then reads no data and returns false.
    if (kivo::testing::wait_readable(stream.socket, 20)) return true;
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // A client that opens another connection has given this one up.
    if (kivo::testing::wait_readable(listener_, 0)) return false;
  }
}

bool FakeProvider::handle(Stream& stream) {
  std::string data;
  char buffer[16384];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > MAX_HEAD) return false;
    long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    // A TLS hello on the plain port: answer at once, as real servers do, instead of waiting for a head.
    if (!stream.ssl && data[0] == '\x16') {
      stream.write_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return false;
    }
  }
  RecordedRequest request;
  const std::vector<std::string> lines = core::text::split(std::string_view(data).substr(0, head_end), '\n');
  const std::vector<std::string> first = core::text::split(core::text::trim(lines.at(0)), ' ');
  if (first.size() < 2) return false;
  request.method = first[0];
  request.target = first[1];
  // `/v1/models?limit=5` splits into path `/v1/models` and query `limit=5`. Without a question
  // mark, find gives npos and substr keeps the whole target as the path.
  const size_t mark = request.target.find('?');
  request.path = request.target.substr(0, mark);
  request.query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), core::text::trim(line.substr(colon + 1)));
  }
  size_t length = 0;
  if (request.has_header("Content-Length")) length = std::stoul(request.header("Content-Length"));
  // A client sending this header may hold its body back until the interim answer, so that has to
  // go out before the body is awaited.
  if (lower(request.header("Expect")) == "100-continue" && !stream.write_all("HTTP/1.1 100 Continue\r\n\r\n"))
    return false;
  // The reads for the head may have brought part or all of the body; it starts 4 bytes on, past
  // the blank line.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<size_t>(n));
  }

  ScriptedResponse response = next_response(request);
  // By now the request is recorded, so delayed, dropped and cut answers still count in
  // request_count().
  if (response.delay.count() > 0 && !wait_or_stop(response.delay)) return false;
  if (response.drop) return false;
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n";
  for (const auto& [key, value] : response.headers) out += key + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (!keep_alive_) out += "Connection: close\r\n";
  out += "\r\n" + response.body;
  // Keeps the status line and its line break: for status 200 the break is found at 21, leaving 23
  // bytes.
  if (response.cut) out.resize(out.find("\r\n") + 2);
  return stream.write_all(out) && !response.cut && !response.close_after;
}

const std::string& test_ca_file() { return pki().ca; }

void trust_test_ca() { kivo::testing::set_env("KIVO_CA_BUNDLE", test_ca_file()); }

}  // namespace kivo::test
