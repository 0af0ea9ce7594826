// The request routine: headers, answers, failure translation, unreachable service.
#include "account/account_test_support.hpp"

namespace kivo::account::testing {
namespace {

using core::Json;

struct DetailCase {
  const char* name;
  Json detail;
  std::string expected;
};

TEST(FriendlyError, TranslatesDetailsOfEveryShape) {
  const DetailCase cases[] = {
      {"two validation items",
       Json::parse(R"([{"loc": ["body", "password"], "msg": "String should have at least 10 characters"},
                       {"loc": ["body", "username"], "msg": "Field required"}])"),
       "密码至少需要 10 位；用户名：请填写必填内容"},
      {"prefix removed, label already present",
       Json::parse(R"({"loc": ["body", "username"], "msg": "Value error, 用户名只能包含字母和数字"})"),
       "用户名只能包含字母和数字"},
      {"prefix removed, label added", Json::parse(R"({"loc": ["body", "password"], "msg": "Value error, 太简单"})"),
       "密码：太简单"},
      {"both prefixes in turn", Json::parse(R"({"msg": "Value error, value error, x"})"), "x"},
      {"email, no label for the field",
       Json::parse(R"({"loc": ["body", "email"], "msg": "value is not a valid email address: bad @"})"),
       "邮箱格式不正确"},
      {"case-insensitive match", Json::parse(R"({"loc": ["body", "display_name"], "msg": "FIELD REQUIRED"})"),
       "昵称：请填写必填内容"},
      {"one character",
       Json::parse(R"({"loc": ["body", "password"], "msg": "String should have at least 1 character"})"),
       "密码：请填写必填内容"},
      {"first table entry wins", Json::parse(R"({"msg": "String should have at least 10 characters; Field required"})"),
       "请填写必填内容"},
      {"message member when msg is empty", Json::parse(R"({"msg": "", "message": "Session expired"})"),
       "Session expired"},
      {"nested path gets no label", Json::parse(R"({"loc": ["body", "profile", "username"], "msg": "bad"})"), "bad"},
      {"numbers in the path", Json::parse(R"({"loc": ["body", 0, "password"], "msg": "bad"})"), "bad"},
      {"path without body", Json::parse(R"({"loc": ["username"], "msg": "taken"})"), "用户名：taken"},
      {"empty items dropped", Json::parse(R"([{"msg": ""}, "", "保留"])"), "保留"},
      {"plain text", "用户名已存在", "用户名已存在"},
      {"number", 42, "42"},
      {"null", nullptr, ""},
      {"empty text", "", ""},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AccountClient::friendly_error(c.detail), c.expected);
  }
}

struct FailureCase {
  const char* name;
  int status;
  std::string body;
  std::string content_type;
  std::string message;
};

class RequestTest : public AccountTest {};

TEST_F(RequestTest, FailureAnswersBecomeAccountErrorsWithTheirStatus) {
  const FailureCase cases[] = {
      {"validation list", 422,
       R"({"detail": [{"loc": ["body", "password"], "msg": "String should have at least 10 characters"},
                      {"loc": ["body", "username"], "msg": "Field required"}]})",
       "application/json", "密码至少需要 10 位；用户名：请填写必填内容"},
      {"text detail", 409, R"({"detail": "用户名已存在"})", "application/json", "用户名已存在"},
      {"error member when detail is empty", 400, R"({"detail": "", "error": "请求无效"})", "application/json",
       "请求无效"},
      {"html page", 503, "<html><body>Service Unavailable</body></html>", "text/html", "账号服务返回错误 503"},
      {"json that is not an object", 500, "[1, 2]", "application/json", "账号服务返回错误 500"},
      {"null detail", 429, R"({"detail": null})", "application/json", "账号服务返回错误 429"},
      {"not UTF-8", 400, "{\"detail\": \"\xff\xfe\"}", "application/json", "账号服务返回错误 400"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccountService service([&](const FakeRequest&) {
      FakeResponse response;
      response.status = c.status;
      response.body = c.body;
      response.content_type = c.content_type;
      return response;
    });
    auto client = client_at(service.base_url());
    expect_account_error(
        [&] {
          client->request("/api/auth/login", "POST", Json{{"username", "a"}});
        },
        c.message, c.status);
  }
}

TEST_F(RequestTest, SuccessAnswersAreReturnedAsObjects) {
  std::string body;
  FakeAccountService service([&](const FakeRequest&) {
    FakeResponse response;
    response.body = body;
    return response;
  });
  auto client = client_at(service.base_url());
  body = R"({"z": 1, "a": {"名": "值"}})";
  const Json answer = client->request("/api/x");
  EXPECT_EQ(core::dumps(answer), R"({"z": 1, "a": {"名": "值"}})");
  body = "[1, 2, 3]";
  EXPECT_EQ(client->request("/api/x"), Json::object());
  body = "<html>ok</html>";
  EXPECT_THROW(client->request("/api/x"), core::InvalidInput);
}

TEST_F(RequestTest, SendsTheHeadersAndRawUtf8Body) {
  FakeAccountService service([](const FakeRequest& request) {
    if (request.path == "/api/auth/login") return json_response(200, sign_in_answer("acc-1", "ref-1"));
    return json_response(200, Json::object());
  });
  auto client = signed_in_client(service);
  client->request("/api/account/legal/accept", "POST", Json{{"display_name", "小明"}});
  client->request("/api/account/devices", "GET", std::nullopt, client->ensure_access_token());

  const std::vector<FakeRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  const FakeRequest& login = requests[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.header("Accept"), "application/json");
  EXPECT_EQ(login.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(login.header("Authorization"), "");
  EXPECT_EQ(login.header("User-Agent"), "") << "no User-Agent of our own";
  EXPECT_EQ(login.body, R"({"username": "alice", "password": "correct horse battery", "device_name": "Kivo Windows", )"
                        R"("device_id": ")" +
                            client->device_id() + "\"}");

  const FakeRequest& anonymous = requests[1];
  EXPECT_EQ(anonymous.body, R"({"display_name": "小明"})");
  EXPECT_EQ(anonymous.header("Authorization"), "");

  const FakeRequest& authenticated = requests[2];
  EXPECT_EQ(authenticated.method, "GET");
  EXPECT_EQ(authenticated.path, "/api/account/devices");
  EXPECT_EQ(authenticated.header("Authorization"), "Bearer acc-1");
  EXPECT_EQ(authenticated.header("Content-Type"), "");
  EXPECT_EQ(authenticated.body, "");
}

TEST_F(RequestTest, UnreachableServiceIsATransientFailure) {
  auto client = client_at("http://127.0.0.1:" + std::to_string(closed_port()));
  expect_account_error([&] { client->request("/api/auth/login", "POST", Json::object()); },
                       "无法连接 Kivo 账号服务器，请检查网络和服务器地址", 0, true);
}

}  // namespace
}  // namespace kivo::account::testing
