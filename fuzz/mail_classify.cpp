// The message classifier on any bytes, as a mail server may send them: `classify_message`, then
// the labeller on what it gives.
//
// Properties: every text is valid UTF-8; the raw hash is the BLAKE3 of the input; addresses are
// non-empty, trimmed, lower-case and hold an "@"; the thread key is "id:" and a lower-case id or
// "subject:" and 32 hex digits; attachment positions count from 0, each hash and size describe
// its content; calendar_invite says whether a text/calendar attachment is there; cutting the cut
// text again only ever shortens it; the normalised subject is a fixed point of the
// normalisation; the same bytes give the same result twice; `read_message` over the bytes as a
// source gives the same attachments, their contents streamed in pieces equal to those of
// `classify_message`.
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "mail/labels.hpp"
#include "mail/text.hpp"
#include "mail/thread.hpp"

using namespace tallyhand;

namespace {

void check_address(const mail::MailAddress& address) {
  FUZZ_CHECK(!address.address.empty());
  FUZZ_CHECK(base::valid_utf8(address.address));
  FUZZ_CHECK(address.address.find('@') != std::string::npos);
  FUZZ_CHECK(mail::trim_white_space(address.address) == address.address);
  if (address.name) {
    FUZZ_CHECK(!address.name->empty());
    FUZZ_CHECK(base::valid_utf8(*address.name));
    FUZZ_CHECK(mail::trim_white_space(*address.name) == *address.name);
  }
}

bool is_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string_view raw = fuzz::as_text({data, size});
  const auto message = mail::classify_message(raw);
  if (!message) return 0;
  FUZZ_CHECK(message->raw_hash == base::blake3_hex(raw));
  if (message->sender) check_address(*message->sender);
  for (const auto& address : message->to) check_address(address);
  for (const auto& address : message->cc) check_address(address);
  for (const std::string* text : {&message->subject, &message->text, &message->cut_text, &message->thread_key}) {
    FUZZ_CHECK(base::valid_utf8(*text));
  }
  FUZZ_CHECK(mail::trim_white_space(message->subject) == message->subject);
  if (message->message_id) FUZZ_CHECK(base::valid_utf8(*message->message_id) && !message->message_id->empty());
  if (message->thread_key.starts_with("subject:")) {
    FUZZ_CHECK(message->thread_key.size() == 40 && is_hex(message->thread_key.substr(8)));
  } else {
    FUZZ_CHECK(message->thread_key.starts_with("id:"));
    FUZZ_CHECK(mail::lower_case(message->thread_key) == message->thread_key);
  }
  bool calendar = false;
  for (std::size_t i = 0; i < message->attachments.size(); ++i) {
    const auto& attachment = message->attachments[i];
    FUZZ_CHECK(attachment.position == i);
    FUZZ_CHECK(attachment.size == attachment.content.size());
    FUZZ_CHECK(attachment.hash == base::blake3_hex(std::span<const std::uint8_t>(attachment.content)));
    FUZZ_CHECK(!attachment.mime.empty() && base::valid_utf8(attachment.mime));
    if (attachment.name) FUZZ_CHECK(base::valid_utf8(*attachment.name));
    calendar = calendar || attachment.mime == "text/calendar";
  }
  FUZZ_CHECK(calendar == message->calendar_invite);
  FUZZ_CHECK(message->cut_text.starts_with(mail::cut_quoted_text(message->cut_text)));
  const std::string normal = mail::normalise_subject(message->subject);
  FUZZ_CHECK(mail::normalise_subject(normal) == normal);
  const auto again = mail::classify_message(raw);
  FUZZ_CHECK(again && again->thread_key == message->thread_key && again->cut_text == message->cut_text &&
             again->attachments.size() == message->attachments.size());
  const mail::MemorySource source(raw);
  const auto read = mail::read_message(source, message->raw_hash);
  FUZZ_CHECK(read && read->classified().attachments.size() == message->attachments.size());
  for (const auto& attachment : message->attachments) {
    const auto& streamed = read->classified().attachments[attachment.position];
    FUZZ_CHECK(streamed.hash == attachment.hash && streamed.size == attachment.size && streamed.content.empty());
    std::vector<std::uint8_t> content;
    FUZZ_CHECK(read->attachment_content(attachment.position, [&](std::span<const std::uint8_t> piece) {
      content.insert(content.end(), piece.begin(), piece.end());
      return true;
    }));
    FUZZ_CHECK(content == attachment.content);
  }
  const auto [label, reason] = mail::label_message(*message);
  FUZZ_CHECK(!mail::mail_label_text(label).empty() && !mail::label_reason_text(reason).empty());
  return 0;
}
