// Mailboxes as RFC 5322 (with RFC 6532's UTF-8) reads and writes them: an optional display
// name and an address, and the header words a display name or a subject is written as.
//
// Reading never accepts a control character (C0, DEL) anywhere, nor comments: what it accepts
// can always be written back into a header without starting a new line. Writing builds the
// header text from the parts, never by formatting a text and reading it again: a display name
// is written as plain words when it is only atoms, as a quoted string when it is printable
// ASCII, each only when it fits on its line, and as RFC 2047 encoded words ("=?utf-8?b?...?=")
// otherwise; control characters are never written raw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhand::mail {

struct Mailbox {
  std::string name;     // the display name as a person reads it; empty: none
  std::string address;  // the addr-spec as written (a quoted local part keeps its quotes)

  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// "Name <local@domain>", "<local@domain>" or "local@domain", with blanks around; the display
// name may be atoms (UTF-8 allowed), quoted strings and dots, its words joined by one space.
// Nothing for any other text.
std::optional<Mailbox> parse_mailbox(std::string_view text);

// Whether the text is one addr-spec: a dot-atom or quoted local part, "@", a dot-atom domain or
// a domain literal; no blanks around it.
bool is_address(std::string_view text);

// The mailbox as a header value, starting `used` characters into its line (the header's name,
// colon and space): the address alone when the name is empty, else the name's words and the
// address in angle brackets, folded with CRLF and a space between words. Nothing when the
// address is not an addr-spec or the name is not UTF-8.
std::optional<std::string> write_mailbox(const Mailbox& mailbox, std::size_t used);

// Unstructured text (a subject) as a header value starting `used` characters into its line:
// the text itself when it is printable ASCII that fits on the line, or encoded words when it
// holds anything else (a control character, a non-ASCII letter, "=?", leading, trailing or
// doubled blanks) or is longer. Nothing when the text is not UTF-8.
std::optional<std::string> write_unstructured(std::string_view text, std::size_t used);

// The text as RFC 2047 encoded words of UTF-8 base64, each at most 75 characters, cut between
// characters, separated by CRLF and a space; the first line starts `used` characters in and no
// line passes 76 characters. The empty text gives the empty text.
std::string encoded_words(std::string_view utf8, std::size_t used);

}  // namespace tallyhand::mail
