#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/tests/real_keychain.hpp"
#include "platform/memory_keychain.hpp"
#include "platform/secret_service.hpp"

namespace tallyhand::platform {
namespace {

std::vector<std::uint8_t> bytes_of(const base::Secret& secret) {
  return {secret.bytes().begin(), secret.bytes().end()};
}

// Binary data as a root key is: 32 bytes with NUL, high and text-like bytes in it.
std::vector<std::uint8_t> binary_data(std::uint8_t seed) {
  std::vector<std::uint8_t> data(32);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i * 37);
  data[0] = 0;
  data[5] = 0xff;
  data[31] = 0;
  return data;
}

// The same contract for both keychains. The Secret Service runs only in the private keyring of
// scripts/with-keyring, under service names no other test uses.
enum class Backend { memory, secret_service };

class KeychainContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::memory) {
      owned_ = std::make_unique<MemoryKeychain>();
      keychain_ = owned_.get();
    } else {
      TALLYHAND_SKIP_WITHOUT_REAL_KEYCHAIN();
      keychain_ = &system_keychain();
    }
    service_ = "app.pemdry.veldmark.test." + std::to_string(::getpid()) + "." +
               std::to_string(std::random_device{}());
  }
  void TearDown() override {
    if (keychain_ != nullptr) {
      (void)keychain_->remove(service_, "workspace");
      (void)keychain_->remove(service_, "other");
    }
  }

  std::unique_ptr<MemoryKeychain> owned_;
  Keychain* keychain_ = nullptr;
  std::string service_;
};

TEST_P(KeychainContract, StoresReadsReplacesAndRemovesBinaryData) {
  auto absent = keychain_->read(service_, "workspace");
  ASSERT_TRUE(absent.has_value()) << absent.error().message();
  EXPECT_FALSE(absent->has_value());

  const auto first = binary_data(1);
  ASSERT_TRUE(keychain_->store(service_, "workspace", first).has_value());
  auto read = keychain_->read(service_, "workspace");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(bytes_of(**read), first);

  const auto second = binary_data(2);
  ASSERT_TRUE(keychain_->store(service_, "workspace", second).has_value());
  read = keychain_->read(service_, "workspace");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(bytes_of(**read), second);

  // Another account of the same service is another item.
  auto other = keychain_->read(service_, "other");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(keychain_->remove(service_, "workspace").has_value());
  read = keychain_->read(service_, "workspace");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  // Deleting what is not there is no error.
  EXPECT_TRUE(keychain_->remove(service_, "workspace").has_value());
}

TEST_P(KeychainContract, KeepsDataOfAnyLength) {
  for (std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}, std::size_t{300}}) {
    std::vector<std::uint8_t> data(size, 0xa5);
    ASSERT_TRUE(keychain_->store(service_, "workspace", data).has_value()) << size;
    auto read = keychain_->read(service_, "workspace");
    ASSERT_TRUE(read.has_value() && read->has_value()) << size;
    EXPECT_EQ(bytes_of(**read), data);
  }
}

TEST_P(KeychainContract, RefusesEmptyNames) {
  const auto data = binary_data(3);
  EXPECT_FALSE(keychain_->read("", "workspace").has_value());
  EXPECT_FALSE(keychain_->store(service_, "", data).has_value());
  EXPECT_FALSE(keychain_->remove("", "workspace").has_value());
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainContract, ::testing::Values(Backend::memory, Backend::secret_service),
                         [](const auto& info) {
                           return std::string(info.param == Backend::memory ? "Memory" : "SecretService");
                         });

TEST(MemoryKeychain, RefusesEveryCallOnARefusedServiceAndLogsCalls) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychain.store("svc", "workspace", binary_data(4)).has_value());
  keychain.refuse("svc", "the keychain is locked");
  auto read = keychain.read("svc", "workspace");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "the keychain is locked");
  EXPECT_FALSE(keychain.store("svc", "workspace", binary_data(5)).has_value());
  EXPECT_FALSE(keychain.remove("svc", "workspace").has_value());
  EXPECT_TRUE(keychain.read("other", "workspace").has_value());

  keychain.allow("svc");
  read = keychain.read("svc", "workspace");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(bytes_of(**read), binary_data(4));  // the refused store changed nothing
  EXPECT_EQ(keychain.calls(), (std::vector<std::string>{"store svc", "read svc", "store svc", "remove svc",
                                                        "read other", "read svc"}));
}

// A session bus that cannot be reached is a failure of the keychain, never an absent item: an
// absent root key makes a new one, which would lock the user out of an existing vault. Run in a
// fresh process so that no bus connection made by another test is reused.
TEST(SecretServiceKeychainDeathTest, UnreachableBusIsAFailureNotAnAbsentItem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallyhand-test-bus", 1);
        ::unsetenv("DISPLAY");
        SecretServiceKeychain keychain;
        auto read = keychain.read("app.pemdry.veldmark.test", "workspace");
        const bool store_failed = !keychain.store("app.pemdry.veldmark.test", "workspace", binary_data(6)).has_value();
        const bool ready = secret_service_ready();
        std::_Exit(!read.has_value() && !read.error().message().empty() && store_failed && !ready ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallyhand::platform
