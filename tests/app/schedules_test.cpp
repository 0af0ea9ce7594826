// Scheduled tasks: the checks of a save, and scheduler passes that run due tasks against a fake provider.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/schedule_time.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "model/fake_provider.hpp"
#include "storage/local_store.hpp"

using kivo::core::Json;
using namespace std::chrono_literals;

namespace {

// A chat completion whose single choice is plain assistant text. With no tool call in it, this
// reply ends a run.
Json reply_text(const std::string& text) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}};
}

// Same shape, but with null content and one run_command call. The arguments are a JSON string
// inside the JSON, hence the dump(). A run answers this reply with another request that carries
// the command's result, so a test must queue a further reply after it.
Json reply_command(const std::string& id, const std::string& command) {
  Json call = {{"id", id},
               {"type", "function"},
               {"function", {{"name", "run_command"}, {"arguments", Json{{"command", command}}.dump()}}}};
  return Json{
      {"choices",
       Json::array({Json{
           {"message", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}}}})}};
}

// Formats at offset 0, the form in which saved tasks keep next_run_at, so the text can be compared
// directly with a stored record.
std::string iso(kivo::core::SystemTime t) { return kivo::core::format_iso(t, 0); }

// Holds an application wired to a fake provider. A test saves tasks through app_, queues replies
// on provider_, calls run_due_schedules itself, and then reads the outcome from the store and from
// the requests the provider recorded.
class SchedulesTest : public kivo::testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    app_ = make_app();
  }
  void TearDown() override {
    // Reverse of SetUp: the application goes first, while what the base fixture prepared is still
    // in place.
    app_.reset();
    AppFixture::TearDown();
  }
  // A signed-in account with a model on the fake provider and the scheduling skill.
  void ready() {
    sign_in(*app_);
    // Settings and skills belong to the active folder, and signing in changes which folder that
    // is, so this has to follow sign_in.
    prepare_folder();
  }
  // The active folder's model on the fake provider and its scheduling skill.
  void prepare_folder() {
    // The "ask" policy makes shell commands need permission, which a scheduled run settles from
    // the task's granted permissions.
    app_->update_settings({{"provider_id", "openai"},
                           {"base_url", provider_.url("/v1")},
                           {"model", "fake-model"},
                           {"api_key", "sk-fake"},
                           {"shell_policy", "ask"},
                           {"workspace", workspace_.string()}});
    app_->install_skill("scheduled-tasks", {"schedule.run"});
  }
  Json task(const std::string& next_run_at, const std::string& repeat = "none", const Json& extra = Json::object()) {
    Json body = {{"name", "日报"}, {"prompt", "整理今天的工作"}, {"next_run_at", next_run_at}, {"repeat", repeat}};
    // Members of extra replace the defaults or add to them: {"name", name} overrides 日报, while
    // granted_permissions is a new member.
    for (const auto& [member, value] : extra.items()) body[member] = value;
    return app_->save_schedule(body);
  }
  // Finds the current version of a record by id alone, so a bare {"id": ...} object is enough. It
  // reads the store of whichever account is active, and gives null JSON when the record is not
  // there.
  Json stored(const Json& record) {
    for (const Json& item : app_->store()->list_schedules())
      if (item["id"] == record["id"]) return item;
    return nullptr;
  }
  // Passes when the save throws InvalidInput with exactly this message. An accepted save is
  // reported as a failure, and another exception type is not caught here, so it fails the test
  // too.
  void expect_refused(const Json& body, const std::string& message) {
    try {
      app_->save_schedule(body);
      ADD_FAILURE() << "expected " << message;
    } catch (const kivo::core::InvalidInput& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }

  kivo::test::FakeProvider provider_;
  std::unique_ptr<kivo::app::KivoApplication> app_;
};

