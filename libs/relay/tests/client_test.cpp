// The relay client against the loopback relay: the canonical text, the headers of signed and
// unsigned requests, the bodies of the endpoints, and how answers become values or errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/relay/tests/relay_test_support.hpp"
#include "relay/endpoints.hpp"
#include "tests/fakes/relay/slow_link.hpp"

namespace tallyhand::relay {
namespace {

using nlohmann::json;
using testing::RelayTest;
using workspace::OpenWorkspace;

// Fills the sixteen bytes with consecutive values, so a misplaced or swapped id shows at once in a
// failed comparison: counting_from(0x10) gives 10, 11 and so on up to 1f. The cast keeps each sum
// within a byte.
Id16 counting_from(std::uint8_t first) {
  Id16 id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
  return id;
}

// Pins the exact text that gets signed: seven parts joined by single newlines with none at the
// end. The three ids start at 0, 0x10 and 0x20, so exchanging any two of them would change the
// text. The body enters only through its digest.
TEST(RelayRequest, CanonicalTextVector) {
  const std::string body = "{}";
  std::array<std::uint8_t, 16> nonce = counting_from(0);
  const std::string text =
      canonical_request_text("/head", std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
                             1760000000000, nonce, counting_from(0x10), counting_from(0x20));
  EXPECT_EQ(text,
            "POST\n/head\n44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a\n1760000000000\n"
            "000102030405060708090a0b0c0d0e0f\n101112131415161718191a1b1c1d1e1f\n202122232425262728292a2b2c2d2e2f");
  // An empty body is signed with the digest of zero bytes.
  EXPECT_NE(canonical_request_text("/links", {}, 0, nonce, {}, {}).find(
                "\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n0\n"),
            std::string::npos);
}

// Ids are written as 32 lower-case digits, two per byte. The second id guards the leading zero:
// byte 15 holds 10 and must come out as "0a", not "a".
TEST(RelayRequest, HexIds) {
  EXPECT_EQ(hex_id(counting_from(0)), "000102030405060708090a0b0c0d0e0f");
  Id16 ten{};
  ten[15] = 10;
  EXPECT_EQ(hex_id(ten).substr(30), "0a");
}

// The signature covers a digest of the body's bytes, so the same values must always give the same
// bytes. The keys go in as stream, after and must come out sorted, without spaces.
TEST(RelayRequest, JsonBodiesAreCompactWithSortedKeys) {
  EXPECT_EQ(relay_json_text(json{{"stream", "authored"}, {"after", 5}}), R"({"after":5,"stream":"authored"})");
  EXPECT_EQ(relay_json_text(json{{"b", "a\"\\\n\x01"}}), "{\"b\":\"a\\\"\\\\\\n\\u0001\"}");
}

// Each test starts with a workspace founded on this computer and a client for it, but the relay
// has not been told of either. A test that needs signed requests accepted must call
// found_workspace first or script the answer.
class RelayEndpoint : public RelayTest {
 protected:
  void SetUp() override {
    open_.emplace(found_first());
    client_.emplace(client_of(*open_));
  }
  // Both are optional because they are filled in SetUp, and the order there matters: the client is
  // made from the open workspace.
  std::optional<OpenWorkspace> open_;
  std::optional<RelayClient> client_;
};

TEST_F(RelayEndpoint, SignedRequestsCarryTheFiveHeadersOfTheirCanonicalText) {
  // A fixed time and nonce make the header values predictable enough to compare literally.
  client_->set_sources({[] { return std::uint64_t{1760000000000}; },
                        [] { return std::expected<std::array<std::uint8_t, 16>, crypto::CryptoError>(counting_from(0)); }});
  // The fixed time is not the relay's present, so its check of the clock has to be off for this
  // request.
  relay_->check_freshness(false);
  (void)fetch_links(*client_);
  // The answer itself was thrown away above; what counts here is the relay's record of what
  // arrived.
  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> names;
  // The HTTP library adds headers of its own, so only the content type and the prefixed names are
  // collected. Calling rfind with position 0 is a "starts with" test. The comparison below also
  // fixes their order.
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "content-type" || name.rfind("x-veldmark-", 0) == 0) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "x-veldmark-workspace", "x-veldmark-device",
                                             "x-veldmark-time", "x-veldmark-nonce", "x-veldmark-signature"}));
  // Yields an empty string for a header that is missing, so the comparisons below fail rather than
  // read something invalid.
  auto header = [&](std::string_view name) {
    for (const auto& [key, value] : requests[0].headers)
      if (key == name) return value;
    return std::string();
  };
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("x-veldmark-time"), "1760000000000");
  EXPECT_EQ(header("x-veldmark-nonce"), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(header("x-veldmark-workspace"), hex_id(open_->workspace_id));
  EXPECT_EQ(header("x-veldmark-device"), hex_id(open_->device_id));
  EXPECT_EQ(requests[0].body, "{}");
  // The relay does not know the device yet, and says so after checking the form.
  EXPECT_EQ(requests[0].answer, R"({"code":"unknown_device"})");
}

