// invoke [--throw-in OPERATION] COMMAND JSON [COMMAND JSON ...]: runs named commands of the
// page, one after the other, through the shell's command handler with a headless shell (the
// workspace folder from HOME and the XDG variables, the system keychain, the workspace opened
// as at start-up). Each answer is printed on one line: the JSON value, or the error code alone
// ("unknown" for a call the shell rejects itself); the exit status is 1 when any call failed.
// A JSON argument "-" is read from standard input when its call comes (the calls before it have
// answered by then), so a test can hold that call back. The arguments are read as the window reads
// the page's messages: a key given twice, or nesting beyond the JSON limit, answers "bad_input"
// for that call without running it.
// --throw-in makes the named operation end by an exception inside the workspace lock, to show
// how the next command finds the workspace reopened. --smtp-trust-anchor FILE and --smtp-port
// PORT send statement mail to a test server: its certificate authority (a PEM file) in place of
// the system's trust store, and the loopback port it listens on in place of the settings' port
// (whose security rule, 465 or 587, still applies). The hosted services are those of the
// program's configuration (desktop/services/hosted_services.hpp: the file and its environment variables);
// --relay URL and --relay-trust-anchor FILE point the sync round and the relay commands at a
// test relay (its HTTPS address and the PEM file of its authority) in place of the configured
// one. --imap-trust-anchor FILE and --imap-connect HOST:PORT send the test logins of
// connect_mailbox and connect_microsoft to a test IMAP server: its authority in place of the
// built-in anchors, and the address and port connected to in place of the login's (TLS still
// checks the login's host name). The program itself has none of these, nor --feedback-endpoint
// URL and --feedback-trust-anchor FILE, which post send_feedback to a test service in place of
// the configured one, nor --model URL and --model-trust-anchor FILE, which send the mailbox
// workers' AI requests to a test model service (tallyhand-fake-model) and trust its authority.
#include <algorithm>
#include <expected>
#include <fstream>
#include <sstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "desktop/shell/invoke.hpp"
#include "desktop/shell/operations.hpp"
#include "desktop/shell/shell.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kInvokeUsage =
    "invoke [--throw-in OPERATION] [--smtp-trust-anchor FILE] [--smtp-port PORT] [--relay URL] "
    "[--relay-trust-anchor FILE] [--imap-trust-anchor FILE] [--imap-connect HOST:PORT] [--feedback-endpoint URL] "
    "[--feedback-trust-anchor FILE] [--model URL] [--model-trust-anchor FILE] COMMAND JSON|- [COMMAND JSON|- ...]";

// The operation layer, with one operation replaced by a thrown exception.
class ThrowingOperations final : public Operations {
 public:
  explicit ThrowingOperations(std::string name) : name_(std::move(name)) {}
  std::optional<tools::OperationKind> kind(std::string_view name) const override {
    return tool_operations().kind(name);
  }
  std::expected<nlohmann::json, tools::ToolError> run(tools::ToolContext& context, std::string_view name,
                                                     nlohmann::json input,
                                                     std::optional<tools::HumanApproval> approval) override {
    if (name == name_) throw std::runtime_error("invoke --throw-in");
    return tool_operations().run(context, name, std::move(input), std::move(approval));
  }

 private:
  std::string name_;
};

