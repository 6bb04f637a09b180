#include "mail/thread.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/blake3.hpp"
#include "base/utf8.hpp"
#include "mail/html_text.hpp"
#include "mail/text.hpp"

namespace tallyhand::mail {
namespace {

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// GLib and GObject resources released at the end of a scope.
struct GFreeText {
  char* text = nullptr;
  ~GFreeText() { g_free(text); }
};
template <typename T>
struct GObjectRef {
  T* object = nullptr;
  ~GObjectRef() {
    if (object != nullptr) g_object_unref(object);
  }
};

std::string take_text(char* text) {
  GFreeText owned{text};
  return text == nullptr ? std::string() : valid_utf8_text(text);
}

// The last top-level header of that name (ASCII case ignored), as GMime keeps its raw value.
const char* last_raw_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const char* found = nullptr;
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* header_name = g_mime_header_get_name(header);
    if (header_name != nullptr && ascii_iequals(header_name, name)) found = g_mime_header_get_raw_value(header);
  }
  return found;
}

bool has_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    const char* header_name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
    if (header_name != nullptr && ascii_iequals(header_name, name)) return true;
  }
  return false;
}

// A signal header's raw value unfolded; absent when missing or not UTF-8.
std::optional<std::string> signal_value(GMimeObject* object, std::string_view name) {
  const char* raw = last_raw_header(object, name);
  if (raw == nullptr || !base::valid_utf8(raw)) return std::nullopt;
  GFreeText unfolded{g_mime_utils_header_unfold(raw)};
  return std::string(unfolded.text == nullptr ? "" : unfolded.text);
}

void add_mailbox(InternetAddress* address, std::vector<MailAddress>& out) {
  if (INTERNET_ADDRESS_IS_GROUP(address)) {
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
    const int count = members == nullptr ? 0 : internet_address_list_length(members);
    for (int i = 0; i < count; ++i) add_mailbox(internet_address_list_get_address(members, i), out);
    return;
  }
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return;
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  if (addr == nullptr) return;
  const std::string text = valid_utf8_text(addr);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.find('@') == std::string_view::npos) return;
  MailAddress entry{lower_case(trimmed), std::nullopt};
  if (const char* name = internet_address_get_name(address); name != nullptr) {
    const std::string name_text = valid_utf8_text(name);
    const std::string_view trimmed_name = trim_white_space(name_text);
    if (!trimmed_name.empty()) entry.name = std::string(trimmed_name);
  }
  out.push_back(std::move(entry));
}

// The header read as an address list: whether it parsed (a list of at least one entry), and its
// mailboxes with an address.
struct AddressList {
  bool parsed = false;
  std::vector<MailAddress> addresses;
};

AddressList address_list(GMimeObject* object, std::string_view name) {
  AddressList result;
  const char* raw = last_raw_header(object, name);
  if (raw == nullptr) return result;
  GObjectRef<InternetAddressList> list{internet_address_list_parse(nullptr, raw)};
  if (list.object == nullptr) return result;
  const int count = internet_address_list_length(list.object);
  result.parsed = count > 0;
  for (int i = 0; i < count; ++i) add_mailbox(internet_address_list_get_address(list.object, i), result.addresses);
  return result;
}

// The message ids of the header, in order.
std::vector<std::string> message_ids(GMimeObject* object, std::string_view name) {
  std::vector<std::string> ids;
  const char* raw = last_raw_header(object, name);
  if (raw == nullptr) return ids;
  GMimeReferences* references = g_mime_references_parse(nullptr, raw);
  if (references == nullptr) return ids;
  const int count = g_mime_references_length(references);
  for (int i = 0; i < count; ++i) {
    const char* id = g_mime_references_get_message_id(references, i);
    if (id != nullptr && *id != '\0') ids.push_back(valid_utf8_text(id));
  }
  g_mime_references_free(references);
  return ids;
}

