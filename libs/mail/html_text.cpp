#include "mail/html_text.hpp"

#include <gumbo.h>

#include <vector>

#include "mail/text.hpp"

namespace tallyhand::mail {
namespace {

bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DIV: case GUMBO_TAG_DL:
    case GUMBO_TAG_DT: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
    case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_HR:
    case GUMBO_TAG_LI: case GUMBO_TAG_MAIN: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P:
    case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT: case GUMBO_TAG_TH: case GUMBO_TAG_THEAD: case GUMBO_TAG_TR:
    case GUMBO_TAG_UL: case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
      return true;
    default:
      return false;
  }
}

bool is_skipped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_SVG: case GUMBO_TAG_MATH:
      return true;
    default:
      return false;
  }
}

class Writer {
 public:
  void text(std::string_view run, bool preformatted) {
    if (preformatted) {
      std::size_t start = 0;
      while (true) {
        const std::size_t end = run.find('\n', start);
        current_ += run.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) break;
        end_line(true);
        start = end + 1;
      }
      pending_space_ = false;
      return;
    }
    const auto words = white_space_words(run);
    if (words.empty()) {
      if (!run.empty()) pending_space_ = true;
      return;
    }
    if (words.front().data() != run.data()) pending_space_ = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) pending_space_ = true;
      if (pending_space_ && !current_.empty()) current_ += ' ';
      current_ += words[i];
      pending_space_ = false;
    }
    if (words.back().data() + words.back().size() != run.data() + run.size()) pending_space_ = true;
  }

  // Ends the line being written; an empty one only when `forced` (a <br>).
  void end_line(bool forced) {
    if (!current_.empty() || forced) {
      std::string line;
      for (int i = 0; i < quote_depth_; ++i) line += "> ";
      line += current_;
      lines_.push_back(std::move(line));
    }
    current_.clear();
    pending_space_ = false;
  }

  void enter_quote() { ++quote_depth_; }
  void leave_quote() { --quote_depth_; }

  std::string finish() {
    end_line(false);
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
  std::string current_;
  int quote_depth_ = 0;
  bool pending_space_ = false;
};

void walk(const GumboNode* node, Writer& writer, bool preformatted, int depth) {
  if (depth > 512) return;
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
      writer.text(node->v.text.text, preformatted);
      return;
    case GUMBO_NODE_DOCUMENT:
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      break;
    default:
      return;
  }
  const GumboVector* children = nullptr;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  if (node->type == GUMBO_NODE_DOCUMENT) {
    children = &node->v.document.children;
  } else {
    tag = node->v.element.tag;
    if (is_skipped(tag)) return;
    if (tag == GUMBO_TAG_BR) {
      writer.end_line(true);
      return;
    }
    children = &node->v.element.children;
  }
  const bool block = is_block(tag);
  if (block) writer.end_line(false);
  if (tag == GUMBO_TAG_BLOCKQUOTE) writer.enter_quote();
  const bool pre = preformatted || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA;
  for (unsigned int i = 0; i < children->length; ++i) {
    walk(static_cast<const GumboNode*>(children->data[i]), writer, pre, depth + 1);
  }
  if (block) writer.end_line(false);
  if (tag == GUMBO_TAG_BLOCKQUOTE) writer.leave_quote();
}

}  // namespace

std::string html_to_text(std::string_view html) {
  const std::string input = valid_utf8_text(html);
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, input.data(), input.size());
  if (output == nullptr) return {};
  Writer writer;
  walk(output->document, writer, false, 0);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return writer.finish();
}

}  // namespace tallyhand::mail