TEST_F(SchedulesTest, SavingNeedsTheSkillAndNormalisesTheTask) {
  Json body = {{"name", "日报"}, {"prompt", "p"}, {"next_run_at", "2026-03-01T08:00:00+08:00"}};
  // The body is otherwise valid, so the missing skill is the sole reason for the refusal.
  expect_refused(body, "请先安装并授权“定时任务”官方技能");
  EXPECT_EQ(app_->list_schedules(), (Json{{"available", false}, {"items", Json::array()}}));
  app_->install_skill("scheduled-tasks", {"schedule.run"});

  Json saved = app_->save_schedule({{"name", "  " + std::string(130, 'n') + " "},
                                    {"prompt", " 写日报 "},
                                    {"next_run_at", "2026-03-01T08:00:00+08:00"},
                                    {"granted_permissions", Json::array({"read", "memory", "read", "shell", 5})},
                                    {"enabled", 0},
                                    {"colour", "blue"}});
  // Trimming comes before the cut to 120 characters. Cutting first would spend two places on the
  // leading spaces and leave 118 letters.
  EXPECT_EQ(saved["name"], std::string(120, 'n'));
  EXPECT_EQ(saved["prompt"], "写日报");
  EXPECT_EQ(saved["next_run_at"], "2026-03-01T00:00:00+00:00");
  EXPECT_EQ(saved["repeat"], "none");
  // The repeated "read", the number 5 and "memory" are dropped, and the order of the rest is kept.
  EXPECT_EQ(saved["granted_permissions"], Json::array({"read", "shell"}));
  EXPECT_EQ(saved["enabled"], false);
  EXPECT_EQ(saved["colour"], "blue");
  EXPECT_EQ(saved["last_status"], "pending");
  Json listing = app_->list_schedules();
  EXPECT_EQ(listing["available"], true);
  EXPECT_EQ(listing["items"], Json::array({saved}));

  // Editing by id keeps the bookkeeping.
  Json edited = app_->save_schedule(
      {{"id", saved["id"]}, {"name", "周报"}, {"prompt", "p"}, {"next_run_at", "2026-03-02"}, {"repeat", "weekly"}});
  EXPECT_EQ(edited["created_at"], saved["created_at"]);
  // The edit does not mention enabled, and the value returns to true although the stored record
  // had false. The colour, also not mentioned, is carried over from the stored record.
  EXPECT_EQ(edited["enabled"], true);
  EXPECT_EQ(edited["colour"], "blue");
  EXPECT_EQ(edited["next_run_at"], "2026-03-02T00:00:00+00:00");
}

TEST_F(SchedulesTest, TimesAndRulesThatAreRefusedOrRead) {
  app_->install_skill("scheduled-tasks", {"schedule.run"});
  struct Case {
    const char* given;
    const char* stored;  // nullptr: refused
  };
  // An offset is converted to UTC: 08:30:15.25 at -01:30 is 10:00:15.25, with the fraction kept.
  // Text without an offset is read as UTC, and a date alone means midnight. The separator may be
  // another character, even a multi-byte one such as 时. Days and hours that do not exist, like 30
  // February or 25:00, are refused, not rolled over.
  const std::vector<Case> cases = {
      {"2026-03-01T08:00:00+08:00", "2026-03-01T00:00:00+00:00"},
      {"2026-03-01T08:00:00Z", "2026-03-01T08:00:00+00:00"},
      {"2026-03-01T08:00", "2026-03-01T08:00:00+00:00"},
      {"2026-03-01", "2026-03-01T00:00:00+00:00"},
      {"2026-03-01 08:30:15.250000-01:30", "2026-03-01T10:00:15.250000+00:00"},
      {"2026-03-01x08:00", "2026-03-01T08:00:00+00:00"},
      {"2026-03-01时08:00", "2026-03-01T08:00:00+00:00"},
      {"明天早上", nullptr},
      {"", nullptr},
      {"2026-02-30T08:00", nullptr},
      {"2026-03-01T25:00", nullptr},
  };
  for (const auto& c : cases) {
    Json body = {{"name", "n"}, {"prompt", "p"}, {"next_run_at", c.given}};
    if (c.stored) {
      EXPECT_EQ(app_->save_schedule(body)["next_run_at"], c.stored) << c.given;
    } else {
      expect_refused(body, "定时任务时间格式无效");
    }
  }
  // A missing time gets the same message as an unreadable one.
  expect_refused({{"name", "n"}, {"prompt", "p"}}, "定时任务时间格式无效");
  expect_refused({{"name", "n"}, {"prompt", "p"}, {"next_run_at", "2026-03-01"}, {"repeat", "monthly"}},
                 "定时任务重复规则无效");
  // A name of blanks counts as empty, because names are trimmed before the check.
  expect_refused({{"name", " "}, {"prompt", "p"}, {"next_run_at", "2026-03-01"}}, "定时任务需要名称和任务内容");
  expect_refused({{"name", "n"}, {"prompt", ""}, {"next_run_at", "2026-03-01"}}, "定时任务需要名称和任务内容");
  expect_refused({{"id", "a-b"}, {"name", "n"}, {"prompt", "p"}, {"next_run_at", "2026-03-01"}}, "定时任务标识无效");
}

