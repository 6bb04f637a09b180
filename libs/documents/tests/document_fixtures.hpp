// Documents made by the tests: the PDFs of platform/tests/pdf_fixtures.hpp, DOCX packages
// zipped by libzip with a chosen body, compression method and encryption, and the tools the
// tests call (qpdf).
#pragma once

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "platform/tests/pdf_fixtures.hpp"

namespace tallyhand::documents::testing {

using platform::testing::blank_image_page;
using platform::testing::bytes_of;
using platform::testing::make_pdf;
using platform::testing::PdfPage;
using platform::testing::scanned_page;
using platform::testing::text_page;

// Whether the tool is on PATH (with TALLYHAND_REQUIRE_TOOL, a test that needs one it lacks fails
// under CI=true, else skips).
inline bool have_tool(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One entry of a test ZIP package.
struct ZipEntry {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_DEFLATE;
  bool encrypted = false;  // AES-256 under the password "secret"
};

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries, const std::filesystem::path& scratch) {
  std::filesystem::remove(scratch);
  int error = 0;
  zip_t* archive = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return {};
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0);
    EXPECT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, 0), 0);
    if (entry.encrypted) {
      EXPECT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret"), 0);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  return read_file_bytes(scratch);
}

inline std::string docx_body(std::string_view paragraphs) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>") +
         std::string(paragraphs) + "</w:body></w:document>";
}

inline std::vector<std::uint8_t> make_docx(std::string_view paragraphs, const std::filesystem::path& scratch,
                                           zip_int32_t method = ZIP_CM_DEFLATE, bool encrypted = false) {
  return make_zip({{"[Content_Types].xml", "<Types/>", ZIP_CM_DEFLATE, false},
                   {"word/document.xml", docx_body(paragraphs), method, encrypted}},
                  scratch);
}

// A zlib stream of `prefix`, `block` repeated `repeats` times and `suffix`, made without
// compressing the repeats one by one: after a full flush the compressor starts afresh, so every
// block compresses to the same bytes, which are copied. Gigabytes in a few megabytes.
inline std::string repeated_zlib_stream(std::string_view prefix, std::string_view block, std::size_t repeats,
                                        std::string_view suffix) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  std::string out;
  const auto run = [&](std::string_view in, int flush) {
    std::string piece;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::vector<char> buffer(1 << 16);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      piece.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    return piece;
  };
  out += run(prefix, Z_FULL_FLUSH);
  const std::string compressed_block = run(block, Z_FULL_FLUSH);
  for (std::size_t i = 0; i < repeats; ++i) out += compressed_block;
  out += run(suffix, Z_FINISH);
  deflateEnd(&z);
  // The Adler-32 of the whole content, in place of the one of a single block.
  const auto adler_of = [](std::string_view text) {
    return adler32(1, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  };
  uLong adler = adler_of(prefix);
  const uLong block_adler = adler_of(block);
  for (std::size_t i = 0; i < repeats; ++i) adler = adler32_combine(adler, block_adler, static_cast<z_off_t>(block.size()));
  adler = adler32_combine(adler, adler_of(suffix), static_cast<z_off_t>(suffix.size()));
  for (int i = 0; i < 4; ++i) out[out.size() - 4 + i] = static_cast<char>((adler >> (24 - 8 * i)) & 0xFF);
  return out;
}

// A one-page PDF whose content stream is the FlateDecode stream given.
inline std::vector<std::uint8_t> pdf_with_content_stream(const std::string& flate) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", offsets.size());
    out += body;
    out += "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>");
  object(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", flate.size()) + flate + "\nendstream");
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (const auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

// The two PDF bombs: a page of text that inflates to 2 GiB, and a content stream of 4 GiB of
// zero bytes. A few megabytes each.
inline std::vector<std::uint8_t> text_bomb_pdf() {
  const std::string block = "(" + std::string((1u << 20) - 6, 'a') + ") Tj ";
  return pdf_with_content_stream(repeated_zlib_stream("BT /F1 12 Tf 72 770 Td ", block, 2048, "ET"));
}
inline std::vector<std::uint8_t> zeros_bomb_pdf() {
  return pdf_with_content_stream(repeated_zlib_stream("", std::string(1u << 20, '\0'), 4096, ""));
}

// A ZIP archive of one member `name` that unpacks to `mebibytes` MiB of zero bytes (a ZIP bomb):
// the deflated data is the zlib stream of the zeros without its header and checksum, the CRC-32
// combined block by block. About a kilobyte per mebibyte.
inline std::vector<std::uint8_t> zip_bomb(const std::string& name, std::uint32_t mebibytes) {
  const std::string block(1u << 20, '\0');
  const std::string zlib = repeated_zlib_stream("", block, mebibytes, "");
  const std::string deflated = zlib.substr(2, zlib.size() - 6);
  const uLong block_crc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
  uLong crc = 0;
  for (std::uint32_t i = 0; i < mebibytes; ++i) crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(block.size()));
  const std::uint64_t unpacked = std::uint64_t{mebibytes} << 20;
  std::vector<std::uint8_t> out;
  const auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::uint64_t v) {
    u16(static_cast<std::uint32_t>(v & 0xFFFF));
    u16(static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
  };
  const auto header_fields = [&] {
    u16(20);  // version needed
    u16(0);   // flags
    u16(8);   // deflate
    u16(0);   // time
    u16(0x21);  // date: 1980-01-01
    u32(crc);
    u32(deflated.size());
    u32(unpacked);
    u16(static_cast<std::uint32_t>(name.size()));
    u16(0);  // extra
  };
  u32(0x04034b50);
  header_fields();
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), deflated.begin(), deflated.end());
  const std::size_t directory = out.size();
  u32(0x02014b50);
  u16(20);  // made by
  header_fields();
  u16(0);  // comment
  u16(0);  // disk
  u16(0);  // internal attributes
  u32(0);  // external attributes
  u32(0);  // local header offset
  out.insert(out.end(), name.begin(), name.end());
  const std::size_t directory_size = out.size() - directory;
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(1);
  u16(1);
  u32(directory_size);
  u32(directory);
  u16(0);
  return out;
}

}  // namespace tallyhand::documents::testing
