// The relay's pull answer read a batch at a time (relay/pull_answer.hpp), as the sync pass reads
// an answer kept in its scratch file, on any bytes.
//
// Properties: it takes exactly the answers that read_pull_answer over parse_json_text takes, and
// gives the same batches in the same order (seq, header, body and signature); the same result
// twice; a refusal is "a message could not be decoded"; the count it announces is the count it
// hands out.
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "fuzz_support.hpp"
#include "relay/endpoints.hpp"
#include "relay/pull_answer.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const fuzz::Bytes bytes(data, size);
  const nlohmann::json value = base::parse_json_text(fuzz::as_text(bytes));
  const auto whole = value.is_discarded() ? std::expected<std::vector<relay::PulledBatch>, sync::SyncError>(
                                                std::unexpected(sync::SyncError::undecodable()))
                                          : relay::read_pull_answer(value);

  auto reader = relay::PullAnswerReader::open(relay::AnswerBytes::of_memory(bytes));
  FUZZ_CHECK(reader.has_value() == whole.has_value());
  if (!reader) {
    FUZZ_CHECK(reader.error() == sync::SyncError::undecodable());
    return 0;
  }
  std::vector<relay::PulledBatch> streamed;
  while (true) {
    auto next = reader->next();
    FUZZ_CHECK(next.has_value());
    if (!*next) break;
    streamed.push_back(std::move(**next));
  }
  FUZZ_CHECK(streamed.size() == reader->batches());
  FUZZ_CHECK(streamed == *whole);
  const auto again = relay::read_pull_answer_bytes(bytes);
  FUZZ_CHECK(again.has_value() && *again == streamed);
  return 0;
}
