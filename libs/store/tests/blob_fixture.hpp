// A blob store beside a test's workspace: `WithBlobStore<Fixture>` opens "blobs" in the
// fixture's temporary folder before each test and closes it after, and stores bytes for the test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "crypto/key.hpp"
#include "store/blob.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::store::testing {

template <class Fixture>
class WithBlobStore : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    auto opened = open_blob_store(this->dir_ / "blobs", crypto::SymmetricKey::copy_of(test_key(5)));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    blobs_.emplace(std::move(*opened));
  }
  void TearDown() override {
    blobs_.reset();
    Fixture::TearDown();
  }

  const BlobStore& blobs() { return *blobs_; }

  // Stores the bytes as a blob and answers its id (the empty text when the store refuses them).
  std::string put_bytes(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto id = put_blob(*blobs_, std::span<const std::uint8_t>(data, bytes.size()));
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message());
    return id ? *id : std::string();
  }

 private:
  std::optional<BlobStore> blobs_;
};

}  // namespace tallyhand::store::testing
