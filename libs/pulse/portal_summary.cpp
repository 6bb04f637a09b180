/*
 * Assembles the document for one account from the label's identity, the account's name, the
 * currency, the issued statements with their PDFs, and the recoupment figures. Statements are
 * filtered, turned into JSON objects one at a time and then sorted; the figures are computed for
 * the workspace and the account's item is picked out of them. Optional values that are missing
 * become null in the document, whereas a failed read ends the whole with an error. The conversions
 * after `portal_statement_summary` are public, and several of them serve as its building blocks.
 */
#include "pulse/portal_summary.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "imports/stored_files.hpp"
#include "periods/account_names.hpp"
#include "periods/history.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"
#include "terms/terms_view.hpp"
#include "terms/values.hpp"

namespace tallyhand::pulse {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// `last` picks the end of the period, otherwise its start; a statement without a period gives null
// for both.
json month_or_null(const std::optional<base::Period>& period, bool last) {
  if (!period) return nullptr;
  return (last ? period->to : period->from).to_text();
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Null means there was no readable amount. An amount too large for 64 bits shows as 0, following
// `amount_cents`.
json cents_or_null(const json& group, std::string_view key) {
  const auto cents = amount_cents(group, key);
  return cents ? json(*cents) : json(nullptr);
}

// Takes the file by value so that its name can be moved out; the bytes are embedded in the object
// as text, which makes the PDFs the bulk of the document.
json statement_object(const periods::IssuedStatement& statement, const periods::IssuedStatements& issued,
                      imports::NamedFile file) {
  const json& group = statement.group;
  json replaces = nullptr;
  if (statement.replaces) {
    // Looked up among all issued statements, not just those listed, so the reference is filled
    // even when the replaced statement is itself left out for want of a PDF. An id that is not
    // found leaves null.
    if (const auto found = issued.statements.find(*statement.replaces); found != issued.statements.end()) {
      replaces = replaced_statement_ref(found->second);
    }
  }
  // The number is copied as stored, whatever its JSON type; one that is not a text is sorted to
  // the end later.
  const auto number = group.is_object() ? group.find("number") : group.end();
  return json{{"number", group.is_object() && number != group.end() ? *number : json(nullptr)},
              {"from", month_or_null(statement.period, false)},
              {"to", month_or_null(statement.period, true)},
              {"due", cents_or_null(group, "due")},
              {"stated", cents_or_null(group, "stated")},
              {"file", std::move(file.name)},
              {"pdf", base64url(file.bytes)},
              {"version", statement.version},
              {"issuedOn", text_or_null(statement.issued_on)},
              {"replaces", std::move(replaces)}};
}

std::expected<std::vector<json>, PeriodsError> statement_objects(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                 std::string_view account) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  std::vector<json> statements;
  for (const auto& [id, statement] : issued->statements) {
    // Filtering comes before the PDF is read, so only files of this account are loaded.
    if (statement.account != account || statement.imported) continue;
    auto file = imports::statement_pdf_file(db, blobs, id);
    if (!file) return std::unexpected(PeriodsError::from_store(std::move(file.error())));
    if (!*file) continue;
    statements.push_back(statement_object(statement, *issued, std::move(**file)));
  }
  sort_statements_by_number(statements);
  return statements;
}

// The three keys are present in every case. When the figures hold no item for the account, `item`
// is null and each of them is null.
json balance_of(const json& item) {
  const auto figure = [&item](const char* key) {
    if (!item.is_object()) return json(nullptr);
    const auto found = item.find(key);
    return found == item.end() ? json(nullptr) : *found;
  };
  return json{{"earnedSoFar", figure("earnedSoFar")},
              {"recoupedSoFar", figure("recoupedSoFar")},
              {"unrecoupedNow", figure("unrecoupedNow")}};
}

}  // namespace

