/*
 * Turns a lines failure into its message: the periods layer's own where there is one, else a fixed
 * text.
 */
#include "lines/lines_error.hpp"

#include <array>
#include <string_view>

namespace tallyhand::lines {
namespace {

// Indexed by the value of `LinesRefusal`, so the order and number of the texts must follow that
// enum.
constexpr std::array<std::string_view, 7> kRefusalTexts{
    "no such open line group",
    "a decision on tracks names no track",
    "no such track",
    "only album lines go to several tracks",
    "no such rule",
    "this decision can only be taken for the reports at hand",
    "a total does not fit in cents",
};

}  // namespace

std::string LinesError::message() const {
  if (const auto* failure = periods_error()) return failure->message();
  // With a periods failure ruled out above, the variant holds a refusal and the dereference is
  // valid.
  return std::string(kRefusalTexts[static_cast<std::size_t>(*refusal())]);
}

}  // namespace tallyhand::lines
