// tallyhand-dev template-text: prints the compact text form of the built-in example template, the
// text whose BLAKE3 hash names a template, exactly as the program makes it: UTF-8, no blanks, no
// final line feed, so `tallyhand-dev template-text | b3sum` hashes exactly those bytes. Exit 1
// (a message on stderr) when the program has no built-in template, which means that its text no
// longer reads or passes the template checks.
#include <cstdio>
#include <span>
#include <string>

#include <fmt/core.h>

#include "command.hpp"
#include "reports/builtin_template.hpp"
#include "reports/template_store.hpp"

namespace tallyhand::dev {
namespace {

int run_template_text(std::span<const std::string> args) {
  if (!args.empty()) return usage("template-text");
  const auto& templates = reports::builtin_templates();
  if (templates.empty()) {
    fmt::print(stderr, "template-text: the program has no built-in template\n");
    return 1;
  }
  const std::string text = reports::template_json_text(templates.front());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

const Registration registration{
    {"template-text", "prints the compact text form of the built-in example template", run_template_text}};

}  // namespace
}  // namespace tallyhand::dev
