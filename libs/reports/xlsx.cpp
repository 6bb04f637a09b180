/*
 * Turns the bytes of an xlsx package into one SheetBuilder per worksheet that holds a value, in
 * the workbook's sheet order. The workbook part and its relationships are read first because they
 * locate everything else; then come the styles and the shared strings, since cells refer to both
 * by index; then the sheets, streamed in batches of rows. Parts opens the zip members and charges
 * inflated bytes to the shared ReadBudget, while read_xlsx keeps a running allowance of memory for
 * strings, cells and tables. Passing a limit fails the whole workbook, whereas a worksheet that is
 * missing or damaged is left out and the others go on.
 */
#include "reports/xlsx.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "reports/number_format.hpp"
#include "reports/unicode.hpp"
#include "reports/xml_items.hpp"
#include "reports/zip.hpp"

namespace tallyhand::reports {
namespace {

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";

// Element and attribute names are compared without their namespace prefix: writers differ in
// the prefixes they choose (x:row, r:id), never in the local names.
std::string_view local_name(const char* name) {
  const std::string_view full(name);
  const std::size_t colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

// First direct child element with this local name, or a null node. pugixml lets a null node be
// asked for children and attributes and answers with nothing, so callers chain on the result
// without a test.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  }
  return {};
}

// The character data of a node: its text and CDATA children joined.
std::string node_text(pugi::xml_node node) {
  // The parser splits character data around CDATA sections and comments, so one value can span
  // several nodes: 12 followed by a CDATA section holding 3 gives "123".
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// Office Open XML writes characters that XML cannot hold as _xHHHH_ (a UTF-16 unit); _x005F_
// is the underscore itself.
std::string unescape_xstring(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  const auto hex = [](std::string_view digits, char16_t& out) {
    unsigned value = 0;
    // from_chars may stop early, so the end is checked too: all four characters have to be hex
    // digits, and "_x00G0_" stays as literal text.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + 4, value, 16);
    if (error != std::errc() || end != digits.data() + 4) return false;
    out = static_cast<char16_t>(value);
    return true;
  };
  std::string out;
  // Neighbouring escapes are gathered before conversion because a character beyond the basic plane
  // is written as two of them: "_xD83D__xDE00_" is a surrogate pair that makes one character, and
  // converting each half alone would lose it.
  std::u16string units;
  const auto flush_units = [&] {
    if (!units.empty()) out += utf8_from_utf16(units);
    units.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char16_t unit;
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_' &&
        hex(text.substr(i + 2, 4), unit)) {
      units.push_back(unit);
      // The scan goes on after the whole escape, so its result is not read again: "_x005F_x0041_"
      // yields an underscore, then the plain text "x0041_", together the literal "_x0041_".
      i += 7;
      continue;
    }
    flush_units();
    out.push_back(text[i]);
    ++i;
  }
  flush_units();
  return out;
}

// The text of a shared string or an inline string: its plain text, or its rich-text runs
// joined; phonetic guide runs (rPh) are left out.
std::string rich_text(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = local_name(c.name());
    if (name == "t") {
      out += node_text(c);
    } else if (name == "r") {
      if (const pugi::xml_node t = child(c, "t")) out += node_text(t);
    }
  }
  // Unescaping comes after the runs are joined, so an escape or a surrogate pair divided between
  // two runs is still decoded.
  return unescape_xstring(out);
}

// A whole part (any encoding its declaration names), or a fragment of items cut from one
// (UTF-8). A text node of white space only is kept when it is the only content of its element,
// so that a rich-text run of one space is not lost.
bool parse_xml(pugi::xml_document& doc, std::string_view xml, bool fragment = false) {
  // Fragment mode accepts several top-level elements without a single root, which is the shape of
  // a batch from XmlItems. Callers then walk doc.first_child() and its siblings instead of
  // document_element().
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single |
                           (fragment ? pugi::parse_fragment : 0u);
  // load_buffer copies the text and discards what the document held before, so one document serves
  // batch after batch, but nodes of an earlier batch must not be kept.
  const pugi::xml_parse_result result = doc.load_buffer(
      xml.data(), xml.size(), options, fragment ? pugi::encoding_utf8 : pugi::encoding_auto);
  return static_cast<bool>(result);
}

ReportError unreadable(std::string message) { return ReportError::workbook_unreadable(std::move(message)); }

// The kind is kept apart from the message because callers act on it: missing styles or shared
// strings are tolerated, and too_large becomes a size refusal instead of an unreadable workbook.
struct PartFailure {
  enum class Kind { missing, damaged, too_large } kind;
  std::string message;
};

// A part that is too large is refused as a size limit; any other failure as unreadable.
ReportError failure(PartFailure part) {
  if (part.kind == PartFailure::Kind::too_large) return ReportError::too_large(std::move(part.message));
  return unreadable(std::move(part.message));
}

// Reads parts of one workbook, drawing their inflated bytes from the reading's budget.
class Parts {
 public:
  Parts(const ZipArchive& archive, ReadBudget& budget) : archive_(archive), budget_(budget) {}

