/*
 * Turns an error kind into its user-facing sentence. Kinds that carry a text put it after a fixed
 * lead and a colon; store and crypto errors pass on their own wording with no lead.
 */
#include "sync/error.hpp"

namespace tallyhand::sync {

std::string SyncError::message() const {
  switch (kind_) {
    case Kind::store:
      return detail_;
    case Kind::crypto:
      return std::string(crypto_.message());
    case Kind::chain_invalid:
      return "the membership chain is not valid: " + detail_;
    case Kind::log_refused:
      return "the relay's log was refused: " + detail_;
    case Kind::not_allowed:
      return "this computer's role does not allow that: " + detail_;
    case Kind::not_in_chain:
      return "this computer is not in the workspace's membership chain";
    case Kind::head_moved:
      return "the membership changed while this was being prepared: read it again and retry";
    case Kind::invite_not_valid:
      return "the invite is not valid for this message";
    case Kind::unreachable:
      return "the relay could not be reached";
    case Kind::busy:
      return "the relay asked to wait before trying again";
    case Kind::refused:
      return "the relay refused: " + detail_;
    // Leaves the switch for the return below it, which also gives the function a result should
    // kind_ ever hold a value outside the enum.
    case Kind::undecodable:
      break;
  }
  return std::string(kUndecodableMessage);
}

}  // namespace tallyhand::sync
