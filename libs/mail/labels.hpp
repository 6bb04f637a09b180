// The label of a classified message and the reason for it: administrative mail (kept, its
// attachments read), music sent for listening and bulk or automated mail (recorded, not kept),
// and mail no rule recognises (kept for the AI to look at). A fixed sequence of rules, the first
// that applies decides. Pure.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "mail/thread.hpp"

namespace tallyhand::mail {

enum class MailLabel { admin, music, noise, unknown };

enum class LabelReason {
  bulk_headers,
  auto_submitted,
  calendar_invite,
  admin_attachment_name,
  admin_subject,
  spreadsheet_attached,
  e_signature_sender,
  audio_attached,
  music_link,
  no_rule,
};

// "admin", "music", "noise", "unknown": the stored form.
std::string_view mail_label_text(MailLabel label) noexcept;
// "BulkHeaders", "AutoSubmitted", ... "NoRule": the stored form.
std::string_view label_reason_text(LabelReason reason) noexcept;

// Lower-case keywords of administrative mail, searched for as plain substrings.
inline constexpr std::array<std::string_view, 20> kAdminKeywords = {
    "contrat", "contract", "avenant", "amendment", "facture", "invoice", "relev\xC3\xA9",
    "releve",  "statement", "royalt", "redevance", "licence", "license", "split",
    "devis",   "quote",    "rib",    "iban",      "mandat",  "cession"};

// Sender domains of electronic-signature services (a domain matches itself and its subdomains).
inline constexpr std::array<std::string_view, 5> kESignatureDomains = {
    "docusign.net", "docusign.com", "yousign.com", "adobesign.com", "hellosign.com"};

// Music and file-sharing links, each a host name and "/", searched for as plain substrings.
inline constexpr std::array<std::string_view, 7> kSharingLinkPrefixes = {
    "soundcloud.com/", "wetransfer.com/", "we.tl/", "dropbox.com/", "drive.google.com/", "disco.ac/", "bandcamp.com/"};

// Whether the lower-cased text holds one of the (lower-case) needles.
bool contains_any(std::string_view text, std::span<const std::string_view> needles);
// A non-inline named attachment whose lower-cased name ends with an audio file ending.
bool has_audio_extension(std::span<const MessageAttachment> attachments);
// A non-inline attachment whose media type begins with "audio/".
bool has_audio_type(std::span<const MessageAttachment> attachments);

// The rules in order: an e-signature sender; a spreadsheet attached (.csv, .xlsx, .xls, .tsv);
// an administrative keyword in an attachment's name (these two only on non-inline named
// attachments); a calendar invitation; automatic submission; list or bulk headers; a keyword
// in the subject; an audio file attached (by name, then by type); a sharing link in the
// message's own text; else unknown.
std::pair<MailLabel, LabelReason> label_message(const ClassifiedMessage& message);

}  // namespace tallyhand::mail
