// Checks the BLAKE3 library built here, and our wrapper over it, against the BLAKE3 project's
// published test vectors and against its own command-line tool b3sum.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "blake3.h"

extern char** environ;

namespace tallyhand {
namespace {

namespace fs = std::filesystem;
using base::Blake3Hasher;
using base::hex_encode;

// From the BLAKE3 project's test vectors (test_vectors/test_vectors.json in its repository):
// each input is input_len bytes of 0, 1, ..., 250, 0, 1, ...; the keyed hash uses the key
// below, derive_key the context below. Only the first 32 bytes of each output are kept here.
constexpr std::string_view kVectorKey = "whats the Elvish word for friend";
constexpr std::string_view kVectorContext = "BLAKE3 2019-12-27 16:29:52 test vectors context";

struct Vector {
  std::size_t input_len;
  const char* hash;
  const char* keyed_hash;
  const char* derive_key;
};

constexpr Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
     "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26",
     "2cc39783c223154fea8dfb7c1b1660f2ac2dcbd1c1de8277b0b0dd39b7e50d7d"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213",
     "6d7878dfff2f485635d39013278ae14f1454b8c0a3a2d34bc1ab38228a80c95b",
     "b3e2e340a117a499c6cf2398a19ee0d29cca2bb7404c73063382693bf66cb06c"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11",
     "c951ecdf03288d0fcc96ee3413563d8a6d3589547f2c2fb36d9786470f1b9d6e",
     "74a16c1c3d44368a86e1ca6df64be6a2f64cce8f09220787450722d85725dea5"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7",
     "75c46f6f3d9eb4f55ecaaee480db732e6c2105546f1e675003687c31719c7ba4",
     "7356cd7720d5b66b6d0697eb3177d9f8d73a4a5c5e968896eb6a689684302706"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444",
     "357dc55de0c7e382c900fd6e320acc04146be01db6a8ce7210b7189bd664ea69",
     "effaa245f065fbf82ac186839a249707c3bddf6d3fdda22d1b95a3c970379bcb"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a",
     "879cf1fa2ea0e79126cb1063617a05b6ad9d0b696d0d757cf053439f60a99dd1",
     "7b2945cb4fef70885cc5d78a87bf6f6207dd901ff239201351ffac04e1088a23"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47",
     "efa53b389ab67c593dba624d898d0f7353ab99e4ac9d42302ee64cbf9939a419",
     "39772aef80e0ebe60596361e45b061e8f417429d529171b6764468c22928e28e"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085",
     "1c35d1a5811083fd7119f5d5d1ba027b4d01c0c6c49fb6ff2cf75393ea5db4a7",
     "4652cff7a3f385a6103b5c260fc1593e13c778dbe608efb092fe7ee69df6e9c6"},
};

std::vector<std::uint8_t> vector_input(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

std::array<std::uint8_t, 32> vector_key() {
  std::array<std::uint8_t, 32> key{};
  std::copy(kVectorKey.begin(), kVectorKey.end(), key.begin());
  return key;
}

TEST(Blake3Library, MatchesThePublishedVectors) {
  const auto key = vector_key();
  for (const Vector& v : kVectors) {
    const auto input = vector_input(v.input_len);
    std::uint8_t out[32];

    blake3_hasher raw;
    blake3_hasher_init(&raw);
    blake3_hasher_update(&raw, input.data(), input.size());
    blake3_hasher_finalize(&raw, out, sizeof out);
    EXPECT_EQ(hex_encode(out), v.hash) << v.input_len;

    blake3_hasher_init_keyed(&raw, key.data());
    blake3_hasher_update(&raw, input.data(), input.size());
    blake3_hasher_finalize(&raw, out, sizeof out);
    EXPECT_EQ(hex_encode(out), v.keyed_hash) << v.input_len;

    blake3_hasher_init_derive_key(&raw, std::string(kVectorContext).c_str());
    blake3_hasher_update(&raw, input.data(), input.size());
    blake3_hasher_finalize(&raw, out, sizeof out);
    EXPECT_EQ(hex_encode(out), v.derive_key) << v.input_len;
  }
}

TEST(Blake3Wrapper, MatchesThePublishedVectors) {
  const auto key = vector_key();
  for (const Vector& v : kVectors) {
    const auto input = vector_input(v.input_len);
    EXPECT_EQ(hex_encode(base::blake3_hash(input)), v.hash) << v.input_len;
    EXPECT_EQ(base::blake3_hex(input), v.hash) << v.input_len;
    EXPECT_EQ(hex_encode(base::blake3_keyed_hash(key, input)), v.keyed_hash) << v.input_len;
    EXPECT_EQ(hex_encode(base::blake3_derive_key(kVectorContext, input)), v.derive_key) << v.input_len;
    // The first 32 bytes of the extended output are the standard output.
    const auto extended = Blake3Hasher().update(input).finalize(100);
    EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(extended).first(32)), v.hash) << v.input_len;
  }
}

// ---- against b3sum ----

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Runs the program with the arguments (no shell), stdin from `input_file` (or /dev/null), and
// gives what it wrote to stdout; nothing when it could not run or did not exit with 0.
std::optional<std::string> run(const fs::path& program, const std::vector<std::string>& args,
                               const fs::path& input_file = "/dev/null") {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<std::string> argv_storage = {program.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

class Blake3AgainstB3sum : public testing::Test {
 protected:
  void SetUp() override {
    b3sum_ = find_on_path("b3sum");
    TALLYHAND_REQUIRE_TOOL(b3sum_.has_value(), "b3sum is not on PATH (scripts/setup installs it)");
    std::string pattern = (fs::temp_directory_path() / "tallyhand-b3sum-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::optional<fs::path> b3sum_;
  fs::path dir_;
};

TEST_F(Blake3AgainstB3sum, PlainKeyedDerivedAndExtendedDigestsAgree) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i * 7);
  const fs::path key_file = dir_ / "key";
  write_bytes(key_file, key);
  const std::string context = "tallyhand 2026 third-party check";

  // Sizes around the chunk boundary and one that b3sum hashes with several threads.
  std::uint32_t seed = 12345;
  for (std::size_t size : {0u, 1u, 1024u, 1025u, 65536u + 3u, 1024u * 1024u + 17u}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(seed >> 24);
    }
    const fs::path file = dir_ / ("input-" + std::to_string(size));
    write_bytes(file, bytes);

    EXPECT_EQ(run(*b3sum_, {"--no-names", file.string()}), base::blake3_hex(bytes) + "\n") << size;
    EXPECT_EQ(run(*b3sum_, {"--keyed", "--no-names", file.string()}, key_file),
              hex_encode(base::blake3_keyed_hash(key, bytes)) + "\n")
        << size;
    EXPECT_EQ(run(*b3sum_, {"--derive-key", context, "--no-names", file.string()}),
              hex_encode(base::blake3_derive_key(context, bytes)) + "\n")
        << size;
    EXPECT_EQ(run(*b3sum_, {"--length", "200", "--no-names", file.string()}),
              hex_encode(Blake3Hasher().update(bytes).finalize(200)) + "\n")
        << size;
  }
}

}  // namespace
}  // namespace tallyhand