// Joining happens before a computer belongs to a workspace, so these calls must not reveal one,
// even though the client used here has a workspace and device id.
TEST_F(RelayEndpoint, UnsignedRequestsCarryNoIdentity) {
  std::array<std::uint8_t, 32> invite{};
  invite.fill(0xab);
  // The result has two layers: the outer one tells whether the exchange worked, the inner one
  // whether a message was waiting. An empty mailbox is a success with nothing inside.
  auto none = join_take(*client_, invite, "join");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // Put straight into the relay under the invite's hex text and the direction, so it adds no entry
  // to the recorded requests.
  relay_->leave_join_message(base::hex_encode(invite), "join", {1, 2, 3});
  auto taken = join_take(*client_, invite, "join");
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ(**taken, (Bytes{1, 2, 3}));
  ASSERT_TRUE(join_leave(*client_, invite, "welcome", std::vector<std::uint8_t>{9}).has_value());
  EXPECT_EQ(relay_->join_message(base::hex_encode(invite), "welcome"), (fakes::RelayBytes{9}));
  for (const auto& request : relay_->requests()) {
    for (const auto& [name, value] : request.headers) EXPECT_NE(name.rfind("x-veldmark-", 0), 0u) << name;
  }
  // Index 2 is the join_leave call, after the two takes. The message byte 9 travels as the hex
  // text "09".
  EXPECT_EQ(relay_->requests()[2].body,
            R"({"direction":"welcome","invite":")" + base::hex_encode(invite) + R"(","message":"09"})");
}

TEST_F(RelayEndpoint, EveryEndpointSendsItsBody) {
  relay_->check_freshness(false);
  // Known to the relay through its genesis.
  auto chain = found_workspace(*open_, entry_, *client_);
  ASSERT_TRUE(chain.has_value()) << failure_message(chain.error());
  // Founding the workspace sent requests of its own; dropping them lets the indexes below start
  // with fetch_head.
  relay_->clear_requests();

  // The fallback values in this test differ from the expected ones, so an error cannot pass for a
  // good answer: 99 here is not the head 0 of an empty stream.
  ASSERT_EQ(fetch_head(*client_, "derived").value_or(99), 0u);
  ASSERT_TRUE(pull_batches(*client_, "authored", 5).has_value());
  // The push is expected to fail, but its request still reaches the relay and is compared below
  // like the others.
  EXPECT_FALSE(push_batches(*client_, "authored", counting_from(1), Bytes{1}, Bytes{2}, Bytes(64, 3)).has_value());
  ASSERT_TRUE(upload_blob(*client_, "ABCDEF", Bytes{1, 2}).has_value());
  ASSERT_TRUE(upload_portal_document(*client_, "0a", Bytes{7}).has_value());
  EXPECT_EQ(portal_drop(*client_, "0a").value_or(false), true);
  // The first drop removed the document, so the second succeeds with false: nothing was there to
  // remove.
  EXPECT_EQ(portal_drop(*client_, "0a").value_or(true), false);
  ASSERT_TRUE(fetch_portal_questions(*client_).has_value());
  // Deliberately out of order: the body below must list 3 before 1, as the caller gave them.
  const std::uint64_t ids[] = {3, 1};
  ASSERT_TRUE(ack_portal_questions(*client_, ids).has_value());
  ASSERT_TRUE(fetch_ai_key(*client_).has_value());

  const auto requests = relay_->requests();
  // Must stop the test on a mismatch, because the loop below uses the same index for the ten
  // expected entries.
  ASSERT_EQ(requests.size(), 10u);
  // One path and body per call, in the order of the calls above. Ids are part of the path, and
  // byte fields inside JSON are hex, so Bytes{2} appears as "02".
  const std::pair<std::string, std::string> expected[] = {
      {"/head", "{}"},
      {"/pull", R"({"after":5,"stream":"authored"})"},
      {"/push", R"({"batch_id":"0102030405060708090a0b0c0d0e0f10","body":"02","header":"01","signature":")" +
                    base::hex_encode(Bytes(64, 3)) + R"(","stream":"authored"})"},
      {"/blobs/put/ABCDEF", std::string("\x01\x02", 2)},
      {"/portal/put/0a", "\x07"},
      {"/portal/drop/0a", "{}"},
      {"/portal/drop/0a", "{}"},
      {"/portal/questions", "{}"},
      {"/portal/questions/ack", R"({"ids":[3,1]})"},
      {"/ai/key", "{}"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, expected[i].first);
    EXPECT_EQ(requests[i].body, expected[i].second) << requests[i].path;
  }
  EXPECT_EQ(relay_->blobs(hex_id(open_->workspace_id)).at("ABCDEF"), (fakes::RelayBytes{1, 2}));
  // Byte bodies go as octet streams, signed like the rest.
  for (const std::size_t i : {3u, 4u}) {
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[i].headers) {
      if (name == "content-type") {
        EXPECT_EQ(value, "application/octet-stream");
      }
      if (name.rfind("x-veldmark-", 0) == 0) names.push_back(name);
    }
    // Workspace, device, time, nonce and signature. Requests 3 and 4 are the blob and the portal
    // document.
    EXPECT_EQ(names.size(), 5u);
  }
}