std::optional<std::string> message_id(GMimeObject* object) {
  const char* raw = last_raw_header(object, "Message-ID");
  if (raw == nullptr) return std::nullopt;
  std::string id = take_text(g_mime_utils_decode_message_id(raw));
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::int64_t> date_of(GMimeObject* object) {
  const char* raw = last_raw_header(object, "Date");
  if (raw == nullptr) return std::nullopt;
  GDateTime* date = g_mime_utils_header_decode_date(raw);
  if (date == nullptr) return std::nullopt;
  const std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

std::string subject_of(GMimeObject* object) {
  const char* raw = last_raw_header(object, "Subject");
  if (raw == nullptr) return {};
  GFreeText unfolded{g_mime_utils_header_unfold(raw)};
  if (unfolded.text == nullptr) return {};
  const std::string decoded = take_text(g_mime_utils_header_decode_text(nullptr, unfolded.text));
  return std::string(trim_white_space(decoded));
}

std::string lower_media_type(GMimeObject* object) {
  if (!has_header(object, "Content-Type")) return "application/octet-stream";
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr) return "application/octet-stream";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  std::string out = ascii_lower(valid_utf8_text(media == nullptr ? "" : media));
  if (sub != nullptr && *sub != '\0') out += "/" + ascii_lower(valid_utf8_text(sub));
  return out;
}

bool disposition_is(GMimeObject* object, std::string_view wanted) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  if (disposition == nullptr) return false;
  const char* type = g_mime_content_disposition_get_disposition(disposition);
  return type != nullptr && ascii_iequals(type, wanted);
}

std::vector<std::uint8_t> stream_bytes(GMimeStream* stream) {
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (array == nullptr || array->len == 0) return {};
  return std::vector<std::uint8_t>(array->data, array->data + array->len);
}

// The part's content with its transfer encoding undone.
std::vector<std::uint8_t> decoded_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GObjectRef<GMimeStream> stream{g_mime_stream_mem_new()};
  g_mime_data_wrapper_write_to_stream(content, stream.object);
  return stream_bytes(stream.object);
}

std::string decoded_text(GMimePart* part) {
  if (GMIME_IS_TEXT_PART(part)) return take_text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
  const auto bytes = decoded_bytes(part);
  return valid_utf8_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct Walk {
  std::optional<std::string> plain;
  std::optional<std::string> html;
  std::vector<MessageAttachment> attachments;
};

void add_attachment(GMimeObject* object, std::vector<std::uint8_t> content, Walk& walk) {
  MessageAttachment attachment;
  attachment.mime = lower_media_type(object);
  attachment.hash = base::blake3_hex(std::span<const std::uint8_t>(content));
  attachment.size = content.size();
  const std::size_t position = walk.attachments.size();
  attachment.position = position > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(position);
  attachment.inline_part = disposition_is(object, "inline");
  const char* filename = g_mime_object_get_content_disposition_parameter(object, "filename");
  if (filename == nullptr) filename = g_mime_object_get_content_type_parameter(object, "name");
  if (filename != nullptr) attachment.name = valid_utf8_text(filename);
  attachment.content = std::move(content);
  walk.attachments.push_back(std::move(attachment));
}

void walk_parts(GMimeObject* object, Walk& walk, int depth) {
  if (object == nullptr) return;
  if (GMIME_IS_MULTIPART(object)) {
    // GMime itself bounds the nesting it builds; this only guards the recursion.
    if (depth > 256) return;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) walk_parts(g_mime_multipart_get_part(multipart, i), walk, depth + 1);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GObjectRef<GMimeStream> stream{g_mime_stream_mem_new()};
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream.object);
    add_attachment(object, stream_bytes(stream.object), walk);
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  const bool attached = disposition_is(object, "attachment");
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const bool typed = has_header(object, "Content-Type");
  const bool plain = !typed || (type != nullptr && g_mime_content_type_is_type(type, "text", "plain"));
  const bool html = typed && type != nullptr && g_mime_content_type_is_type(type, "text", "html");
  if (!attached && plain && !walk.plain) {
    walk.plain = decoded_text(part);
    return;
  }
  if (!attached && html && !walk.html) {
    walk.html = decoded_text(part);
    return;
  }
  // A text attachment keeps its bytes as sent, its charset unconverted: a report mailed to the
  // label is the same file, with the same hash, as the one imported by hand.
  add_attachment(object, decoded_bytes(part), walk);
}

