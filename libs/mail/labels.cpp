/*
 * Sorts a message under one label and gives the reason, by running through fixed tests and
 * returning at the first that holds. label_message() is the entry point; the helpers test text and
 * attachments against lists of lower-case patterns, and the two text functions turn the results
 * into strings. Nothing is kept between calls, so the result depends on the message and the
 * constant lists alone.
 */
#include "mail/labels.hpp"

#include "mail/text.hpp"

namespace tallyhand::mail {
namespace {

// Entries must be lower-case, because the names are lower-cased before the comparison.
constexpr std::array<std::string_view, 4> kSpreadsheetEndings = {".csv", ".xlsx", ".xls", ".tsv"};
constexpr std::array<std::string_view, 7> kAudioEndings = {".mp3", ".wav", ".aiff", ".aif", ".flac", ".m4a", ".ogg"};

bool ends_with_any(std::string_view text, std::span<const std::string_view> endings) {
  for (const std::string_view ending : endings) {
    if (text.ends_with(ending)) return true;
  }
  return false;
}

}  // namespace

std::string_view mail_label_text(MailLabel label) noexcept {
  switch (label) {
    case MailLabel::admin: return "admin";
    case MailLabel::music: return "music";
    case MailLabel::noise: return "noise";
    case MailLabel::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "unknown";
}

std::string_view label_reason_text(LabelReason reason) noexcept {
  switch (reason) {
    case LabelReason::bulk_headers: return "BulkHeaders";
    case LabelReason::auto_submitted: return "AutoSubmitted";
    case LabelReason::calendar_invite: return "CalendarInvite";
    case LabelReason::admin_attachment_name: return "AdminAttachmentName";
    case LabelReason::admin_subject: return "AdminSubject";
    case LabelReason::spreadsheet_attached: return "SpreadsheetAttached";
    case LabelReason::e_signature_sender: return "ESignatureSender";
    case LabelReason::audio_attached: return "AudioAttached";
    case LabelReason::music_link: return "MusicLink";
    case LabelReason::no_rule: return "NoRule";
  }
  return "NoRule";
}

// Matches inside words as well: "Tribute" contains the keyword "rib" and gives true. A needle with
// an upper-case letter could not match, since only the text is lower-cased.
bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  const std::string lowered = lower_case(text);
  for (const std::string_view needle : needles) {
    if (lowered.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool has_audio_extension(std::span<const MessageAttachment> attachments) {
  for (const MessageAttachment& attachment : attachments) {
    if (attachment.inline_part || !attachment.name) continue;
    if (ends_with_any(lower_case(*attachment.name), kAudioEndings)) return true;
  }
  return false;
}

// Needs no name, so it also finds audio that has_audio_extension() skips. The media type is
// compared as it stands, in lower case.
bool has_audio_type(std::span<const MessageAttachment> attachments) {
  for (const MessageAttachment& attachment : attachments) {
    if (!attachment.inline_part && attachment.mime.starts_with("audio/")) return true;
  }
  return false;
}

// The order decides mixed cases. Bulk mail with an attachment named "invoice.pdf" is admin, as
// attachments are tested before the headers; bulk mail with "invoice" only in its subject is
// noise.
std::pair<MailLabel, LabelReason> label_message(const ClassifiedMessage& message) {
  if (message.sender) {
    const std::string& address = message.sender->address;
    // The last '@' is the separator, since a quoted local part may contain one too.
    const std::size_t at = address.rfind('@');
    if (at != std::string::npos) {
      const std::string_view domain = std::string_view(address).substr(at + 1);
      for (const std::string_view entry : kESignatureDomains) {
        // The byte before the matched ending must be a dot: "mail.docusign.net" has one at index 4
        // and matches, while "mydocusign.net" has 'y' at index 1 and does not. The size test comes
        // first so that the index cannot wrap.
        if (domain == entry ||
            (domain.size() > entry.size() && domain.ends_with(entry) && domain[domain.size() - entry.size() - 1] == '.')) {
          return {MailLabel::admin, LabelReason::e_signature_sender};
        }
      }
    }
  }
  for (const MessageAttachment& attachment : message.attachments) {
    if (attachment.inline_part || !attachment.name) continue;
    if (ends_with_any(lower_case(*attachment.name), kSpreadsheetEndings)) {
      return {MailLabel::admin, LabelReason::spreadsheet_attached};
    }
  }
  // A separate pass, so a spreadsheet anywhere wins over a keyword whatever the order of the
  // attachments: "invoice.pdf" followed by "list.csv" gives spreadsheet_attached.
  for (const MessageAttachment& attachment : message.attachments) {
    if (attachment.inline_part || !attachment.name) continue;
    if (contains_any(*attachment.name, kAdminKeywords)) return {MailLabel::admin, LabelReason::admin_attachment_name};
  }
  if (message.calendar_invite) return {MailLabel::noise, LabelReason::calendar_invite};
  if (message.auto_submitted) return {MailLabel::noise, LabelReason::auto_submitted};
  if (message.list_unsubscribe || message.list_id || message.bulk_precedence) {
    return {MailLabel::noise, LabelReason::bulk_headers};
  }
  if (contains_any(message.subject, kAdminKeywords)) return {MailLabel::admin, LabelReason::admin_subject};
  if (has_audio_extension(message.attachments)) return {MailLabel::music, LabelReason::audio_attached};
  if (has_audio_type(message.attachments)) return {MailLabel::music, LabelReason::audio_attached};
  if (contains_any(message.cut_text, kSharingLinkPrefixes)) return {MailLabel::music, LabelReason::music_link};
  return {MailLabel::unknown, LabelReason::no_rule};
}

}  // namespace tallyhand::mail