int run_invoke(std::span<const std::string> args) {
  std::optional<ThrowingOperations> throwing;
  mail::SmtpOptions smtp;
  // The hosted services as the program reads them; the flags below replace some for a test.
  auto services = load_hosted_services();
  if (!services) {
    fmt::print(stderr, "invoke: {}\n", services.error());
    return 1;
  }
  mail::ImapOptions imap;
  std::string feedback_trust_anchor;
  const auto port_of = [](const std::string& text) -> std::optional<std::uint16_t> {
    const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return std::nullopt;
    const unsigned long port = std::stoul(text);
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  };
  while (args.size() >= 2 && args[0].starts_with("--")) {
    if (args[0] == "--imap-trust-anchor") {
      std::ifstream in(args[1], std::ios::binary);
      std::stringstream pem;
      pem << in.rdbuf();
      if (!in) {
        fmt::print(stderr, "invoke: cannot read {}\n", args[1]);
        return 2;
      }
      imap.trust.pem = pem.str();
    } else if (args[0] == "--imap-connect") {
      const auto colon = args[1].rfind(':');
      const std::optional<std::uint16_t> port =
          colon == std::string::npos ? std::nullopt : port_of(args[1].substr(colon + 1));
      if (!port || colon == 0) return usage(kInvokeUsage);
      imap.connect_host = args[1].substr(0, colon);
      imap.connect_port = *port;
    } else if (args[0] == "--feedback-endpoint") {
      services->feedback_address = args[1];
    } else if (args[0] == "--feedback-trust-anchor") {
      feedback_trust_anchor = args[1];
    } else if (args[0] == "--throw-in") {
      throwing.emplace(args[1]);
    } else if (args[0] == "--smtp-trust-anchor") {
      std::ifstream in(args[1], std::ios::binary);
      std::stringstream pem;
      pem << in.rdbuf();
      if (!in) {
        fmt::print(stderr, "invoke: cannot read {}\n", args[1]);
        return 2;
      }
      smtp.trust.pem = pem.str();
    } else if (args[0] == "--relay") {
      services->relay_address = args[1];
    } else if (args[0] == "--relay-trust-anchor") {
      services->relay_trust_anchor = args[1];
    } else if (args[0] == "--model") {
      services->model_address = args[1];
    } else if (args[0] == "--model-trust-anchor") {
      services->model_trust_anchor = args[1];
    } else if (args[0] == "--smtp-port") {
      const std::string& text = args[1];
      unsigned long port = 0;
      const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
      if (digits) port = std::stoul(text);
      if (!digits || port == 0 || port > 65535) return usage(kInvokeUsage);
      smtp.connect_port = static_cast<std::uint16_t>(port);
    } else {
      return usage(kInvokeUsage);
    }
    args = args.subspan(2);
  }
  if (args.empty() || args.size() % 2 != 0) return usage(kInvokeUsage);
  if (std::count(args.begin(), args.end(), std::string("-")) > 1) {
    fmt::print(stderr, "tallyhand-dev: standard input can stand for one argument only\n");
    return 2;
  }
  // Each call's arguments, or the answer that refuses them. A "-" is read when its call comes,
  // so that whoever writes the input can hold that call back until it is ready.
  const auto arguments_of = [](const std::string& command, const std::string& argument)
      -> std::optional<std::expected<nlohmann::json, Answer>> {
    const std::optional<std::string> text = json_argument(argument);
    if (!text) return std::nullopt;
    auto parsed = parse_call_text(*text);
    if (!parsed && answer_code(parsed.error()) == "unknown") {
      fmt::print(stderr, "invoke: the arguments of {} are not JSON\n", command);
      return std::nullopt;
    }
    return parsed;
  };
  std::vector<std::optional<std::expected<nlohmann::json, Answer>>> arguments;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (args[i] == "-") {
      arguments.emplace_back();
      continue;
    }
    auto parsed = arguments_of(args[i - 1], args[i]);
    if (!parsed) return 2;
    arguments.push_back(std::move(parsed));
  }

  auto shell = headless_shell(std::move(*services), throwing ? &*throwing : nullptr);
  if (!shell) {
    fmt::print(stderr, "invoke: {}\n", shell.error());
    return 1;
  }
  (*shell)->set_mail_sending(std::move(smtp), (*shell)->microsoft_renewal());
  MailReading reading = (*shell)->mail_reading();
  reading.imap = std::move(imap);
  (*shell)->set_mail_reading(std::move(reading));
  FeedbackEndpoint feedback = (*shell)->feedback_endpoint();
  feedback.trust_anchor_file = std::move(feedback_trust_anchor);
  (*shell)->set_feedback_endpoint(std::move(feedback));
  int status = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!arguments[i]) {
      arguments[i] = arguments_of(args[2 * i], args[2 * i + 1]);
      if (!arguments[i]) return 2;
    }
    auto& given = *arguments[i];
    const Answer answer =
        given ? call_command_and_wait((*shell)->command_handler(), args[2 * i], std::move(*given)) : given.error();
    if (answer.resolved) {
      fmt::print("{}\n", answer.value.dump());
    } else {
      fmt::print("{}\n", answer_code(answer));
      status = 1;
    }
    std::fflush(stdout);
  }
  return status;
}

const Registration registration{
    {"invoke", "runs named commands of the page through the headless shell and prints each answer", run_invoke}};

}  // namespace
}  // namespace tallyhand::dev