  // The most the next part may inflate to: its own limit, or what the whole reading has left if
  // that is less. The value shrinks as parts are charged, so it is asked for anew for each part.
  std::uint64_t limit() const {
    return std::min(budget_.limits().workbook_part_bytes, budget_.inflated_left());
  }

  // Names the bound that limit() picks at the moment of the call. With 100 bytes left and a part
  // limit of 500 the total is named; with 500 or more left, the part itself.
  std::string too_large(std::string_view part) const {
    if (budget_.inflated_left() < budget_.limits().workbook_part_bytes) {
      return fmt::format("the workbook parts unpack to more than {} bytes together",
                         budget_.limits().workbook_total_bytes);
    }
    return fmt::format("the part \"{}\" unpacks to more than {} bytes", part,
                       budget_.limits().workbook_part_bytes);
  }

  // Finds and opens a member without inflating or charging anything; whoever reads it does the
  // charging, either read() or, for streamed parts, a call to took().
  std::expected<ZipMember, PartFailure> open(std::string_view name) const {
    const std::optional<std::uint64_t> index = archive_.find(name);
    if (!index) {
      return std::unexpected(
          PartFailure{PartFailure::Kind::missing, fmt::format("\"{}\" is missing", name)});
    }
    auto member = archive_.open_member(*index);
    if (!member) {
      return std::unexpected(PartFailure{PartFailure::Kind::damaged, std::move(member.error())});
    }
    return std::move(*member);
  }

