// Contract amendment: a change of the terms, tracks, payees, reference or signature date of one
// existing deal. Terms are never edited in place: a change of terms writes a new version of the
// deal, numbered after its current one and approved in the same store transaction, and a change
// of payees writes a new version of every deal of the account (all deals of an account pay the
// same payees). A change of reference or signature date alone touches only the identity of the
// deal row (and of the account row when it is the account's only deal).
//
// With k the deal's hash (its id without "d-") and n the new version number, the new version
// is "dv-k-n" and a payee made for request payee i (from 1) is "p-k-n-i".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/contract_add.hpp"
#include "contracts/outcome.hpp"
#include "terms/contract_form.hpp"

namespace tallyhand::contracts {

struct AmendRequest {
  std::string account;
  std::optional<std::string> deal;                      // needed when the account has several
  std::optional<std::string> reference;                 // absent keeps; used trimmed
  std::optional<std::optional<std::string>> signed_on;  // absent keeps; null clears; a text sets
  std::uint32_t rate = 0;                               // the new main rate, ten-thousandths
  std::vector<std::string> tracks;                      // the deal's tracks after the amendment
  std::optional<std::vector<PayeeShare>> payees;        // absent keeps; empty: back to one payee
  // The step: kept when neither `remove_step` is set nor the terms carry a step; removed with
  // `remove_step`; replaced by the terms' step.
  bool remove_step = false;
};

// In the terms of an amendment, `rates` and `reductions` absent keep the deal's own, and the
// minimum absent keeps the deal's.
//
// The checks, in this order: no_contract (the given deal is no current deal of the account, or
// the account has none), several_contracts (no deal given and several), bad_rate, no_tracks,
// unknown_track, bad_shares (payees given), points_keep_one_rate (a points account given terms),
// profit_split_no_rates (a profit split given terms), track_taken (not for a points account;
// other deals of the account count), bad_source (a deal paid from a deal that is no longer a
// current main deal covering every track), bad_minimum, the problems of the terms (a kept
// reduction naming a track the deal no longer covers is bad_reduction at its position among the
// deal's reductions), and nothing_changed.
//
// Answers the version number of the amended deal after the operation (the current one when only
// the reference or the signature date changed).
ContractOutcome<std::uint32_t> amend_contract(const Writer& writer, const AmendRequest& request,
                                              const terms::TermsRequest& terms);

// Two deals are the same terms when version, id, account, scope (track lists in order), model,
// paid_from, beneficiaries and min_payout are equal, decimals by value.
bool same_deal_terms(const terms::Deal& a, const terms::Deal& b);

}  // namespace tallyhand::contracts
