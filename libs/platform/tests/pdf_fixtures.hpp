// PDFs made by the tests: written by hand (Helvetica text pages and image-only pages, which
// poppler reads like any other), and scanned pages: a text page rendered to a grey image by
// poppler and put back as an image-only page.
#pragma once

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace tallyhand::platform::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// One page of a test PDF: text lines in Helvetica, or a grey image covering the page.
struct PdfPage {
  std::vector<std::string> lines;
  double font_size = 12;
  std::uint32_t image_width = 0;  // an image page when not 0
  std::uint32_t image_height = 0;
  std::string image_pixels;       // 8-bit grey, row by row
  double width = 595;             // points (A4)
  double height = 842;
};

inline PdfPage text_page(std::vector<std::string> lines, double font_size = 12) {
  PdfPage page;
  page.lines = std::move(lines);
  page.font_size = font_size;
  return page;
}

// A white page holding only an image (a scanned page with nothing to extract).
inline PdfPage blank_image_page() {
  PdfPage page;
  page.image_width = 8;
  page.image_height = 8;
  page.image_pixels = std::string(64, '\xFF');
  return page;
}

inline std::string pdf_string(std::string_view text) {
  std::string out = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + ")";
}

inline std::vector<std::uint8_t> make_pdf(const std::vector<PdfPage>& pages) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  // Objects: 1 catalog, 2 pages, 3 font, then per page: page, contents, [image].
  std::vector<std::size_t> page_ids;
  std::size_t next = 4;
  for (const auto& page : pages) {
    page_ids.push_back(next);
    next += page.image_width != 0 ? 3 : 2;
  }
  std::string kids;
  for (const auto id : page_ids) kids += fmt::format("{} 0 R ", id);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& page = pages[i];
    const std::size_t id = page_ids[i];
    std::string content;
    std::string xobject;
    if (page.image_width != 0) {
      content = fmt::format("q {} 0 0 {} 0 0 cm /Im1 Do Q", page.width, page.height);
      xobject = fmt::format(" /XObject << /Im1 {} 0 R >>", id + 2);
    } else {
      content = fmt::format("BT /F1 {} Tf {} TL 72 {} Td", page.font_size, page.font_size * 1.4,
                            page.height - 72);
      for (const auto& line : page.lines) content += " " + pdf_string(line) + " Tj T*";
      content += " ET";
    }
    object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << /F1 3 0 R >>{} >> "
                       "/Contents {} 0 R >>",
                       page.width, page.height, xobject, id + 1));
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    if (page.image_width != 0) {
      object(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                         "/BitsPerComponent 8 /Length {} >>\nstream\n{}\nendstream",
                         page.image_width, page.image_height, page.image_pixels.size(), page.image_pixels));
    }
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (const auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return bytes_of(out);
}

// Page `index` (from 0) of `pdf` rendered at `dpi` in grey, as an image-only page of the same
// size: what a scanner makes of the printed page.
inline PdfPage scanned_page(const std::vector<std::uint8_t>& pdf, int index, double dpi) {
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf.data()), static_cast<int>(pdf.size())));
  std::unique_ptr<poppler::page> page(document->create_page(index));
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  PdfPage scanned;
  const auto box = page->page_rect(poppler::media_box);
  scanned.width = box.width();
  scanned.height = box.height();
  scanned.image_width = static_cast<std::uint32_t>(image.width());
  scanned.image_height = static_cast<std::uint32_t>(image.height());
  for (int row = 0; row < image.height(); ++row) {
    scanned.image_pixels.append(image.const_data() + static_cast<std::size_t>(row) * image.bytes_per_row(),
                                static_cast<std::size_t>(image.width()));
  }
  return scanned;
}

}  // namespace tallyhand::platform::testing
