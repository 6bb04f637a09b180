// The arms of the contract and cost operations: each reads its input record
// (tools/contract_records.hpp), makes the operation's own checks, calls one service of the
// contracts library and shapes its answer. A refused contract is an answer, not a failure:
//
//   contracts.add      {"added": true, "account", "deal"}
//   contracts.amend    {"amended": true, "version"}
//   contracts.advance  {"added": true, "row", "counts_from": "YYYY-MM" or null}
//   costs.add          {"added": true, "row", "counts_from": "YYYY-MM" or null}
//   a problem          {"added" or "amended": false, "problem": code, "detail" for four codes};
//                      costs.add answers without "detail"
//   contracts.view     the deal version view          contracts.prefill  the prefilled form
//
// A record that does not read, and each refusal of the operation's own checks, is "bad_input";
// a failure of the service is its periods error.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

// Reads.
Answer contracts_view(ToolContext& context, const nlohmann::json& input);
Answer contracts_prefill(ToolContext& context, const nlohmann::json& input);

// Writes.
Answer contracts_add(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer contracts_amend(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer contracts_advance(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer costs_add(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
