/*
 * Builds the list of open requests as JSON from the "suggestion" rows of a workspace, and finds
 * the longest wait in such a list. requests_view loads the named accounts once, then hands each
 * suggestion row to waiting_request, which drops rows that are no open request, joins the rest
 * with the view of their source and picks the account concerned. The results are sorted by time
 * before the sort key is dropped. JSON is read through small helpers that pass null along, so a
 * missing or mistyped member becomes an absent value instead of an exception. A store or source
 * error ends the whole view; no partial list is returned.
 */
#include "pulse/requests.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/day_text.hpp"
#include "desk/report_source.hpp"
#include "reports/unicode.hpp"
#include "store/read.hpp"

namespace tallyhand::pulse {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

constexpr std::int64_t kSecondsPerDay = 86'400;

struct NamedAccount {
  std::string id;
  std::string name;
  std::string lowered;  // the name lower-cased, for the search in a request's texts
};

// The member `key` of `value` when `value` is an object holding it; nothing otherwise.
const json* member(const json* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

// Follows the keys one level at a time. Once a step yields null, member() keeps returning null for
// the remaining keys, so callers need no check in between.
const json* path(const json* value, std::initializer_list<const char*> keys) {
  for (const char* key : keys) value = member(value, key);
  return value;
}

// An empty string still counts as a text here; a number, null or missing member does not.
std::optional<std::string> text_of(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

json text_or_null(const json* value) {
  auto text = text_of(value);
  return text ? json(std::move(*text)) : json(nullptr);
}

// A whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> whole_number(const json* value) {
  if (value == nullptr) return std::nullopt;
  // The unsigned case must come first, because nlohmann's is_number_integer() is also true for
  // unsigned numbers. Without the range check 9223372036854775808 would turn negative in the cast;
  // here it yields nothing.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// Division truncates toward zero, so times before 1970 need one day less when a remainder is left:
// -1 gives 0 - 1 = -1, while -86400 has no remainder and gives -1. 86399 stays on day 0.
std::int64_t floor_days(std::int64_t seconds) {
  return seconds / kSecondsPerDay - (seconds % kSecondsPerDay < 0 ? 1 : 0);
}

// The pointer refers into `groups`, so it must not outlive the row it came from.
const json* group_of(const store::Groups& groups, const char* name) {
  const auto found = groups.find(name);
  return found == groups.end() ? nullptr : &found->second;
}

// A row without a "decision" group is open too: group_of() gives null and member() passes it on.
bool is_open(const store::Groups& groups) {
  const json* status = member(group_of(groups, "decision"), "status");
  return status == nullptr || !status->is_string() || status->get_ref<const std::string&>() == "open";
}

// Keeps the order of the listed ids, on which account_of() relies when several names match.
// Accounts without a text name are left out, so account_of() cannot find them by id either.
std::expected<std::vector<NamedAccount>, PeriodsError> named_accounts(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "account");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  std::vector<NamedAccount> accounts;
  for (std::string& id : *ids) {
    auto row = store::read_row(db, "account", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    auto name = text_of(member(group_of((*row)->groups, "identity"), "name"));
    if (!name) continue;
    // The lower-cased copy must be made before the next line moves `name` away.
    std::string lowered = reports::lower_case(*name);
    accounts.push_back(NamedAccount{std::move(id), std::move(*name), std::move(lowered)});
  }
  return accounts;
}

json about_of(const NamedAccount* account) {
  if (account == nullptr) return nullptr;
  return json{{"account", account->id}, {"name", account->name}};
}

// The account the request concerns: the one its portal payload names, else the first whose
// name occurs in the request's texts.
const NamedAccount* account_of(const std::vector<NamedAccount>& accounts, const json* portal, const json& source,
                               const std::string& what) {
  // A portal payload that names an account settles the matter: an id not in the list gives null
  // and does not fall back to the search in the texts.
  if (const auto named = text_of(member(portal, "account"))) {
    const auto found = std::ranges::find(accounts, *named, &NamedAccount::id);
    return found == accounts.end() ? nullptr : &*found;
  }
  // The spaces keep the parts apart, so that a subject ending in "Lu" and a question starting with
  // "ne" do not together contain "lune".
  const std::string haystack = reports::lower_case(text_of(member(&source, "subject")).value_or("") + " " + what +
                                                   " " + text_of(member(&source, "from")).value_or(""));
  for (const NamedAccount& account : accounts) {
    // An empty name would be found in every text and so claim each request that reaches it. The
    // match is on a substring, not on whole words.
    if (!account.lowered.empty() && haystack.find(account.lowered) != std::string::npos) return &account;
  }
  return nullptr;
}

// The time is kept beside the finished JSON so that the sort can use it without reading "sentAt"
// back.
struct Waiting {
  std::optional<std::int64_t> sent_at;
  json request;
};

// Tells three results apart: an error, nothing for a row that is no open request, and the finished
// request. `today` counts days since 1970-01-01, the same scale as floor_days().
std::expected<std::optional<Waiting>, PeriodsError> waiting_request(store::WorkspaceDb& db, const std::string& id,
                                                                    const store::Groups& groups,
                                                                    const std::vector<NamedAccount>& accounts,
                                                                    std::int64_t today) {
  const json* proposal = group_of(groups, "proposal");
  if (proposal == nullptr || !proposal->is_object()) return std::nullopt;
  if (text_of(member(proposal, "kind")) != "request" || !is_open(groups)) return std::nullopt;
  // The source is read after the kind and status checks, so a source that cannot be read fails the
  // view for open requests but not for closed ones.
  auto source = desk::report_source_view(db, text_of(member(proposal, "document")).value_or(""));
  if (!source) return std::unexpected(std::move(source.error()));

  const json* payload = member(proposal, "payload");
  const json* request = member(payload, "request");
  const json* portal = member(payload, "portal");
  const std::string what = text_of(path(request, {"what", "value"})).value_or("");
  std::optional<std::int64_t> sent_at = whole_number(member(&*source, "sent_at"));
  if (!sent_at) sent_at = whole_number(member(portal, "asked_at"));
  json quote = text_or_null(path(request, {"what", "quote"}));
  if (quote.is_null()) quote = text_or_null(path(request, {"what", "value"}));

  // The source may be JSON null, on which value() would throw, hence the checks before it. For the
  // wait, a time of 1700000000 falls on day 19675; seen on 2023-11-20, day 19681, it gives 6. A
  // time after today gives a negative count.
  json answer{{"id", id},
              {"from", *source == nullptr ? json(nullptr) : source->value("from", json(nullptr))},
              {"subject", *source == nullptr ? json(nullptr) : source->value("subject", json(nullptr))},
              {"sentAt", sent_at ? json(*sent_at) : json(nullptr)},
              {"what", what},
              {"due", text_or_null(path(request, {"due", "value"}))},
              {"quote", std::move(quote)},
              {"daysWaiting", sent_at ? json(today - floor_days(*sent_at)) : json(nullptr)},
              {"about", about_of(account_of(accounts, portal, *source, what))}};
  return Waiting{sent_at, std::move(answer)};
}

}  // namespace

std::expected<json, PeriodsError> requests_view(store::WorkspaceDb& db, std::string_view today) {
  const std::int64_t today_day = base::parse_iso_date(today).value_or(0);
  auto accounts = named_accounts(db);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto ids = store::list_row_ids(db, "suggestion");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  std::vector<Waiting> waiting;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "suggestion", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // A listed id may still read as no row; it is skipped, not treated as an error.
    if (!*row) continue;
    auto request = waiting_request(db, id, (*row)->groups, *accounts, today_day);
    if (!request) return std::unexpected(std::move(request.error()));
    if (*request) waiting.push_back(std::move(**request));
  }
  // Without a time first; std::optional orders nothing before every value.
  std::ranges::stable_sort(waiting, {}, &Waiting::sent_at);
  json answer = json::array();
  for (Waiting& request : waiting) answer.push_back(std::move(request.request));
  return answer;
}

std::optional<std::int64_t> oldest_request_days(const json& requests) {
  // Starts empty instead of at 0, so that a list holding nothing but negative waits still yields
  // its largest value.
  std::optional<std::int64_t> oldest;
  if (!requests.is_array()) return oldest;
  for (const json& request : requests) {
    const auto days = whole_number(member(&request, "daysWaiting"));
    if (days && (!oldest || *days > *oldest)) oldest = days;
  }
  return oldest;
}

}  // namespace tallyhand::pulse