  // A small part read whole.
  std::expected<std::string, PartFailure> read(std::string_view name) {
    auto member = open(name);
    if (!member) return std::unexpected(std::move(member.error()));
    const std::uint64_t part_limit = limit();
    // One byte more than allowed is requested so that a part of exactly the limit can be told from
    // a longer one: with a limit of 100, getting 101 bytes means too large and 100 is accepted.
    auto bytes = member->read_up_to(part_limit + 1);
    if (!bytes) {
      return std::unexpected(PartFailure{PartFailure::Kind::damaged, std::move(bytes.error())});
    }
    if (bytes->size() > part_limit) {
      return std::unexpected(PartFailure{PartFailure::Kind::too_large, too_large(name)});
    }
    budget_.take_inflated(bytes->size());
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

  // Charges a part that was streamed through XmlItems. Every exit after streaming has begun has to
  // call it, failures included, or later parts would be allowed more than the reading has left.
  void took(std::uint64_t bytes) { budget_.take_inflated(bytes); }

 private:
  const ZipArchive& archive_;
  ReadBudget& budget_;
};

// Makes a relationship target into a zip member name, which has no leading slash. With the base
// "xl/", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", "/xl/styles.xml" gives
// "xl/styles.xml" and "../a.xml" gives "a.xml". A ".." above the root is dropped.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                             : std::string(base_dir) + std::string(target);
  // Resolve "." and ".." segments.
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    // With no slash left, find returns npos and min turns it into the path's end; start then
    // becomes size + 1, which ends the loop after the last segment.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string segment = path.substr(start, slash - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& segment : segments) {
    if (!out.empty()) out.push_back('/');
    out += segment;
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The length test comes first because the unsigned subtraction would wrap for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

struct SheetEntry {
  std::string name;
  // Key into Workbook::relationships; it is empty when the sheet element has no prefixed id
  // attribute.
  std::string relationship;
};

struct Workbook {
  DateSystem dates = DateSystem::y1900;
  std::vector<SheetEntry> sheets;
  std::map<std::string, Relationship> relationships;
  // One entry per xf of cellXfs in document order, because a cell's "s" attribute is a position in
  // that list.
  std::vector<NumberFormatKind> xf_kinds;
  TextList shared;  // trimmed, as their cells' texts are
};

std::string relationship_id(pugi::xml_node sheet) {
  for (pugi::xml_attribute a = sheet.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name(a.name());
    // The prefix is required, whichever one the writer chose, so that an unprefixed attribute
    // named id is not taken for the relationship's.
    if (name.find(':') != std::string_view::npos && local_name(a.name()) == "id") {
      return a.value();
    }
  }
  return {};
}

// Both parts are required, so a missing one fails the workbook. Sheets keep the order of their
// elements, which becomes the order of the tables.
std::expected<void, ReportError> read_workbook_part(Parts& parts, Workbook& workbook) {
  auto xml = parts.read(kWorkbookPart);
  if (!xml) return std::unexpected(failure(std::move(xml.error())));
  pugi::xml_document doc;
  if (!parse_xml(doc, *xml)) return std::unexpected(unreadable(fmt::format("\"{}\" is not valid XML", kWorkbookPart)));
  const pugi::xml_node root = doc.document_element();
  if (const pugi::xml_node properties = child(root, "workbookPr")) {
    const std::string_view date1904 = properties.attribute("date1904").value();
    if (date1904 == "1" || date1904 == "true") workbook.dates = DateSystem::y1904;
  }
  for (pugi::xml_node sheet = child(root, "sheets").first_child(); sheet;
       sheet = sheet.next_sibling()) {
    if (sheet.type() != pugi::node_element || local_name(sheet.name()) != "sheet") continue;
    workbook.sheets.push_back({sheet.attribute("name").value(), relationship_id(sheet)});
  }

  auto rels = parts.read(kWorkbookRels);
  if (!rels) return std::unexpected(failure(std::move(rels.error())));
  pugi::xml_document rels_doc;
  if (!parse_xml(rels_doc, *rels)) {
    return std::unexpected(unreadable(fmt::format("\"{}\" is not valid XML", kWorkbookRels)));
  }
  for (pugi::xml_node r = rels_doc.document_element().first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || local_name(r.name()) != "Relationship") continue;
    // An external target is no member of the archive. Leaving it out means a sheet that names it
    // finds no relationship and is skipped by read_xlsx.
    if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
    workbook.relationships[r.attribute("Id").value()] = {
        r.attribute("Type").value(), resolve_target("xl/", r.attribute("Target").value())};
  }
  return {};
}

// The part that a relationship of the given type points to, or `fallback`.
std::string part_of_type(const Workbook& workbook, std::string_view type_suffix,
                         std::string_view fallback) {
  // Types are matched by their ending because the transitional and strict forms of the format use
  // different namespace prefixes before the same last segment. If several match, the one whose id
  // sorts first wins, since the map is ordered by id.
  for (const auto& [id, relationship] : workbook.relationships) {
    if (ends_with(relationship.type, type_suffix)) return relationship.target;
  }
  return std::string(fallback);
}

std::expected<void, ReportError> read_styles(Parts& parts, Workbook& workbook) {
  auto xml = parts.read(part_of_type(workbook, "/styles", "xl/styles.xml"));
  if (!xml) {
    if (xml.error().kind == PartFailure::Kind::missing) return {};  // every number a number
    return std::unexpected(failure(std::move(xml.error())));
  }
  pugi::xml_document doc;
  if (!parse_xml(doc, *xml)) return std::unexpected(unreadable("the styles are not valid XML"));
  const pugi::xml_node root = doc.document_element();
  // Codes the workbook defines itself, by numFmtId. They are collected before the xf loop and take
  // precedence there: an id of 14 is classified as a built-in format unless the workbook gives 14
  // a code of its own.
  std::map<std::uint32_t, std::string> codes;
  for (pugi::xml_node f = child(root, "numFmts").first_child(); f; f = f.next_sibling()) {
    if (f.type() != pugi::node_element || local_name(f.name()) != "numFmt") continue;
    codes[f.attribute("numFmtId").as_uint()] = f.attribute("formatCode").value();
  }
  for (pugi::xml_node xf = child(root, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
    if (xf.type() != pugi::node_element || local_name(xf.name()) != "xf") continue;
    const std::uint32_t id = xf.attribute("numFmtId").as_uint();
    const auto code = codes.find(id);
    workbook.xf_kinds.push_back(code != codes.end() ? classify_format_code(code->second)
                                                    : classify_builtin_format(id));
  }
  return {};
}

// Both limits of XmlItems, the part's size and the size of a single element, count as too large;
// damage is the remaining kind.
bool too_large(const XmlItemsError& error) {
  return error.kind != XmlItemsError::Kind::damaged;
}

std::string too_large_message(const Parts& parts, std::string_view part,
                              const XmlItemsError& error) {
  if (error.kind == XmlItemsError::Kind::part_too_large) return parts.too_large(part);
  return fmt::format("the part \"{}\" holds an element larger than 64 MiB", part);
}

// Fills workbook.shared in document order. `allowance` is the memory still free for this workbook
// and decides the refusal; `limit` is the configured total and appears just in the message. A
// workbook without this part has no shared strings, which is no error.
std::expected<void, ReportError> read_shared_strings(Parts& parts, Workbook& workbook, std::uint64_t allowance,
                                                     std::uint64_t limit) {
  const std::string part = part_of_type(workbook, "/sharedStrings", "xl/sharedStrings.xml");
  auto member = parts.open(part);
  if (!member) {
    if (member.error().kind == PartFailure::Kind::missing) return {};
    return std::unexpected(unreadable(std::move(member.error().message)));
  }
  // The byte limit is fixed here for the whole part; the budget itself changes when took() reports
  // what was read.
  XmlItems items(*member, parts.limit(), "sst", "si");
  pugi::xml_document doc;
  for (;;) {
    auto batch = items.next_batch();
    if (!batch) {
      parts.took(items.bytes_read());
      if (too_large(batch.error())) {
        return std::unexpected(ReportError::too_large(too_large_message(parts, part, batch.error())));
      }
      return std::unexpected(unreadable(fmt::format("the shared strings cannot be read: {}", batch.error().message)));
    }
    if (batch->empty()) break;
    if (!parse_xml(doc, *batch, true)) {
      parts.took(items.bytes_read());
      return std::unexpected(unreadable("the shared strings are not valid XML"));
    }
    for (pugi::xml_node si = doc.first_child(); si; si = si.next_sibling()) {
      if (si.type() != pugi::node_element || local_name(si.name()) != "si") continue;
      // An si without text still adds an empty string, because cells refer to strings by position
      // and a skipped entry would shift all later ones.
      workbook.shared.push_back(trim_white_space(rich_text(si)));
      if (workbook.shared.memory_bytes() > allowance) {
        parts.took(items.bytes_read());
        return std::unexpected(ReportError::too_large(
            fmt::format("the shared strings of the workbook take more than {} bytes of memory", limit)));
      }
    }
  }
  parts.took(items.bytes_read());
  return {};
}

// A cell reference such as "B12": column 1, row 11.
bool parse_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  std::uint64_t col = 0;
  std::size_t i = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') break;
    // Letters are digits 1 to 26 in base 26, with no zero: "AB" is 1 * 26 + 2 = 28, so column 27
    // counted from 0. The check after each letter keeps the 64-bit value from overflowing on a
    // long run of letters.
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    if (col > 0xFFFFFFFFULL) return false;
  }
  // Letters and digits are both needed, so "12" and "B" are refused. The outputs are written after
  // all checks, so a refused reference leaves the caller's row and column as they were.
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  const auto [end, error] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  if (error != std::errc() || end != ref.data() + ref.size() || r == 0 || r > 0xFFFFFFFFULL) {
    return false;
  }
  row = static_cast<std::uint32_t>(r - 1);
  column = static_cast<std::uint32_t>(col - 1);
  return true;
}

