// The join message and welcome readers. Whatever reads is written again, reads back to the same
// record and is a fixed point of writing; a refusal is always the one decode error.
#include "fuzz_support.hpp"
#include "sync/join_records.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);

  const auto message = sync::decode_join_message(bytes);
  if (message) {
    const auto written = sync::encode_join_message(*message);
    const auto again = sync::decode_join_message(written);
    FUZZ_CHECK(again && *again == *message);
    FUZZ_CHECK(sync::encode_join_message(*again) == written);
  } else {
    FUZZ_CHECK(message.error().kind() == sync::SyncError::Kind::undecodable);
  }

  const auto welcome = sync::decode_welcome(bytes);
  if (welcome) {
    const auto written = sync::encode_welcome(*welcome);
    const auto again = sync::decode_welcome(written);
    FUZZ_CHECK(again && *again == *welcome);
    FUZZ_CHECK(sync::encode_welcome(*again) == written);
  } else {
    FUZZ_CHECK(welcome.error().kind() == sync::SyncError::Kind::undecodable);
  }
  return 0;
}
