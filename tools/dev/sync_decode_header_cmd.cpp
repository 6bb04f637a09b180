// tallyhand-dev sync-decode-header HEX
// Reads a sealed batch's header from its hex bytes with the sync pass's header reader and
// prints its eleven fields on one line, byte values in lower-case hex.
#include <string>

#include <fmt/core.h>

#include "base/encoding.hpp"
#include "command.hpp"
#include "sync/wire.hpp"

namespace tallyhand::dev {
namespace {

int run_sync_decode_header(std::span<const std::string> args) {
  if (args.size() != 1) return usage("sync-decode-header HEX");
  const auto bytes = base::hex_decode(args[0]);
  if (!bytes) {
    fmt::print(stderr, "tallyhand-dev sync-decode-header: HEX must be an even number of hex digits\n");
    return 2;
  }
  const auto h = sync::decode_wire(*bytes);
  if (!h) return failed(h.error().message());
  fmt::print(
      "version={} workspace={} stream={} epoch={} device={} incarnation={} batch_id={} count={} membership_head={} "
      "seen_seq={} seen_log_hash={}\n",
      h->version, base::hex_encode(h->workspace), h->stream, h->epoch, base::hex_encode(h->device),
      base::hex_encode(h->incarnation), base::hex_encode(h->batch_id), h->count, base::hex_encode(h->membership_head),
      h->seen_seq, base::hex_encode(h->seen_log_hash));
  return 0;
}

const Registration registration{
    {"sync-decode-header", "prints the fields of a sealed batch's header given in hex", run_sync_decode_header}};

}  // namespace
}  // namespace tallyhand::dev