constexpr std::array<std::string_view, 6> kPrefixes = {"re", "fwd", "fw", "tr", "aw", "wg"};
constexpr std::array<std::string_view, 7> kQuoteMarkers = {
    "-----original message",
    "-----message d'origine",
    "-----message d\xE2\x80\x99origine",
    "----- forwarded message",
    "---------- forwarded message",
    "d\xC3\xA9""but du message r\xC3\xA9""exp\xC3\xA9""di\xC3\xA9",
    "begin forwarded message",
};
constexpr std::array<std::string_view, 8> kMobileMarkers = {
    "envoy\xC3\xA9 depuis mon ", "envoy\xC3\xA9 de mon ", "envoy\xC3\xA9 \xC3\xA0 partir de ", "sent from my ",
    "sent from mail for ",        "get outlook for ",     "t\xC3\xA9l\xC3\xA9""chargez outlook pour ",
    "obtenir outlook pour ",
};
constexpr std::array<std::string_view, 3> kHeaderFirst = {"de :", "de:", "from:"};
constexpr std::array<std::string_view, 5> kHeaderSecond = {"envoy\xC3\xA9 :", "envoy\xC3\xA9:", "sent:", "date :",
                                                           "date:"};

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(), [&](std::string_view m) { return text.starts_with(m); });
}

std::string lowered_trimmed(std::string_view line) { return lower_case(trim_white_space(line)); }

}  // namespace

bool is_attribution_line(std::string_view lowered) {
  if (lowered.size() < 3) return false;
  if (lowered.starts_with("le ")) {
    return lowered.ends_with("a \xC3\xA9""crit :") || lowered.ends_with("a \xC3\xA9""crit:") ||
           lowered.ends_with("a ecrit :");
  }
  if (lowered.starts_with("on ")) return lowered.ends_with("wrote:");
  if (lowered.starts_with("am ")) return lowered.ends_with("schrieb:");
  return false;
}

std::string normalise_subject(std::string_view subject) {
  std::string_view text = trim_white_space(subject);
  bool changed = true;
  while (changed) {
    changed = false;
    for (const std::string_view prefix : kPrefixes) {
      if (text.size() <= prefix.size() || !ascii_istarts_with(text, prefix)) continue;
      const std::string_view after = trim_leading_white_space(text.substr(prefix.size()));
      if (after.empty() || after.front() != ':') continue;
      text = trim_leading_white_space(after.substr(1));
      changed = true;
      break;
    }
    if (changed) continue;
    if (!text.empty() && text.front() == '[') {
      const std::size_t close = text.find(']');
      if (close != std::string_view::npos) {
        text = trim_leading_white_space(text.substr(close + 1));
        changed = true;
      }
    }
  }
  std::string joined;
  for (const std::string_view word : white_space_words(text)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  return lower_case(joined);
}

std::string thread_key(std::optional<std::string_view> root_id, std::string_view subject,
                       const std::optional<MailAddress>& sender, const std::vector<MailAddress>& to) {
  if (root_id) {
    std::string_view root = trim_white_space(*root_id);
    while (!root.empty() && (root.front() == '<' || root.front() == '>')) root.remove_prefix(1);
    while (!root.empty() && (root.back() == '<' || root.back() == '>')) root.remove_suffix(1);
    if (!trim_white_space(*root_id).empty()) return "id:" + lower_case(root);
  }
  std::vector<std::string> participants;
  if (sender) participants.push_back(sender->address);
  for (const MailAddress& entry : to) participants.push_back(entry.address);
  std::sort(participants.begin(), participants.end());
  participants.erase(std::unique(participants.begin(), participants.end()), participants.end());
  std::string input = normalise_subject(subject);
  input += '\n';
  for (std::size_t i = 0; i < participants.size(); ++i) {
    if (i > 0) input += ',';
    input += participants[i];
  }
  return "subject:" + base::blake3_hex(input).substr(0, 32);
}

std::string cut_quoted_text(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::size_t kept = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string lower = lowered_trimmed(line);
    std::string_view rest_view = lower;
    while (!rest_view.empty() && rest_view.front() == '>') rest_view.remove_prefix(1);
    const std::string rest(trim_white_space(rest_view));
    const bool has_next = i + 1 < lines.size();
    const std::string next = has_next ? lowered_trimmed(lines[i + 1]) : std::string();

    bool cut = is_attribution_line(rest);
    if (!cut && rest.size() >= 3 && (rest.starts_with("le ") || rest.starts_with("on ")) && has_next &&
        !rest.ends_with(':')) {
      cut = is_attribution_line(rest + " " + next);
    }
    if (!cut) {
      std::size_t dashes = 0;
      bool only = true;
      for (const char c : rest) {
        if (c == '-' || c == '_') {
          ++dashes;
        } else if (c != ' ') {
          only = false;
          break;
        }
      }
      cut = only && dashes >= 20;
    }
    if (!cut && starts_with_any(rest, kHeaderFirst) && has_next) cut = starts_with_any(next, kHeaderSecond);
    if (!cut && rest.size() >= 21) cut = starts_with_any(rest, kQuoteMarkers);
    if (!cut) cut = line == "-- " || trim_trailing_white_space(line) == "--";
    if (!cut) cut = starts_with_any(lower, kMobileMarkers);
    if (cut) {
      kept = i;
      break;
    }
  }
  while (kept > 0) {
    const std::string_view last = trim_leading_white_space(lines[kept - 1]);
    if (!trim_white_space(last).empty() && last.front() != '>') break;
    --kept;
  }
  std::string joined;
  for (std::size_t i = 0; i < kept; ++i) {
    if (i > 0) joined += '\n';
    joined.append(lines[i]);
  }
  return std::string(trim_white_space(joined));
}

