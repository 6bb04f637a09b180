#include "reports/xls.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "reports/cfb.hpp"
#include "reports/charset.hpp"
#include "reports/number_format.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

// Record identifiers.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kString = 0x0207;

// BOF substream types.
constexpr std::uint16_t kGlobals = 0x0005;
constexpr std::uint16_t kWorksheet = 0x0010;

using Bytes = std::span<const std::uint8_t>;

std::uint16_t u16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

double f64(Bytes b, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[at + static_cast<std::size_t>(i)];
  return std::bit_cast<double>(bits);
}

struct Record {
  std::uint16_t id = 0;
  Bytes data;
};

// The records of a workbook stream from a given offset. A record cut off by the stream's end
// ends the iteration.
class Records {
 public:
  Records(Bytes stream, std::size_t offset) : stream_(stream), pos_(offset) {}

  bool next(Record& record) {
    if (pos_ + 4 > stream_.size()) return false;
    const std::uint16_t id = u16(stream_, pos_);
    const std::uint16_t size = u16(stream_, pos_ + 2);
    if (pos_ + 4 + size > stream_.size()) return false;
    record = {id, stream_.subspan(pos_ + 4, size)};
    pos_ += 4 + std::size_t{size};
    return true;
  }

  // The data of the CONTINUE records that follow the record read last, which carry the rest of
  // a long record (the shared strings, a long formula result).
  std::vector<Bytes> continuations() {
    std::vector<Bytes> parts;
    while (pos_ + 4 <= stream_.size() && u16(stream_, pos_) == kContinue) {
      Record record;
      if (!next(record)) break;
      parts.push_back(record.data);
    }
    return parts;
  }

 private:
  Bytes stream_;
  std::size_t pos_;
};

// Reads across a record and its continuations. A BIFF8 string's characters may be split
// between two records; the continuing record then starts with a new option byte that says
// whether the rest is one or two bytes a character.
class Segments {
 public:
  explicit Segments(std::vector<Bytes> parts) : parts_(std::move(parts)) {}

  bool u8(std::uint8_t& out) {
    if (!settle()) return false;
    out = parts_[part_][offset_++];
    return true;
  }

  bool u16le(std::uint16_t& out) {
    std::uint8_t lo, hi;
    if (!u8(lo) || !u8(hi)) return false;
    out = static_cast<std::uint16_t>(lo | (hi << 8));
    return true;
  }

  bool u32le(std::uint32_t& out) {
    std::uint16_t lo, hi;
    if (!u16le(lo) || !u16le(hi)) return false;
    out = lo | (std::uint32_t{hi} << 16);
    return true;
  }

  bool skip(std::uint64_t count) {
    while (count > 0) {
      if (!settle()) return false;
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(count, parts_[part_].size() - offset_));
      offset_ += take;
      count -= take;
    }
    return true;
  }

  // `count` characters, one byte each (Latin-1) or two (UTF-16LE) as `wide` says at the start.
  bool characters(std::size_t count, bool wide, std::u16string& out) {
    out.clear();
    while (out.size() < count) {
      if (part_ < parts_.size() && offset_ == parts_[part_].size()) {
        // The characters go on in the next record, which restates their width.
        ++part_;
        offset_ = 0;
        std::uint8_t options;
        if (!u8(options)) return false;
        wide = (options & 0x01) != 0;
        continue;
      }
      if (part_ >= parts_.size()) return false;
      const Bytes part = parts_[part_];
      if (wide) {
        if (offset_ + 2 > part.size()) return false;
        out.push_back(static_cast<char16_t>(u16(part, offset_)));
        offset_ += 2;
      } else {
        out.push_back(static_cast<char16_t>(part[offset_]));
        ++offset_;
      }
    }
    return true;
  }

 private:
  // Moves past exhausted parts; false when nothing is left.
  bool settle() {
    while (part_ < parts_.size() && offset_ >= parts_[part_].size()) {
      ++part_;
      offset_ = 0;
    }
    return part_ < parts_.size();
  }

  std::vector<Bytes> parts_;
  std::size_t part_ = 0;
  std::size_t offset_ = 0;
};

