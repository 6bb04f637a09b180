// The op skeleton: bytes of the op shape decode to a skeleton whose encoding decodes back to it
// and is a fixed point; the generic view that the tolerant readers use agrees on every element.
#include "fuzz_support.hpp"
#include "store/op.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);
  const auto view = store::SkeletonView::decode(bytes);
  const auto skeleton = store::decode_skeleton(bytes);
  if (view) {
    (void)view->changes();
    const store::CborElements elements = view->elements();
    for (std::size_t i = 0; i <= store::SkeletonAt::count; ++i) {
      (void)elements.unsigned_at(i);
      (void)elements.text_at(i);
      (void)elements.bytes_at(i);
      if (const auto inner = elements.array_at(i)) (void)inner->at(0);
    }
  }
  if (!skeleton) return 0;
  FUZZ_CHECK(view.has_value());
  FUZZ_CHECK(view->elements().size() == store::SkeletonAt::count);
  FUZZ_CHECK(view->elements().unsigned_at(store::SkeletonAt::n) == skeleton->n);
  FUZZ_CHECK(view->changes() && view->changes()->size() == skeleton->changes.size());

  const std::vector<std::uint8_t> encoded = store::encode_skeleton(*skeleton);
  const auto reread = store::decode_skeleton(encoded);
  FUZZ_CHECK(reread && *reread == *skeleton);
  FUZZ_CHECK(store::encode_skeleton(*reread) == encoded);
  // The canonical encoding is the one the op id is taken over.
  FUZZ_CHECK(store::op_id_of(encoded) == store::op_id_of(store::encode_skeleton(*reread)));
  return 0;
}
