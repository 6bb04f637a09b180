// What the contract operations hand back besides their result, and what they need to commit.
//
// A contract operation ends in one of three ways: its result; a `ContractProblem` (the label's
// request cannot be committed as it stands; nothing was written); or a `PeriodsError` (the
// store failed, or a stored row could not be read; nothing of the failed commit remains). The
// first is the value of `ContractOutcome`, the other two its error.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <variant>

#include "periods/authored.hpp"
#include "periods/error.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "terms/contract_form.hpp"

namespace tallyhand::contracts {

using ContractRefusal = std::variant<terms::ContractProblem, periods::PeriodsError>;

template <class T>
using ContractOutcome = std::expected<T, ContractRefusal>;

// The problem as an outcome.
inline std::unexpected<ContractRefusal> refuse(terms::ContractProblem problem) {
  return std::unexpected(ContractRefusal(std::move(problem)));
}
inline std::unexpected<ContractRefusal> refuse(terms::ContractProblem::Code code) {
  return refuse(terms::ContractProblem::of(code));
}
// A failure as an outcome.
inline std::unexpected<ContractRefusal> failed(periods::PeriodsError error) {
  return std::unexpected(ContractRefusal(std::move(error)));
}
inline std::unexpected<ContractRefusal> failed(store::StoreError error) {
  return failed(periods::PeriodsError::from_store(std::move(error)));
}

// The problem an outcome carries, or null when it carries a failure or a result.
template <class T>
const terms::ContractProblem* problem_of(const ContractOutcome<T>& outcome) {
  return outcome ? nullptr : std::get_if<terms::ContractProblem>(&outcome.error());
}

// Everything a write needs from the workspace: the database, the signing identity, the author
// and the request time.
using periods::Writer;

}  // namespace tallyhand::contracts