// A BIFF8 string: a character count (8 or 16 bits), an option byte, optional rich-text and
// phonetic sizes, the characters, then the formatting runs and phonetic data, skipped.
std::optional<std::string> biff8_string(Segments& in, bool long_count) {
  std::uint16_t count = 0;
  if (long_count) {
    if (!in.u16le(count)) return std::nullopt;
  } else {
    std::uint8_t short_count;
    if (!in.u8(short_count)) return std::nullopt;
    count = short_count;
  }
  std::uint8_t options;
  if (!in.u8(options)) return std::nullopt;
  std::uint16_t runs = 0;
  std::uint32_t phonetic = 0;
  if ((options & 0x08) != 0 && !in.u16le(runs)) return std::nullopt;
  if ((options & 0x04) != 0 && !in.u32le(phonetic)) return std::nullopt;
  std::u16string units;
  if (!in.characters(count, (options & 0x01) != 0, units)) return std::nullopt;
  if (!in.skip(4ULL * runs) || !in.skip(phonetic)) return std::nullopt;
  return utf8_from_utf16(units);
}

std::optional<std::string> biff8_string_at(Bytes data, std::size_t at, bool long_count) {
  if (at > data.size()) return std::nullopt;
  Segments in({data.subspan(at)});
  return biff8_string(in, long_count);
}

// A BIFF5 byte string: an 8- or 16-bit count, then the bytes in the workbook's code page.
std::optional<Bytes> biff5_bytes_at(Bytes data, std::size_t at, bool long_count) {
  const std::size_t header = long_count ? 2 : 1;
  if (at + header > data.size()) return std::nullopt;
  const std::size_t count = long_count ? u16(data, at) : data[at];
  if (at + header + count > data.size()) return std::nullopt;
  return data.subspan(at + header, count);
}

struct SheetEntry {
  std::uint32_t offset = 0;
  std::uint8_t type = 0;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
  std::vector<std::uint8_t> raw_name;  // BIFF5: code-page bytes
  std::string name;                    // BIFF8: decoded at once
};

struct Globals {
  bool biff8 = true;
  std::uint16_t code_page = 1252;
  DateSystem dates = DateSystem::y1900;
  std::vector<NumberFormatKind> xf_kinds;
  TextList shared;  // trimmed, as their cells' texts are
  std::vector<SheetEntry> sheets;
};

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Said by read_shared_strings when the strings pass the reading's memory, and turned into a
// size refusal by read_xls.
constexpr std::string_view kSharedStringsTooLarge = "the shared strings take too much memory";

// Checks the first record of the workbook stream: the BOF of the globals, BIFF5 or BIFF8.
std::expected<Globals, std::string> read_globals_start(Records& records) {
  Record record;
  if (!records.next(record)) return fail("Xls error: the workbook stream is empty");
  if (record.id == 0x0009 || record.id == 0x0209 || record.id == 0x0409) {
    return fail("Xls error: BIFF2 to BIFF4 workbooks are not supported");
  }
  if (record.id != kBof || record.data.size() < 4) {
    return fail("Xls error: the workbook stream does not begin with a BOF record");
  }
  Globals globals;
  globals.biff8 = u16(record.data, 0) == 0x0600;
  if (u16(record.data, 2) != kGlobals) {
    return fail("Xls error: the workbook stream does not begin with its globals");
  }
  return globals;
}

// The number formats of a FORMAT record, by format index.
void read_format(const Globals& globals, Bytes data, std::map<std::uint16_t, std::string>& format_codes) {
  if (data.size() < 3) return;
  std::optional<std::string> code;
  if (globals.biff8) {
    code = biff8_string_at(data, 2, true);
  } else if (const auto bytes = biff5_bytes_at(data, 2, false)) {
    code = std::string(bytes->begin(), bytes->end());  // only its ASCII codes matter
  }
  if (code) format_codes[u16(data, 0)] = std::move(*code);
}

