// Small builders shared by the corrections tests: exact decimals and one account's figures as
// the royalty engine gives them.
#pragma once

#include "base/decimal.hpp"
#include "royalty/outcome.hpp"

namespace tallyhand::corrections::testing {

inline base::Decimal dec(const char* text) { return *base::Decimal::parse(text); }

// The statement of `id` earning `earned`, all of it payable and due.
inline royalty::StatementFigures account(const char* id, const char* earned) {
  royalty::StatementFigures figures;
  figures.account = id;
  figures.gross_earned = figures.earned = figures.payable = figures.due = dec(earned);
  return figures;
}

}  // namespace tallyhand::corrections::testing
