// The questions artists send from the portal, turned into request suggestions.
//
// The portal seals a question with the account's question key (AES-256-GCM: 12-byte nonce,
// ciphertext, 16-byte tag; the portal id as associated data) and leaves it on the relay. Opened,
// its JSON plaintext gives "text" (trimmed of white space at both ends) and "askedAt" (an
// integer; 0 when absent or not one that fits 64 bits). Each usable question becomes a put of
// the "proposal" group of the "suggestion" row whose id is the first 32 hexadecimal digits of
// the BLAKE3 hash of "portal-question/v1\n{portal id}\n{askedAt}\n{text}":
//
//   {"kind": "request", "document": "portal:{portal id}", "pipeline_version": 0,
//    "payload": {"request": {"is_request": true, "what": {"value": text, "quote": text,
//                                                          "start": 0, "end": 0},
//                            "due": null, "whose_turn": "us"},
//                "portal": {"id", "account", "artist", "asked_at"}}}
//
// so that a question delivered twice lands on the same suggestion. All of them are committed in
// one action "portal.questions" of the derived stream, by the pipeline actor "portal".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "periods/error.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::pulse {

// One question as the relay hands it over.
struct PortalQuestion {
  std::string portal;                // the portal id (a portal row's identity "id")
  std::uint64_t id = 0;              // the relay's number, to acknowledge it
  std::vector<std::uint8_t> sealed;  // nonce, ciphertext, tag
};

struct IngestedQuestions {
  // The numbers to acknowledge to the relay, in the questions' order: every question of a known
  // portal, used or dropped. Questions of portals this workspace does not know stay unlisted,
  // and so stay on the relay.
  std::vector<std::uint64_t> acknowledged;
  std::size_t made = 0;  // suggestion changes committed, one per usable question

  friend bool operator==(const IngestedQuestions&, const IngestedQuestions&) = default;
};

// Opens the questions with the keys of the live "portal" rows (identity "id" and keys
// "question", 64 hexadecimal digits; a row lacking either is left out, a later row with the same
// portal id wins, the publication status is not looked at) and commits their suggestions at
// `time_ms`. A question that is too short, does not authenticate, is not JSON or has an empty
// text is dropped and acknowledged. Fails, with nothing committed and nothing to acknowledge,
// when a portal row or an account's name cannot be read or the commit fails. Keys are wiped
// when released.
std::expected<IngestedQuestions, periods::PeriodsError> ingest_portal_questions(
    store::WorkspaceDb& db, const store::DeviceIdentity& identity, std::span<const PortalQuestion> questions,
    std::uint64_t time_ms);

}  // namespace tallyhand::pulse