void read_bound_sheet(Bytes data, Globals& globals) {
  if (data.size() < 7) return;
  SheetEntry entry;
  entry.offset = u32(data, 0);
  entry.type = data[5];
  if (globals.biff8) {
    entry.name = biff8_string_at(data, 6, false).value_or("");
  } else if (const auto bytes = biff5_bytes_at(data, 6, false)) {
    entry.raw_name.assign(bytes->begin(), bytes->end());
  }
  globals.sheets.push_back(std::move(entry));
}

// The shared strings of a BIFF8 SST record and its CONTINUE records; a table cut short keeps
// the strings read so far. Refused once the strings would take more than `allowance` bytes.
std::expected<void, std::string> read_shared_strings(Bytes data, Records& records, std::uint64_t allowance,
                                                     Globals& globals) {
  if (!globals.biff8 || data.size() < 8) return {};
  std::vector<Bytes> parts{data.subspan(8)};
  for (const Bytes part : records.continuations()) parts.push_back(part);
  Segments in(std::move(parts));
  const std::uint32_t unique = u32(data, 4);
  for (std::uint32_t i = 0; i < unique; ++i) {
    std::optional<std::string> text = biff8_string(in, true);
    if (!text) break;
    globals.shared.push_back(trim_white_space(*text));
    if (globals.shared.memory_bytes() > allowance) return fail(std::string(kSharedStringsTooLarge));
  }
  return {};
}

// What the globals' records, read up to their EOF, leave for the sheets: the code page, the date
// system, the cell formats, the shared strings and the sheets.
struct GlobalsReading {
  Globals& globals;
  std::vector<std::uint16_t> xf_formats;
  std::map<std::uint16_t, std::string> format_codes;

  std::expected<void, std::string> read(const Record& record, Records& records, std::uint64_t allowance) {
    const Bytes data = record.data;
    switch (record.id) {
      case kFilePass:
        // BIFF8 names its encryption type; 0 is XOR obfuscation, which is read as it is.
        // BIFF5 knows only XOR obfuscation.
        if (globals.biff8 && data.size() >= 2 && u16(data, 0) != 0) return fail("Workbook is password protected");
        return {};
      case kCodePage:
        if (data.size() >= 2) globals.code_page = u16(data, 0);
        return {};
      case kDateMode:
        if (data.size() >= 2 && u16(data, 0) == 1) globals.dates = DateSystem::y1904;
        return {};
      case kFormat: read_format(globals, data, format_codes); return {};
      case kXf:
        if (data.size() >= 4) xf_formats.push_back(u16(data, 2));
        return {};
      case kBoundSheet: read_bound_sheet(data, globals); return {};
      case kSst: return read_shared_strings(data, records, allowance, globals);
      default: return {};
    }
  }

  // The kind of every cell format, and the BIFF5 sheet names in the workbook's code page.
  void finish() {
    for (const std::uint16_t format : xf_formats) {
      const auto code = format_codes.find(format);
      globals.xf_kinds.push_back(code != format_codes.end() ? classify_format_code(code->second)
                                                           : classify_builtin_format(format));
    }
    if (globals.biff8) return;
    for (SheetEntry& entry : globals.sheets) entry.name = decode_code_page(globals.code_page, entry.raw_name);
  }
};

std::expected<Globals, std::string> read_globals(Bytes stream, std::uint64_t allowance) {
  Records records(stream, 0);
  auto globals = read_globals_start(records);
  if (!globals) return globals;
  GlobalsReading reading{*globals, {}, {}};
  Record record;
  while (records.next(record) && record.id != kEof) {
    if (auto read = reading.read(record, records, allowance); !read) return std::unexpected(read.error());
  }
  reading.finish();
  return globals;
}

// Turns the stored values of one worksheet into cells.
class SheetReader {
 public:
  SheetReader(const Globals& globals, SheetBuilder& sheet) : globals_(globals), sheet_(sheet) {}

