/*
 * Draws random bytes from OpenSSL and formats them as hexadecimal ids or base64 tokens; a
 * generator failure throws, so no caller receives the zero-filled buffer.
 */
#include "core/random.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "core/base64.hpp"

namespace kivo::core {

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  if (count == 0) return out;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("random generator failed");
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xF]);
  }
  return out;
}

std::string new_id() {
  std::string bytes = random_bytes(16);
  // The high nibble becomes the version, 4: 0xAB turns into 0x4B.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  // The top two bits become the variant, binary 10: 0xFF turns into 0xBF.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  return hex(bytes);
}

std::string new_token(size_t byte_count) { return base64::encode_urlsafe(random_bytes(byte_count), false); }

}  // namespace kivo::core
