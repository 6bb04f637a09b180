// The registry of named operations: the fixed table of the operations that the page (and a
// few desktop commands) may run on the workspace, each with its kind.
//
// A name is compared byte for byte, case-sensitive: "Rows.get" and "rows.get " are unknown.
// The lookup is a linear scan of the table; there is no index, the names are few and short.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tallyhand::tools {

// A read changes nothing and needs no approval. A write needs a `HumanApproval`, is refused
// while the workspace requires a newer program, and commits through the store.
enum class OperationKind { read, write };

// One registry entry.
struct ToolSpec {
  std::string_view name;
  OperationKind kind;
};

// The number of registered operations.
inline constexpr std::size_t kToolCount = 71;

// The kToolCount entries, in registry order (reads and writes mixed).
std::span<const ToolSpec> tool_registry() noexcept;

// The first entry whose name equals `name` exactly; null when none does.
const ToolSpec* find_tool(std::string_view name) noexcept;

// The kind of the operation called `name`; nothing for a name outside the registry.
std::optional<OperationKind> operation_kind(std::string_view name) noexcept;

}  // namespace tallyhand::tools
