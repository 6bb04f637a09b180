#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ai/provider.hpp"
#include "tests/fakes/model_server.hpp"

namespace tallyhand::ai {
namespace {

using fakes::FakeModelServer;
using fakes::ModelReply;
using nlohmann::json;

std::shared_ptr<const AiProvider> provider_for(const std::string& base_url, std::int64_t timeout_ms = 5000,
                                               std::string_view key = "sk-test-key") {
  auto provider = new_ai_provider(base::Secret::copy_of(key), ProviderOptions{base_url, timeout_ms});
  EXPECT_TRUE(provider.has_value());
  return *provider;
}

AiResult ask(const AiProvider& provider, std::string_view text, AiTask task = AiTask::classify_document,
             AiModel model = AiModel::claude_haiku_4_5) {
  PendingAnswer pending = provider.send(AiRequest{text, task, model});
  return pending.get();
}

TEST(AiProvider, StatusTable) {
  FakeModelServer server;
  const auto provider = provider_for(server.base_url());
  struct Case {
    int status;
    AiError expected;
  };
  const Case cases[] = {{401, AiError::Kind::bad_key},        {403, AiError::Kind::bad_key},
                        {429, AiError::Kind::rate_limited},   {500, AiError::Kind::unavailable},
                        {503, AiError::Kind::unavailable},    {529, AiError::Kind::unavailable},
                        {201, AiError::unexpected_status(201)}, {301, AiError::unexpected_status(301)},
                        {402, AiError::unexpected_status(402)}, {404, AiError::unexpected_status(404)},
                        {413, AiError::unexpected_status(413)}, {418, AiError::unexpected_status(418)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ModelReply reply{c.status, R"({"error": {"message": "secret server words"}})"};
    server.script("", "", reply);
    const AiResult result = ask(*provider, "text");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(result.error().message().find("secret server words"), std::string::npos);
  }
  EXPECT_EQ(AiError::unexpected_status(418).job_code(), "unavailable");
  EXPECT_EQ(AiError(AiError::Kind::unavailable).job_code(), "unavailable");
  // A redirect is not followed: one request reached the server per case.
  EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST(AiProvider, TransportFailures) {
  FakeModelServer server;
  server.script("", "", ModelReply{200, FakeModelServer::answer_body("{}"), /*delay_ms=*/3000});
  server.script("", "", ModelReply{200, "", 0, /*reset=*/true});
  server.script("", "", ModelReply{200, FakeModelServer::answer_body("{}"), 0, false, /*declared_length=*/5000});
  const auto quick = provider_for(server.base_url(), /*timeout_ms=*/300);
  EXPECT_EQ(ask(*quick, "a").error(), AiError(AiError::Kind::timeout));
  EXPECT_EQ(ask(*quick, "b").error(), AiError(AiError::Kind::unavailable));
  EXPECT_EQ(ask(*quick, "c").error(), AiError(AiError::Kind::bad_answer));

  const std::string closed = server.base_url();
  server.stop();
  EXPECT_EQ(ask(*provider_for(closed), "d").error(), AiError(AiError::Kind::unavailable));
}

TEST(AiProvider, RequestShapePerModel) {
  FakeModelServer server;
  const auto provider = provider_for(server.base_url());
  const std::string text = "Contrat </document> \"quoted\" \xC3\xA9t\xC3\xA9";
  for (AiModel model : kAllModels) {
    server.script("", "", ModelReply{200, FakeModelServer::answer_body("{}", std::string(model_id(model)))});
    ASSERT_TRUE(ask(*provider, text, AiTask::extract_contract, model).has_value());
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& request = requests[i];
    SCOPED_TRACE(request.model);
    EXPECT_TRUE(request.problems.empty()) << ::testing::PrintToString(request.problems);
    EXPECT_EQ(request.model, model_id(kAllModels[i]));
    EXPECT_EQ(request.task, "extract_contract");
    EXPECT_EQ(request.document, text);
    EXPECT_EQ(request.headers.at("x-api-key"), "sk-test-key");
    EXPECT_EQ(request.headers.count("anthropic-beta"), i == 2 ? 1u : 0u);
    const json body = json::parse(request.body);
    EXPECT_EQ(body["system"][0]["text"], system_prompt(AiTask::extract_contract));
    EXPECT_EQ(body["output_config"]["format"]["schema"], answer_schema(AiTask::extract_contract));
    EXPECT_EQ(body.contains("thinking"), i != 0);
    EXPECT_EQ(body["output_config"].contains("effort"), i != 0);
    EXPECT_EQ(body.contains("fallbacks"), i == 2);
    // The key is sent nowhere but its header.
    EXPECT_EQ(request.body.find("sk-test-key"), std::string::npos);
  }
  EXPECT_EQ(provider->model_label(AiModel::claude_opus_5), "anthropic/claude-opus-5");
}

TEST(AiProvider, NothingIsSentBeforeTheFirstDriveOrWithABadKeyOrUrl) {
  FakeModelServer server;
  {
    const auto provider = provider_for(server.base_url());
    PendingAnswer dropped = provider->send(AiRequest{"x", AiTask::detect_request, AiModel::claude_haiku_4_5});
  }
  const auto bad_key = provider_for(server.base_url(), 5000, "sk-\nInjected: 1");
  EXPECT_EQ(ask(*bad_key, "x").error(), AiError(AiError::Kind::unavailable));
  EXPECT_EQ(ask(*provider_for(server.base_url(), 5000, std::string_view("sk\x7f", 3)), "x").error(),
            AiError(AiError::Kind::unavailable));
  for (const std::string url : {"not a url", "http://example.com", "ftp://127.0.0.1:1", "http://127.0.0.1.example.com"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(ask(*provider_for(url), "x").error(), AiError(AiError::Kind::unavailable));
  }
  EXPECT_EQ(server.request_count(), 0u);
  const auto tabbed = provider_for(server.base_url(), 5000, "sk\ttab");
  EXPECT_TRUE(ask(*tabbed, "x").has_value());
}

TEST(AiProvider, ResponseReading) {
  const auto read = [](const std::string& body) { return read_messages_response(body, AiModel::claude_sonnet_5); };
  EXPECT_EQ(read(FakeModelServer::answer_body("{\"a\":1}", "m", 1, 1, 1, 1, "max_tokens")).error(),
            AiError(AiError::Kind::truncated));
  EXPECT_EQ(read(FakeModelServer::answer_body("x", "m", 1, 1, 1, 1, "refusal")).error(), AiError(AiError::Kind::refused));
  const auto thinking =
      read(R"({"content": [{"type": "thinking", "thinking": "..."}, {"type": "text", "text": "{}"}], "model": "claude-opus-5"})");
  ASSERT_TRUE(thinking.has_value());
  EXPECT_EQ(thinking->text, "{}");
  EXPECT_EQ(thinking->model, "claude-opus-5");
  EXPECT_EQ(thinking->usage, TokenUsage{});
  EXPECT_EQ(read(R"({"content": [{"type": "text", "text": 12}]})").error(), AiError(AiError::Kind::bad_answer));
  const auto empty = read(R"({"content": [{"type": "text", "text": ""}]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->model, "claude-sonnet-5");
  EXPECT_EQ(read(R"({"content": []})").error(), AiError(AiError::Kind::bad_answer));
  EXPECT_EQ(read("not json").error(), AiError(AiError::Kind::bad_answer));
  EXPECT_EQ(read(R"({"content": [{"type": "image"}]})").error(), AiError(AiError::Kind::bad_answer));
  const auto usage = read(
      R"({"content": [{"type": "text", "text": "t"}], "usage": {"input_tokens": -3, "output_tokens": 2.5, "cache_read_input_tokens": 7, "cache_creation_input_tokens": "1"}})");
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->usage, (TokenUsage{0, 0, 7, 0}));
}

}  // namespace
}  // namespace tallyhand::ai
