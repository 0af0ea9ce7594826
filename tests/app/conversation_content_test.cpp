// What the page sees of a conversation, and the user content built from a message with attachments.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "core/errors.hpp"

using kivo::app::KivoApplication;
using kivo::core::Json;

// Checks two conversions around a conversation without running a chat: stored history into the
// messages and summary a user sees, and a typed message with attachments into the content sent to
// the model. The view functions are static and need only a JSON session, so they are tested
// without an app. Building content depends on the chosen provider, so those tests create an app
// and change provider_id before each call.
TEST(ConversationViewTest, VisibleMessagesKeepOnlyWhatTheUserCanRead) {
  Json image = {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAAA"}}}};
  Json audio = {{"type", "input_audio"}, {"input_audio", {{"data", "AAAA"}, {"format", "wav"}}}};
  Json call = {{"id", "c1"}, {"type", "function"}, {"function", {{"name", "read_file"}, {"arguments", "{}"}}}};
  struct Case {
    Json message;
    Json shown;  // null when the message is not shown
  };
  // Text and placeholders are joined by line breaks, and an empty text block adds none: "", audio
  // and image give two lines, not three. A message whose blocks yield nothing, like the lone file
  // block, disappears entirely.
  std::vector<Case> cases = {
      {{{"role", "system"}, {"content", "你是助手"}}, nullptr},
      {{{"role", "user"}, {"content", "  原样  "}}, {{"role", "user"}, {"content", "  原样  "}}},
      {{{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", "看图"}}, image})}},
       {{"role", "user"}, {"content", "看图\n【图片附件】"}}},
      {{{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", ""}}, audio, image})}},
       {{"role", "user"}, {"content", "【语音附件】\n【图片附件】"}}},
      {{{"role", "user"}, {"content", Json::array({{{"type", "file"}}})}}, nullptr},
      {{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}, nullptr},
      {{{"role", "assistant"}, {"content", ""}}, nullptr},
      {{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "{\"ok\": true}"}}, nullptr},
      {{{"role", "assistant"}, {"content", "答复"}}, {{"role", "assistant"}, {"content", "答复"}}},
  };
  Json history = Json::array();
  Json expected = Json::array();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    // Each message is first converted alone, so a failure names its row; the joined history
    // afterwards checks order and that hidden messages leave no gaps.
    Json shown = KivoApplication::session_messages(Json{{"history", Json::array({c.message})}});
    EXPECT_EQ(shown, c.shown.is_null() ? Json::array() : Json::array({c.shown}));
    history.push_back(c.message);
    if (!c.shown.is_null()) expected.push_back(c.shown);
  }
  EXPECT_EQ(KivoApplication::session_messages(Json{{"history", history}}), expected);
  EXPECT_EQ(KivoApplication::session_messages(Json::object()), Json::array());
}

TEST(ConversationViewTest, SummaryFillsWhatIsAbsent) {
  // Missing times come out as null instead of being left out, so all four keys are present.
  Json summary = KivoApplication::session_summary(Json{{"id", "abc"}, {"history", Json::array()}});
  EXPECT_EQ(summary, (Json{{"id", "abc"}, {"title", "新对话"}, {"created_at", nullptr}, {"updated_at", nullptr}}));
}

class UserContentTest : public kivo::testing::AppFixture {};

TEST_F(UserContentTest, AttachmentsBecomeContentBlocksAfterTheText) {
  auto app = make_app();
  // Without attachments the content stays a plain string, not a list with one text block.
  EXPECT_EQ(app->multimodal_content("只有文字", Json::array()), "只有文字");
  app->update_settings({{"provider_id", "openai"}});
  // The mixed-case type is matched without regard to case, and audio/mpeg becomes the format mp3.
  // Audio blocks carry only the Base64 part, while image blocks keep the whole data URL.
  Json attachments = Json::array({{{"mime", "audio/wav"}, {"data_url", "data:audio/wav;base64,UklGRg=="}},
                                  {{"mime", "Audio/MPEG"}, {"data_url", "data:audio/mpeg;base64,SUQz"}},
                                  {{"mime", "image/webp"}, {"data_url", "data:image/webp;base64,UklG"}}});
  Json expected = Json::array({
      {{"type", "text"}, {"text", "听听"}},
      {{"type", "input_audio"}, {"input_audio", {{"data", "UklGRg=="}, {"format", "wav"}}}},
      {{"type", "input_audio"}, {"input_audio", {{"data", "SUQz"}, {"format", "mp3"}}}},
      {{"type", "image_url"}, {"image_url", {{"url", "data:image/webp;base64,UklG"}}}},
  });
  EXPECT_EQ(app->multimodal_content("听听", attachments), expected);

  // A provider that declares images but not audio; an id outside the catalog declares neither.
  struct Case {
    std::string provider;
    std::string mime;
    std::string error;
  };
  // The last row uses a provider that accepts audio, so its refusal comes from the type itself.
  std::vector<Case> cases = {
      {"anthropic", "audio/wav", "当前模型服务未声明语音输入能力，请更换支持语音的模型"},
      {"no-such-provider", "image/png", "当前模型服务未声明图片输入能力，请更换支持图片的模型"},
      {"openai", "audio/ogg", "仅支持 PNG、JPEG、WebP、GIF、WAV 和 MP3 附件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.mime);
    app->update_settings({{"provider_id", c.provider}});
    // The data URL is well formed and repeats the mime type, so only the rule under test can
    // refuse it.
    Json one = Json::array({{{"mime", c.mime}, {"data_url", "data:" + c.mime + ";base64,AAAA"}}});
    try {
      app->multimodal_content("x", one);
      // Reached only when nothing was thrown; without it an accepted attachment would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const kivo::core::InvalidInput& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}