// Reads the whole text as one number regardless of locale, "1e3" as 1000, for instance; trailing
// characters or a value out of range give nothing.
std::optional<double> parse_number(std::string_view text) {
  text = trim_white_space(text);
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The shared string a cell of type "s" names; nothing for an index that does not read or lies
// past the table (the cell is then empty).
std::optional<std::string_view> shared_string(pugi::xml_node cell, const Workbook& workbook) {
  const pugi::xml_node v = child(cell, "v");
  if (!v) return std::nullopt;
  const std::optional<double> index = parse_number(node_text(v));
  if (!index || *index < 0 || *index >= static_cast<double>(workbook.shared.size())) return std::nullopt;
  // The result is a view into the shared table, not a copy, so the workbook has to outlive it.
  return workbook.shared[static_cast<std::size_t>(*index)];
}

// The value of a cell of any type but "s".
CellValue cell_value(pugi::xml_node cell, const Workbook& workbook) {
  const std::string_view type = cell.attribute("t").value();
  const pugi::xml_node v = child(cell, "v");
  // Inline strings are handled before the test for v because their text normally stands in an is
  // element, with no v at all.
  if (type == "inlineStr") {
    if (const pugi::xml_node is = child(cell, "is")) return rich_text(is);
    if (v) return unescape_xstring(node_text(v));
    return {};
  }
  if (!v) return {};
  const std::string text = node_text(v);
  if (type == "str") return unescape_xstring(text);
  if (type == "b") {
    const std::string_view t = trim_white_space(text);
    if (t == "1" || t == "true") return true;
    if (t == "0" || t == "false") return false;
    return {};
  }
  if (type == "e") return CellError{text};
  if (type == "d") return IsoDateTime{text};
  // Cells without a type, of type "n" or of a type not listed above are read as numbers; text that
  // is no number leaves the cell empty.
  const std::optional<double> number = parse_number(text);
  if (!number) return {};
  // A missing "s" reads as 0 and so takes the first cell format. An index past the table means a
  // plain number, which is also how every number is read when the styles part is missing.
  const std::uint32_t style = cell.attribute("s").as_uint();
  const NumberFormatKind kind =
      style < workbook.xf_kinds.size() ? workbook.xf_kinds[style] : NumberFormatKind::other;
  if (kind == NumberFormatKind::other) return *number;
  return DateTime{*number, kind == NumberFormatKind::duration, workbook.dates};
}

// Whether a cell's formula is a total of the visible rows only: SUBTOTAL, or AGGREGATE (which
// Excel stores as _xlfn.AGGREGATE), leaves out the rows a filter hides. Shared formulas after
// the first cell of their range carry no text and are not recognised.
bool counts_visible_rows_only(pugi::xml_node cell) {
  const pugi::xml_node f = child(cell, "f");
  if (!f) return false;
  std::string text = node_text(f);
  std::string_view formula = trim_white_space(text);
  if (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
  std::string upper;
  // Twenty characters are enough for the longest head tested, "_XLFN.AGGREGATE(" with 16. The
  // function has to open the formula: "SUBTOTAL(9,A1:A3)*2" counts, "1+SUBTOTAL(9,A1:A3)" does
  // not.
  for (char ch : formula.substr(0, 20)) upper.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
  std::string_view head = upper;
  if (head.starts_with("_XLFN.")) head.remove_prefix(6);
  return head.starts_with("SUBTOTAL(") || head.starts_with("AGGREGATE(");
}

// One cell into the sheet: a shared string by its text, any other by its value.
std::expected<void, ReportError> add_cell(SheetBuilder& sheet, pugi::xml_node c, std::uint32_t row,
                                          std::uint32_t column, const Workbook& workbook) {
  if (std::string_view(c.attribute("t").value()) == "s") {
    const std::optional<std::string_view> text = shared_string(c, workbook);
    if (!text) return {};
    return sheet.add_text(row, column, *text);
  }
  return sheet.add(row, column, cell_value(c, workbook));
}

// One worksheet part. Nothing when the sheet cannot be read (left out); an error when it is
// too large.
std::expected<std::optional<SheetBuilder>, ReportError> read_sheet(Parts& parts, const Workbook& workbook,
                                                                   const SheetEntry& entry, const std::string& part,
                                                                   const SheetLimits& limits) {
  auto member = parts.open(part);
  if (!member) return std::optional<SheetBuilder>();
  SheetBuilder sheet(entry.name, limits);
  XmlItems items(*member, parts.limit(), "sheetData", "row");
  pugi::xml_document doc;
  // Position for a row without an "r" attribute: the one after the row before it. A row with r="5"
  // has index 4, and an unnumbered row after it gets 5. Cells without a reference follow
  // next_column in the same way.
  std::uint32_t next_row = 0;
  for (;;) {
    auto batch = items.next_batch();
    if (!batch) {
      parts.took(items.bytes_read());
      if (too_large(batch.error())) {
        return std::unexpected(ReportError::too_large(too_large_message(parts, part, batch.error())));
      }
      // Damage drops the sheet together with the rows already added, so no partial table is passed
      // on as complete.
      return std::optional<SheetBuilder>();
    }
    if (batch->empty()) break;
    if (!parse_xml(doc, *batch, true)) {
      parts.took(items.bytes_read());
      return std::optional<SheetBuilder>();
    }
    for (pugi::xml_node row = doc.first_child(); row; row = row.next_sibling()) {
      if (row.type() != pugi::node_element || local_name(row.name()) != "row") continue;
      const std::uint32_t r = row.attribute("r").as_uint();
      const std::uint32_t row_index = r > 0 ? r - 1 : next_row;
      next_row = row_index + 1;
      // Hidden rows are recorded before their cells are looked at, so a hidden row without cells
      // is noted too.
      if (row.attribute("hidden").as_bool()) sheet.hide_row(row_index);
      std::uint32_t next_column = 0;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || local_name(c.name()) != "c") continue;
        std::uint32_t cell_row = row_index, column = next_column;
        const pugi::xml_attribute ref = c.attribute("r");
        // A cell whose reference does not parse is skipped and does not advance next_column. A
        // valid reference overrides both coordinates, the row element's own number included.
        if (ref && !parse_reference(ref.value(), cell_row, column)) continue;
        next_column = column + 1;
        // Formula and total rows are marked from the f element before the value is added, so they
        // are noted even when the cell has no stored result.
        if (child(c, "f")) sheet.add_formula_row(cell_row);
        if (counts_visible_rows_only(c)) sheet.add_visible_total_row(cell_row);
        if (auto added = add_cell(sheet, c, cell_row, column, workbook); !added) {
          parts.took(items.bytes_read());
          return std::unexpected(std::move(added.error()));
        }
      }
    }
  }
  // The AutoFilter comes after the cells; a sheet whose rest cannot be read keeps its cells.
  if (auto filter = items.element_follows("autoFilter"); filter && *filter) sheet.set_auto_filter();
  parts.took(items.bytes_read());
  return std::optional<SheetBuilder>(std::move(sheet));
}

}  // namespace

