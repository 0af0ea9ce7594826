/*
 * Downloads an installer into a temporary file and gives it its final name only once its SHA-256
 * matches the expected one. Arriving pieces are gathered into units, and each unit is hashed and
 * written together, so the file is not read again for the check. Transfer, write, digest and
 * rename failures remove the temporary file and throw UpdateError.
 */
#include "updater/installer_download.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "updater/manifest.hpp"

namespace kivo::updater {

namespace {

// Connecting may take this long; so may the wait for each further piece of the body.
constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{60};
// The client has no per-read limit, so the whole transfer gets one generous enough for the largest
// installer over a slow line; a stalled server is still cut off by it.
constexpr std::chrono::hours WHOLE_DOWNLOAD_LIMIT{2};

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      throw UpdateError(MSG_DOWNLOAD_FAILED);
  }
  void update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
  // Finishes the digest, so it is called once, after the last update. The 32 bytes give 64
  // lower-case digits, high half first: 0x0A becomes "0a".
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out.push_back(HEX[digest[i] >> 4]);
      out.push_back(HEX[digest[i] & 0xF]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Ignores errors so that a failed clean-up does not replace the UpdateError about to be thrown.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

uint64_t download_installer(const InstallerDownload& download) {
  std::ofstream file(download.temporary, std::ios::binary | std::ios::trunc);
  if (!file) {
    remove_quietly(download.temporary);
    throw UpdateError(MSG_DOWNLOAD_FAILED);
  }
  Sha256 digest;
  std::string unit;
  unit.reserve(DOWNLOAD_UNIT_BYTES);
  uint64_t size = 0;
  bool too_large = false;
  bool write_failed = false;
  // Returns false once a write has failed, which lets the data callback stop the transfer.
  auto flush_unit = [&] {
    digest.update(unit);
    file.write(unit.data(), static_cast<std::streamsize>(unit.size()));
    unit.clear();
    if (!file) write_failed = true;
    return !write_failed;
  };

  core::HttpRequest request;
  request.url = download.url;
  request.headers = {{"User-Agent", "Kivo/" + std::string(PROGRAM_VERSION)}};
  request.connect_timeout = DOWNLOAD_TIMEOUT;
  request.total_timeout = WHOLE_DOWNLOAD_LIMIT;
  request.follow_redirects = true;
  // The limit is checked as each piece arrives, before anything more is written.
  request.on_data = [&](std::string_view piece) {
    size += piece.size();
    // The whole piece is counted first: with a limit of 100 and 90 received, a piece of 10 passes
    // and one of 11 stops the download.
    if (size > download.max_bytes) {
      too_large = true;
      return false;
    }
    // A piece may fill several units or only part of one; the rest stays in `unit` for the next
    // call.
    while (!piece.empty()) {
      size_t take = std::min(piece.size(), DOWNLOAD_UNIT_BYTES - unit.size());
      unit.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (unit.size() == DOWNLOAD_UNIT_BYTES && !flush_unit()) return false;
    }
    return true;
  };

  int status = 0;
  try {
    status = core::http_request(request).status;
  } catch (const core::HttpFailure&) {
    // Closed first because Windows does not normally delete a file that is still open.
    file.close();
    remove_quietly(download.temporary);
    throw UpdateError(too_large ? MSG_TOO_LARGE : MSG_DOWNLOAD_FAILED);
  }
  // The last unit is usually shorter than DOWNLOAD_UNIT_BYTES and has not been hashed or written
  // yet.
  if (!unit.empty()) flush_unit();
  // Closing writes out buffered bytes and can itself fail, so file.fail() is tested only
  // afterwards.
  file.close();
  if (status < 200 || status >= 300 || write_failed || file.fail()) {
    remove_quietly(download.temporary);
    throw UpdateError(MSG_DOWNLOAD_FAILED);
  }
  // hex() gives lower-case digits, so the expected value is lowered to match one written in
  // capitals.
  if (digest.hex() != core::text::ascii_lower(download.expected_sha256)) {
    remove_quietly(download.temporary);
    throw UpdateError(MSG_DIGEST_MISMATCH);
  }
  std::error_code ec;
  std::filesystem::rename(download.temporary, download.installer, ec);
  if (ec) {
    remove_quietly(download.temporary);
    throw UpdateError(MSG_DOWNLOAD_FAILED);
  }
  return size;
}

}  // namespace kivo::updater