std::optional<ClassifiedMessage> classify_message(std::string_view raw) {
  init_gmime();
  GObjectRef<GMimeStream> stream{g_mime_stream_mem_new_with_buffer(raw.data(), raw.size())};
  GObjectRef<GMimeParser> parser{g_mime_parser_new_with_stream(stream.object)};
  GObjectRef<GMimeMessage> message{g_mime_parser_construct_message(parser.object, nullptr)};
  if (message.object == nullptr) return std::nullopt;
  GMimeObject* top = GMIME_OBJECT(message.object);

  AddressList from = address_list(top, "From");
  const std::optional<std::int64_t> sent_at = date_of(top);
  std::optional<std::string> own_id = message_id(top);
  if (!from.parsed && !sent_at && !own_id) return std::nullopt;

  ClassifiedMessage out;
  Walk walk;
  GMimeObject* body = g_mime_message_get_mime_part(message.object);
  walk_parts(body, walk, 0);
  if (walk.plain) {
    out.text = std::move(*walk.plain);
  } else if (walk.html) {
    out.text = html_to_text(*walk.html);
  }
  out.attachments = std::move(walk.attachments);
  out.calendar_invite = std::any_of(out.attachments.begin(), out.attachments.end(),
                                    [](const MessageAttachment& a) { return a.mime == "text/calendar"; });

  out.list_unsubscribe = signal_value(top, "List-Unsubscribe").has_value();
  out.list_id = signal_value(top, "List-Id").has_value();
  if (const auto precedence = signal_value(top, "Precedence")) {
    const std::string value = lower_case(trim_white_space(*precedence));
    out.bulk_precedence = value == "bulk" || value == "list" || value == "junk";
  }
  if (const auto automatic = signal_value(top, "Auto-Submitted")) {
    out.auto_submitted = lower_case(trim_white_space(*automatic)) != "no";
  }
  if (body != nullptr && has_header(body, "Content-Type")) {
    GMimeContentType* type = g_mime_object_get_content_type(body);
    out.mixed_parts = type != nullptr && g_mime_content_type_is_type(type, "multipart", "mixed");
  }

  out.subject = subject_of(top);
  const std::vector<std::string> references = message_ids(top, "References");
  const std::vector<std::string> in_reply_to = message_ids(top, "In-Reply-To");
  if (!from.addresses.empty()) out.sender = from.addresses.front();
  out.to = address_list(top, "To").addresses;
  out.cc = address_list(top, "Cc").addresses;
  out.sent_at = sent_at;
  out.message_id = own_id;
  out.raw_hash = base::blake3_hex(raw);

  std::optional<std::string_view> root;
  if (!references.empty()) {
    root = references.front();
  } else if (!in_reply_to.empty()) {
    root = in_reply_to.back();
  } else if (own_id) {
    root = *own_id;
  }
  out.thread_key = thread_key(root, out.subject, out.sender, out.to);
  out.cut_text = cut_quoted_text(out.text);
  return out;
}

}  // namespace tallyhand::mail