  // Reads the worksheet whose BOF record is at `offset`. False: the sheet cannot be read and is
  // left out. An error: the sheet passed its limits.
  std::expected<bool, ReportError> read(Bytes stream, std::size_t offset) {
    Records records(stream, offset);
    Record record;
    if (!records.next(record) || record.id != kBof || record.data.size() < 4 ||
        u16(record.data, 2) != kWorksheet) {
      return false;
    }
    int depth = 0;  // charts and other substreams embedded in the sheet
    while (records.next(record)) {
      if (record.id == kBof) {
        ++depth;
        continue;
      }
      if (record.id == kEof) {
        if (depth == 0) return true;
        --depth;
        continue;
      }
      if (depth > 0) continue;
      auto added = cell(record, records);
      if (!added) return std::unexpected(std::move(added.error()));
    }
    return false;  // no EOF: the sheet is cut off
  }

 private:
  NumberFormatKind kind_of(std::uint16_t xf) const {
    return xf < globals_.xf_kinds.size() ? globals_.xf_kinds[xf] : NumberFormatKind::other;
  }

  CellValue number(double value, std::uint16_t xf) const {
    const NumberFormatKind kind = kind_of(xf);
    if (kind == NumberFormatKind::other) return value;
    return DateTime{value, kind == NumberFormatKind::duration, globals_.dates};
  }

  CellValue rk(std::uint32_t rk, std::uint16_t xf) const {
    const bool hundredths = (rk & 0x01) != 0;
    if ((rk & 0x02) != 0) {
      const std::int32_t whole = static_cast<std::int32_t>(rk) >> 2;
      if (hundredths) return number(whole / 100.0, xf);
      if (kind_of(xf) != NumberFormatKind::other) return number(whole, xf);
      return std::int64_t{whole};
    }
    double value = std::bit_cast<double>(std::uint64_t{rk & 0xFFFFFFFCu} << 32);
    if (hundredths) value /= 100.0;
    return number(value, xf);
  }

  std::optional<std::string> byte_or_unicode_string(Bytes data, std::size_t at) const {
    if (globals_.biff8) return biff8_string_at(data, at, true);
    const auto bytes = biff5_bytes_at(data, at, true);
    if (!bytes) return std::nullopt;
    return decode_code_page(globals_.code_page, *bytes);
  }

  std::expected<void, ReportError> put(std::uint16_t row, std::uint16_t column,
                                       const CellValue& value) {
    return sheet_.add(row, column, value);
  }

  std::expected<void, ReportError> cell(const Record& record, Records& records) {
    const Bytes data = record.data;
    switch (record.id) {
      case kNumber:
        if (data.size() < 14) return {};
        return put(u16(data, 0), u16(data, 2), number(f64(data, 6), u16(data, 4)));
      case kRk:
        if (data.size() < 10) return {};
        return put(u16(data, 0), u16(data, 2), rk(u32(data, 6), u16(data, 4)));
      case kMulRk: return mul_rk(data);
      case kLabelSst: return shared_label(data);
      case kLabel:
      case kRString: return label(data);
      case kBoolErr:
        if (data.size() < 8) return {};
        if (data[7] != 0) return put(u16(data, 0), u16(data, 2), CellError{});
        return put(u16(data, 0), u16(data, 2), data[6] != 0);
      case kFormula: return formula(data);
      case kString: return formula_string(data, records);
      default: return {};
    }
  }

  // Several RK numbers in a row, from a first column on.
  std::expected<void, ReportError> mul_rk(Bytes data) {
    if (data.size() < 6) return {};
    const std::uint16_t row = u16(data, 0);
    std::uint16_t column = u16(data, 2);
    for (std::size_t at = 4; at + 6 + 2 <= data.size(); at += 6, ++column) {
      auto added = put(row, column, rk(u32(data, at + 2), u16(data, at)));
      if (!added) return added;
    }
    return {};
  }

  // A text of the shared-string table; an index past the table leaves the cell empty.
  std::expected<void, ReportError> shared_label(Bytes data) {
    if (data.size() < 10) return {};
    const std::uint32_t index = u32(data, 6);
    if (index >= globals_.shared.size()) return {};
    return sheet_.add_text(u16(data, 0), u16(data, 2), globals_.shared[index]);
  }

