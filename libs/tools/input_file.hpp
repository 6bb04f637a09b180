// Reading a file that an operation's input names by its path on this computer.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "tools/error.hpp"

namespace tallyhand::tools {

// Nothing larger can be stored as a blob, so nothing larger is worth reading.
inline constexpr std::uint64_t kLargestInputFile = 209'715'200;

// The whole file at `path`, read only when it is a regular file (links followed) of at most
// kLargestInputFile bytes: the file is opened without waiting (a FIFO with no writer does not
// block) and the opened file itself is checked, so a folder, a device such as /dev/zero, a FIFO
// or a larger file is "file" at once, without a byte read. Any other failure is "file" too, and
// so is a path that is empty, holds a NUL or is relative (a program's working folder is no
// folder the label chose). The error's message names the cause and the path: "no file at
// \"/x\"", "\"/x\" is a folder", "the path must be absolute: \"x\"", ... An empty file is
// read as no bytes; the caller says what that means.
std::expected<std::vector<std::uint8_t>, ToolError> read_input_file(std::string_view path);

}  // namespace tallyhand::tools