std::expected<std::vector<SheetBuilder>, ReportError> read_xlsx(std::span<const std::uint8_t> bytes,
                                                                ReadBudget& budget) {
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::unexpected(unreadable(std::move(archive.error())));
  Parts parts(*archive, budget);
  Workbook workbook;
  if (auto read = read_workbook_part(parts, workbook); !read) return std::unexpected(std::move(read.error()));
  if (auto read = read_styles(parts, workbook); !read) return std::unexpected(std::move(read.error()));

  const std::uint64_t limit = budget.limits().table_bytes;
  std::uint64_t left = budget.table_bytes_left();
  if (auto read = read_shared_strings(parts, workbook, left, limit); !read) return std::unexpected(read.error());
  // The strings were checked against `left` as each was added, so they cannot make this unsigned
  // difference wrap.
  left -= workbook.shared.memory_bytes();

  std::vector<SheetBuilder> sheets;
  std::uint64_t tables = 0;
  for (const SheetEntry& entry : workbook.sheets) {
    const auto relationship = workbook.relationships.find(entry.relationship);
    // A sheet whose id leads nowhere is skipped and does not fail the workbook.
    if (relationship == workbook.relationships.end()) continue;
    // Worksheets only: chart sheets hold no cells, dialog and macro sheets no report.
    if (!ends_with(relationship->second.type, "/worksheet")) continue;
    // True when no table memory has been taken from the budget, there are no shared strings and no
    // earlier sheet was kept. The last test is needed because this workbook's own tables reach the
    // budget after the loop.
    const bool alone = budget.table_bytes_untouched() && workbook.shared.size() == 0 && sheets.empty();
    auto sheet = read_sheet(parts, workbook, entry, relationship->second.target,
                            {budget.limits().row_cells, left, limit, alone, budget.limits().row_bytes});
    if (!sheet) return std::unexpected(std::move(sheet.error()));
    if (!*sheet || (*sheet)->empty()) continue;
    // The running allowance pays for a sheet's cells as well as its table, while `tables` counts
    // the table alone. With 1000 bytes left, 200 of strings, and a sheet holding 100 with a table
    // of 150, the next sheet may use 550 and the budget is charged 150.
    left -= (*sheet)->held_bytes() + (*sheet)->table_bytes();
    tables += (*sheet)->table_bytes();
    sheets.push_back(std::move(**sheet));
  }
  budget.take_table_bytes(tables);
  return sheets;
}

}  // namespace tallyhand::reports
