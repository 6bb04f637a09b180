#include "mail/html_text.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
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

// The parser's memory: every block it holds is linked into one list, so that the whole tree is
// released in one pass when the conversion ends (the parser's own release walks the tree
// recursively, which a deep tree would take past the stack), and counted.
class ParserMemory {
 public:
  ParserMemory() = default;
  ParserMemory(const ParserMemory&) = delete;
  ParserMemory& operator=(const ParserMemory&) = delete;
  ~ParserMemory() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  GumboOptions options() {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParserMemory::allocate;
    options.deallocator = &ParserMemory::release;
    options.userdata = this;
    // No parse errors kept: each would hold a copy of the open elements.
    options.max_errors = 0;
    return options;
  }

  std::size_t peak() const noexcept { return peak_; }

 private:
  struct alignas(std::max_align_t) Block {
    Block* previous;
    Block* next;
    std::size_t size;
  };

  static void* allocate(void* userdata, std::size_t size) {
    auto* self = static_cast<ParserMemory*>(userdata);
    void* raw = std::malloc(sizeof(Block) + size);
    // The parser has no way back from a failed allocation, and no exception may cross it.
    if (raw == nullptr) std::abort();
    Block* block = static_cast<Block*>(raw);
    block->previous = nullptr;
    block->next = self->head_;
    block->size = size;
    if (self->head_ != nullptr) self->head_->previous = block;
    self->head_ = block;
    self->in_use_ += size;
    self->peak_ = std::max(self->peak_, self->in_use_);
    return block + 1;
  }

  static void release(void* userdata, void* pointer) {
    if (pointer == nullptr) return;
    auto* self = static_cast<ParserMemory*>(userdata);
    Block* block = static_cast<Block*>(pointer) - 1;
    if (block->previous != nullptr) block->previous->next = block->next;
    else self->head_ = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    self->in_use_ -= block->size;
    std::free(block);
  }

  Block* head_ = nullptr;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
};

// The start of `text` of at most `limit` bytes, cut before a character that would cross it.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

class Writer {
 public:
  // True once the text has reached its limit: nothing more is written.
  bool full() const noexcept { return size_ >= kHtmlTextLimit; }

  void text(std::string_view run, bool preformatted) {
    // A run within one line adds to it only up to the limit of the whole text.
    if (full() || size_ + current_.size() > kHtmlTextLimit) return;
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
    if ((!current_.empty() || forced) && !full()) {
      std::string line;
      for (int i = 0; i < std::min(quote_depth_, kHtmlQuoteLevels); ++i) line += "> ";
      line += current_;
      size_ += line.size() + 1;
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
    if (out.size() > kHtmlTextLimit) out.resize(utf8_prefix(out, kHtmlTextLimit).size());
    return out;
  }

 private:
  std::vector<std::string> lines_;
  std::string current_;
  std::size_t size_ = 0;
  int quote_depth_ = 0;
  bool pending_space_ = false;
};

void walk(const GumboNode* node, Writer& writer, bool preformatted, int depth) {
  if (depth > 512 || writer.full()) return;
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

std::string html_to_text(std::string_view html, HtmlTextCost* cost) {
  std::string input = valid_utf8_text(utf8_prefix(html, kHtmlParsedLimit));
  // Replaced bytes are longer than the bytes they replace.
  if (input.size() > kHtmlParsedLimit) input.resize(utf8_prefix(input, kHtmlParsedLimit).size());
  ParserMemory memory;
  const GumboOptions options = memory.options();
  GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());
  Writer writer;
  if (output != nullptr) walk(output->document, writer, false, 0);
  // The tree is released with the parser's memory, never through gumbo_destroy_output.
  if (cost != nullptr) *cost = HtmlTextCost{input.size(), memory.peak()};
  return writer.finish();
}

}  // namespace tallyhand::mail
