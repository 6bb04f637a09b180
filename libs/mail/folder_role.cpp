/*
 * Turns a server's folder listing into a readable name and a role. Decoding scans the raw name for
 * "&...-" sequences, packs their base64 digits into UTF-16 units and writes those as UTF-8. The
 * role comes from the first step that matches: the raw inbox name, the attribute table, then the
 * name table applied to the decoded name. The functions share only the two constant tables, and
 * the caller decodes the name before it asks for the role.
 */
#include "mail/folder_role.hpp"

#include <array>
#include <optional>
#include <utility>

#include "mail/text.hpp"

namespace tallyhand::mail {
namespace {

// In this alphabet ',' has the place '/' has in ordinary base64. The -1 also covers '=', since
// sequences carry no padding.
int modified_base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// One "&...-" sequence's characters as UTF-8; nothing when they are not valid.
std::optional<std::string> decode_sequence(std::string_view encoded) {
  std::u16string units;
  // Digits wait in bits until 16 are there; held counts them. At most 15 are left before a digit
  // is added, so 21 bits is the largest fill.
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : encoded) {
    const int value = modified_base64_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    // For "&AOk-" the digits 0, 14 and 36 make 18 bits: the upper 16 are 0xE9 (é), and the 2 left
    // over are dropped at the end.
    if (held >= 16) {
      held -= 16;
      units.push_back(static_cast<char16_t>((bits >> held) & 0xFFFF));
      bits &= (1u << held) - 1;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The partner is consumed
      // here, so the loop must skip it.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// Names are compared byte by byte with lower-cased text, so an entry must be lower case, and
// spellings with and without accents are separate entries. A \x escape swallows hex digits that
// follow it, so an accent before a letter from a to f needs a split literal.
constexpr std::array<std::pair<std::string_view, FolderRole>, 26> kNames = {{
    {"sent", FolderRole::sent},
    {"sent items", FolderRole::sent},
    {"sent messages", FolderRole::sent},
    {"envoyes", FolderRole::sent},
    {"envoy\xC3\xA9s", FolderRole::sent},
    {"elements envoyes", FolderRole::sent},
    {"\xC3\xA9l\xC3\xA9ments envoy\xC3\xA9s", FolderRole::sent},
    {"messages envoy\xC3\xA9s", FolderRole::sent},
    {"archive", FolderRole::archive},
    {"archives", FolderRole::archive},
    {"all mail", FolderRole::archive},
    {"draft", FolderRole::drafts},
    {"drafts", FolderRole::drafts},
    {"brouillons", FolderRole::drafts},
    {"junk", FolderRole::junk},
    {"spam", FolderRole::junk},
    {"junk e-mail", FolderRole::junk},
    {"indesirables", FolderRole::junk},
    {"ind\xC3\xA9sirables", FolderRole::junk},
    {"courrier ind\xC3\xA9sirable", FolderRole::junk},
    {"trash", FolderRole::trash},
    {"deleted items", FolderRole::trash},
    {"deleted messages", FolderRole::trash},
    {"corbeille", FolderRole::trash},
    {"elements supprimes", FolderRole::trash},
    {"\xC3\xA9l\xC3\xA9ments supprim\xC3\xA9s", FolderRole::trash},
}};

constexpr std::array<std::pair<std::string_view, FolderRole>, 6> kAttributes = {{
    {"\\Sent", FolderRole::sent},
    {"\\Archive", FolderRole::archive},
    {"\\All", FolderRole::archive},
    {"\\Drafts", FolderRole::drafts},
    {"\\Junk", FolderRole::junk},
    {"\\Trash", FolderRole::trash},
}};

}  // namespace

std::string_view folder_role_text(FolderRole role) noexcept {
  switch (role) {
    case FolderRole::inbox: return "inbox";
    case FolderRole::sent: return "sent";
    case FolderRole::archive: return "archive";
    case FolderRole::drafts: return "drafts";
    case FolderRole::junk: return "junk";
    case FolderRole::trash: return "trash";
    case FolderRole::other: return "other";
  }
  return "other";
}

std::string decode_mailbox_name(std::string_view raw_name) {
  std::string result;
  std::string_view rest = raw_name;
  while (true) {
    const std::size_t amp = rest.find('&');
    if (amp == std::string_view::npos) {
      result.append(rest);
      return result;
    }
    result.append(rest.substr(0, amp));
    rest.remove_prefix(amp + 1);
    const std::size_t dash = rest.find('-');
    // One bad sequence gives up the partly built result, so a name is never half decoded.
    if (dash == std::string_view::npos) return std::string(raw_name);
    if (dash == 0) {
      result += '&';
    } else {
      auto decoded = decode_sequence(rest.substr(0, dash));
      if (!decoded) return std::string(raw_name);
      result += *decoded;
    }
    rest.remove_prefix(dash + 1);
  }
}

FolderRole folder_role_from_name(std::string_view decoded_name) {
  const std::size_t cut = decoded_name.find_last_of("/.");
  const std::string_view last = cut == std::string_view::npos ? decoded_name : decoded_name.substr(cut + 1);
  if (last.empty()) return FolderRole::other;
  const std::string lowered = lower_case(valid_utf8_text(last));
  for (const auto& [name, role] : kNames) {
    if (lowered == name) return role;
  }
  return FolderRole::other;
}

FolderRole folder_role(std::string_view raw_name, std::span<const std::string> attributes,
                       std::string_view decoded_name) {
  if (raw_name.size() == 5 && ascii_iequals(raw_name, "inbox")) return FolderRole::inbox;
  // The table is the outer loop, so its order decides and not the server's: a folder listed with
  // \Trash and then \Sent is sent.
  for (const auto& [attribute, role] : kAttributes) {
    for (const std::string& listed : attributes) {
      if (ascii_iequals(listed, attribute)) return role;
    }
  }
  return folder_role_from_name(decoded_name);
}

}  // namespace tallyhand::mail
