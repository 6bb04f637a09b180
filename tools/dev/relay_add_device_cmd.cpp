// tallyhand-dev relay-add-device --relay URL [--relay-trust-anchor FILE] [--role ROLE] MEMBER JOINER
// Adds the computer of the workspace folder JOINER to the membership chain at the relay, signed
// by the member computer of the folder MEMBER (founding the chain first when the relay holds
// none): the chain step of confirming an invited computer, for tests that link two homes without
// the invitation commands. The link is checked against the chain's rules before it is sent. The
// joiner then keeps the chain's first link and position, as a welcome would give them (a computer
// never takes a first link from what the relay serves). Prints the chain's new length.
#include <string>

#include <fmt/core.h>

#include "command.hpp"
#include "dev_workspace.hpp"
#include "relay/chain_at_relay.hpp"
#include "workspace/keychain_entry.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kRelayAddDeviceUsage =
    "relay-add-device --relay URL [--relay-trust-anchor FILE] [--role owner|admin|staff|read_only] MEMBER JOINER";

int run_relay_add_device(std::span<const std::string> args) {
  relay::RelayOptions options;
  options.base_address.clear();
  std::optional<sync::Role> role;
  while (args.size() >= 2 && args[0].starts_with("--")) {
    if (args[0] == "--relay") {
      options.base_address = args[1];
    } else if (args[0] == "--relay-trust-anchor") {
      options.trust_anchor_file = args[1];
    } else if (args[0] == "--role") {
      for (const auto r : {sync::Role::owner, sync::Role::admin, sync::Role::staff, sync::Role::read_only}) {
        if (sync::role_name(r) == args[1]) role = r;
      }
      if (!role) return usage(kRelayAddDeviceUsage);
    } else {
      return usage(kRelayAddDeviceUsage);
    }
    args = args.subspan(2);
  }
  if (args.size() != 2 || options.base_address.empty()) return usage(kRelayAddDeviceUsage);
  auto member = open_workspace_in(args[0]);
  auto joiner = open_workspace_in(args[1]);
  if (!member || !joiner) return 1;
  if (member->workspace_id != joiner->workspace_id) return failed("the two folders hold different workspaces");
  const auto keychain = workspace::keychain_entry(workspace::kBundleIdentifier);
  auto client = relay::new_relay_client(options, member->workspace_id, member->device_id, member->signing_key);
  if (!client) return failed(client.error().message());
  auto chain = relay::found_workspace(*member, keychain, *client);
  if (!chain) return failed(relay::failure_message(chain.error()));
  sync::DeviceAdded added;
  added.device = joiner->device_id;
  added.sign = joiner->signing_key.public_key();
  std::copy(joiner->encryption_key.public_key().begin(), joiner->encryption_key.public_key().end(), added.wrap.begin());
  added.role = role;
  const sync::Link link =
      sync::sign_link(chain->state.length + 1, chain->state.head, added, member->device_id, member->signing_key);
  auto extended = relay::push_new_link(*client, chain->links, link, sync::anchor_of(chain->state));
  if (!extended) return failed(extended.error().message());
  for (const auto* folder : {&member->folder, &joiner->folder}) {
    if (auto kept = relay::keep_position(*folder, keychain, *extended); !kept) {
      return failed(relay::failure_message(kept.error()));
    }
  }
  fmt::print("{}\n", extended->length);
  return 0;
}

const Registration registration{
    {"relay-add-device", "adds a second computer's device to the workspace's chain at the relay", run_relay_add_device}};

}  // namespace
}  // namespace tallyhand::dev
