// The sync wire readers: a batch header (decode_wire) and an op list. Whatever reads is written
// again in the written form, which reads back to the same record and is a fixed point of reading
// and writing; a refusal is always the one decode error.
#include "fuzz_support.hpp"
#include "sync/wire.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);

  const auto header = sync::decode_wire(bytes);
  if (header) {
    const auto written = sync::encode_batch_header(*header);
    const auto again = sync::decode_wire(written);
    FUZZ_CHECK(again && *again == *header);
    FUZZ_CHECK(sync::encode_batch_header(*again) == written);
  } else {
    FUZZ_CHECK(header.error().kind() == sync::SyncError::Kind::undecodable);
  }

  const auto ops = sync::decode_op_list(bytes);
  if (ops) {
    const auto written = sync::encode_op_list(*ops);
    const auto again = sync::decode_op_list(written);
    FUZZ_CHECK(again && *again == *ops);
    FUZZ_CHECK(sync::encode_op_list(*again) == written);
  } else {
    FUZZ_CHECK(ops.error().kind() == sync::SyncError::Kind::undecodable);
  }
  return 0;
}
