// A written message read back with GMime, as a payee's mail program would read it: its headers
// in order, the decoded sender, recipient and subject, and each part's type, encoding, file
// name and decoded content. For the mail tests and the message fuzz target.
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallyhand::mail::testing {

struct ReadAddress {
  std::string name;
  std::string address;
};

struct ReadPart {
  std::string mime_type;  // "text/plain"
  std::string charset;    // the Content-Type's charset parameter, or empty
  std::string encoding;   // "7bit", "quoted-printable", "base64", ...
  std::string disposition;
  std::optional<std::string> file_name;  // the Content-Disposition's filename, decoded
  bool content_type_has_name = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> content;  // transfer decoding undone
};

struct ReadMessage {
  // The message's headers in order, then those GMime keeps on the body (its Content-Type):
  // name and raw value (folded as written).
  std::vector<std::pair<std::string, std::string>> headers;
  // The names of the header block's lines as written (every line that does not start with a
  // blank), read without GMime.
  std::vector<std::string> raw_names;
  std::vector<ReadAddress> from;
  std::vector<ReadAddress> to;
  std::vector<ReadAddress> bcc;
  std::string subject;  // decoded
  std::string top_type;  // "multipart/mixed"
  std::string boundary;
  std::vector<ReadPart> parts;
};

namespace detail {

inline void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

inline std::string take_string(char* text) {
  if (text == nullptr) return {};
  std::string out(text);
  g_free(text);
  return out;
}

inline std::vector<std::pair<std::string, std::string>> header_list(GMimeObject* object) {
  std::vector<std::pair<std::string, std::string>> out;
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* raw = g_mime_header_get_raw_value(header);
    // GMime keeps the blank after the colon and the final line break: drop both.
    std::string value = raw != nullptr ? raw : "";
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    out.emplace_back(g_mime_header_get_name(header), std::move(value));
  }
  return out;
}

inline std::vector<ReadAddress> addresses(InternetAddressList* list) {
  std::vector<ReadAddress> out;
  if (list == nullptr) return out;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    ReadAddress read;
    if (const char* name = internet_address_get_name(address)) read.name = name;
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))) read.address = addr;
    }
    out.push_back(std::move(read));
  }
  return out;
}

inline std::string content_of(GMimeObject* object, const char* key) {
  const char* value = g_mime_object_get_content_type_parameter(object, key);
  return value != nullptr ? value : "";
}

}  // namespace detail

// Nothing when GMime reads no message from the bytes.
inline std::optional<ReadMessage> read_message(const std::string& bytes) {
  detail::init_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (message == nullptr) return std::nullopt;
  ReadMessage read;
  read.headers = detail::header_list(GMIME_OBJECT(message));
  read.from = detail::addresses(g_mime_message_get_from(message));
  read.to = detail::addresses(g_mime_message_get_to(message));
  read.bcc = detail::addresses(g_mime_message_get_bcc(message));
  if (const char* subject = g_mime_message_get_subject(message)) read.subject = subject;
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (body != nullptr) {
    for (auto& header : detail::header_list(body)) read.headers.push_back(std::move(header));
    read.top_type = detail::take_string(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(body)));
    read.boundary = detail::content_of(body, "boundary");
    if (GMIME_IS_MULTIPART(body)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(body);
      const int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count; ++i) {
        GMimeObject* object = g_mime_multipart_get_part(multipart, i);
        ReadPart part;
        part.mime_type = detail::take_string(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
        part.charset = detail::content_of(object, "charset");
        part.content_type_has_name = g_mime_object_get_content_type_parameter(object, "name") != nullptr;
        part.headers = detail::header_list(object);
        if (const char* disposition = g_mime_object_get_disposition(object)) part.disposition = disposition;
        if (const char* name = g_mime_object_get_content_disposition_parameter(object, "filename")) part.file_name = name;
        if (GMIME_IS_PART(object)) {
          GMimePart* leaf = GMIME_PART(object);
          part.encoding = g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(leaf));
          if (GMimeDataWrapper* wrapper = g_mime_part_get_content(leaf)) {
            GMimeStream* out = g_mime_stream_mem_new();
            g_mime_data_wrapper_write_to_stream(wrapper, out);
            GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
            part.content.assign(array->data, array->data + array->len);
            g_object_unref(out);
          }
        }
        read.parts.push_back(std::move(part));
      }
    }
  }
  g_object_unref(message);
  const std::size_t end = bytes.find("\r\n\r\n");
  const std::string block = bytes.substr(0, end == std::string::npos ? bytes.size() : end + 2);
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t line_end = block.find('\n', start);
    if (line_end == std::string::npos) line_end = block.size();
    const std::string line = block.substr(start, line_end - start);
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') read.raw_names.push_back(line.substr(0, line.find(':')));
    start = line_end + 1;
  }
  return read;
}

// The header names in order.
inline std::vector<std::string> header_names(const ReadMessage& message) {
  std::vector<std::string> names;
  for (const auto& [name, value] : message.headers) names.push_back(name);
  return names;
}

}  // namespace tallyhand::mail::testing