TEST_F(RelayEndpoint, BadPathIdsAndEmptyAcksSendNothing) {
  // An empty id, one of 129 characters, one with a digit that is not hex and one with a slash,
  // which would change the path it is put into.
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("0g"), std::string("a/b")}) {
    auto blob = upload_blob(*client_, id, Bytes{1});
    ASSERT_FALSE(blob.has_value());
    // The client words its own refusal like one from the relay, so the message alone does not show
    // who refused; the request count at the end does.
    EXPECT_EQ(blob.error().message(), "the relay refused: bad_blob_name");
    EXPECT_FALSE(portal_drop(*client_, id).has_value());
  }
  // With no ids there is nothing to acknowledge, which counts as success without an exchange.
  EXPECT_TRUE(ack_portal_questions(*client_, {}).has_value());
  EXPECT_EQ(relay_->requests().size(), 0u);
}

// Every way an answer fails, through the relay's one-shot answers.
TEST_F(RelayEndpoint, AnswersMapToTheirErrors) {
  // An answer the relay is told to give, and the message the client must make of it.
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The 429 is judged by its status alone, as its body is not JSON. A 409 with head_moved has its
  // own message, and other refusals carry their code, even an empty one. A code that is not a
  // string, or a body that is not an object, cannot be decoded. The same goes for a 200 whose
  // links are missing, not strings, or of odd length such as "0".
  const Case cases[] = {
      {429, "not even json", "the relay asked to wait before trying again"},
      {409, R"({"code":"head_moved"})", "the membership changed while this was being prepared: read it again and retry"},
      {403, R"({"code":""})", "the relay refused: "},
      {403, R"({"code":"too_many_devices"})", "the relay refused: too_many_devices"},
      {500, R"({"code":5})", "a message could not be decoded"},
      {500, R"([1])", "a message could not be decoded"},
      {500, "", "a message could not be decoded"},
      {200, "", "a message could not be decoded"},
      {200, "{", "a message could not be decoded"},
      {200, R"({"links":["0"]})", "a message could not be decoded"},
      {200, R"({"links":[1]})", "a message could not be decoded"},
      {200, R"({})", "a message could not be decoded"},
  };
  for (const Case& c : cases) {
    relay_->script("/links", {c.status, c.body});
    auto links = fetch_links(*client_);
    ASSERT_FALSE(links.has_value()) << c.body;
    EXPECT_EQ(links.error().message(), c.message) << c.status << " " << c.body;
  }
  // Integers must be whole and non-negative; hex of either case reads.
  relay_->script("/head", {200, R"({"authored":5.0})"});
  // The JSON library keeps 5.0 as a floating-point number, so it is refused although its value is
  // whole.
  EXPECT_FALSE(fetch_head(*client_, "authored").has_value());
  relay_->script("/head", {200, R"({"authored":-1})"});
  EXPECT_FALSE(fetch_head(*client_, "authored").has_value());
  // The empty signature is accepted as zero bytes; the next answer leaves the field out
  // altogether, and that is an error.
  relay_->script("/pull", {200, R"({"batches":[{"seq":1,"header":"AB","body":"cd","signature":""}]})"});
  auto pulled = pull_batches(*client_, "authored", 0);
  ASSERT_TRUE(pulled.has_value());
  EXPECT_EQ(pulled->at(0).header, (Bytes{0xab}));
  relay_->script("/pull", {200, R"({"batches":[{"seq":1,"header":"AB","body":"cd"}]})"});
  EXPECT_FALSE(pull_batches(*client_, "authored", 0).has_value());
  relay_->script("/portal/questions", {200, R"({"questions":[{"id":4}]})"});
  auto questions = fetch_portal_questions(*client_);
  ASSERT_TRUE(questions.has_value());
  // A question without a portal still reads, with an empty name, whereas an id of the wrong type
  // fails the whole answer.
  EXPECT_EQ(questions->at(0).portal, "");
  relay_->script("/portal/questions", {200, R"({"questions":[{"id":"4"}]})"});
  EXPECT_FALSE(fetch_portal_questions(*client_).has_value());
  // The script is set for the start of the path, without the id. A "gone" that is not a boolean
  // reads as false, not as an error.
  relay_->script("/portal/drop/", {200, R"({"gone":"yes"})"});
  EXPECT_EQ(portal_drop(*client_, "ab").value_or(true), false);
  // A 429 on /join/take is "nothing waiting".
  relay_->script("/join/take", {429, ""});
  // The same status gave fetch_links an error above; only the meaning of this endpoint turns it
  // into an empty success.
  auto none = join_take(*client_, {}, "welcome");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// First in its process: the TLS library may keep an authority it was once given.
TEST_F(RelayEndpoint, ACertificateOfAnotherAuthorityIsNotTrusted) {
  fakes::TestAuthority other("another authority");
  const auto file = path("other.pem");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the client is made.
  std::ofstream(file) << other.certificate_pem();
  RelayOptions untrusted = options_;
  untrusted.trust_anchor_file = file.string();
  auto client = new_relay_client(untrusted, open_->workspace_id, open_->device_id, open_->signing_key);
  // Making the client succeeds even with the wrong authority; the mismatch shows only when it
  // connects.
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(fetch_links(*client).error().message(), "the relay could not be reached");
  // The connection fails before any request is sent, so the relay has recorded nothing.
  EXPECT_EQ(relay_->requests().size(), 0u);
}

// The silence limit ends an exchange in which nothing moves, not one that is slow: through a link
// of 1.2 s there and back a request takes longer than the limit and still comes, while a stalled
// relay is unreachable once the limit has passed.
TEST_F(RelayEndpoint, TheSilenceLimitTellsASlowRelayFromOneThatDoesNotAnswer) {
  fakes::SlowLink link(relay_->port());
  // One round trip stays under the 1.5 s limit, but the TLS handshake and the request need at
  // least one each, so the whole takes 2.4 s or more.
  link.set_round_trip(std::chrono::milliseconds(1'200));
  RelayOptions slow = options_;
  slow.base_address = link.base_url();
  slow.silence_limit = std::chrono::milliseconds(1'500);
  auto client = new_relay_client(slow, open_->workspace_id, open_->device_id, open_->signing_key);
  ASSERT_TRUE(client.has_value());
  relay_->script("/links", {200, R"({"links":[]})"});
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(fetch_links(*client).has_value());
  // Shows that the request really outlasted the limit; otherwise its success would prove nothing.
  EXPECT_GT(std::chrono::steady_clock::now() - start, slow.silence_limit);

  relay_->stall(true);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_links(*client).error().message(), "the relay could not be reached");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound rules out a failure for some quicker reason, and the upper one leaves two
  // seconds of slack for connecting and for a busy machine.
  EXPECT_GT(took, slow.silence_limit);
  EXPECT_LT(took, slow.silence_limit + std::chrono::milliseconds(2'000));
  relay_->stall(false);
}

TEST_F(RelayEndpoint, TransportFailuresAreUnreachable) {
  // The relay drops the connection in place of answering, so the status and body given here do not
  // reach the client.
  relay_->script("/links", {200, "{}", 0, /*drop=*/true});
  EXPECT_EQ(fetch_links(*client_).error().message(), "the relay could not be reached");

  // An answer over the size limit, and a relay slower than the time limit.
  RelayOptions small = options_;
  small.answer_limit = 8;
  small.time_limit = std::chrono::milliseconds(300);
  auto limited = new_relay_client(small, open_->workspace_id, open_->device_id, open_->signing_key);
  // Well-formed JSON, but far longer than the eight bytes allowed, so it counts as a failed
  // exchange and not as a decoding error.
  relay_->script("/links", {200, R"({"links":[],"padding":"0123456789"})"});
  EXPECT_EQ(fetch_links(*limited).error().message(), "the relay could not be reached");
  // The relay holds this answer for 1000 ms, while the client gives up after 300.
  relay_->script("/links", {200, R"({"links":[]})", 1000});
  EXPECT_EQ(fetch_links(*limited).error().message(), "the relay could not be reached");
  // No random bytes: nothing is sent.
  const std::size_t before = relay_->requests().size();
  client_->set_sources({[] { return std::uint64_t{1}; },
                        [] {
                          // Without a nonce there is nothing to sign, so the client must report
                          // this error and not go on with a weaker request.
                          return std::expected<std::array<std::uint8_t, 16>, crypto::CryptoError>(
                              std::unexpected(crypto::CryptoError(crypto::CryptoError::Kind::random_failed)));
                        }});
  EXPECT_EQ(fetch_links(*client_).error().message(), "the system could not provide random bytes");
  // The client waited about 300 ms before giving up, and 800 more passes the 1000 ms after which
  // the delayed request is recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(relay_->requests().size(), before + 1);  // the slow one arrives late, nothing else
}

}  // namespace
}  // namespace tallyhand::relay
