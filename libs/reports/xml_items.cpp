/*
 * Walks a large XML part through one sliding buffer: a tag scanner counts nesting depth to find
 * where items begin and end, and a batch is a view straight into that buffer. next_batch drives
 * it, scanning until enough items are complete, and compacting and reading on when a token is cut
 * off. Scanner, batches and compaction share byte offsets into the buffer, so whatever shifts its
 * contents must shift them too. element_follows carries on from where the last scan stopped.
 */
#include "reports/xml_items.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace tallyhand::reports {
namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// A batch is handed over once it holds this much XML.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// No single element or tag of a real workbook comes near this (a row of all 16,384 columns is
// a few megabytes); a larger one is refused rather than buffered.
constexpr std::size_t kMaxElementBytes = std::size_t{64} << 20;

constexpr std::size_t npos = std::string::npos;

// `x:row` and `row` both give `row`, so the prefix a workbook picks doesn't matter.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_name_end(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

}  // namespace

XmlItems::XmlItems(ZipMember& member, std::uint64_t byte_limit, std::string_view container,
                   std::string_view item)
    : member_(member), byte_limit_(byte_limit), container_(container), item_(item) {}

std::expected<std::string_view, XmlItemsError> XmlItems::next_batch() {
  const auto emit = [this] {
    const std::string_view batch(buffer_.data() + batch_start_, batch_end_ - batch_start_);
    batch_start_ = npos;
    return batch;
  };
  for (;;) {
    if (batch_start_ != npos && (done_ || batch_end_ - batch_start_ >= kBatchBytes)) {
      return emit();
    }
    if (done_) return std::string_view();
    const Step step = scan_token();
    if (malformed_) {
      return std::unexpected(XmlItemsError{XmlItemsError::Kind::damaged, "the XML cannot be read"});
    }
    if (step == Step::token) continue;
    if (step == Step::done) {
      done_ = true;
      continue;
    }
    // More bytes are needed: hand over the items already complete first.
    if (batch_start_ != npos) return emit();
    if (end_of_part_) {
      if (container_depth_ < 0) {
        done_ = true;  // a part without the container holds no items
        continue;
      }
      return std::unexpected(XmlItemsError{XmlItemsError::Kind::damaged, "the XML ends early"});
    }
    // With no item open, item_start_ is npos, the largest value, and the minimum is pos_. The
    // limit thus applies to the open item or, outside one, to the unfinished tag.
    const std::size_t keep = std::min(pos_, item_start_);
    if (buffer_.size() - keep > kMaxElementBytes) {
      return std::unexpected(XmlItemsError{XmlItemsError::Kind::element_too_large,
                                           "an element is larger than 64 MiB"});
    }
    compact();
    auto more = read_more();
    if (!more) return std::unexpected(std::move(more.error()));
  }
}

