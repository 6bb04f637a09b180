// The mailbox worker's readers of what a server sends about messages: each FETCH response of the
// byte stream read into a message (`read_fetch_response`), its header block into an envelope row
// (`read_envelope`, with the internal date), its whole-message data stored by label as the fetch
// job would classify it, and the header sync's range plan on numbers a server picks.
//
// Properties: nothing but a parse error refuses a FETCH response; an envelope always has a label
// of the four, a reason, a thread key ("uid:" and the UID exactly when the header did not read)
// and a priority of 0, 1 or 2 (0 whenever urgent); an internal date that reads lies within years
// 0 to 9999; a plan's range lies within 1 and the top, never below the position kept, and a
// folder is fully synced when nothing is left to read.
#include <string>

#include "fuzz_support.hpp"
#include "ingest/header_sync.hpp"
#include "mail/imap.hpp"
#include "mail/imap_response.hpp"
#include "mail/thread.hpp"

using namespace tallyhand;

namespace {

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | (at + i < bytes.size() ? static_cast<std::uint8_t>(bytes[at + i]) : 0u);
  }
  return value;
}

void check_envelope(const ingest::Envelope& envelope, std::uint32_t uid, bool urgent, bool readable) {
  FUZZ_CHECK(envelope.label == "admin" || envelope.label == "music" || envelope.label == "noise" ||
             envelope.label == "unknown");
  FUZZ_CHECK(!envelope.reason.empty());
  FUZZ_CHECK(!envelope.thread_key.empty());
  FUZZ_CHECK(envelope.priority <= 2);
  if (urgent && envelope.fetch) FUZZ_CHECK(envelope.priority == 0);
  if (!readable) {
    FUZZ_CHECK(envelope.thread_key == "uid:" + std::to_string(uid));
    FUZZ_CHECK(envelope.reason == "UnreadableHeader" && envelope.fetch);
  } else {
    FUZZ_CHECK(envelope.thread_key.starts_with("id:") || envelope.thread_key.starts_with("subject:"));
  }
}

void check_plan(std::string_view bytes) {
  const bool stored = !bytes.empty() && (bytes[0] & 1) != 0;
  const ingest::FolderPosition position{u32_at(bytes, 1), u32_at(bytes, 5), u32_at(bytes, 9)};
  const std::uint32_t validity = (bytes.size() > 13 && (bytes[13] & 1)) ? position.uid_validity : u32_at(bytes, 13);
  const std::uint32_t uid_next = u32_at(bytes, 17);
  const std::uint32_t batch = u32_at(bytes, 21) % 2048;
  const auto plan = ingest::plan_header_range(stored ? std::optional(position) : std::nullopt, validity, uid_next, batch);
  const std::uint32_t top = uid_next > 0 ? uid_next - 1 : 0;
  FUZZ_CHECK(plan.next.uid_validity == validity);
  if (plan.range) {
    const auto [low, high] = *plan.range;
    FUZZ_CHECK(1 <= low && low <= high && high <= std::max(top, position.backfilled_down_to));
    FUZZ_CHECK(high - low < std::max<std::uint32_t>(batch, 1));
  } else {
    FUZZ_CHECK(plan.fully_synced);
  }
  FUZZ_CHECK(plan.reset == (stored && position.uid_validity != validity));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::string_view input = fuzz::as_text({data + 1, size - 1});
  const bool urgent = (data[0] & 1) != 0;
  check_plan(input);
  mail::ImapResponseReader reader(4096, 16384);
  reader.feed(input);
  for (int taken = 0; taken < 64; ++taken) {
    auto raw = reader.take();
    if (!raw || !*raw) break;
    auto response = mail::parse_imap_response(**raw);
    if (!response || response->name != "FETCH") continue;
    auto message = mail::read_fetch_response(*response);
    if (!message) {
      FUZZ_CHECK(message.error().kind == mail::ImapClientError::Kind::parse);
      continue;
    }
    if (message->internal_date) {
      if (auto when = ingest::parse_internal_date(*message->internal_date)) {
        FUZZ_CHECK(*when >= -62'200'000'000 && *when <= 253'500'000'000);
      }
    }
    const std::uint32_t uid = message->uid.value_or(0);
    const bool readable = message->header && mail::classify_message(*message->header).has_value();
    const ingest::Envelope envelope = ingest::read_envelope(uid, *message, urgent);
    check_envelope(envelope, uid, urgent, readable);
    if (message->body) {
      const auto whole = mail::classify_message(*message->body);
      if (whole) FUZZ_CHECK(whole->raw_hash.size() == 64);
    }
  }
  return 0;
}