TEST_F(SchedulesTest, TheRepeatGridKeepsTheTimeOfDay) {
  auto due = kivo::app::parse_due_time("2026-03-01T09:00:00+00:00")->time;
  auto now = kivo::app::parse_due_time("2026-03-02T10:00:00+00:00")->time;
  // next_slot gives the first due + k * step that is strictly later than now. Here now is 25 hours
  // after due: one day on is 2 March 09:00, already past, so k is 2.
  EXPECT_EQ(iso(kivo::app::next_slot(due, 24h, now)), "2026-03-03T09:00:00+00:00");
  // 25 hourly steps land exactly on now, 10:00, which does not count as later, so the answer is
  // the 26th step, 11:00.
  EXPECT_EQ(iso(kivo::app::next_slot(due, 1h, now)), "2026-03-02T11:00:00+00:00");
  EXPECT_EQ(iso(kivo::app::next_slot(due, 24h * 7, now)), "2026-03-08T09:00:00+00:00");
  EXPECT_EQ(iso(kivo::app::next_slot(now, 1h, now)), "2026-03-02T11:00:00+00:00");
  // The time itself is held as an instant. The offset is kept beside it in minutes, 8 * 60 = 480.
  EXPECT_EQ(kivo::app::parse_due_time("2026-03-01T09:00:00+08:00")->offset_minutes, 480);
}

