#include "platform/text_recognition.hpp"

#include <signal.h>

#include <cmath>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/contained.hpp"
#include "platform/tests/pdf_fixtures.hpp"

namespace tallyhand::platform {
namespace {

using testing::make_pdf;
using testing::text_page;

TEST(Contained, AnswersTheChildsTextAndContainsItsFaults) {
  EXPECT_EQ(run_contained([] { return std::string("answer\0bytes", 12); }).value(), std::string("answer\0bytes", 12));
  EXPECT_EQ(run_contained([]() -> std::string { std::abort(); }).error(), ContainedFailure::crashed);
  EXPECT_EQ(run_contained([]() -> std::string {
              ::raise(SIGSEGV);
              return "";
            }).error(),
            ContainedFailure::crashed);
  EXPECT_EQ(run_contained([]() -> std::string { throw std::runtime_error("x"); }).error(), ContainedFailure::crashed);
  ContainedLimits small;
  small.answer_bytes = 10;
  EXPECT_EQ(run_contained([] { return std::string(100, 'x'); }, small).error(), ContainedFailure::too_large);
  ContainedLimits short_deadline;
  short_deadline.deadline = std::chrono::milliseconds(200);
  EXPECT_EQ(run_contained(
                []() -> std::string {
                  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
                },
                short_deadline)
                .error(),
            ContainedFailure::timed_out);
}

TEST(TextRecognition, RenderScaleKeepsThePixelCap) {
  EXPECT_DOUBLE_EQ(render_scale(595, 842, 40'000'000), 3.0);
  const double big = render_scale(4000, 4000, 40'000'000);
  EXPECT_LT(big, 3.0);
  EXPECT_GE(big, 1.0);
  EXPECT_LE(std::ceil(4000 * big) * std::ceil(4000 * big), 40'000'000.0);
  EXPECT_EQ(render_scale(14'400, 14'400, 40'000'000), 0.0);  // more than the cap even at 72 dpi
  EXPECT_EQ(render_scale(0, 842, 40'000'000), 0.0);
  EXPECT_EQ(render_scale(-1, 842, 40'000'000), 0.0);
}

class Recognition : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!recognition_languages_installed()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "tesseract-ocr-fra and tesseract-ocr-eng are missing";
      GTEST_SKIP() << "tesseract-ocr-fra and tesseract-ocr-eng are missing";
    }
  }
  PageRecognizer recognizer_;
};

TEST_F(Recognition, ReadsAScannedPage) {
  const auto printed = make_pdf({text_page({"Royalty statement for the second half", "Contrat de licence exclusive",
                                            "Distributor payment received in March"},
                                           20)});
  const auto scanned = make_pdf({text_page({"cover page"}), testing::scanned_page(printed, 0, 150)});
  const auto text = recognizer_.recognise_page(scanned, 2);
  ASSERT_TRUE(text.has_value());
  for (const char* word : {"Royalty", "statement", "Contrat", "licence", "exclusive", "Distributor", "March"}) {
    EXPECT_NE(text->find(word), std::string::npos) << word << " not in: " << *text;
  }
  EXPECT_FALSE(text->ends_with("\n"));
  EXPECT_EQ(text->find("\n\n"), std::string::npos);
  EXPECT_FALSE(accurate_level_failed());
}

TEST_F(Recognition, PagesOutsideTheDocumentAndOtherBytes) {
  const auto pdf = make_pdf({text_page({"one"}), text_page({"two"}), testing::blank_image_page()});
  EXPECT_EQ(recognizer_.recognise_page(pdf, 0).error(), RecognitionFailure::not_recognised);
  EXPECT_EQ(recognizer_.recognise_page(pdf, 4).error(), RecognitionFailure::not_recognised);
  EXPECT_EQ(recognizer_.recognise_page(make_pdf({}), 1).error(), RecognitionFailure::not_recognised);
  EXPECT_EQ(recognizer_.recognise_page(testing::bytes_of("no PDF at all"), 1).error(), RecognitionFailure::unreadable);
  EXPECT_EQ(recognizer_.recognise_page(pdf, 3).value(), "");  // a blank page
}

TEST_F(Recognition, APageOverThePixelCapIsNotRecognised) {
  auto huge = text_page({"huge"});
  huge.width = 14'400;
  huge.height = 14'400;
  EXPECT_EQ(recognizer_.recognise_page(make_pdf({huge}), 1).error(), RecognitionFailure::not_recognised);
  // With the debug switch on (even empty), the failure says why on standard error.
  ::setenv("VELDMARK_OCR_DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(recognizer_.recognise_page(make_pdf({huge}), 1).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ocr step failed: no bitmap\n");
  ::unsetenv("VELDMARK_OCR_DEBUG");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(recognizer_.recognise_page(make_pdf({huge}), 1).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A small cap brings the scale down instead.
  PageRecognizer capped(RecognitionLimits{2'000'000});
  EXPECT_TRUE(capped.recognise_page(make_pdf({text_page({"small cap"})}), 1).has_value());
}

}  // namespace
}  // namespace tallyhand::platform
