#include "documents/pdf_streams.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tallyhand::documents {
namespace {

constexpr std::uint64_t kBoundFactor = 100;
constexpr std::uint64_t kBoundCap = std::uint64_t{256} << 20;
constexpr std::size_t kPiece = 65'536;
constexpr int kLevels = 4;
constexpr std::string_view kKeyword = "stream";

bool is_pdf_white_space(std::uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The two bytes of a zlib header (deflate, a window of at most 32 KiB, the check bits right).
bool zlib_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return false;
  return (bytes[0] & 0x0F) == 8 && (bytes[0] >> 4) <= 7 && ((bytes[0] << 8) | bytes[1]) % 31 == 0;
}

// One level of a filter chain: inflates what it is fed and feeds the next level with what comes
// out when that is a zlib stream again.
class Level {
 public:
  explicit Level(int depth) : depth_(depth) {
    std::memset(&stream_, 0, sizeof stream_);
    ready_ = inflateInit(&stream_) == Z_OK;
  }
  ~Level() {
    if (ready_) inflateEnd(&stream_);
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  // Inflates `input` while the count stays within `limit`; answers how much of it was taken and
  // whether the stream goes on (false once it ended, failed or the limit was passed).
  bool feed(std::span<const std::uint8_t> input, std::uint64_t& count, std::uint64_t limit, std::size_t& taken) {
    taken = 0;
    if (!ready_ || ended_) return false;
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    while (true) {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = out_.size() - stream_.avail_out;
      taken = input.size() - stream_.avail_in;
      count += produced;
      if (count > limit) return false;
      if (produced > 0 && !pass_on({out_.data(), produced}, count, limit)) return false;
      if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) {
        ended_ = true;
        return false;
      }
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
      if (status == Z_BUF_ERROR && produced == 0) return true;
    }
  }

 private:
  bool pass_on(std::span<const std::uint8_t> piece, std::uint64_t& count, std::uint64_t limit) {
    if (depth_ + 1 >= kLevels) return true;
    if (!decided_) {
      decided_ = true;
      if (zlib_header(piece)) next_ = std::make_unique<Level>(depth_ + 1);
    }
    if (!next_) return true;
    std::size_t taken = 0;
    // A chained stream that ends, or fails, is simply no longer fed; only the limit stops all.
    (void)next_->feed(piece, count, limit, taken);
    return count <= limit;
  }

  int depth_;
  z_stream stream_;
  bool ready_ = false;
  bool ended_ = false;
  bool decided_ = false;
  std::unique_ptr<Level> next_;
  std::array<std::uint8_t, kPiece> out_{};
};

// Where the data of a stream begins when `at` holds a "stream" keyword that ends a dictionary
// and is followed by an end of line; none otherwise.
std::optional<std::size_t> stream_data(std::span<const std::uint8_t> pdf, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && is_pdf_white_space(pdf[before - 1])) --before;
  if (before < 2 || pdf[before - 1] != '>' || pdf[before - 2] != '>') return std::nullopt;
  std::size_t after = at + kKeyword.size();
  if (after < pdf.size() && pdf[after] == '\r') ++after;
  if (after < pdf.size() && pdf[after] == '\n') ++after;
  if (after == at + kKeyword.size()) return std::nullopt;
  return after;
}

}  // namespace

std::uint64_t pdf_inflation_bound(std::uint64_t file_size) noexcept {
  if (file_size > kBoundCap / kBoundFactor) return kBoundCap;
  return file_size * kBoundFactor;
}

std::uint64_t inflated_stream_bytes(std::span<const std::uint8_t> pdf, std::uint64_t limit) {
  std::uint64_t count = 0;
  const auto* keyword = reinterpret_cast<const std::uint8_t*>(kKeyword.data());
  std::size_t at = 0;
  while (count <= limit) {
    const auto found = std::search(pdf.begin() + static_cast<std::ptrdiff_t>(at), pdf.end(), keyword,
                                   keyword + kKeyword.size());
    if (found == pdf.end()) break;
    const auto position = static_cast<std::size_t>(found - pdf.begin());
    at = position + kKeyword.size();
    const auto data = stream_data(pdf, position);
    if (!data || !zlib_header(pdf.subspan(*data))) continue;
    Level level(0);
    std::size_t taken = 0;
    (void)level.feed(pdf.subspan(*data), count, limit, taken);
    // The compressed bytes are not searched again for keywords.
    at = std::max(at, *data + taken);
  }
  return count;
}

}  // namespace tallyhand::documents