// Consumes one token. If it is cut off, pos_ stays on its `<` and the next call scans it again
// from there, so no quote state is carried over. Example with container `sheetData` and item
// `row`: `<worksheet><sheetData><row>` takes depth_ from 0 to 3 and sets container_depth_ to 2;
// `</row>` returns to 2 and completes the item; `</sheetData>` drops to 1 and ends the container.
XmlItems::Step XmlItems::scan_token() {
  const std::size_t lt = buffer_.find('<', pos_);
  if (lt == npos) {
    // Text outside an item is not needed; inside one, the item keeps it.
    pos_ = buffer_.size();
    return Step::need_more;
  }
  pos_ = lt;
  const std::size_t size = buffer_.size();
  if (lt + 1 >= size) return Step::need_more;
  const std::string_view rest(buffer_.data() + lt, size - lt);
  const char kind = rest[1];

  const auto skip_to = [&](std::string_view close, std::size_t from) {
    // The search starts behind the opener, so the dashes of `<!-->` don't count as its close.
    const std::size_t end = buffer_.find(close, lt + from);
    if (end == npos) return Step::need_more;
    pos_ = end + close.size();
    return Step::token;
  };
  if (kind == '?') return skip_to("?>", 2);
  if (kind == '!') {
    if (rest.starts_with("<!--")) return skip_to("-->", 4);
    if (rest.starts_with("<![CDATA[")) return skip_to("]]>", 9);
    // `<![CDATA[` has nine characters; with fewer at hand the token could still become one, so the
    // verdict waits for more bytes.
    if (rest.size() < 9 && !end_of_part_) return Step::need_more;
    malformed_ = true;  // a document type declaration: workbook parts have none
    return Step::token;
  }

  // A tag: up to its '>', passing over quoted attribute values.
  char quote = 0;
  std::size_t gt = lt + 1;
  for (; gt < size; ++gt) {
    const char c = buffer_[gt];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (gt >= size) return Step::need_more;
  pos_ = gt + 1;

  if (kind == '/') {
    --depth_;
    if (container_depth_ >= 0 && depth_ < container_depth_) return Step::done;
    // Nested elements close at a greater depth and pass by. The batch runs from its first item's
    // start to its last item's end, so whitespace, comments or other elements between items are in
    // it as well.
    if (item_start_ != npos && depth_ == container_depth_) {
      if (batch_start_ == npos) batch_start_ = item_start_;
      batch_end_ = pos_;
      item_start_ = npos;
    }
    return Step::token;
  }

  std::size_t name_end = lt + 1;
  while (name_end < gt && !is_name_end(buffer_[name_end])) ++name_end;
  const std::string_view name = local_name(std::string_view(buffer_).substr(lt + 1, name_end - lt - 1));
  const bool self_closing = buffer_[gt - 1] == '/';
  if (container_depth_ < 0) {
    if (name == container_) {
      if (self_closing) return Step::done;
      container_depth_ = depth_ + 1;
    }
  } else if (depth_ == container_depth_ && item_start_ == npos && name == item_) {
    if (self_closing) {
      if (batch_start_ == npos) batch_start_ = lt;
      batch_end_ = pos_;
    } else {
      item_start_ = lt;
    }
  }
  if (!self_closing) ++depth_;
  return Step::token;
}

// A match leaves pos_ in front of the element found, so a further call with another name sees only
// that element and what comes after it.
std::expected<bool, XmlItemsError> XmlItems::element_follows(std::string_view name) {
  for (;;) {
    const std::size_t lt = buffer_.find('<', pos_);
    if (lt != npos) {
      std::size_t name_end = lt + 1;
      while (name_end < buffer_.size() && !is_name_end(buffer_[name_end])) ++name_end;
      if (name_end < buffer_.size() || end_of_part_) {
        if (local_name(std::string_view(buffer_).substr(lt + 1, name_end - lt - 1)) == name) return true;
        pos_ = lt + 1;
        continue;
      }
      pos_ = lt;  // the name goes on in the bytes not read yet
    } else {
      pos_ = buffer_.size();
    }
    if (end_of_part_) return false;
    item_start_ = npos;
    batch_start_ = npos;
    compact();
    auto more = read_more();
    if (!more) return std::unexpected(std::move(more.error()));
  }
}

// Drops the bytes before the lowest offset still in use and shifts the offsets to match: with pos_
// at 900 and item_start_ at 600, 600 bytes go, leaving 300 and 0.
void XmlItems::compact() {
  std::size_t keep = std::min(pos_, buffer_.size());
  if (item_start_ != npos) keep = std::min(keep, item_start_);
  if (batch_start_ != npos) keep = std::min(keep, batch_start_);
  if (keep == 0) return;
  buffer_.erase(0, keep);
  pos_ -= keep;
  if (item_start_ != npos) item_start_ -= keep;
  if (batch_start_ != npos) {
    batch_start_ -= keep;
    batch_end_ -= keep;
  }
}

std::expected<void, XmlItemsError> XmlItems::read_more() {
  // One byte past the limit may be asked for, to tell a part of exactly that size from a longer
  // one: with a limit of 100 and 100 bytes read, room is 1, and the read gives 0 (the end) or 1
  // (too large).
  const std::uint64_t room = byte_limit_ + 1 - std::min(bytes_read_, byte_limit_ + 1);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, room));
  if (want == 0) return std::unexpected(XmlItemsError{XmlItemsError::Kind::part_too_large, "the part is too large"});
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + want);
  auto got = member_.read(
      std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()) + old_size, want));
  if (!got) {
    buffer_.resize(old_size);
    return std::unexpected(XmlItemsError{XmlItemsError::Kind::damaged, std::move(got.error())});
  }
  buffer_.resize(old_size + *got);
  bytes_read_ += *got;
  if (bytes_read_ > byte_limit_) {
    return std::unexpected(XmlItemsError{XmlItemsError::Kind::part_too_large, "the part is too large"});
  }
  if (*got == 0) end_of_part_ = true;
  return {};
}

}  // namespace tallyhand::reports
