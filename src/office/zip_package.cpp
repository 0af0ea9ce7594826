/*
 * Collects named parts and turns them into a deflated zip through libzip, first into a memory
 * buffer and then out to a sink in chunks of up to 64 KiB. Both outputs share that path: bytes()
 * appends the chunks to a string, save() writes them to a replacement file. A part holds its own
 * bytes or views of the caller's; libzip reads them when the archive is closed, so they must stay
 * in place until then.
 */
#include "office/zip_package.hpp"

#include <zip.h>

#include <memory>
#include <vector>

#include "core/errors.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"

namespace kivo::office {

namespace {

// Takes the message before zip_error_fini, which releases the memory the string lives in.
[[noreturn]] void fail(zip_error_t* error) {
  const std::string message = zip_error_strerror(error);
  zip_error_fini(error);
  throw core::IoError("无法生成文件压缩包：" + message);
}

struct SourceCloser {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

void ZipPackage::add(std::string name, std::string bytes) { parts_.push_back({std::move(name), std::move(bytes), {}}); }

void ZipPackage::add_view(std::string name, std::vector<std::string_view> pieces) {
  parts_.push_back({std::move(name), {}, std::move(pieces)});
}

std::string ZipPackage::bytes() const {
  std::string out;
  write([&](std::string_view piece) { out.append(piece); });
  if (out.empty()) throw core::IoError("无法生成文件压缩包");
  return out;
}

void ZipPackage::save(const std::filesystem::path& path) const {
  platform::files::ReplacementFile file(path, platform::files::Access::Ordinary);
  write([&](std::string_view piece) {
    if (int error = platform::Env::system().write(file.descriptor(), piece))
      platform::files::raise_os_error(error, path);
  });
  file.commit();
}

void ZipPackage::write(const std::function<void(std::string_view)>& sink) const {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceCloser> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) fail(&error);
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) fail(&error);
  // The archive takes a reference; keep ours so the written bytes can be read after zip_close.
  zip_source_keep(buffer.get());

  // The pieces' addresses for libzip, kept until the archive is closed.
  std::deque<std::vector<zip_buffer_fragment_t>> fragments;
  for (const Part& entry : parts_) {
    std::vector<zip_buffer_fragment_t>& list = fragments.emplace_back();
    // No pieces means the part came from add(), or from add_view() with an empty list, where the
    // empty owned string gives an empty part.
    if (entry.pieces.empty()) {
      list.push_back({reinterpret_cast<zip_uint8_t*>(const_cast<char*>(entry.owned.data())), entry.owned.size()});
    } else {
      for (std::string_view piece : entry.pieces)
        if (!piece.empty())
          list.push_back({reinterpret_cast<zip_uint8_t*>(const_cast<char*>(piece.data())), piece.size()});
    }
    // Pieces that were all empty leave the list bare; one zero-length fragment then stands for the
    // empty part.
    if (list.empty()) list.push_back({reinterpret_cast<zip_uint8_t*>(const_cast<char*>(entry.name.data())), 0});
    zip_source_t* part = zip_source_buffer_fragment(archive, list.data(), list.size(), 0);
    const std::string& name = entry.name;
    // Without an overwrite flag, a name already in the archive is refused with index -1.
    const zip_int64_t index = part == nullptr ? -1 : zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8);
    if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      // A successful zip_file_add hands the source to the archive; only after a failed one is it
      // still ours to free.
      if (index < 0 && part != nullptr) zip_source_free(part);
      // Copied out first, because zip_discard frees the archive together with its error.
      zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), zip_error_code_system(zip_get_error(archive)));
      zip_discard(archive);
      fail(&error);
    }
  }
  // The parts are compressed and written here. On failure the archive stays open and must be
  // discarded.
  if (zip_close(archive) != 0) {
    zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), zip_error_code_system(zip_get_error(archive)));
    zip_discard(archive);
    fail(&error);
  }

  if (zip_source_open(buffer.get()) != 0) fail(zip_source_error(buffer.get()));
  // Handed on in pieces: the archive is not copied whole.
  std::vector<char> chunk(64 * 1024);
  bool any = false;
  for (;;) {
    const zip_int64_t count = zip_source_read(buffer.get(), chunk.data(), chunk.size());
    if (count < 0) {
      zip_source_close(buffer.get());
      throw core::IoError("无法生成文件压缩包");
    }
    if (count == 0) break;
    any = true;
    sink(std::string_view(chunk.data(), static_cast<size_t>(count)));
  }
  zip_source_close(buffer.get());
  if (!any) throw core::IoError("无法生成文件压缩包");
}

}  // namespace kivo::office
