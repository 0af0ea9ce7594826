// The window's folder chooser, asked from another thread as the settings' request thread does. The
// window needs a display: the test runs itself again under a virtual X display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/desktop_window.hpp"
#include "platform/linux/window/window_module.hpp"
#include "platform/test_env.hpp"
#include "support/skip.hpp"
#include "support/subprocess.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the window's thread saw of each dialog and how it answered.
struct DialogScript {
  fs::path start;
  fs::path chosen;
  std::shared_ptr<kivo::platform::DesktopWindow> window;
  GtkWidget* current = nullptr;
  int dialogs = 0;
  int ticks = 0;
  std::vector<std::string> seen_folders;
  std::vector<bool> folder_mode;
  std::vector<bool> multiple;
};

GtkWidget* open_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Answers the first dialog with another folder, cancels the second and closes the window under the third.
gboolean answer_dialogs(gpointer data) {
  auto& script = *static_cast<DialogScript*>(data);
  GtkWidget* dialog = open_dialog();
  if (!dialog) return G_SOURCE_CONTINUE;
  if (dialog != script.current) {
    script.current = dialog;
    script.ticks = 0;
    ++script.dialogs;
    return G_SOURCE_CONTINUE;
  }
  // The chooser takes in a folder over a few turns of the loop: look, then answer a little later.
  ++script.ticks;
  if (script.ticks == 3) {
    char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    script.seen_folders.push_back(folder ? folder : "");
    g_free(folder);
    script.folder_mode.push_back(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) ==
                                 GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    script.multiple.push_back(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    if (script.dialogs == 1) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), script.chosen.c_str());
  }
  if (script.ticks < 6) return G_SOURCE_CONTINUE;
  if (script.dialogs == 1) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else if (script.dialogs == 2) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  } else {
    script.window->destroy();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Runs only in the child started below (it needs a display).
TEST(FolderChooserTest, DISABLED_InsideTheWindowProcess) {
  kivo::testing::TempFolder dir;
  DialogScript script;
  script.start = fs::canonical(dir.path()) / "起点";
  script.chosen = fs::canonical(dir.path()) / "选中的 项目";
  fs::create_directories(script.start);
  fs::create_directories(script.chosen);

  kivo::platform::WindowOptions options;
  options.url = "about:blank";
  options.data_folder = dir.path() / "webview";
  // The window module's own entry, compiled into this test.
  std::string failure;
  kivo_create_desktop_window(options, {}, script.window, failure);
  ASSERT_TRUE(script.window) << failure;

  std::optional<std::string> answers[3];
  std::atomic<bool> asked{false};
  std::thread asker([&] {
    for (auto& answer : answers) answer = script.window->choose_folder(script.start.string());
    asked = true;
  });
  g_timeout_add(50, answer_dialogs, &script);
  // A safety net so that a broken chooser fails the test instead of hanging it.
  auto window = script.window;
  g_timeout_add_seconds(
      30,
      [](gpointer data) {
        static_cast<kivo::platform::DesktopWindow*>(data)->destroy();
        return G_SOURCE_REMOVE;
      },
      window.get());
  script.window->run();
  asker.join();

  EXPECT_TRUE(asked);
  EXPECT_EQ(script.dialogs, 3);
  EXPECT_EQ(answers[0], std::optional<std::string>(script.chosen.string()));
  EXPECT_EQ(answers[1], std::nullopt);
  EXPECT_EQ(answers[2], std::nullopt);
  EXPECT_EQ(script.seen_folders, std::vector<std::string>(3, script.start.string()));
  EXPECT_EQ(script.folder_mode, std::vector<bool>(3, true));
  EXPECT_EQ(script.multiple, std::vector<bool>(3, false));
  // After the window has gone, a request answers at once with nothing.
  EXPECT_EQ(script.window->choose_folder(script.start.string()), std::nullopt);
}

TEST(FolderChooserTest, TheDialogStartsAtTheFolderAndAnswersTheChoiceOrNothing) {
  if (::access("/usr/bin/xvfb-run", X_OK) != 0) KIVO_SKIP_OR_FAIL("xvfb-run is not installed");
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  kivo::testing::Subprocess child({"/usr/bin/xvfb-run", "-a", self, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=FolderChooserTest.DISABLED_InsideTheWindowProcess"},
                                  {{"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}}, true);
  auto code = child.wait(60s);
  ASSERT_TRUE(code.has_value()) << "the window process did not end";
  EXPECT_EQ(*code, 0) << child.stdout_text() << child.stderr_text();
  EXPECT_NE(child.stdout_text().find("[  PASSED  ] 1 test"), std::string::npos) << child.stdout_text();
}
