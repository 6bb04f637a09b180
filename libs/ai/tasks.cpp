/*
 * Turns a task or model value into the constants and JSON schemas an ask is built from. The small
 * schema builders in the unnamed namespace nest into one schema per task, and answer_schema picks
 * among them; the remaining lookups are plain switches or conditionals. No state is kept between
 * calls, so they can run in any order. The property and enum spellings here must agree with what
 * the answer readers accept, since those readers refuse unknown keys and unknown enum names.
 */
#include "ai/tasks.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tallyhand::ai {
namespace {

#include "ai/prompts.inc"

using nlohmann::json;
using Property = std::pair<std::string_view, json>;

// Each name goes both into "properties" and into "required", so a property cannot be declared
// optional by leaving it out. A fact that may be absent needs a schema that admits null instead.
// "required" keeps the order of the braces, while the members object sorts its keys.
json object_schema(std::initializer_list<Property> properties) {
  json names = json::array();
  json members = json::object();
  for (const auto& [name, schema] : properties) {
    names.push_back(std::string(name));
    members[std::string(name)] = schema;
  }
  return {{"type", "object"}, {"properties", std::move(members)}, {"required", std::move(names)},
          {"additionalProperties", false}};
}

json enum_schema(std::initializer_list<std::string_view> names) {
  json values = json::array();
  for (std::string_view name : names) values.push_back(std::string(name));
  return {{"type", "string"}, {"enum", std::move(values)}};
}

json type_schema(std::string_view type) { return {{"type", std::string(type)}}; }
json array_schema(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
// Wraps the whole schema, so the answer is either a full value or a bare null. Compare
// quoted_or_null_schema, where the object stays and only its value is null.
json nullable_schema(json schema) { return {{"anyOf", json::array({std::move(schema), type_schema("null")})}}; }

// Start and end are asked for beside the quote; quoted_schema leaves both out, and the contract
// schema uses only that shorter form.
json evidence_schema(std::string_view type) {
  return object_schema({{"value", type_schema(type)},
                        {"quote", type_schema("string")},
                        {"start", type_schema("integer")},
                        {"end", type_schema("integer")}});
}

json quoted_schema() { return object_schema({{"value", type_schema("string")}, {"quote", type_schema("string")}}); }

// An absent fact is written as {"value": null, "quote": ""}: the quote stays required and must be
// a string even then.
json quoted_or_null_schema(std::string_view type) {
  return object_schema({{"value", {{"type", json::array({std::string(type), "null"})}}}, {"quote", type_schema("string")}});
}

// The kind names stand in the order of the reader's numbering as far as the tests pin it:
// distributor_report is fourth here and reads as 3.
json classify_schema() {
  return object_schema(
      {{"kind", enum_schema({"contract", "amendment", "invoice", "distributor_report", "statement", "letter", "other"})},
       {"language", enum_schema({"fr", "en", "other"})},
       {"signed", nullable_schema(evidence_schema("boolean"))},
       {"parties", array_schema(evidence_schema("string"))},
       {"document_date", nullable_schema(evidence_schema("string"))}});
}

// The sub-schemas are built first and copied into arrays, so an empty array is how a contract says
// it has no rates, advances or options.
json contract_schema() {
  const json party = object_schema(
      {{"name", quoted_schema()},
       {"role", enum_schema({"label", "artist", "producer", "licensor", "licensee", "distributor", "other"})}});
  const json rate = object_schema(
      {{"channel", enum_schema({"any", "streaming", "download", "physical", "sync", "other"})},
       {"territory", enum_schema({"any", "home", "export"})},
       {"percent", quoted_schema()}});
  const json advance = object_schema(
      {{"amount", quoted_schema()}, {"currency", type_schema("string")}, {"recoupable", type_schema("boolean")}});
  const json option = object_schema({{"what", quoted_schema()}, {"date", quoted_or_null_schema("string")}});
  return object_schema({{"kind", enum_schema({"artist_exclusive", "licence", "coproduction", "producer", "remixer",
                                              "featured", "distribution", "other"})},
                        {"parties", array_schema(party)},
                        {"signature_date", quoted_or_null_schema("string")},
                        {"effective_from", quoted_or_null_schema("string")},
                        {"term", quoted_or_null_schema("string")},
                        {"territory", quoted_or_null_schema("string")},
                        {"exclusive", quoted_or_null_schema("boolean")},
                        {"royalty_rates", array_schema(rate)},
                        {"advances", array_schema(advance)},
                        {"option_deadlines", array_schema(option)},
                        {"cross_collateralised", quoted_or_null_schema("boolean")},
                        {"accounting", quoted_or_null_schema("string")}});
}

json invoice_schema() {
  // One nullable evidence schema is copied into six properties. Currency stays outside it as a
  // bare string or null, without a quote.
  const json text = nullable_schema(evidence_schema("string"));
  return object_schema({{"vendor", text},
                        {"number", text},
                        {"date", text},
                        {"total_excluding_tax", text},
                        {"total_including_tax", text},
                        {"currency", nullable_schema(type_schema("string"))},
                        {"purpose", text}});
}

json request_schema() {
  return object_schema({{"is_request", type_schema("boolean")},
                        {"what", nullable_schema(evidence_schema("string"))},
                        {"due", nullable_schema(evidence_schema("string"))},
                        {"whose_turn", enum_schema({"us", "them", "nobody"})}});
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new enumerator is not handled. The
// empty result is reached only by a value cast from outside the enumerators.
std::string_view task_name(AiTask task) noexcept {
  switch (task) {
    case AiTask::classify_document: return "classify_document";
    case AiTask::extract_contract: return "extract_contract";
    case AiTask::extract_invoice: return "extract_invoice";
    case AiTask::detect_request: return "detect_request";
  }
  return "";
}

// Three tasks share the literal "1", so changing it drops the cached answers of all three; give a
// task its own branch to drop only its own.
std::string_view cache_version(AiTask task) noexcept { return task == AiTask::extract_contract ? "3" : "1"; }

// Returns a view and not a copy, so the prompt constants must have static storage.
std::string_view system_prompt(AiTask task) noexcept {
  switch (task) {
    case AiTask::classify_document: return kClassifyDocumentPrompt;
    case AiTask::extract_contract: return kExtractContractPrompt;
    case AiTask::extract_invoice: return kExtractInvoicePrompt;
    case AiTask::detect_request: return kDetectRequestPrompt;
  }
  return "";
}

// Builds a new value on each call, which the caller owns. The fallback is an empty object, a
// schema that constrains nothing.
nlohmann::json answer_schema(AiTask task) {
  switch (task) {
    case AiTask::classify_document: return classify_schema();
    case AiTask::extract_contract: return contract_schema();
    case AiTask::extract_invoice: return invoice_schema();
    case AiTask::detect_request: return request_schema();
  }
  return nlohmann::json::object();
}

AiModel start_model(AiTask task) noexcept {
  return task == AiTask::extract_contract ? AiModel::claude_sonnet_5 : AiModel::claude_haiku_4_5;
}

// The bare identifier; cache keys and reported answers carry it behind an "anthropic/" prefix.
std::string_view model_id(AiModel model) noexcept {
  switch (model) {
    case AiModel::claude_haiku_4_5: return "claude-haiku-4-5";
    case AiModel::claude_sonnet_5: return "claude-sonnet-5";
    case AiModel::claude_opus_5: return "claude-opus-5";
  }
  return "";
}

std::uint64_t input_price(AiModel model) noexcept {
  switch (model) {
    case AiModel::claude_haiku_4_5: return 1;
    case AiModel::claude_sonnet_5: return 2;
    case AiModel::claude_opus_5: return 5;
  }
  return 0;
}

// Each output price is five times the model's input price. With haiku, 1000 input and 10 output
// tokens cost 1000 * 1 + 10 * 5 = 1050 micro-dollars.
std::uint64_t output_price(AiModel model) noexcept {
  switch (model) {
    case AiModel::claude_haiku_4_5: return 5;
    case AiModel::claude_sonnet_5: return 10;
    case AiModel::claude_opus_5: return 25;
  }
  return 0;
}

}  // namespace tallyhand::ai