TEST_F(SchedulesTest, ATaskIsDueFromItsTimeOnAtTheGivenClock) {
  const auto at = [](const char* text) { return kivo::app::parse_due_time(text)->time; };
  const auto now = at("2026-03-01T09:00:00+00:00");
  // The limit is inclusive: a time equal to now is due, and one microsecond later is not. Offsets
  // are applied before comparing, so 17:00 at +08:00 equals 09:00 UTC and is due. Unreadable text
  // gives an empty result instead of an exception.
  const struct {
    const char* next_run_at;
    bool due;
  } cases[] = {
      {"2026-03-01T09:00:00+00:00", true},
      {"2026-03-01T08:59:59.999999+00:00", true},
      {"2026-03-01T09:00:00.000001+00:00", false},
      {"2026-03-01T17:00:00+08:00", true},
      {"2026-03-01T17:00:01+08:00", false},
      {"2026-03-01", true},
      {"2026-03-02", false},
      {"not a time", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kivo::app::due_at(c.next_run_at, now).has_value(), c.due) << c.next_run_at;
  EXPECT_EQ(kivo::app::due_at("2026-03-01T17:00:00+08:00", now)->offset_minutes, 480);
}

TEST_F(SchedulesTest, APassComparesDueTimesWithTheTimeItIsGiven) {
  ready();
  // Far from the wall clock, so only the given time can make it due.
  Json hourly = task("2099-05-01T09:00:00+08:00", "hourly");
  const auto due = kivo::app::parse_due_time("2099-05-01T09:00:00+08:00")->time;
  app_->run_due_schedules(due - 1s);
  app_->run_due_schedules();
  // Comparing the whole record shows that neither pass wrote anything: not the one a second early,
  // nor the one on the wall clock.
  EXPECT_EQ(stored(hourly), hourly);
  EXPECT_EQ(provider_.request_count(), 0u);

  provider_.enqueue_json(reply_text("完成"));
  // Due is 01:00 UTC, so this pass happens at 02:30. The slot missed at 02:00 gets no run of its
  // own: the task runs once and moves on to 03:00.
  app_->run_due_schedules(due + 90min);
  Json after = stored(hourly);
  EXPECT_EQ(after["last_status"], "completed");
  EXPECT_EQ(after["next_run_at"], "2099-05-01T03:00:00+00:00");  // 11:00 at +08:00, stored in UTC
  EXPECT_EQ(provider_.request_count(), 1u);
}

TEST_F(SchedulesTest, AOneTimeTaskRunsOnceInItsOwnConversationAndEndsDisabled) {
  ready();
  std::string name(50, 'x');
  Json one = task(iso(std::chrono::system_clock::now() - 1min), "none", {{"name", name}});
  provider_.enqueue_json(reply_text("日报已整理。"));
  app_->run_due_schedules();

  Json after = stored(one);
  EXPECT_EQ(after["last_status"], "completed");
  EXPECT_EQ(after["last_error"], "");
  EXPECT_EQ(after["enabled"], false);
  // A one-time task has no next slot, so its time stays as it was and the cleared enabled flag is
  // what keeps it from running again.
  EXPECT_EQ(after["next_run_at"], one["next_run_at"]);
  EXPECT_TRUE(after["last_run_at"].is_string());
  auto session = app_->store()->get_session(after["last_session_id"].get<std::string>());
  ASSERT_TRUE(session);
  std::string title = (*session)["title"];
  // The limit counts characters, not bytes: the three of 定时： plus 39 of the 50 letters make 42.
  EXPECT_EQ(kivo::core::text::length(title), 42u);
  EXPECT_EQ(title, "定时：" + std::string(39, 'x'));
  EXPECT_EQ((*session)["history"].back()["content"], "日报已整理。");

  ASSERT_EQ(provider_.request_count(), 1u);
  // The first message is the system prompt, which carries the skill's marker and ends with the
  // rule for unattended runs. The last one is the task's own prompt.
  Json request = provider_.requests()[0].json();
  std::string system = request["messages"][0]["content"];
  EXPECT_NE(system.find("【定时任务】"), std::string::npos);
  EXPECT_TRUE(kivo::core::text::ends_with(
      system,
      "\n\n该定时任务已经由用户确认。仅可使用任务明确授予的自动权限；遇到高风险操作时停止执行并在结果中说明。"));
  EXPECT_EQ(request["messages"].back()["content"], "整理今天的工作");

  // Disabled now: the next pass leaves it alone.
  app_->run_due_schedules();
  EXPECT_EQ(provider_.request_count(), 1u);
}

TEST_F(SchedulesTest, RepeatingTasksMoveToTheirNextSlotWhateverTheOutcome) {
  ready();
  auto now = std::chrono::system_clock::now();
  // The slot 24 hours on passed an hour ago, so the next one is due + 48h. The hourly task below
  // is 30 minutes late, so its next slot is due + 1h.
  Json daily = task(iso(now - 25h), "daily");
  Json hourly = task(iso(now - 30min), "hourly");
  Json later = task(iso(now + 1h), "daily");
  provider_.enqueue_json(reply_text("完成"));                           // the daily task (earlier) runs first
  provider_.enqueue_json(Json{{"error", {{"message", "boom"}}}}, 500);  // the hourly one fails
  app_->run_due_schedules();

  Json daily_after = stored(daily);
  EXPECT_EQ(daily_after["last_status"], "completed");
  EXPECT_EQ(daily_after["next_run_at"],
            iso(kivo::app::parse_due_time(daily["next_run_at"].get<std::string>())->time + 48h));
  EXPECT_EQ(daily_after["enabled"], true);

  Json hourly_after = stored(hourly);
  EXPECT_EQ(hourly_after["last_status"], "error");
  EXPECT_FALSE(hourly_after["last_error"].get<std::string>().empty());
  // A failed run records its error but no conversation id, and the hourly task still moves to its
  // next slot.
  EXPECT_FALSE(hourly_after.contains("last_session_id"));
  EXPECT_EQ(hourly_after["next_run_at"],
            iso(kivo::app::parse_due_time(hourly["next_run_at"].get<std::string>())->time + 1h));
  EXPECT_EQ(app_->error_ring().entries().back().component, "scheduler");

  EXPECT_EQ(stored(later), later);  // not due: not written
  EXPECT_EQ(provider_.request_count(), 2u);
}

TEST_F(SchedulesTest, ARunAllowsOnlyWhatTheTaskWasGrantedAndNeverAHighRiskAction) {
  ready();
  Json granted =
      task(iso(std::chrono::system_clock::now() - 1min), "none", {{"granted_permissions", Json::array({"shell"})}});
  // One run uses all three replies: each command leads to another request with its result, and the
  // text ends the run.
  provider_.enqueue_json(reply_command("c1", "echo scheduled-ok"));
  provider_.enqueue_json(reply_command("c2", "del build.log"));
  provider_.enqueue_json(reply_text("做完了"));
  app_->run_due_schedules();

  EXPECT_EQ(stored(granted)["last_status"], "completed");
  ASSERT_EQ(provider_.request_count(), 3u);
  // Request 0 opened the run, so the last message of request 1 is the result of the first command.
  Json second = provider_.requests()[1].json();
  std::string ordinary = second["messages"].back()["content"];
  EXPECT_NE(ordinary.find("\"ok\": true"), std::string::npos) << ordinary;
  EXPECT_NE(ordinary.find("scheduled-ok"), std::string::npos);
  Json third = provider_.requests()[2].json();
  // The shell grant does not cover deleting a file. The refusal goes back to the model as the
  // command's result, so the run carries on and still ends as completed.
  EXPECT_NE(third["messages"].back()["content"].get<std::string>().find("用户拒绝了 shell 权限"), std::string::npos);

  // Not granted: even an ordinary command is refused under "ask".
  Json bare = task(iso(std::chrono::system_clock::now() - 1min));
  provider_.enqueue_json(reply_command("c3", "echo nope"));
  provider_.enqueue_json(reply_text("无法执行"));
  app_->run_due_schedules();
  EXPECT_EQ(stored(bare)["last_status"], "completed");
  // Requests 0 to 2 belong to the first task, which is now disabled. Request 3 opens this run, and
  // request 4 carries the refusal of its command.
  EXPECT_NE(
      provider_.requests()[4].json()["messages"].back()["content"].get<std::string>().find("用户拒绝了 shell 权限"),
      std::string::npos);
}

TEST_F(SchedulesTest, NothingRunsSignedOutWithoutTheSkillOrForSkippedRecords) {
  ready();
  auto past = iso(std::chrono::system_clock::now() - 1min);
  Json due = task(past);
  // Records a pass skips: running, disabled, a time that no longer parses.
  // A new record always starts "pending"; a later save can carry another state.
  app_->store()->save_schedule({{"id", "running1"}, {"next_run_at", past}, {"prompt", "p"}});
  // Saving under the same id updates the record, so the past next_run_at stays and the "running"
  // status is what makes a pass skip it.
  app_->store()->save_schedule({{"id", "running1"}, {"last_status", "running"}});
  // Written straight to the store, because the application's own save refuses a time it cannot
  // read.
  app_->store()->save_schedule({{"id", "broken1"}, {"next_run_at", "someday"}, {"prompt", "p"}});

  app_->toggle_skill("scheduled-tasks", false);
  app_->run_due_schedules();
  EXPECT_EQ(app_->list_schedules()["available"], false);
  // Deleting works even while the skill is switched off.
  EXPECT_TRUE(app_->delete_schedule("broken1"));

  app_->toggle_skill("scheduled-tasks", true);
  // Signed out, the anonymous folder is made as ready as the account's: still nothing runs.
  app_->logout_account();
  prepare_folder();
  Json anonymous_due = task(past);
  app_->run_due_schedules();
  // Covers both passes so far: the one with the skill off and the one signed out. No reply has
  // been queued yet, as none should be needed.
  EXPECT_EQ(provider_.request_count(), 0u);
  EXPECT_EQ(stored(anonymous_due)["last_status"], "pending");

  // Signing in again brings back the account's own store, where the task saved before the logout
  // is still pending and can now run.
  app_->login_account("kivo_user", "correct-horse-battery");
  EXPECT_EQ(stored(due)["last_status"], "pending");
  provider_.enqueue_json(reply_text("好"));
  app_->run_due_schedules();
  // A single request shows that the due task ran and the record marked as running did not.
  EXPECT_EQ(provider_.request_count(), 1u);
  EXPECT_EQ(stored(due)["last_status"], "completed");
  EXPECT_EQ(stored(Json{{"id", "running1"}})["last_status"], "running");
}

TEST_F(SchedulesTest, ATaskDeletedDuringItsRunStaysDeleted) {
  ready();
  Json due = task(iso(std::chrono::system_clock::now() - 1min));
  // The handler answers while the run is waiting for the model, so the task disappears between the
  // start of its run and the recording of its outcome.
  provider_.set_handler([&](const kivo::test::RecordedRequest&) {
    app_->delete_schedule(due["id"].get<std::string>());
    return kivo::test::ScriptedResponse::json(reply_text("完成"));
  });
  app_->run_due_schedules();
  EXPECT_EQ(provider_.request_count(), 1u);
  // The outcome must not be saved as a new record: a write that inserted the missing id would
  // bring the deleted task back.
  EXPECT_TRUE(app_->store()->list_schedules().empty());
}

}  // namespace
