/*
 * Walks the content once from front to back and passes what it meets to an XmlEvents receiver. The
 * loop in run looks at one character to choose markup, reference or character_data; each of these
 * moves the shared position past what it consumed, or returns false and so ends the reading. The
 * stack of open names and the root flag decide what is allowed at a position and whether the end
 * was reached properly. Events go out as the parts are read, so a false result can follow events
 * already delivered.
 */
#include "documents/xml_events.hpp"

#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace tallyhand::documents {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// These are all ASCII characters, so a name with multi-byte UTF-8 letters is never cut inside a
// letter.
bool ends_name(char c) {
  return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '&' || c == '\'' || c == '"' ||
         c == ';';
}

class Reader {
 public:
  Reader(std::string_view s, XmlEvents& events) : s_(s), events_(events) {}

  bool run() {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      bool ok = true;
      if (c == '<') {
        ok = markup();
      } else if (c == '&') {
        ok = reference();
      } else {
        ok = character_data();
      }
      if (!ok) return false;
    }
    // Empty content fails here because no root was seen, and a root left open fails because its
    // name is still on the stack.
    return root_seen_ && open_.empty();
  }

 private:
  bool skip_past(std::string_view end) {
    const auto at = s_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  std::string_view name() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !ends_name(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }

  bool inside_root() const { return !open_.empty(); }

  bool markup() {
    const std::string_view rest = s_.substr(pos_);
    if (rest.starts_with("<?")) return skip_past("?>");
    if (rest.starts_with("<!--")) return skip_past("-->");
    // This test and the comment test must come before the plain "<!" test, which would take both
    // for a document type.
    if (rest.starts_with("<![CDATA[")) return inside_root() && skip_past("]]>");
    if (rest.starts_with("<!")) return !root_seen_ && document_type();
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  // <!DOCTYPE ...> with an optional internal subset in brackets; quoted texts may hold '>'.
  bool document_type() {
    pos_ += 2;
    // A '>' that closes a declaration inside the brackets is met at a count of 1 and passed over;
    // one met at 0 ends the document type.
    int brackets = 0;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"' || c == '\'') {
        const auto close = s_.find(c, pos_);
        if (close == std::string_view::npos) return false;
        pos_ = close + 1;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        return true;
      }
    }
    return false;
  }

  bool end_tag() {
    pos_ += 2;
    const std::string_view tag = name();
    skip_space();
    if (tag.empty() || pos_ >= s_.size() || s_[pos_] != '>') return false;
    ++pos_;
    if (open_.empty() || open_.back() != tag) return false;
    open_.pop_back();
    events_.end_tag(tag);
    return true;
  }

  bool start_tag() {
    ++pos_;
    const std::string_view tag = name();
    if (tag.empty()) return false;
    if (open_.empty() && root_seen_) return false;  // a second root
    for (;;) {
      // With b="1"c="2" the second round starts at c and skip_space moves nothing, so the tag is
      // refused. The tests for the end of the tag come first because no space is needed before it.
      const std::size_t before = pos_;
      skip_space();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == '>') {
        ++pos_;
        root_seen_ = true;
        open_.push_back(tag);
        events_.start_tag(tag);
        return true;
      }
      if (s_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        // An empty root counts as seen but is not pushed, so run can succeed with nothing to
        // close.
        root_seen_ = true;
        events_.empty_tag(tag);
        return true;
      }
      if (pos_ == before) return false;  // attributes are separated by white space
      if (!attribute()) return false;
    }
  }

  // Checks the form of name, equals sign and quoted value, then drops them; no event reports
  // attributes.
  bool attribute() {
    if (name().empty()) return false;
    skip_space();
    if (pos_ >= s_.size() || s_[pos_] != '=') return false;
    ++pos_;
    skip_space();
    if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
    const char quote = s_[pos_++];
    const auto close = s_.find(quote, pos_);
    if (close == std::string_view::npos) return false;
    if (s_.substr(pos_, close - pos_).find('<') != std::string_view::npos) return false;
    pos_ = close + 1;
    return true;
  }

  bool reference() {
    if (!inside_root()) return false;
    ++pos_;
    const auto semicolon = s_.find(';', pos_);
    if (semicolon == std::string_view::npos || semicolon == pos_) return false;
    const std::string_view body = s_.substr(pos_, semicolon - pos_);
    pos_ = semicolon + 1;
    if (body[0] != '#') {
      for (const char c : body) {
        // The search for ';' may run far ahead: in "a & b; c" the body is " b", and its space
        // refuses it.
        if (ends_name(c)) return false;
      }
      events_.entity_reference(body);
      return true;
    }
    const bool hex = body.size() > 1 && body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint64_t value = 0;
    bool too_large = false;
    for (const char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return false;
      value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
      // Holding the value at 0x110000 keeps the next multiplication from overflowing, however many
      // digits follow.
      if (value > 0x10FFFF) too_large = true, value = 0x110000;
    }
    // The digits 1F600 in hex give 128512, which is passed on. D800 is a surrogate: it is reported
    // without a code point and the reading goes on.
    const bool scalar = !too_large && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    events_.character_reference(scalar ? std::optional<char32_t>(static_cast<char32_t>(value)) : std::nullopt);
    return true;
  }

  bool character_data() {
    std::size_t end = pos_;
    while (end < s_.size() && s_[end] != '<' && s_[end] != '&') ++end;
    const std::string_view data = s_.substr(pos_, end - pos_);
    pos_ = end;
    if (!inside_root()) {
      for (const char c : data) {
        if (!is_space(c)) return false;
      }
      return true;
    }
    // Line ends: CR LF and a lone CR are both LF.
    std::size_t from = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] != '\r') continue;
      if (i > from) events_.text(data.substr(from, i - from));
      // The text a, CR, LF, b goes out as three pieces: a, LF and b. This LF is a literal, not a
      // view into the content.
      events_.text("\n");
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
      from = i + 1;
    }
    if (from < data.size()) events_.text(data.substr(from));
    return true;
  }

  std::string_view s_;
  XmlEvents& events_;
  std::size_t pos_ = 0;
  bool root_seen_ = false;
  // Holds views into the content, not copies, so the content must stay in place while it is read.
  std::vector<std::string_view> open_;
};

}  // namespace

bool read_xml_events(std::string_view content, XmlEvents& events) {
  // Checked before the first event, so content that is not UTF-8 reports nothing.
  if (!base::valid_utf8(content)) return false;
  return Reader(content, events).run();
}

}  // namespace tallyhand::documents
