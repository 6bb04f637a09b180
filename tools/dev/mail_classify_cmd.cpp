// tallyhand-dev mail-classify FILE|-
// Reads one message (a whole message or a header block alone) as the mailbox worker does and
// prints one line of JSON with sorted keys: what `classify_message` gives (attachments without
// their content), its label and the label's reason.
#include <span>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "file_input.hpp"
#include "mail/labels.hpp"
#include "mail/thread.hpp"

namespace tallyhand::dev {
namespace {

// An absent name becomes JSON null, so both keys are present in every address object. Both
// branches of the conditional are wrapped in nlohmann::json because they need one common type.
nlohmann::json address_json(const mail::MailAddress& address) {
  return {{"address", address.address}, {"name", address.name ? nlohmann::json(*address.name) : nlohmann::json()}};
}

nlohmann::json addresses_json(const std::vector<mail::MailAddress>& addresses) {
  // Starting from an explicit array makes an empty list print as []; a default-constructed value
  // would stay null when the loop adds nothing.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& address : addresses) out.push_back(address_json(address));
  return out;
}

int run_mail_classify(std::span<const std::string> args) {
  if (args.size() != 1) return usage("mail-classify FILE|-");
  auto bytes = read_file_or_stdin(args[0]);
  if (!bytes) return failed(bytes.error());
  // The view passes the length explicitly, so zero bytes in the message do not cut it short. It
  // points into `bytes`, which stays alive until the function returns.
  const auto message = mail::classify_message(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!message) return failed("not an e-mail message");
  const auto [label, reason] = mail::label_message(*message);
  // One object per attachment, in the message's own order; a missing file name becomes null, and a
  // message without attachments gives [].
  nlohmann::json attachments = nlohmann::json::array();
  for (const auto& attachment : message->attachments) {
    attachments.push_back({{"mime", attachment.mime},
                           {"hash", attachment.hash},
                           {"name", attachment.name ? nlohmann::json(*attachment.name) : nlohmann::json()},
                           {"size", attachment.size},
                           {"position", attachment.position},
                           {"inline", attachment.inline_part}});
  }
  // The order of the pairs here does not reach the output: nlohmann::json keeps object keys
  // sorted, so "attachments" is printed first although "sender" is listed first. Optional fields
  // become null instead of being left out, so the set of keys is the same for every message.
  const nlohmann::json out = {
      {"sender", message->sender ? address_json(*message->sender) : nlohmann::json()},
      {"to", addresses_json(message->to)},
      {"cc", addresses_json(message->cc)},
      {"subject", message->subject},
      {"sent_at", message->sent_at ? nlohmann::json(*message->sent_at) : nlohmann::json()},
      {"message_id", message->message_id ? nlohmann::json(*message->message_id) : nlohmann::json()},
      {"raw_hash", message->raw_hash},
      {"thread_key", message->thread_key},
      {"text", message->text},
      {"cut_text", message->cut_text},
      {"attachments", attachments},
      {"list_unsubscribe", message->list_unsubscribe},
      {"list_id", message->list_id},
      {"bulk_precedence", message->bulk_precedence},
      {"auto_submitted", message->auto_submitted},
      {"calendar_invite", message->calendar_invite},
      {"mixed_parts", message->mixed_parts},
      {"label", mail::mail_label_text(label)},
      {"reason", mail::label_reason_text(reason)},
  };
  // Without an indent argument, dump writes no line breaks, and those inside "text" are escaped as
  // \n, so the answer stays on one line.
  fmt::print("{}\n", out.dump());
  return 0;
}

const Registration registration{
    {"mail-classify", "classifies a received message and prints its thread key and label", run_mail_classify}};

}  // namespace
}  // namespace tallyhand::dev
