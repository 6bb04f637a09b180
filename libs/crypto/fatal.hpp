// The end of the process for failures that only a broken runtime can cause (OpenSSL unable to
// run a primitive, a caller asking for the impossible): no key can be returned and no caller
// could do anything useful with an error value.
#pragma once

namespace tallyhand::crypto::detail {

[[noreturn]] void fatal(const char* what) noexcept;

}  // namespace tallyhand::crypto::detail
