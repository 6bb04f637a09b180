/*
 * Opens sealed questions and stores the usable ones as suggestion rows. The key ring is built once
 * from the portal rows; each question then finds its key by portal id, is decrypted and parsed,
 * and becomes one pending row change. The changes are committed together after the loop, and any
 * error before or during the commit returns in place of the result, so acknowledgements gathered
 * so far are lost with it and the questions can be delivered again. That is harmless to the rows
 * because a suggestion's id depends only on the question's content.
 */
#include "pulse/portal_questions.hpp"

#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "crypto/key.hpp"
#include "crypto/seal.hpp"
#include "periods/account_names.hpp"
#include "reports/unicode.hpp"
#include "store/read.hpp"

namespace tallyhand::pulse {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// The question key of one portal and the account it belongs to. The key wipes itself.
struct PortalKey {
  // The id of the portal row, which is also the id that `account_name` is asked for.
  std::string account;
  crypto::SymmetricKey key;
};

using PortalKeyRing = std::map<std::string, PortalKey, std::less<>>;

// Points into `groups`, so the row must outlive the use of the result.
const json* member(const store::Groups& groups, const char* group, const char* key) {
  const auto found = groups.find(group);
  if (found == groups.end() || !found->second.is_object()) return nullptr;
  const auto value = found->second.find(key);
  return value == found->second.end() ? nullptr : &*value;
}

std::expected<PortalKeyRing, PeriodsError> portal_key_ring(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "portal");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  PortalKeyRing ring;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "portal", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    const json* portal = member((*row)->groups, "identity", "id");
    const json* hex = member((*row)->groups, "keys", "question");
    if (portal == nullptr || !portal->is_string() || hex == nullptr || !hex->is_string()) continue;
    PortalKey entry{id, crypto::SymmetricKey()};
    // Decodes straight into the key's own storage, leaving no second copy of the bytes to wipe. A
    // text that does not decode leaves the portal out of the ring, so its questions are treated as
    // those of an unknown portal and are not acknowledged.
    if (!base::hex_decode_to(hex->get_ref<const std::string&>(), entry.key.mutable_bytes())) continue;
    ring.insert_or_assign(portal->get<std::string>(), std::move(entry));
  }
  return ring;
}

// As returned by `open_question`, `text` is trimmed and not empty, and an `asked_at` of 0 can mean
// that no usable time was given.
struct Question {
  std::string text;
  std::int64_t asked_at = 0;
};

// The question inside the box, or nothing when it is to be dropped.
std::optional<Question> open_question(const PortalQuestion& question, const crypto::SymmetricKey& key) {
  // The overhead is the 12-byte nonce plus the 16-byte tag, 28 bytes. A shorter box cannot hold
  // both; one of exactly 28 passes here with an empty plaintext.
  if (question.sealed.size() < crypto::kAesGcmOverhead) return std::nullopt;
  // The portal id is authenticated along with the ciphertext, so a box sealed for one portal does
  // not open under the id of another.
  const auto associated = std::span(reinterpret_cast<const std::uint8_t*>(question.portal.data()),
                                    question.portal.size());
  auto plaintext = crypto::open_aes_gcm(key, associated, question.sealed);
  if (!plaintext) return std::nullopt;
  // A view into `plaintext`, which has to stay alive until the parse is done.
  const std::string_view bytes(reinterpret_cast<const char*>(plaintext->bytes().data()), plaintext->size());
  const json body = store::parse_stored_json(bytes);
  if (!body.is_object()) return std::nullopt;
  Question opened;
  if (const auto text = body.find("text"); text != body.end() && text->is_string()) {
    opened.text = std::string(reports::trim_white_space(text->get_ref<const std::string&>()));
  }
  // Tested after trimming, so a question made only of white space is dropped too.
  if (opened.text.empty()) return std::nullopt;
  if (const auto asked = body.find("askedAt"); asked != body.end() && asked->is_number_integer()) {
    // A parsed integer that is not negative is held as unsigned, so only that form can exceed the
    // signed range. 9223372036854775808 is one too many and leaves `asked_at` at 0 instead of
    // wrapping to a negative number; negative times are kept.
    if (!asked->is_number_unsigned() ||
        asked->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      opened.asked_at = asked->get<std::int64_t>();
    }
  }
  return opened;
}

// The id must stay a pure function of these three values: a change to the prefix, order or
// separators would give a question delivered again a second row. The text comes last, so line
// breaks inside it cannot be taken for the separators before it.
std::string suggestion_id(std::string_view portal, const Question& question) {
  return base::blake3_hex(fmt::format("portal-question/v1\n{}\n{}\n{}", portal, question.asked_at, question.text))
      .substr(0, 32);
}

// The artist's name is stored as it reads at ingestion; a later rename does not reach the payload.
store::RowChange suggestion_change(std::string_view portal, const PortalKey& owner, const std::string& artist,
                                   const Question& question) {
  json request{{"is_request", true},
               {"what", {{"value", question.text}, {"quote", question.text}, {"start", 0}, {"end", 0}}},
               {"due", nullptr},
               {"whose_turn", "us"}};
  json from_portal{{"id", portal}, {"account", owner.account}, {"artist", artist}, {"asked_at", question.asked_at}};
  json proposal{{"kind", "request"},
                {"document", fmt::format("portal:{}", portal)},
                {"pipeline_version", 0},
                {"payload", {{"request", std::move(request)}, {"portal", std::move(from_portal)}}}};
  store::Groups groups;
  groups.emplace("proposal", std::move(proposal));
  return store::RowChange::put("suggestion", suggestion_id(portal, question), std::move(groups));
}

}  // namespace

std::expected<IngestedQuestions, PeriodsError> ingest_portal_questions(store::WorkspaceDb& db,
                                                                       const store::DeviceIdentity& identity,
                                                                       std::span<const PortalQuestion> questions,
                                                                       std::uint64_t time_ms) {
  IngestedQuestions result;
  if (questions.empty()) return result;
  auto ring = portal_key_ring(db);
  if (!ring) return std::unexpected(std::move(ring.error()));
  if (ring->empty()) return result;

  std::vector<store::RowChange> changes;
  for (const PortalQuestion& question : questions) {
    const auto owner = ring->find(question.portal);
    if (owner == ring->end()) continue;
    // Listed before the box is opened, so that a dropped question is acknowledged as well. Of
    // three questions, one for an unknown portal, one that does not open and one usable, two are
    // acknowledged and `made` is 1.
    result.acknowledged.push_back(question.id);
    const auto opened = open_question(question, owner->second.key);
    if (!opened) continue;
    auto artist = periods::account_name(db, owner->second.account);
    if (!artist) return std::unexpected(PeriodsError::from_store(std::move(artist.error())));
    changes.push_back(suggestion_change(question.portal, owner->second, *artist, *opened));
  }
  // When every question was dropped or unknown, no empty action is committed, yet the
  // acknowledgements are still returned.
  if (changes.empty()) return result;
  const store::OpAuthor author{store::OpAuthor::Kind::pipeline, "portal"};
  auto committed =
      store::commit_changes(db, identity, store::Stream::derived, author, "portal.questions", time_ms, changes);
  if (!committed) return std::unexpected(PeriodsError::from_commit(std::move(committed.error())));
  // Counts changes, not rows: the same question twice in one batch makes two changes with one row
  // id.
  result.made = changes.size();
  return result;
}

}  // namespace tallyhand::pulse
