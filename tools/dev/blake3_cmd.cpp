// tallyhand-dev blake3 [--keyed HEXKEY | --derive CONTEXT] FILE
// Prints the 64-hex BLAKE3 digest of the file and a newline; the plain form prints what
// `b3sum --no-names FILE` prints. The file is read in pieces, so its size does not matter.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include <fmt/core.h>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "base/secret.hpp"
#include "command.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kBlake3Usage = "blake3 [--keyed HEXKEY | --derive CONTEXT] FILE";

// Feeds the whole file to the hasher; gives the errno of a failed open or read.
int hash_file(const std::string& path, base::Blake3Hasher& hasher) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::uint8_t buffer[64 * 1024];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return error;
}

int run_blake3(std::span<const std::string> args) {
  std::optional<base::Blake3Hasher> hasher;
  if (args.size() == 1 && !args[0].starts_with("--")) {
    hasher.emplace();
  } else if (args.size() == 3 && args[0] == "--keyed") {
    base::SecretKey32 key;
    if (!base::hex_decode_to(args[1], key.mutable_bytes())) {
      // The key is not repeated: it may be a real one.
      fmt::print(stderr, "tallyhand-dev blake3: the key must be 64 hex digits (32 bytes)\n");
      return 1;
    }
    hasher.emplace(base::Blake3Hasher::keyed(key.bytes()));
  } else if (args.size() == 3 && args[0] == "--derive") {
    hasher.emplace(base::Blake3Hasher::derive_key(args[1]));
  } else {
    return usage(kBlake3Usage);
  }

  const std::string& path = args.back();
  if (const int error = hash_file(path, *hasher); error != 0) {
    fmt::print(stderr, "tallyhand-dev blake3: cannot read \"{}\": {}\n", path, std::strerror(error));
    return 1;
  }
  fmt::print("{}\n", base::hex_encode(hasher->finalize()));
  return 0;
}

const Registration registration{{"blake3", "prints the BLAKE3 digest of a file", run_blake3}};

}  // namespace
}  // namespace tallyhand::dev
