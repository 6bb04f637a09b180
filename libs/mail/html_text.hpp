// HTML bodies as plain text, for the body cut that works line by line: text runs with their
// white space collapsed to single spaces; block elements (p, div, li, tr, headings, tables, ...)
// and <br> end lines; each line inside a <blockquote> starts with "> " per level (at most
// kHtmlQuoteLevels of them), so that a quoted reply reads as quoted text; <pre> keeps its own
// lines and spaces; head, script, style, template and the like give nothing. Character
// references are decoded by the HTML parser (gumbo). Never fails: any input gives some text.
//
// Cost: any sender can send any HTML, so the work is bounded by the input's size and by fixed
// limits. Only the first kHtmlParsedLimit bytes are parsed, without keeping parse errors (the
// parser would otherwise copy its stack of open elements for each); the text stops at
// kHtmlTextLimit bytes (the classification and the body cut read only the start of a message);
// elements nested deeper than 512 levels give nothing. The parser's memory is released at once,
// however deep its tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyhand::mail {

// How much HTML is parsed: what follows is left out.
inline constexpr std::size_t kHtmlParsedLimit = std::size_t{128} << 10;
// How much text a conversion gives at most, in bytes (cut on a character boundary).
inline constexpr std::size_t kHtmlTextLimit = std::size_t{256} << 10;
// How many "> " a quoted line starts with at most, however deep its quotes are nested.
inline constexpr int kHtmlQuoteLevels = 8;

// What a conversion cost: the HTML bytes parsed and the parser's largest memory in use at once.
struct HtmlTextCost {
  std::size_t parsed_bytes = 0;
  std::size_t peak_parser_bytes = 0;
};

// `html` must be UTF-8 (invalid bytes are read as U+FFFD). `cost`, when given, is filled in.
std::string html_to_text(std::string_view html, HtmlTextCost* cost = nullptr);

}  // namespace tallyhand::mail
