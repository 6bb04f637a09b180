// The sign-in's loopback listener on any bytes a browser (or anything else on the machine) may
// send: the request line taken from them and judged against an expected state, and the query of
// the bytes read as a form, written again as a redirect and judged.
//
// Properties: the request line is a prefix of the bytes, within the limit, with a line feed
// only at its end; a code verdict carries a non-empty code; the judge of a redirect written from
// parsed parameters follows the rule (another state: not ours; an error: refused with the mapped
// kind; else a non-empty code; else refused), and judging twice gives the same verdict.
#include <string>

#include "fuzz_support.hpp"
#include "mail/oauth_listener.hpp"

using namespace tallyhand;

namespace {

bool same(const mail::RedirectVerdict& a, const mail::RedirectVerdict& b) {
  return a.kind == b.kind && a.code == b.code &&
         (a.kind != mail::RedirectVerdict::Kind::refused || a.error == b.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::size_t state_size = std::min<std::size_t>(data[0] % 48, size - 1);
  const std::string state(fuzz::as_text({data + 1, state_size}));
  const std::string_view received = fuzz::as_text({data + 1 + state_size, size - 1 - state_size});

  const std::string line = mail::request_line_of(received);
  FUZZ_CHECK(received.starts_with(line));
  FUZZ_CHECK(line.size() <= mail::kRequestLineLimit);
  const std::size_t newline = line.find('\n');
  FUZZ_CHECK(newline == std::string::npos || newline + 1 == line.size());
  if (received.size() >= mail::kRequestLineLimit && newline == std::string::npos) FUZZ_CHECK(line.empty());

  const mail::RedirectVerdict verdict = mail::judge_redirect(line, state);
  if (verdict.kind == mail::RedirectVerdict::Kind::code) FUZZ_CHECK(!verdict.code.empty());
  FUZZ_CHECK(same(verdict, mail::judge_redirect(line, state)));

  const auto parameters = mail::parse_form(received);
  std::vector<std::pair<std::string, std::string>> pairs(parameters.begin(), parameters.end());
  const std::string written = "GET /?" + mail::form_urlencode(pairs) + " HTTP/1.1\r\n";
  const mail::RedirectVerdict judged = mail::judge_redirect(written, state);
  mail::RedirectVerdict expected;
  const auto given_state = parameters.find("state");
  if (given_state == parameters.end() || given_state->second != state) {
    expected.kind = mail::RedirectVerdict::Kind::not_ours;
  } else if (const auto error = parameters.find("error"); error != parameters.end()) {
    const auto description = parameters.find("error_description");
    expected.kind = mail::RedirectVerdict::Kind::refused;
    expected.error = mail::map_token_error(error->second, description == parameters.end() ? "" : description->second);
  } else if (const auto code = parameters.find("code"); code != parameters.end() && !code->second.empty()) {
    expected.kind = mail::RedirectVerdict::Kind::code;
    expected.code = code->second;
  } else {
    expected.kind = mail::RedirectVerdict::Kind::refused;
    expected.error = mail::MicrosoftSignInError::refused;
  }
  FUZZ_CHECK(same(judged, expected));
  return 0;
}
