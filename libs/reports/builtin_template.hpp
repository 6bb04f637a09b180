// The report templates compiled into the program: the example template "exemple-distribution"
// of the made-up distributor "Exemple Distribution", whose reports have French or English
// headers.
//
// `builtin_templates` reads the text once per process, on first use, and every caller shares
// the list; the operations get it through their context and copy it to the front of their list
// of known templates, ahead of the formats the label taught. A text that does not read or fails
// the template checks leaves the list empty, silently: the program then knows only the taught
// formats (a test keeps the shipped text from being one of those).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "reports/template.hpp"

namespace tallyhand::reports {

// The example template as JSON text: one bare template object (not the stored form), laid out
// with two-space indentation.
extern const std::string_view EXAMPLE_TEMPLATE_JSON;

// The templates of a built-in text: the one template object it holds when the text reads and
// the template passes `check_template`, else none. Besides the rules of the template object,
// the text may hold only blanks after the object, a record (the template or one of its blocks)
// may not name a member twice (a map such as "columns" keeps the last of a repeated key), and
// arrays and objects nest at most 127 levels deep.
std::vector<Template> templates_from_text(std::string_view text);

// A list of templates read from `text` on the first call of `templates()`; callers that come
// while it is being read wait for it, and every later call answers the same list without
// locking. `text` must outlive the object.
class TemplateListOnce {
 public:
  explicit TemplateListOnce(std::string_view text) : text_(text) {}

  const std::vector<Template>& templates();
  // How many times the text was read (0 or 1).
  std::size_t times_read() const noexcept { return reads_.load(); }

 private:
  std::string_view text_;
  std::once_flag once_;
  std::vector<Template> templates_;
  std::atomic<std::size_t> reads_{0};
};

// The process's built-in templates: the example template read from `EXAMPLE_TEMPLATE_JSON`.
// Never fails; safe from any thread.
const std::vector<Template>& builtin_templates();

}  // namespace tallyhand::reports
