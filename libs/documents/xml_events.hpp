// A pull-style XML reader for the bodies of DOCX packages: it reports start tags, end tags and
// empty-element tags apart (so <w:tab/> and <w:tab></w:tab> differ), character data, and each
// entity or character reference as an event of its own, so that the caller decides what an
// undeclared entity (&nbsp; in a body) means instead of the reader refusing the document.
//
// What it checks: one root element; end tags match their start tags; tags, attributes,
// comments, processing instructions, CDATA sections and the document type are closed; text
// outside the root is white space only; the whole content is valid UTF-8 (a leading byte-order
// mark is skipped). Names are taken literally (a prefix is part of the name). Character data
// has its line ends normalised (CR LF and lone CR as LF); comments, processing instructions,
// CDATA sections and the document type are skipped. Any fault ends the reading with false.
#pragma once

#include <optional>
#include <string_view>

namespace tallyhand::documents {

class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual void start_tag(std::string_view name) = 0;
  virtual void end_tag(std::string_view name) = 0;
  virtual void empty_tag(std::string_view name) = 0;
  // Character data, line ends normalised; a run may come in several pieces.
  virtual void text(std::string_view data) = 0;
  // A numeric character reference: its code point when it is a Unicode scalar value, else none.
  virtual void character_reference(std::optional<char32_t> code_point) = 0;
  // A named entity reference, without "&" and ";".
  virtual void entity_reference(std::string_view name) = 0;
};

// Reads `content` to the end, reporting its events; false at the first fault.
bool read_xml_events(std::string_view content, XmlEvents& events);

}  // namespace tallyhand::documents
