/*
 * Binds a loopback port, then answers clients on one background thread: serve() accepts a
 * connection, handle() reads a single request from it, records it and sends what the handler
 * returns. The listening socket exists before the thread starts, so a client can connect as soon
 * as the constructor returns. Recorded requests are shared with the test's thread under mutex_,
 * and stop_ ends both the accept loop and a connection held without an answer. TestCertificates
 * builds a CA and a TLS context that can be passed to the server, with the CA's PEM text for the
 * client to trust.
 */
#include "loopback_server.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>

#include "core/text.hpp"

namespace kivo::core::testing {

using kivo::testing::NO_SOCKET;
using kivo::testing::SocketHandle;

// Splitting on '\n' leaves a '\r' at the end of the lines, which trim() takes off the value. The
// first matching header wins when a name is repeated.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& line : text::split(head, '\n')) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (text::ascii_lower(line.substr(0, colon)) == text::ascii_lower(name)) return text::trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer(const std::string& address, Handler handler, SSL_CTX* tls)
    : address_(address), handler_(std::move(handler)), tls_(tls) {
  try {
    // Port 0 lets the system pick a free port, so the number must be read back from the socket
    // below.
    listener_ = kivo::testing::bind_tcp(address, 0, 16);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("test server could not listen on " + address);
  }
  port_ = kivo::testing::local_port(listener_);
  // Started last because serve() uses the listener at once. If binding throws, there is no thread
  // to join.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The flag must be set before the join or serve() would never return, and the listener is closed
  // only once the thread can no longer use it.
  stop_ = true;
  thread_.join();
  kivo::testing::close_socket(listener_);
}

std::string LoopbackServer::base_url() const {
  return std::string(tls_ ? "https://" : "http://") + address_ + ":" + std::to_string(port_);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  // The copy is made under the lock, so a test can look through it while the server goes on
  // recording.
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  while (!stop_) {
    // Waiting in short turns brings the loop back to stop_ even when no client connects; a plain
    // blocking accept would hang the destructor.
    if (!kivo::testing::wait_readable(listener_, 20)) continue;
    SocketHandle socket = kivo::testing::accept_connection(listener_);
    if (socket == NO_SOCKET) continue;
    // Runs on the accepting thread, so a connection that is held open keeps later ones waiting
    // until the server is destroyed.
    handle(socket);
    kivo::testing::close_socket(socket);
  }
}

void LoopbackServer::handle(SocketHandle socket) {
  kivo::testing::set_timeouts(socket, 2000, 0);
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, static_cast<int>(socket));
    if (SSL_accept(ssl) != 1) {  // the client refused our certificate
      // OpenSSL queues errors per thread and this thread serves further connections, so the failed
      // handshake's errors are dropped here. The socket itself is closed by serve().
      ERR_clear_error();
      SSL_free(ssl);
      return;
    }
  }
  const auto receive = [&](char* buffer, size_t size) -> long {
    return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : kivo::testing::receive_some(socket, buffer, size);
  };
  const auto send_all = [&](const std::string& data) {
    size_t sent = 0;
    // One send may take only part of the data. A result of zero or less ends the sending quietly,
    // and the client sees a cut answer.
    while (sent < data.size()) {
      long n = ssl ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                   : kivo::testing::send_some(socket, data.data() + sent, data.size() - sent);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  };
  std::string data;
  char buffer[8192];
  size_t head_end;
  // The whole buffer is searched after each read, so a blank line split between two reads is still
  // found. If the input ends first, head_end stays npos and the request is neither recorded nor
  // answered.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    long n = receive(buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  if (head_end != std::string::npos) {
    ReceivedRequest request;
    request.head = data.substr(0, head_end);
    auto first_line = text::split(request.head.substr(0, request.head.find("\r\n")), ' ');
    // "GET /a HTTP/1.1" gives "GET" and "/a". With fewer than two words both fields stay empty,
    // but the request is still recorded.
    if (first_line.size() >= 2) {
      request.method = first_line[0];
      request.target = first_line[1];
    }
    size_t length = 0;
    if (auto value = request.header("Content-Length")) length = std::stoul(*value);
    // The read that completed the head may already hold part of the body: with a length of 10 and
    // 4 bytes here, the loop reads the other 6. If the client stops early, the short body is kept.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      long n = receive(buffer, sizeof buffer);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<size_t>(n));
    }
    {
      // Recorded before the handler runs, so a client that has its answer can count on requests()
      // containing it. The lock ends with this block and is not held while the handler works or
      // the connection is held.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (auto answer = handler_(request)) {
      send_all(*answer);
    } else {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

// The length counts bytes, not characters: "中" gives 3. The line break after extra_headers is the
// blank line that ends the head.
std::string http_answer(int status, const std::string& body, const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

namespace {

// Without an issuer the certificate is self-signed: its own name and key stand in for the
// issuer's. The caller owns the result.
X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  // Both certificates carry the CA's name as issuer, so their serial numbers have to differ.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), is_ca ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from this certificate's public key and "keyid" is copied from the issuer's
  // key identifier, so the key must be set before this and the CA must be finished first.
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  const auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  };
  if (is_ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_subject_alt_name, "IP:127.0.0.2");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_authority_key_identifier, "keyid");
  }
  // The signature covers all fields and extensions, so nothing may change after it.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

}  // namespace

TestCertificates::TestCertificates() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* server_key = EVP_EC_gen("P-256");
  X509* ca = make_certificate(ca_key, "Kivo Test CA", nullptr, nullptr, true);
  X509* server = make_certificate(server_key, "127.0.0.2", ca, ca_key, false);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, ca);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
  ca_pem.assign(data, static_cast<size_t>(size));
  BIO_free(bio);
  server_context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(server_context, server);
  SSL_CTX_use_PrivateKey(server_context, server_key);
  // The context holds its own references to the server certificate and key, so releasing ours
  // leaves it usable.
  X509_free(ca);
  X509_free(server);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(server_key);
}

TestCertificates::~TestCertificates() { SSL_CTX_free(server_context); }

}  // namespace kivo::core::testing
