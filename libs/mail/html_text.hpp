// HTML bodies as plain text, for the body cut that works line by line: text runs with their
// white space collapsed to single spaces; block elements (p, div, li, tr, headings, tables, ...)
// and <br> end lines; each line inside a <blockquote> starts with "> " per level, so that a
// quoted reply reads as quoted text; <pre> keeps its own lines and spaces; head, script, style,
// template and the like give nothing. Character references are decoded by the HTML parser
// (gumbo). Never fails: any input gives some text.
#pragma once

#include <string>
#include <string_view>

namespace tallyhand::mail {

// `html` must be UTF-8 (invalid bytes are read as U+FFFD).
std::string html_to_text(std::string_view html);

}  // namespace tallyhand::mail
