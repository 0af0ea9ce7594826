// The files a chat run changed, as recorded in its conversation, and the undo of a run through the local
// API: byte-for-byte restores, created files removed but kept, files changed since left alone unless
// forced, and nothing outside the workspace touched.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/local_server.hpp"
#include "app/run_changes.hpp"
#include "app/served_app_fixture.hpp"
#include "core/hash.hpp"
#include "core/time.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "storage/file_versions.hpp"
#include "storage/local_store.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"
#include "support/symlinks.hpp"
#include "tools/approval_preview.hpp"
#include "tools/text_lines.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::core::Json;
using kivo::test::FakeProvider;
using kivo::testing::StreamEvent;
using kivo::testing::StreamResult;
using kivo::tools::to_platform_newlines;  // the file tools write the platform's line ends

// Builds a chat completion whose single choice is plain text. Having no tool calls, it is the
// reply that ends a run.
Json reply_text(const std::string& text) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}};
}

// One assistant message asking for every call of `calls` ({name, arguments} pairs) at once.
Json reply_tools(const std::vector<std::pair<std::string, Json>>& calls) {
  Json list = Json::array();
  for (size_t i = 0; i < calls.size(); ++i) {
    // Ids are numbered by position, call_0, call_1 and so on, which keeps them distinct within one
    // message. The arguments are dumped to a string because the chat completions format carries
    // them as JSON text, not as a nested object.
    list.push_back({{"id", "call_" + std::to_string(i)},
                    {"type", "function"},
                    {"function", {{"name", calls[i].first}, {"arguments", calls[i].second.dump()}}}});
  }
  return Json{
      {"choices",
       Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", list}}}}})}};
}

// Drives runs through the real chat stream with a scripted model, while put and get reach the
// workspace files directly, past the file tools. That lets a test play the user who edits files
// between a run and its undo.
class RunChangesTest : public kivo::testing::ServedAppFixture {
 protected:
  // The base SetUp has to come first, since app_ is used right after it. The settings then point
  // the app at this fixture's own provider.
  void SetUp() override {
    ServedAppFixture::SetUp();
    app_->update_settings(fake_model_settings(provider_.url("/v1")));
  }
  std::string new_session() { return app_->create_session()["id"].get<std::string>(); }
  // One run whose model asks for `calls`, then answers; every question is allowed once. Returns the
  // approval events.
  std::vector<Json> run(const std::string& session, const std::vector<std::pair<std::string, Json>>& calls) {
    // The queue must hold exactly what the run will ask for: two replies when there are calls, one
    // when `calls` is empty. A reply left over would be served to the next run of the test.
    if (!calls.empty()) provider_.enqueue_json(reply_tools(calls));
    provider_.enqueue_json(reply_text("好了。"));
    std::vector<Json> approvals;
    const StreamResult result = kivo::testing::read_event_stream(
        "127.0.0.1", server_->port(),
        kivo::testing::json_post("/api/chat", app_->token(), {{"session_id", session}, {"message", "改文件"}}),
        [&](const StreamEvent& event) {
          // The decision is posted from inside the stream callback, as a separate request, because
          // the run waits for it while the stream is still open. Collecting the events first and
          // answering afterwards would leave the run stuck.
          if (event.name == "approval") {
            approvals.push_back(event.data);
            post("/api/approval", {{"id", event.data["id"]}, {"decision", "once"}});
          }
          return true;
        });
    // A run that ended without an answer event is reported here, with the stream's text, before
    // the checks on its record fail less clearly.
    EXPECT_NE(result.body.find("event: answer"), std::string::npos) << result.body;
    return approvals;
  }

  // A null body sends no text and no Content-Type, while an empty object is sent as "{}". The undo
  // test relies on this difference to send a body that merely lacks the confirmation.
  kivo::testing::RawResponse request(const std::string& method, const std::string& path, const Json& body) {
    std::string text = body.is_null() ? "" : kivo::core::dumps(body);
    std::vector<std::pair<std::string, std::string>> headers = {{"X-Kivo-Token", app_->token()}};
    if (!text.empty()) headers.emplace_back("Content-Type", "application/json");
    return kivo::testing::http("127.0.0.1", server_->port(), method, path, headers, text);
  }
  // Drops the status and parses the body, so it throws if the answer is not JSON. Tests that check
  // the status use request or undo instead.
  Json post(const std::string& path, const Json& body) { return Json::parse(request("POST", path, body).body); }
  Json changes(const std::string& session) {
    auto response = request("GET", "/api/sessions/" + session + "/changes", nullptr);
    EXPECT_EQ(response.status, 200) << response.body;
    return Json::parse(response.body);
  }
  kivo::testing::RawResponse undo(const std::string& session, const std::string& run_id, const Json& body) {
    return request("POST", "/api/sessions/" + session + "/runs/" + run_id + "/undo", body);
  }

  // Writes the bytes as given, without the newline conversion of the file tools, and leaves no run
  // record. Missing parent folders are created first, since the write itself needs them.
  void put(const std::string& relative, const std::string& bytes) {
    const fs::path path = workspace_ / kivo::platform::files::path_from_utf8(relative);
    fs::create_directories(path.parent_path());
    kivo::platform::files::atomic_write(path, bytes);
  }
  // Returns raw bytes, so multi-line text written by a tool has to be compared through
  // to_platform_newlines, and text written by put must not be.
  std::string get(const std::string& relative) {
    return kivo::platform::files::read_all(workspace_ / kivo::platform::files::path_from_utf8(relative));
  }

  // One queue serves all the runs of a test, in order.
  FakeProvider provider_;
};

}  // namespace

// Takes one run through all its stages: recorded, compared file by file, refused without
// confirmation, undone, and the undo itself reversed. The checks on disk between the stages show
// which of them changes files.
TEST_F(RunChangesTest, ARunIsRecordedAndItsUndoRestoresEveryFileByteForByte) {
  // Bytes a text round trip would not keep: CR LF, a lone CR, no final line feed.
  const std::string original = "第一行\r\nsecond\rthird";
  put("notes/a.txt", original);
  const std::string session = new_session();
  run(session, {});  // a run that changes nothing is not listed
  const std::vector<Json> approvals =
      run(session, {{"write_file", {{"path", "notes/a.txt"}, {"content", "one\ntwo\n"}}},
                    {"write_file", {{"path", "new/b.txt"}, {"content", "新文件\n"}}},
                    {"edit_file", {{"path", "notes/a.txt"}, {"old_text", "two"}, {"new_text", "2"}}}});
  // Each call asks its own question, even the second one on notes/a.txt, because "once" covers a
  // single call.
  ASSERT_EQ(approvals.size(), 3u);

  Json listed = changes(session);
  ASSERT_EQ(listed["runs"].size(), 1u) << listed;
  const Json& record = listed["runs"][0];
  const std::string run_id = record["run_id"];
  EXPECT_EQ(run_id.size(), 32u);
  EXPECT_TRUE(record["started_at"].is_string());
  // Three calls but two entries: the write and the later edit of notes/a.txt share one.
  ASSERT_EQ(record["changes"].size(), 2u) << record;
  // A path changed twice in one run keeps the version from before the run.
  const Json& modified = record["changes"][0];
  EXPECT_EQ(modified["path"], "notes/a.txt");
  EXPECT_EQ(modified["change"], "modified");
  EXPECT_FALSE(modified["changed_since"]);
  // The list is newest first. Index 0 is the text between the write and the edit, and index 1 is
  // the original that the undo must bring back.
  Json versions = kivo::storage::FileVersions(app_->store()->versions_dir()).list_file_versions("notes/a.txt");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(modified["version_id"], versions[1]["id"]);  // the older one
  // A created file had no content before the run, so there is no version to name and version_id is
  // null.
  EXPECT_EQ(record["changes"][1],
            (Json{{"path", "new/b.txt"}, {"change", "created"}, {"version_id", nullptr}, {"changed_since", false}}));
  // The record lives in the stored conversation.
  Json stored = app_->store()->get_session(session).value();
  // Two runs took place, but the one without changes left no entry here either.
  ASSERT_EQ(stored[kivo::app::FILE_CHANGES_MEMBER].size(), 1u);
  EXPECT_EQ(stored[kivo::app::FILE_CHANGES_MEMBER][0]["run_id"], run_id);

  // Each file against its version from before the run.
  auto diff = request("GET", "/api/sessions/" + session + "/runs/" + run_id + "/diff?path=notes%2Fa.txt", nullptr);
  ASSERT_EQ(diff.status, 200) << diff.body;
  // The lone CR counts as a line end, so the original has three lines against two now, which gives
  // -1,3 +1,2. The text is "one" and "2" because the edit came after the write.
  EXPECT_EQ(
      Json::parse(diff.body),
      (Json{{"path", "notes/a.txt"},
            {"preview",
             {{"kind", "diff"},
              {"text",
               "--- a/notes/a.txt\n+++ b/notes/a.txt\n@@ -1,3 +1,2 @@\n-第一行\n-second\n-third\n\\ No newline at end "
               "of file\n+one\n+2\n"},
              {"omitted_lines", 0}}}}));
  // With no earlier version to compare, the whole file is shown as new. The slash in the path is
  // sent plain here and as %2F above, and both are understood.
  diff = request("GET", "/api/sessions/" + session + "/runs/" + run_id + "/diff?path=new/b.txt", nullptr);
  EXPECT_EQ(Json::parse(diff.body)["preview"],
            (Json{{"kind", "new_file"}, {"text", "新文件\n"}, {"omitted_lines", 0}}));
  diff = request("GET", "/api/sessions/" + session + "/runs/" + run_id + "/diff?path=other.txt", nullptr);
  EXPECT_EQ(diff.status, 404);
  EXPECT_EQ(Json::parse(diff.body), (Json{{"error", "这一轮没有修改这个文件"}}));

  // An empty object carries no approved member, so the undo is refused, and the file below still
  // holds what the run wrote.
  auto refused = undo(session, run_id, Json::object());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Json::parse(refused.body), (Json{{"error", "请先确认撤销"}}));
  EXPECT_EQ(get("notes/a.txt"), to_platform_newlines("one\n2\n"));

  auto undone = undo(session, run_id, {{"approved", true}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(Json::parse(undone.body), (Json{{"restored", Json::array({"notes/a.txt"})},
                                            {"removed", Json::array({"new/b.txt"})},
                                            {"skipped", Json::array()}}));
  // Compared without newline conversion: the CR LF, the lone CR and the missing final line feed
  // must all come back.
  EXPECT_EQ(get("notes/a.txt"), original);
  EXPECT_FALSE(fs::exists(workspace_ / "new" / "b.txt"));
  // The removed file is kept as a version, so the undo can itself be undone.
  kivo::storage::FileVersions history(app_->store()->versions_dir());
  Json kept = history.list_file_versions("new/b.txt");
  // The run made no version of this file, since it did not exist before, so the single one listed
  // comes from the undo.
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(
      history.restore_file_version("new/b.txt", kept[0]["id"].get<std::string>(), workspace_ / "new" / "b.txt"));
  EXPECT_EQ(get("new/b.txt"), to_platform_newlines("新文件\n"));
}

// Checks the fallback for large files, where the preview gives the size before and after instead
// of a diff.
TEST_F(RunChangesTest, AFileTooLargeForADiffIsShownByItsSizes) {
  put("old.txt", "旧\n");
  const std::string session = new_session();
  run(session, {{"write_file", {{"path", "old.txt"}, {"content", "新\n"}}},
                {"write_file", {{"path", "new.txt"}, {"content", "新\n"}}}});
  const std::string run_id = changes(session)["runs"][0]["run_id"];
  // One byte over the limit, the smallest size that must not be compared as text.
  const std::string large(kivo::tools::PREVIEW_MAX_DIFF_BYTES + 1, 'a');
  // Replacing the files after the run is enough, because the later side of the diff is the file as
  // it is on disk now, not as the run left it.
  put("old.txt", large);
  put("new.txt", large);
  const std::string size = std::to_string(large.size());
  // The old content is one three-byte UTF-8 character and a line feed, hence 4 bytes. new.txt did
  // not exist before the run, so it has no size to show.
  for (const auto& [path, before] :
       {std::pair<std::string, std::string>{"old.txt", "4 字节"}, {"new.txt", "（不存在）"}}) {
    auto diff = request("GET", "/api/sessions/" + session + "/runs/" + run_id + "/diff?path=" + path, nullptr);
    ASSERT_EQ(diff.status, 200) << diff.body;
    EXPECT_EQ(Json::parse(diff.body)["preview"],
              (Json{{"kind", "binary"},
                    {"text", "修改前：" + before + "\n修改后：" + size + " 字节\n（文件过大，不显示内容差异）"},
                    {"omitted_lines", 0}}))
        << path;
  }
}

// Gives each file a different fate after the run: a.txt is edited by the user, b.txt is left
// alone, and c.txt, which the run created, is deleted.
TEST_F(RunChangesTest, AFileChangedSinceIsSkippedUnlessForced) {
  put("a.txt", "before\n");
  put("b.txt", "b before\n");
  const std::string session = new_session();
  run(session, {{"write_file", {{"path", "a.txt"}, {"content", "by the run\n"}}},
                {"write_file", {{"path", "b.txt"}, {"content", "b by the run\n"}}},
                {"write_file", {{"path", "c.txt"}, {"content", "created\n"}}}});
  put("a.txt", "by the user\n");
  fs::remove(workspace_ / "c.txt");
  const Json record = changes(session)["runs"][0];
  // Keyed by path, so the comparison does not depend on the order of the record. A deleted file
  // counts as changed since, just like an edited one.
  std::map<std::string, bool> since;
  for (const Json& change : record["changes"]) since[change["path"]] = change["changed_since"];
  EXPECT_EQ(since, (std::map<std::string, bool>{{"a.txt", true}, {"b.txt", false}, {"c.txt", true}}));

  const std::string run_id = record["run_id"];
  // Without force the undo is partial, not all or nothing: b.txt goes back while the two changed
  // files are skipped and reported.
  Json first = Json::parse(undo(session, run_id, {{"approved", true}}).body);
  EXPECT_EQ(first["restored"], Json::array({"b.txt"}));
  EXPECT_EQ(first["removed"], Json::array());
  ASSERT_EQ(first["skipped"].size(), 2u) << first;
  EXPECT_EQ(first["skipped"][0]["path"], "a.txt");
  EXPECT_EQ(first["skipped"][0]["reason"], "文件在本轮之后又被修改过");
  EXPECT_EQ(first["skipped"][1]["path"], "c.txt");
  EXPECT_EQ(get("a.txt"), "by the user\n");
  EXPECT_EQ(get("b.txt"), "b before\n");

  // The same run can be undone again. b.txt was already put back by the first undo, yet the forced
  // one restores it once more and lists it.
  Json forced = Json::parse(undo(session, run_id, {{"approved", true}, {"force", true}}).body);
  EXPECT_EQ(forced["restored"], Json::array({"a.txt", "b.txt"}));
  // A created file that is gone has nothing to remove, forced or not.
  ASSERT_EQ(forced["skipped"].size(), 1u);
  EXPECT_EQ(forced["skipped"][0], (Json{{"path", "c.txt"}, {"reason", "文件已不存在"}}));
  EXPECT_EQ(get("a.txt"), "before\n");
  // The user's content that the forced undo replaced is a version of its own.
  Json versions = kivo::storage::FileVersions(app_->store()->versions_dir()).list_file_versions("a.txt");
  // Searches all the versions of a.txt for the user's text instead of relying on a position, as
  // the run and the forced undo both add to the list.
  bool kept = false;
  for (const Json& version : versions) {
    const fs::path copy = kivo::storage::FileVersions(app_->store()->versions_dir()).version_dir("a.txt") /
                          version["file"].get<std::string>();
    kept |= kivo::platform::files::read_all(copy) == "by the user\n";
  }
  EXPECT_TRUE(kept);
}

TEST_F(RunChangesTest, UnknownConversationsAndRunsAreNotFound) {
  const std::string session = new_session();
  run(session, {{"write_file", {{"path", "x.txt"}, {"content", "x"}}}});
  const std::string run_id = changes(session)["runs"][0]["run_id"];
  struct Case {
    std::string method, path, error;
  };
  // The second case pairs a real run id with an unknown conversation, and the last uses an id with
  // a dot in it. Both get the plain not-found answer.
  const std::vector<Case> cases = {
      {"GET", "/api/sessions/0123456789abcdef0123456789abcdef/changes", "找不到这段对话"},
      {"POST", "/api/sessions/0123456789abcdef0123456789abcdef/runs/" + run_id + "/undo", "找不到这段对话"},
      {"POST", "/api/sessions/" + session + "/runs/0123456789abcdef0123456789abcdef/undo", "找不到这一轮任务"},
      {"POST", "/api/sessions/" + session + "/runs/a.b/undo", "找不到这一轮任务"},
  };
  for (const Case& c : cases) {
    // Confirmation is sent every time, so a refused undo can only be due to the ids and not to a
    // missing approval.
    auto response = request(c.method, c.path, {{"approved", true}});
    EXPECT_EQ(response.status, 404) << c.path << " " << response.body;
    EXPECT_EQ(Json::parse(response.body), (Json{{"error", c.error}})) << c.path;
  }
  // Still the run's content: none of the failed undos touched it.
  EXPECT_EQ(get("x.txt"), "x");
}

// Covers both directions: a run's write outside the workspace stays out of the record, and a
// record that names outside paths cannot make the undo reach them.
TEST_F(RunChangesTest, NothingOutsideTheWorkspaceIsTouched) {
  const fs::path outside = root_ / "outside.txt";
  kivo::platform::files::atomic_write(outside, "outside\n");
  const std::string session = new_session();
  // A write outside the workspace is allowed (high-risk) but never recorded.
  run(session, {{"write_file", {{"path", outside.string()}, {"content", "changed\n"}}},
                {"write_file", {{"path", "in.txt"}, {"content", "in\n"}}}});
  Json record = changes(session)["runs"][0];
  // Both writes were made in the same run, but only the one inside the workspace is listed.
  ASSERT_EQ(record["changes"].size(), 1u) << record;
  EXPECT_EQ(record["changes"][0]["path"], "in.txt");

  // A record edited to lead outside: relative climbs, absolute paths and a link put in place since.
  KIVO_SKIP_WITHOUT_SYMLINKS();
  // The run above overwrote this file, so its text is put back for the last check to compare
  // against.
  kivo::platform::files::atomic_write(outside, "outside\n");
  // The link makes link/outside.txt look like a path inside the workspace although it resolves to
  // the file in root_.
  fs::create_directory_symlink(root_, workspace_ / "link");
  Json stored = app_->store()->get_session(session).value();
  Json& recorded = stored[kivo::app::FILE_CHANGES_MEMBER][0]["changes"];
  for (const std::string& path : std::vector<std::string>{"../outside.txt", outside.string(), "link/outside.txt"}) {
    // Marked as created, since undoing a created file means removing it, which would make the
    // outside file disappear if the path were followed.
    recorded.push_back({{"path", path}, {"change", "created"}, {"version_id", nullptr}, {"sha256", nullptr}});
  }
  app_->store()->save_session(stored);
  // Force rules out a skip for being changed since, so the paths' location is what must stop them.
  // The genuine entry, in.txt, is still removed: bad entries do not block the rest.
  Json answer = Json::parse(undo(session, record["run_id"], {{"approved", true}, {"force", true}}).body);
  EXPECT_EQ(answer["removed"], Json::array({"in.txt"}));
  ASSERT_EQ(answer["skipped"].size(), 3u) << answer;
  for (const Json& skip : answer["skipped"]) EXPECT_EQ(skip["reason"], "文件不在工作区内");
  EXPECT_EQ(kivo::platform::files::read_all(outside), "outside\n");
}

// Uses three runs with an idle one in the middle, to show that leaving a run out of the list does
// not shift the turn numbers of the others.
TEST_F(RunChangesTest, RunsAreListedOldestFirstWithTheTurnTheyAnswer) {
  const std::string session = new_session();
  run(session, {{"write_file", {{"path", "one.txt"}, {"content", "1"}}}});
  run(session, {});
  run(session, {{"write_file", {{"path", "one.txt"}, {"content", "3"}}}});
  Json runs = changes(session)["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["turn"], 0);
  // Turns count from 0, and the idle run took turn 1 without being listed.
  EXPECT_EQ(runs[1]["turn"], 2);
  // The times are compared as text, which works because both have the same ISO layout. Equal
  // stamps would fail, so they must be fine enough to tell the runs apart.
  EXPECT_LT(runs[0]["started_at"].get<std::string>(), runs[1]["started_at"].get<std::string>());
  EXPECT_EQ(runs[0]["changes"][0]["change"], "created");
  EXPECT_TRUE(runs[0]["changes"][0]["changed_since"]);  // the later run wrote over it
  // The same path is "created" in the first run and "modified" here, because the file already
  // existed when this run began.
  EXPECT_EQ(runs[1]["changes"][0]["change"], "modified");
}

TEST_F(RunChangesTest, TheApprovalOfAWriteCarriesItsDiff) {
  put("a.txt", "1\n2\n3\n");
  // Makes the read ask as well, so the run yields one question with a preview and one without.
  app_->update_settings({{"read_policy", "ask"}});
  const std::string session = new_session();
  std::vector<Json> approvals = run(
      session, {{"write_file", {{"path", "a.txt"}, {"content", "1\ntwo\n3\n"}}}, {"read_file", {{"path", "a.txt"}}}});
  ASSERT_EQ(approvals.size(), 2u);
  // A question with nothing to show has no preview member at all.
  EXPECT_EQ(approvals[1]["kind"], "read");
  EXPECT_FALSE(approvals[1].contains("preview")) << approvals[1];
  EXPECT_EQ(approvals[0]["detail"], "覆盖文件 a.txt");
  EXPECT_EQ(approvals[0]["preview"], (Json{{"kind", "diff"},
                                           {"text", "--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n 1\n-2\n+two\n 3\n"},
                                           {"omitted_lines", 0}}));
}

// Here no chat request starts the run and nobody answers questions, yet the result must be
// recorded and undone through the same routes.
TEST_F(RunChangesTest, AScheduledRunIsRecordedInItsConversationAndCanBeUndone) {
  put("report.txt", "昨天的日报\n");
  app_->install_skill("scheduled-tasks", {"schedule.run"});
  // The start time lies a minute in the past, so the task is already due and the test need not
  // wait. The write permission is granted in advance, since no one is there to approve the two
  // writes.
  const Json task = app_->save_schedule(
      {{"name", "日报"},
       {"prompt", "更新日报"},
       {"next_run_at", kivo::core::format_iso(std::chrono::system_clock::now() - std::chrono::minutes(1), 0)},
       {"repeat", "none"},
       {"granted_permissions", Json::array({"write"})}});
  // Queued by hand in the order run() uses, the tool calls and then the closing text, because this
  // run does not go through that helper.
  provider_.enqueue_json(reply_tools({{"write_file", {{"path", "report.txt"}, {"content", "今天的日报\n"}}},
                                      {"write_file", {{"path", "summary.txt"}, {"content", "摘要\n"}}}}));
  provider_.enqueue_json(reply_text("日报已更新。"));
  app_->run_due_schedules();
  EXPECT_EQ(get("report.txt"), to_platform_newlines("今天的日报\n"));

  // The conversation is not known beforehand. It is found through the saved task, whose
  // last_session_id names it after the run, and an empty value stops the test before any route is
  // called with it.
  std::string session;
  for (const Json& item : app_->store()->list_schedules())
    if (item["id"] == task["id"]) session = kivo::core::json::text(item, "last_session_id");
  ASSERT_FALSE(session.empty());
  const Json runs = changes(session)["runs"];
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0]["turn"], 0);
  ASSERT_EQ(runs[0]["changes"].size(), 2u);
  EXPECT_EQ(runs[0]["changes"][0]["path"], "report.txt");
  EXPECT_EQ(runs[0]["changes"][0]["change"], "modified");
  EXPECT_EQ(runs[0]["changes"][1]["path"], "summary.txt");
  EXPECT_EQ(runs[0]["changes"][1]["change"], "created");

  // No force is needed, as neither file was touched after the run.
  const Json undone = Json::parse(undo(session, runs[0]["run_id"], {{"approved", true}}).body);
  EXPECT_EQ(undone["restored"], Json::array({"report.txt"}));
  EXPECT_EQ(undone["removed"], Json::array({"summary.txt"}));
  EXPECT_EQ(get("report.txt"), "昨天的日报\n");
  EXPECT_FALSE(fs::exists(workspace_ / "summary.txt"));
}
