#include "office/zip_package.hpp"

#include <zip.h>

#include <memory>

#include "core/errors.hpp"

namespace kivo::office {

namespace {

[[noreturn]] void fail(zip_error_t* error) {
  const std::string message = zip_error_strerror(error);
  zip_error_fini(error);
  throw core::IoError("无法生成文件压缩包：" + message);
}

struct SourceCloser {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

void ZipPackage::add(std::string name, std::string bytes) { parts_.emplace_back(std::move(name), std::move(bytes)); }

std::string ZipPackage::bytes() const {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceCloser> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) fail(&error);
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) fail(&error);
  // The archive takes a reference; keep ours so the written bytes can be read after zip_close.
  zip_source_keep(buffer.get());

  for (const auto& [name, data] : parts_) {
    zip_source_t* part = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = part == nullptr ? -1 : zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8);
    if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      if (index < 0 && part != nullptr) zip_source_free(part);
      zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), zip_error_code_system(zip_get_error(archive)));
      zip_discard(archive);
      fail(&error);
    }
  }
  if (zip_close(archive) != 0) {
    zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), zip_error_code_system(zip_get_error(archive)));
    zip_discard(archive);
    fail(&error);
  }

  if (zip_source_open(buffer.get()) != 0) fail(zip_source_error(buffer.get()));
  std::string out;
  if (zip_source_seek(buffer.get(), 0, SEEK_END) == 0) {
    const zip_int64_t size = zip_source_tell(buffer.get());
    if (size > 0 && zip_source_seek(buffer.get(), 0, SEEK_SET) == 0) {
      out.resize(static_cast<size_t>(size));
      if (zip_source_read(buffer.get(), out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
    }
  }
  zip_source_close(buffer.get());
  if (out.empty()) throw core::IoError("无法生成文件压缩包");
  return out;
}

}  // namespace kivo::office
