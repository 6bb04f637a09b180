// Contract creation: one contract as the label enters it (an artist, the tracks it covers, a
// rate, payees, an optional advance and optional detailed terms) becomes the rows the statement
// run reads: the artist's account, the deal with its first deal version, the payees, a pot for a
// profit split and the ledger entry of the advance.
//
// Every id derives from one short hash h of the contract text "contract/v1\n" + trimmed artist +
// "\n" + the request time in ms (+ "\nshared " + the account id for a contract that joins an
// existing account):
//
//   account "a-h"   deal "d-h"   first version "dv-h-1"   the artist as payee "p-h"
//   payee i of the request "p-h-i" (i from 1)   pot "pot-h"   advance "led-h"
//
// So two contracts added with the same artist in the same millisecond get the same ids.
//
// The rows are committed as the action "contract.add" and the new version is frozen by the
// action "contract.approve"; both are ops of one store transaction, so a failure of either
// leaves nothing behind and the label's retry adds the contract exactly once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/month.hpp"
#include "contracts/outcome.hpp"
#include "store/commit.hpp"
#include "terms/contract_form.hpp"

namespace tallyhand::contracts {

// The kind of a contract. Written "artist", "points", "profit_split".
enum class ContractKind : std::uint8_t { artist, points, profit_split };

std::string_view kind_text(ContractKind kind);

// A payee of the request: the name as typed and the share in ten-thousandths.
using PayeeShare = std::pair<std::string, std::uint32_t>;

struct ContractRequest {
  ContractKind kind = ContractKind::artist;
  std::optional<std::string> paid_from;  // the account whose deal pays a points contract
  std::string artist;                    // used trimmed
  std::string reference;                 // used trimmed; may be empty
  std::vector<std::string> tracks;       // "track" row ids, in the order given
  std::vector<PayeeShare> payees;        // may be empty: the artist is then the only payee
  std::optional<std::string> signed_on;  // the signature date as typed, stored unchanged
  std::int64_t advance_cents = 0;
  std::optional<base::YearMonthParts> advance_month;
  std::uint32_t rate = 0;                // the main rate in ten-thousandths
  std::optional<std::string> account;    // an existing account the contract joins
};

struct AddedContract {
  std::string account;
  std::string deal;

  friend bool operator==(const AddedContract&, const AddedContract&) = default;
};

// Adds the contract. The checks, in this order (the first failing one is answered and nothing
// is written): no_artist, bad_rate (main rate outside 1 ... 10,000), no_tracks, advance_month
// (an advance above 0 without a month), unknown_track (not a live "track" row), bad_shares; then
// by kind —
//   points: points_keep_one_rate (terms given), bad_account (an account given), and with
//     `paid_from` bad_source unless some current main deal of that account is a royalty deal
//     paid by the label whose scope covers every track (the first such deal pays the points);
//     tracks of other deals may be taken;
//   profit split: profit_split_no_rates, bad_account (an account given), track_taken;
//   artist joining an account: payees_locked (payees given), bad_account (the account has no
//     current deal, is a points or profit-split account, or holds a deal that is not a royalty
//     deal paid by the label or pays other payees than its first deal), track_taken;
//   artist: track_taken (a track covered by a current main deal);
// then bad_minimum, and the problems of the detailed terms (`build_royalty_terms`).
// A contract that joins an account, or whose deal uses newer terms, raises the workspace
// requirement "deal_terms" to level 4 in the same commit.
ContractOutcome<AddedContract> add_contract(const Writer& writer, const ContractRequest& request,
                                            const terms::TermsRequest& terms);

// The put of the "deal" row's group "identity": {"account", "reference", "signed": the text or
// null, "kind"}.
store::RowChange write_deal_identity(std::string_view deal, std::string_view account, std::string_view reference,
                                     const std::optional<std::string>& signed_on, std::string_view kind);

// The contract text and its hash h, of which every id of the contract is made.
std::string contract_hash(std::string_view trimmed_artist, std::uint64_t time_ms,
                          const std::optional<std::string>& joined_account);

}  // namespace tallyhand::contracts
