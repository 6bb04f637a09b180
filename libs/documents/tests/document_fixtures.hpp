// Documents made by the tests: the PDFs of platform/tests/pdf_fixtures.hpp, DOCX packages
// zipped by libzip with a chosen body, compression method and encryption, and the tools the
// tests call (qpdf).
#pragma once

#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "platform/tests/pdf_fixtures.hpp"

namespace tallyhand::documents::testing {

using platform::testing::blank_image_page;
using platform::testing::bytes_of;
using platform::testing::make_pdf;
using platform::testing::PdfPage;
using platform::testing::scanned_page;
using platform::testing::text_page;

// Whether the tool is on PATH. A test that needs one it lacks fails under CI=true, else skips.
inline bool have_tool(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}
#define TALLYHAND_REQUIRE_TOOL(name)                                                        \
  do {                                                                                      \
    if (!::tallyhand::documents::testing::have_tool(name)) {                                \
      const char* ci = std::getenv("CI");                                                   \
      if (ci != nullptr && std::string_view(ci) == "true") FAIL() << name << " is missing"; \
      GTEST_SKIP() << name << " is missing";                                                \
    }                                                                                       \
  } while (false)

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

}  // namespace tallyhand::documents::testing