std::expected<json, PeriodsError> portal_statement_summary(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                           std::string_view account, bool english,
                                                           std::string_view made_on,
                                                           const crypto::SymmetricKey& question_key,
                                                           const DraftOutcome& draft) {
  auto label = periods::label_identity(db);
  if (!label) return std::unexpected(PeriodsError::from_store(std::move(label.error())));
  auto artist = periods::account_name(db, account);
  if (!artist) return std::unexpected(PeriodsError::from_store(std::move(artist.error())));
  auto setting = periods::read_setting(db, "label.currency");
  if (!setting) return std::unexpected(PeriodsError::from_store(std::move(setting.error())));
  // An unset currency, or one that is not a text, falls back to "EUR"; a text is taken as it
  // stands and checked below.
  const std::string currency =
      *setting && (*setting)->is_string() ? (*setting)->get<std::string>() : std::string("EUR");
  auto statements = statement_objects(db, blobs, account);
  if (!statements) return std::unexpected(std::move(statements.error()));
  // Checked before the figures are computed in this currency. The statements have been read by
  // now, so a failure there is reported ahead of a bad currency; "eur" in small letters is
  // refused.
  if (!terms::currency_code_from_str(currency)) {
    return std::unexpected(PeriodsError::unreadable_row("label.currency", "setting"));
  }
  auto figures = account_recoupment_json(db, blobs, currency, made_on, draft);
  if (!figures) return std::unexpected(std::move(figures.error()));

  // The order of the keys here has no effect on the output: nlohmann::json keeps object keys
  // sorted, which gives `dump()` the ascending order the document promises. "questionKey" holds
  // the raw key, so this value must not be logged or stored unsealed.
  return json{{"version", 1},
              {"language", english ? "en" : "fr"},
              {"label", {{"name", label->name}, {"lines", label->lines}}},
              {"artist", std::move(*artist)},
              {"currency", currency},
              {"madeOn", made_on},
              {"statements", std::move(*statements)},
              {"balance", balance_of(find_account_item(*figures, account))},
              {"questionKey", lower_hex(question_key.bytes())}};
}

PeriodsError unreadable_portal_row(std::string_view account) {
  return PeriodsError::unreadable_row(std::string(account), "portal");
}

// A JSON number is not accepted, only a text. "12.345" is a tie at the third decimal and goes to
// the even cent, 1234; "1.5e2" gives 15000. Since overflow gives 0, a caller cannot tell it from a
// true zero.
std::optional<std::int64_t> amount_cents(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const auto amount = base::Decimal::parse(found->get_ref<const std::string&>());
  if (!amount) return std::nullopt;
  return terms::cents_or_zero(*amount);
}

json find_account_item(const json& items, std::string_view account) {
  if (!items.is_array()) return nullptr;
  for (const json& item : items) {
    if (!item.is_object()) continue;
    const auto id = item.find("account");
    if (id != item.end() && id->is_string() && id->get_ref<const std::string&>() == account) return item;
  }
  return nullptr;
}

json replaced_statement_ref(const periods::IssuedStatement& statement) {
  return json{{"issuedOn", text_or_null(statement.issued_on)}, {"number", statement.number}};
}

// The order is that of bytes, not of numeric value: "9" comes ahead of "10", and "2026-002" ahead
// of "2026-001".
void sort_statements_by_number(std::vector<json>& statements) {
  const auto number_of = [](const json& statement) -> const std::string* {
    if (!statement.is_object()) return nullptr;
    const auto found = statement.find("number");
    return found != statement.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  std::ranges::stable_sort(statements, [&](const json& a, const json& b) {
    const std::string* left = number_of(a);
    const std::string* right = number_of(b);
    // A text goes before a missing number, and two missing numbers compare as equal. This keeps
    // the comparison a strict weak ordering, as the sort requires, and the stable sort leaves such
    // statements in the order they came.
    if (left == nullptr || right == nullptr) return left != nullptr && right == nullptr;
    return *left > *right;
  });
}

std::string lower_hex(std::span<const std::uint8_t> bytes) { return base::hex_encode(bytes); }

// Reduces the decoder's error to nothing; callers learn that the text was unusable, not why.
std::optional<std::vector<std::uint8_t>> hex_to_bytes(std::string_view text) {
  auto bytes = base::hex_decode(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Starts from ordinary base64 and then adapts it: the bytes FB FF encode as "+/8=", lose the
// padding and become "-_8".
std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string text = base::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

}  // namespace tallyhand::pulse
