// The relay's answers on any bytes, as a hostile relay would send them: the refusal of a non-2xx
// answer, and every endpoint's reading of a 2xx body (head and push numbers, pulled batches,
// links, portal questions), with the pulled headers and links read on by the sync readers.
//
// Properties: each reading gives the same result twice; a refusal is Busy exactly for 429, and
// HeadMoved or Refused only for a body whose "code" is a string (Refused carrying it exactly);
// what reads keeps the answer's counts (one batch, link or question per array element, in order)
// and its bytes (written again as hex they are the answer's text in lower case).
#include <algorithm>
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/json_text.hpp"
#include "fuzz_support.hpp"
#include "relay/client.hpp"
#include "relay/endpoints.hpp"
#include "sync/link.hpp"
#include "sync/wire.hpp"

using namespace tallyhand;
using nlohmann::json;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void check_refusal(long status, const std::string& body) {
  const relay::HttpAnswer answer{status, body};
  const sync::SyncError error = relay::relay_refusal_error(answer);
  FUZZ_CHECK(error == relay::relay_refusal_error(answer));
  if (status == 429) {
    FUZZ_CHECK(error.kind() == sync::SyncError::Kind::busy);
    return;
  }
  const json value = base::parse_json_text(std::string_view(body));
  const bool has_code = !value.is_discarded() && value.is_object() && value.contains("code") && value["code"].is_string();
  if (!has_code) {
    FUZZ_CHECK(error.kind() == sync::SyncError::Kind::undecodable);
    return;
  }
  const std::string code = value["code"].get<std::string>();
  if (code == "head_moved") {
    FUZZ_CHECK(error.kind() == sync::SyncError::Kind::head_moved);
  } else {
    FUZZ_CHECK(error.kind() == sync::SyncError::Kind::refused && error.detail() == code);
  }
}

void check_answers(const json& answer) {
  for (const char* member : {"authored", "derived", "seq"}) {
    const auto count = relay::read_count_member(answer, member);
    FUZZ_CHECK(count.has_value() == relay::read_count_member(answer, member).has_value());
  }
  if (auto batches = relay::read_pull_answer(answer)) {
    const auto& list = answer["batches"];
    FUZZ_CHECK(batches->size() == list.size());
    for (std::size_t i = 0; i < batches->size(); ++i) {
      const auto& batch = (*batches)[i];
      FUZZ_CHECK(base::hex_encode(batch.header) == lower(list[i]["header"].get<std::string>()));
      FUZZ_CHECK(base::hex_encode(batch.body) == lower(list[i]["body"].get<std::string>()));
      FUZZ_CHECK(base::hex_encode(batch.signature) == lower(list[i]["signature"].get<std::string>()));
      const auto header = sync::decode_wire(batch.header);
      FUZZ_CHECK(header.has_value() == sync::decode_wire(batch.header).has_value());
    }
  }
  if (auto links = relay::read_links_answer(answer)) {
    FUZZ_CHECK(links->size() == answer["links"].size());
    const auto decoded = sync::decode_link_list(*links);
    if (decoded) FUZZ_CHECK(decoded->size() == links->size());
  }
  if (auto questions = relay::read_questions_answer(answer)) {
    const bool listed = answer.is_object() && answer.contains("questions") && answer["questions"].is_array();
    FUZZ_CHECK(questions->size() == (listed ? answer["questions"].size() : 0));
  } else {
    FUZZ_CHECK(answer.is_object() && answer.contains("questions") && answer["questions"].is_array());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  const long status = 100 + (data[0] | (data[1] << 8)) % 500;
  const std::string body(fuzz::as_text({data + 2, size - 2}));
  check_refusal(status, body);
  const json answer = base::parse_json_text(std::string_view(body));
  if (!answer.is_discarded()) check_answers(answer);
  return 0;
}
