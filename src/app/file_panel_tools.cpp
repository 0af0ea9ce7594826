// Reading and saving from the file panel go through the agent's file tools, so the same limits and
// permission policies apply. The user's click is the consent: the runtime's questions are all allowed.
#include <memory>

#include "app/application.hpp"
#include "app/file_panel.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::app::file_panel {

using core::Json;

namespace {

[[noreturn]] void fail_with_tool_error(const Json& result, std::string_view fallback) {
  std::string message = core::json::text(result, "error");
  throw core::InvalidInput(message.empty() ? std::string(fallback) : message);
}

// "     7 | text" → "text"; a line without the separator (the trimming note) stays whole.
std::string without_line_numbers(const std::string& content) {
  std::vector<std::string> lines = core::text::split(content, '\n');
  for (std::string& line : lines) {
    const size_t separator = line.find(" | ");
    if (separator != std::string::npos) line.erase(0, separator + 3);
  }
  return core::text::join(lines, "\n");
}

}  // namespace

tools::ToolRuntime FilePanel::runtime() const {
  return assembly_.make_runtime(assembly_.basis(false),
                                [](const std::string&, const std::string&, tools::HighRisk) { return true; });
}

Json FilePanel::read_file(const std::string& path) const {
  const tools::ToolRuntime runtime = this->runtime();
  const Json result =
      runtime.execute("read_file", Json{{"path", path}, {"start_line", 1}, {"end_line", READ_LAST_LINE}});
  if (!core::json::truthy(result.value("ok", Json(false)))) fail_with_tool_error(result, "无法读取文件");
  Json answer = Json::object();
  answer["path"] = result.value("path", Json(path));
  answer["content"] = without_line_numbers(core::json::text(result, "content"));
  answer["total_lines"] = result.value("total_lines", Json(0));
  answer["truncated"] = result.value("truncated", Json(false));
  return answer;
}

Json FilePanel::write_file(const std::string& path, const std::string& content, bool approved) const {
  if (!approved) throw core::InvalidInput("尚未确认保存操作");
  tools::ToolRuntime runtime = this->runtime();
  if (runtime.write_policy == config::Policy::Never) throw core::InvalidInput("设置中已禁止写入文件");
  const WorkspaceTarget place = workspace_target(path);

  // The panel keys the version by the path text the page sent; the tool's own hook would record the
  // same content a second time under another key, so it is left out.
  auto store = store_();
  storage::FileVersions versions(store->versions_dir(), &store->lock());
  versions.create_file_version(place.target, path);
  runtime.before_write_callback = nullptr;
  // The tool resolves the path once more. Should a link have been put in place since the check, its
  // question is the high-risk one of a target outside, which the panel never allows.
  bool outside = false;
  runtime.approval_callback = [&outside](const std::string&, const std::string&, tools::HighRisk high_risk) {
    outside = outside || high_risk == tools::HighRisk::Yes;
    return high_risk == tools::HighRisk::No;
  };

  // The tool is given the confined target itself: it would read "~" as the home folder, which the
  // confinement took as a name inside the workspace.
  const Json result =
      runtime.execute("write_file", Json{{"path", platform::files::utf8_path(place.target)}, {"content", content}});
  if (outside) throw core::InvalidInput(std::string(OUTSIDE_WORKSPACE));
  if (!core::json::truthy(result.value("ok", Json(false)))) fail_with_tool_error(result, "无法保存文件");
  return result;
}

// The application's panel.

WorkspaceTarget workspace_target(KivoApplication& app, const std::string& path) {
  return app.file_panel().workspace_target(path);
}
Json list_files(KivoApplication& app, const std::string& path) { return app.file_panel().list_files(path); }
Json read_file(KivoApplication& app, const std::string& path) { return app.file_panel().read_file(path); }
Json write_file(KivoApplication& app, const std::string& path, const std::string& content, bool approved) {
  return app.file_panel().write_file(path, content, approved);
}
Json preview_project_file(KivoApplication& app, const std::string& path) {
  return app.file_panel().preview_project_file(path);
}
Json open_project_file(KivoApplication& app, const std::string& path) {
  return app.file_panel().open_project_file(path);
}
Json save_project_copy(KivoApplication& app, const std::string& path) {
  return app.file_panel().save_project_copy(path);
}
Json file_versions(KivoApplication& app, const std::string& path) { return app.file_panel().file_versions(path); }

Json file_version_text(KivoApplication& app, const std::string& path, const std::string& version_id) {
  return app.file_panel().file_version_text(path, version_id);
}
Json restore_file_version(KivoApplication& app, const std::string& path, const std::string& version_id, bool approved) {
  return app.file_panel().restore_file_version(path, version_id, approved);
}

}  // namespace kivo::app::file_panel
