// The page-side window controls and the operations the tray, the shortcut and the settings call.
#include "desktop/desktop_api.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using kivo::desktop::DesktopApi;
using kivo::desktop::WindowHolder;

namespace {

// Stands in for the real window and records each call in order. The tests keep a shared pointer to
// it, so the record can still be read after close().
class RecordingWindow : public kivo::platform::DesktopWindow {
 public:
  void minimize() override { calls.push_back("minimize"); }
  void maximize() override { calls.push_back("maximize"); }
  void restore() override { calls.push_back("restore"); }
  void show() override {
    calls.push_back("show");
    // Thrown after recording, so a test can tell a failed attempt from a call that was never made.
    if (fail) throw std::runtime_error("window is closing");
  }
  void destroy() override {
    calls.push_back("destroy");
    if (fail) throw std::runtime_error("window is closing");
  }
  std::optional<std::string> choose_folder(const std::string& start) override {
    // The start folder is recorded with the call, which shows that it arrived unchanged.
    calls.push_back("choose_folder " + start);
    return answer;
  }
  // Returns at once, as these tests need no event loop.
  void run() override {}

  std::vector<std::string> calls;
  bool fail = false;
  std::optional<std::string> answer;
};

}  // namespace

TEST(DesktopApiTest, ToggleMaximizeAlternatesFromItsOwnFlag) {
  WindowHolder holder;
  auto window = std::make_shared<RecordingWindow>();
  holder.set(window);
  DesktopApi api(holder);
  // The result is the new state, true for maximised. The window offers no way to ask for its
  // state, so the alternation must come from the flag kept in DesktopApi.
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_FALSE(api.toggle_maximize());
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_TRUE(api.minimize());
  // Closing from the page reaches the window as destroy(), the last entry expected below.
  EXPECT_TRUE(api.close());
  EXPECT_EQ(window->calls, (std::vector<std::string>{"maximize", "restore", "maximize", "minimize", "destroy"}));
}

TEST(DesktopApiTest, WithoutAWindowNothingHappensAndTheFlagStays) {
  WindowHolder holder;
  DesktopApi api(holder);
  // False both times: with no window there is nothing to maximise, so the state does not
  // alternate.
  EXPECT_FALSE(api.toggle_maximize());
  EXPECT_FALSE(api.toggle_maximize());
  // Minimising and closing report true even though there was no window to act on.
  EXPECT_TRUE(api.minimize());
  EXPECT_TRUE(api.close());
  EXPECT_EQ(kivo::desktop::choose_folder(holder, "/tmp"), std::nullopt);
  kivo::desktop::show_window(holder);
  kivo::desktop::exit_application(holder);

  // Once the window exists the first toggle maximises: the empty calls did not flip the flag.
  auto window = std::make_shared<RecordingWindow>();
  // The api was built while the holder was empty and still finds this window, so it has to look in
  // the holder at the time of the call.
  holder.set(window);
  EXPECT_TRUE(api.toggle_maximize());
  EXPECT_EQ(window->calls, std::vector<std::string>{"maximize"});
}

TEST(DesktopApiTest, ThePageCallsTheThreeOperationsByName) {
  WindowHolder holder;
  auto window = std::make_shared<RecordingWindow>();
  holder.set(window);
  DesktopApi api(holder);
  auto operations = api.page_operations();
  // The exact count matters because this map is what the page can call: an added operation fails
  // the test until it is listed here.
  ASSERT_EQ(operations.size(), 3u);
  // Called through the map, the toggle still alternates, so its entry keeps the state between
  // calls.
  EXPECT_TRUE(operations.at("toggle_maximize")());
  EXPECT_FALSE(operations.at("toggle_maximize")());
  EXPECT_TRUE(operations.at("minimize")());
  EXPECT_TRUE(operations.at("close")());
  EXPECT_EQ(window->calls, (std::vector<std::string>{"maximize", "restore", "minimize", "destroy"}));
}

TEST(DesktopApiTest, ShowAndExitSwallowFailuresAndThePickerPassesItsAnswerOn) {
  WindowHolder holder;
  auto window = std::make_shared<RecordingWindow>();
  // Makes show() and destroy() throw; choose_folder() is not affected.
  window->fail = true;
  holder.set(window);
  EXPECT_NO_THROW(kivo::desktop::show_window(holder));
  EXPECT_NO_THROW(kivo::desktop::exit_application(holder));

  window->answer = "/home/user/项目";
  EXPECT_EQ(kivo::desktop::choose_folder(holder, "/start"), std::optional<std::string>("/home/user/项目"));
  // With the answer cleared, the picker returns nothing, and the caller gets nullopt instead of
  // the start folder.
  window->answer.reset();
  EXPECT_EQ(kivo::desktop::choose_folder(holder, "/start"), std::nullopt);
  // "show" and "destroy" are in the record, so both calls reached the window and their exceptions
  // were caught on the way back.
  EXPECT_EQ(window->calls,
            (std::vector<std::string>{"show", "destroy", "choose_folder /start", "choose_folder /start"}));
}
