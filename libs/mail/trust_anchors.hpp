// The certificate authorities that mail connections trust: the Mozilla root programme's set as
// Debian's ca-certificates ships it, copied into the program when it is built (the system's
// store is never read for mail). PEM text, certificates one after another.
#pragma once

#include <string_view>

namespace tallyhand::mail {

std::string_view builtin_trust_anchors_pem() noexcept;

}  // namespace tallyhand::mail
