#include "imports/export_names.hpp"

namespace tallyhand::imports {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string join(const NameParts& parts, std::string_view counter) {
  std::string component;
  const std::size_t tail = parts.suffix.size() + counter.size() + parts.extension.size();
  if (tail <= kMaxFileNameBytes) {
    component = std::string(cut_at_character(parts.stem, kMaxFileNameBytes - tail));
    component.append(parts.suffix).append(counter).append(parts.extension);
  } else {
    // Only an extension of some hundred bytes gets here: the suffix and the counter win.
    component = parts.suffix + std::string(counter) + parts.extension;
    component = std::string(cut_at_character(component, kMaxFileNameBytes));
  }
  return parts.folder + component;
}

}  // namespace

std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

NameParts split_name(std::string_view name) {
  NameParts parts;
  const auto slash = name.rfind('/');
  const std::size_t component = slash == std::string_view::npos ? 0 : slash + 1;
  parts.folder = std::string(name.substr(0, component));
  std::size_t point = name.rfind('.');
  if (point == std::string_view::npos || point <= component) point = name.size();
  parts.stem = std::string(name.substr(component, point - component));
  parts.extension = std::string(name.substr(point));
  return parts;
}

std::string fitted_name(const NameParts& parts) { return join(parts, ""); }

std::string UniqueNames::claim(const NameParts& parts) {
  std::string name = join(parts, "");
  if (taken_.insert(name).second) return name;
  for (int counter = 2;; ++counter) {
    std::string candidate = join(parts, " (" + std::to_string(counter) + ")");
    if (taken_.insert(candidate).second) return candidate;
  }
}

}  // namespace tallyhand::imports
