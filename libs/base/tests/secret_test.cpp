#include "base/secret.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tallyhand::base {
namespace {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

// The types must not offer any way to turn the bytes into text by accident, nor to copy them.
static_assert(!Streamable<Secret> && !Streamable<SecretKey32>);
static_assert(!fmt::is_formattable<Secret>::value && !fmt::is_formattable<SecretKey32>::value);
static_assert(!std::is_convertible_v<Secret, std::string> && !std::is_convertible_v<Secret, std::string_view>);
static_assert(!std::is_convertible_v<SecretKey32, std::string> && !std::is_convertible_v<SecretKey32, std::string_view>);
static_assert(!std::is_copy_constructible_v<Secret> && !std::is_copy_assignable_v<Secret>);
static_assert(!std::is_copy_constructible_v<SecretKey32> && !std::is_copy_assignable_v<SecretKey32>);
static_assert(std::is_nothrow_move_constructible_v<Secret> && std::is_nothrow_move_assignable_v<Secret>);

std::array<std::uint8_t, 32> counting_bytes() {
  std::array<std::uint8_t, 32> bytes{};
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(SecretTest, HoldsACopyOfTheBytes) {
  const Secret secret = Secret::copy_of(std::string_view("hunter2"));
  ASSERT_EQ(secret.size(), 7u);
  EXPECT_EQ(std::string(secret.bytes().begin(), secret.bytes().end()), "hunter2");
  EXPECT_TRUE(Secret().empty());
  EXPECT_TRUE(all_zero(Secret(16).bytes()));
  EXPECT_EQ(Secret(16).size(), 16u);
}

TEST(SecretTest, MovingLeavesNothingBehind) {
  Secret a = Secret::copy_of(std::string_view("first"));
  Secret b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(a.bytes().empty());
  EXPECT_EQ(b, Secret::copy_of(std::string_view("first")));

  Secret c = Secret::copy_of(std::string_view("second"));
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c, Secret::copy_of(std::string_view("first")));

  c.clear();
  EXPECT_TRUE(c.empty());
}

TEST(SecretTest, ComparesByContent) {
  EXPECT_EQ(Secret::copy_of(std::string_view("abc")), Secret::copy_of(std::string_view("abc")));
  EXPECT_NE(Secret::copy_of(std::string_view("abc")), Secret::copy_of(std::string_view("abd")));
  EXPECT_NE(Secret::copy_of(std::string_view("abc")), Secret::copy_of(std::string_view("abcd")));
  EXPECT_EQ(Secret(), Secret());
  EXPECT_EQ(Secret(), Secret::copy_of(std::string_view("")));
}

TEST(SecretTest, RandomSecretsDiffer) {
  const Secret a = Secret::random(32);
  const Secret b = Secret::random(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(SecretKey32::random(), SecretKey32::random());
}

TEST(SecretKey32Test, CopiesOnlyExactlyThirtyTwoBytes) {
  const auto bytes = counting_bytes();
  const SecretKey32 key = SecretKey32::copy_of(bytes);
  EXPECT_TRUE(std::equal(key.bytes().begin(), key.bytes().end(), bytes.begin()));
  EXPECT_EQ(SecretKey32::from_bytes(bytes), key);
  EXPECT_FALSE(SecretKey32::from_bytes(std::span<const std::uint8_t>(bytes).first(31)).has_value());
  EXPECT_TRUE(all_zero(SecretKey32().bytes()));

  SecretKey32 other = SecretKey32::copy_of(bytes);
  other.mutable_bytes()[31] ^= 1;
  EXPECT_NE(other, key);
}

TEST(SecretKey32Test, MovingWipesTheSource) {
  SecretKey32 a = SecretKey32::copy_of(counting_bytes());
  SecretKey32 b = std::move(a);
  EXPECT_TRUE(all_zero(a.bytes()));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b, SecretKey32::copy_of(counting_bytes()));

  SecretKey32 c;
  c = std::move(b);
  EXPECT_TRUE(all_zero(b.bytes()));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c, SecretKey32::copy_of(counting_bytes()));
}

TEST(SecretKey32Test, DestructionWipesTheBytes) {
  // The key lives in storage that outlasts it, so its bytes can be looked at after it is gone.
  alignas(SecretKey32) unsigned char storage[sizeof(SecretKey32)];
  auto* key = new (storage) SecretKey32(SecretKey32::copy_of(counting_bytes()));
  ASSERT_FALSE(all_zero(std::span<const std::uint8_t>(storage, sizeof storage)));
  key->~SecretKey32();
  EXPECT_TRUE(all_zero(std::span<const std::uint8_t>(storage, sizeof storage)));
}

TEST(SecretTest, TestOutputShowsOnlyTheSize) {
  EXPECT_EQ(testing::PrintToString(SecretKey32::copy_of(counting_bytes())), "SecretKey32(32 bytes)");
  EXPECT_EQ(testing::PrintToString(Secret::copy_of(std::string_view("hunter2"))), "Secret(7 bytes)");
}

}  // namespace
}  // namespace tallyhand::base
