// `TemplateError`: why a report template cannot be used — a stored form or template object that
// does not read, or a template that fails its checks. One English message text; the callers
// wrap it in their own errors (a taught format that does not read is skipped, a template built
// in the mapping editor is refused with a mapping code).
#pragma once

#include <string>
#include <utility>

namespace tallyhand::reports {

class TemplateError {
 public:
  explicit TemplateError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }

  bool operator==(const TemplateError&) const = default;

 private:
  std::string message_;
};

}  // namespace tallyhand::reports
