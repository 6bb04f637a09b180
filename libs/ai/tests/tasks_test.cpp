#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/consent.hpp"
#include "ai/tasks.hpp"
#include "base/blake3.hpp"
#include "base/encoding.hpp"

namespace tallyhand::ai {
namespace {

using nlohmann::json;

TEST(AiTasks, PromptsAreByteExact) {
  struct Case {
    AiTask task;
    std::size_t bytes;
    std::size_t lines;
  };
  for (const Case& c : {Case{AiTask::classify_document, 1021, 11}, Case{AiTask::extract_contract, 2035, 17},
                        Case{AiTask::extract_invoice, 950, 9}, Case{AiTask::detect_request, 991, 9}}) {
    const std::string_view prompt = system_prompt(c.task);
    SCOPED_TRACE(std::string(task_name(c.task)));
    EXPECT_EQ(prompt.size(), c.bytes);
    EXPECT_EQ(static_cast<std::size_t>(std::count(prompt.begin(), prompt.end(), '\n')), c.lines);
    EXPECT_TRUE(prompt.ends_with(".\n"));
    EXPECT_FALSE(prompt.ends_with("\n\n"));
    const bool ascii = std::all_of(prompt.begin(), prompt.end(), [](char ch) { return (ch & 0x80) == 0; });
    EXPECT_EQ(ascii, c.task != AiTask::extract_contract);
  }
  const std::string_view contract = system_prompt(AiTask::extract_contract);
  EXPECT_NE(contract.find("(\"trois ans \xC3\xA0 compter de la signature\", \"semestriellement, dans les 90 jours\")"),
            std::string_view::npos);
  EXPECT_TRUE(system_prompt(AiTask::classify_document).starts_with("You look at one document received by a record label"));
  EXPECT_NE(system_prompt(AiTask::detect_request).find("\n\n`is_request` is true when"), std::string_view::npos);
}

TEST(AiTasks, NamesVersionsModelsAndPrices) {
  EXPECT_EQ(task_name(AiTask::classify_document).size(), 17u);
  EXPECT_EQ(task_name(AiTask::extract_contract).size(), 16u);
  EXPECT_EQ(task_name(AiTask::extract_invoice).size(), 15u);
  EXPECT_EQ(task_name(AiTask::detect_request).size(), 14u);
  EXPECT_EQ(cache_version(AiTask::extract_contract), "3");
  EXPECT_EQ(cache_version(AiTask::classify_document), "1");
  EXPECT_EQ(cache_version(AiTask::extract_invoice), "1");
  EXPECT_EQ(cache_version(AiTask::detect_request), "1");
  EXPECT_EQ(start_model(AiTask::extract_contract), AiModel::claude_sonnet_5);
  EXPECT_EQ(start_model(AiTask::detect_request), AiModel::claude_haiku_4_5);
  EXPECT_EQ(model_id(AiModel::claude_opus_5), "claude-opus-5");
  EXPECT_EQ(input_price(AiModel::claude_sonnet_5) * 1000 + output_price(AiModel::claude_sonnet_5) * 200, 4000u);
  EXPECT_EQ(input_price(AiModel::claude_haiku_4_5), 1u);
  EXPECT_EQ(output_price(AiModel::claude_opus_5), 25u);
}

// Every object schema, at any depth, requires all its properties in order and forbids others.
void expect_strict_objects(const json& schema) {
  if (schema.is_object()) {
    if (schema.value("type", json()) == "object") {
      ASSERT_TRUE(schema.contains("required"));
      EXPECT_EQ(schema["additionalProperties"], false);
      EXPECT_EQ(schema["required"].size(), schema["properties"].size());
      for (const json& name : schema["required"]) EXPECT_TRUE(schema["properties"].contains(name.get<std::string>()));
    }
    for (const auto& [key, value] : schema.items()) expect_strict_objects(value);
  } else if (schema.is_array()) {
    for (const json& element : schema) expect_strict_objects(element);
  }
}

TEST(AiTasks, AnswerSchemas) {
  const json classify = answer_schema(AiTask::classify_document);
  EXPECT_EQ(classify["required"], json({"kind", "language", "signed", "parties", "document_date"}));
  EXPECT_EQ(answer_schema(AiTask::extract_contract)["required"].size(), 12u);
  EXPECT_EQ(answer_schema(AiTask::extract_invoice)["required"],
            json({"vendor", "number", "date", "total_excluding_tax", "total_including_tax", "currency", "purpose"}));
  EXPECT_EQ(answer_schema(AiTask::detect_request)["required"], json({"is_request", "what", "due", "whose_turn"}));
  for (AiTask task : kAllTasks) expect_strict_objects(answer_schema(task));

  const json invoice = answer_schema(AiTask::extract_invoice);
  EXPECT_EQ(invoice["properties"]["currency"], json::parse(R"({"anyOf":[{"type":"string"},{"type":"null"}]})"));
  EXPECT_EQ(invoice["properties"]["vendor"]["anyOf"][0]["required"], json({"value", "quote", "start", "end"}));
  const json contract = answer_schema(AiTask::extract_contract);
  EXPECT_EQ(contract["properties"]["advances"]["items"]["properties"]["currency"], json({{"type", "string"}}));
  EXPECT_EQ(contract["properties"]["exclusive"]["properties"]["value"], json::parse(R"({"type":["boolean","null"]})"));
  EXPECT_EQ(contract["properties"]["royalty_rates"]["items"]["properties"]["territory"]["enum"],
            json({"any", "home", "export"}));
  EXPECT_EQ(answer_schema(AiTask::detect_request)["properties"]["is_request"], json({{"type", "boolean"}}));
}

TEST(AiConsent, ReadsOnlyTheCurrentPolicyAsConsent) {
  struct Case {
    const char* sharing;
    bool accepted;
    std::uint32_t version;
  };
  for (const Case& c : {Case{"null", false, 0}, Case{"{}", false, 0}, Case{R"({"ai_consent": true})", false, 0},
                        Case{R"({"ai_consent": {"accepted": "true", "policy_version": 2}})", false, 2},
                        Case{R"({"ai_consent": {"accepted": true, "policy_version": 1}})", true, 1},
                        Case{R"({"ai_consent": {"accepted": true, "policy_version": 3}})", true, 3},
                        Case{R"({"ai_consent": {"accepted": true, "policy_version": 2.0}})", true, 0},
                        Case{R"({"ai_consent": {"accepted": true, "policy_version": -2}})", true, 0},
                        Case{R"({"ai_consent": {"accepted": true, "policy_version": 4294967296}})", true, 0},
                        Case{R"({"ai_consent": {"accepted": true}})", true, 0},
                        Case{R"({"ai_consent": {"accepted": true, "policy_version": 2, "by": "ann"}})", true, 2}}) {
    SCOPED_TRACE(c.sharing);
    const AiConsent consent = read_ai_consent("mb1", json::parse(c.sharing));
    EXPECT_EQ(consent.mailbox, "mb1");
    EXPECT_EQ(consent.accepted, c.accepted);
    EXPECT_EQ(consent.policy_version, c.version);
    EXPECT_EQ(consent.allows_ai(), c.accepted && c.version == 2);
  }
}

TEST(AiCacheKey, HashesLengthPrefixedFields) {
  std::string preimage;
  const auto field = [&](std::string_view bytes) {
    preimage.append(7, '\0');
    preimage.push_back(static_cast<char>(bytes.size()));
    preimage.append(bytes);
  };
  field("classify_document");
  field("1");
  field("anthropic/claude-haiku-4-5");
  field("abc");
  ASSERT_EQ(preimage.size(), 79u);
  const std::string key = ai_cache_key(AiTask::classify_document, "anthropic/claude-haiku-4-5", "abc");
  EXPECT_EQ(key, base::blake3_hex(preimage));
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(ai_cache_key(AiTask::classify_document, "ab", "c"), ai_cache_key(AiTask::classify_document, "a", "bc"));
  EXPECT_NE(ai_cache_key(AiTask::extract_contract, "m", "t"), ai_cache_key(AiTask::extract_invoice, "m", "t"));
  std::string empty_fields;
  for (std::string_view bytes : {std::string_view("detect_request"), std::string_view("1")}) {
    empty_fields.append(7, '\0');
    empty_fields.push_back(static_cast<char>(bytes.size()));
    empty_fields.append(bytes);
  }
  empty_fields.append(16, '\0');
  EXPECT_EQ(ai_cache_key(AiTask::detect_request, "", ""), base::blake3_hex(empty_fields));
}

}  // namespace
}  // namespace tallyhand::ai