  std::expected<void, ReportError> label(Bytes data) {
    if (data.size() < 8) return {};
    std::optional<std::string> text = byte_or_unicode_string(data, 6);
    if (!text) return {};
    return put(u16(data, 0), u16(data, 2), std::move(*text));
  }

  // A formula's cached result: a number, or (marked by 0xFFFF in the last two bytes) a boolean,
  // an error, an empty text, or a text that the STRING record after it holds.
  std::expected<void, ReportError> formula(Bytes data) {
    if (data.size() < 14) return {};
    const std::uint16_t row = u16(data, 0), column = u16(data, 2);
    pending_string_.reset();
    if (data[12] != 0xFF || data[13] != 0xFF) return put(row, column, number(f64(data, 6), u16(data, 4)));
    switch (data[6]) {
      case 0:  // the text follows in a STRING record
        pending_string_ = std::pair{row, column};
        return {};
      case 1: return put(row, column, data[8] != 0);
      case 2: return put(row, column, CellError{});
      case 3: return put(row, column, std::string());
      default: return {};
    }
  }

  // The text of the formula before it, continued over CONTINUE records in BIFF8.
  std::expected<void, ReportError> formula_string(Bytes data, Records& records) {
    if (!pending_string_) return {};
    const auto [row, column] = *pending_string_;
    pending_string_.reset();
    std::optional<std::string> text;
    if (globals_.biff8) {
      std::vector<Bytes> parts{data};
      for (const Bytes part : records.continuations()) parts.push_back(part);
      Segments in(std::move(parts));
      text = biff8_string(in, true);
    } else {
      text = byte_or_unicode_string(data, 0);
    }
    if (!text) return {};
    return put(row, column, std::move(*text));
  }

  const Globals& globals_;
  SheetBuilder& sheet_;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_string_;
};

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> workbook_stream(const CompoundFile& file) {
  for (const std::string_view name : {"Workbook", "Book", "WORKBOOK", "BOOK"}) {
    auto stream = file.read_stream(name);
    if (!stream || *stream) return stream;
  }
  return std::optional<std::vector<std::uint8_t>>();
}

ReportError unreadable(std::string message) { return ReportError::workbook_unreadable(std::move(message)); }

}  // namespace

std::expected<std::vector<SheetBuilder>, ReportError> read_xls(std::span<const std::uint8_t> bytes,
                                                               ReadBudget& budget) {
  const std::uint64_t allowance = budget.table_bytes_left();
  const std::uint64_t limit = budget.limits().table_bytes;
  auto file = CompoundFile::open(bytes);
  if (!file) return std::unexpected(unreadable(std::move(file.error())));
  const auto stream = workbook_stream(*file);
  if (!stream) return std::unexpected(unreadable(stream.error()));
  if (!*stream) return std::unexpected(unreadable("Cfb error: Cannot find Workbook stream"));

  auto globals = read_globals(**stream, allowance);
  if (!globals) {
    if (globals.error() == kSharedStringsTooLarge) {
      return std::unexpected(ReportError::too_large(
          fmt::format("the shared strings of the workbook take more than {} bytes of memory", limit)));
    }
    return std::unexpected(unreadable(std::move(globals.error())));
  }
  std::uint64_t left = allowance - globals->shared.memory_bytes();

  std::vector<SheetBuilder> sheets;
  std::uint64_t tables = 0;
  for (const SheetEntry& entry : globals->sheets) {
    if (entry.type != 0) continue;  // chart, macro and module sheets hold no worksheet cells
    const bool alone = budget.table_bytes_untouched() && globals->shared.size() == 0 && sheets.empty();
    SheetBuilder sheet(entry.name, {budget.limits().row_cells, left, limit, alone, budget.limits().row_bytes});
    SheetReader reader(*globals, sheet);
    auto read = reader.read(**stream, entry.offset);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read || sheet.empty()) continue;
    left -= sheet.held_bytes() + sheet.table_bytes();
    tables += sheet.table_bytes();
    sheets.push_back(std::move(sheet));
  }
  budget.take_table_bytes(tables);
  std::ranges::stable_sort(sheets, {}, &SheetBuilder::name);
  return sheets;
}

}  // namespace tallyhand::reports
