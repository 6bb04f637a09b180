// Large XML parts of a workbook (worksheets, shared strings) read in bounded memory.
//
// A worksheet part can hold a million rows; parsed whole into a document tree it would take
// several times its own size. `XmlItems` reads the part from its ZIP member piece by piece,
// finds the complete item elements (the rows of <sheetData>, the <si> of <sst>) by a light scan
// of tags, and hands them over in batches small enough to parse as XML fragments.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "reports/zip.hpp"

namespace tallyhand::reports {

struct XmlItemsError {
  enum class Kind {
    damaged,            // damaged compressed data, or XML that ends early or is not XML
    part_too_large,     // the part unpacked past its byte limit
    element_too_large,  // one element or tag is larger than any real workbook holds
  };
  Kind kind = Kind::damaged;
  std::string message;
};

class XmlItems {
 public:
  // Items are the elements whose local name (after any namespace prefix) is `item` and that
  // sit directly inside the first element whose local name is `container`. At most `byte_limit`
  // unpacked bytes of `member` are read.
  XmlItems(ZipMember& member, std::uint64_t byte_limit, std::string_view container,
           std::string_view item);

  // The next run of complete items, in document order, as an XML fragment that stays valid
  // until the next call; empty when the container has ended or the part holds none.
  std::expected<std::string_view, XmlItemsError> next_batch();

  // Once the container has ended (next_batch gave an empty batch): reads on to the end of the
  // part and tells whether an element whose local name is `name` starts after the container.
  // Reads within the same byte limit; a damaged or oversized rest gives its error.
  std::expected<bool, XmlItemsError> element_follows(std::string_view name);

  // Unpacked bytes read so far.
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  enum class Step { token, need_more, done };

  Step scan_token();
  std::expected<void, XmlItemsError> read_more();
  void compact();

  ZipMember& member_;
  std::uint64_t byte_limit_;
  std::string container_;
  std::string item_;

  std::string buffer_;
  std::size_t pos_ = 0;
  std::uint64_t bytes_read_ = 0;
  bool end_of_part_ = false;
  bool done_ = false;
  bool malformed_ = false;
  int depth_ = 0;
  int container_depth_ = -1;
  std::size_t item_start_ = std::string::npos;
  std::size_t batch_start_ = std::string::npos;
  std::size_t batch_end_ = 0;
};

}  // namespace tallyhand::reports
