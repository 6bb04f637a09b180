/*
 * Builds the list of marks for a mail or a download, leaving out empty values, and writes or reads
 * them as extended attributes of the path itself, without following a link.
 */
#include "platform/origin_marks.hpp"

#include <sys/xattr.h>

#include <cerrno>

namespace tallyhand::platform {

std::vector<OriginMark> mail_origin(const std::optional<std::string>& from, const std::optional<std::string>& subject,
                                    const std::optional<std::string>& message_id) {
  std::vector<OriginMark> marks;
  const auto add = [&marks](std::string_view name, const std::optional<std::string>& value) {
    if (value && !value->empty()) marks.push_back({std::string(name), *value});
  };
  add(kOriginEmailFrom, from);
  add(kOriginEmailSubject, subject);
  add(kOriginEmailMessageId, message_id);
  return marks;
}

std::vector<OriginMark> url_origin(std::string_view url) {
  if (url.empty()) return {};
  return {{std::string(kOriginUrl), std::string(url)}};
}

std::size_t set_origin_marks(const std::filesystem::path& path, std::span<const OriginMark> marks) {
  std::size_t set = 0;
  for (const OriginMark& mark : marks) {
    // Flag 0 creates the attribute or replaces an existing one. A refused mark is just not counted
    // and the loop goes on, so two accepted out of three give 2.
    if (::lsetxattr(path.c_str(), mark.name.c_str(), mark.value.data(), mark.value.size(), 0) == 0) ++set;
  }
  return set;
}

std::optional<std::string> read_origin_mark(const std::filesystem::path& path, std::string_view name) {
  const std::string key(name);
  for (;;) {
    // A size of 0 asks only for the value's length.
    const ssize_t size = ::lgetxattr(path.c_str(), key.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t read = ::lgetxattr(path.c_str(), key.c_str(), value.data(), value.size());
    if (read >= 0) {
      // The value may have shrunk since its length was asked: 10 bytes announced and 6 read leave
      // 6.
      value.resize(static_cast<std::size_t>(read));
      return value;
    }
    // The value grew between the two calls: ask again.
    if (errno != ERANGE) return std::nullopt;
  }
}

}  // namespace tallyhand::platform
