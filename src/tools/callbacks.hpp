#pragma once
// The callbacks a runtime is built with. Their owners (the chat run, the scheduler, the store) keep
// whatever lasts beyond one run; the runtime only calls them.
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/json.hpp"

namespace kivo::tools {

// Whether an action is high-risk: never allowed by an "always" policy or an hour's grant, never by a task
// that nobody watches.
enum class HighRisk : bool { No = false, Yes = true };

// Asks the user for consent: kind ("read", "write", …), the detail shown to the user, and whether the
// action is high-risk. Returns true to allow; may block until the user answers.
using ApprovalCallback = std::function<bool(const std::string& kind, const std::string& detail, HighRisk high_risk)>;

// Accepts either form of approval callable: one taking (kind, detail, high_risk), or an older one taking
// only (kind, detail), which then never learns the high-risk flag. The choice is made at compile time,
// so a callable of the wrong shape does not build instead of failing during a run.
template <typename Callable>
ApprovalCallback make_approval_callback(Callable callable) {
  if constexpr (std::is_invocable_r_v<bool, Callable&, const std::string&, const std::string&, HighRisk>) {
    return ApprovalCallback(std::move(callable));
  } else {
    static_assert(std::is_invocable_r_v<bool, Callable&, const std::string&, const std::string&>,
                  "an approval callback takes (kind, detail, high_risk) or (kind, detail) and returns bool");
    return [callable = std::move(callable)](const std::string& kind, const std::string& detail,
                                            HighRisk /*high_risk*/) mutable { return callable(kind, detail); };
  }
}

using MemoryListCallback = std::function<core::Json()>;  // list of records
using MemorySaveCallback = std::function<core::Json(const std::string& title, const std::string& content)>;
using MemoryDeleteCallback = std::function<bool(const std::string& memory_id)>;
using ScheduleListCallback = std::function<core::Json()>;  // list of records
using ScheduleSaveCallback = std::function<core::Json(const core::Json& schedule)>;
using ScheduleDeleteCallback = std::function<bool(const std::string& schedule_id)>;
// Called with the absolute target and its display path before an existing file is overwritten.
using BeforeWriteCallback = std::function<void(const std::filesystem::path& target, const std::string& display_path)>;

// Asks like ApprovalCallback and also shows `preview` ({kind, text, omitted_lines}, or null when there is
// nothing to show). A runtime that has one asks through it instead of the plain callback.
using PreviewApprovalCallback = std::function<bool(const std::string& kind, const std::string& detail,
                                                   HighRisk high_risk, const core::Json& preview)>;
// Builds the preview of a question; called only when someone is asked.
using PreviewMaker = std::function<core::Json()>;
// Told after a file tool or an Office tool wrote `target`; `created` when nothing was there before.
using AfterWriteCallback =
    std::function<void(const std::filesystem::path& target, const std::string& display_path, bool created)>;

}  // namespace kivo::tools
