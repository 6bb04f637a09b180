#include "tools/blockers.hpp"

#include <nlohmann/json.hpp>

#include "royalty/problem_json.hpp"

namespace tallyhand::tools {

void add_blockers(nlohmann::json& answer, const std::vector<std::string>& texts,
                  const std::vector<royalty::RoyaltyProblem>& problems) {
  answer["blockers"] = texts;
  if (!problems.empty()) {
    answer["problems"] = royalty::problems_json(problems);
    return;
  }
  nlohmann::json alone = nlohmann::json::array();
  for (const std::string& text : texts) alone.push_back(royalty::too_large_json(text));
  answer["problems"] = std::move(alone);
}

void add_blockers(nlohmann::json& answer, const royalty::RoyaltyError& error) {
  if (error.kind() == royalty::RoyaltyError::Kind::overflow) {
    add_blockers(answer, {error.message()}, {});
    return;
  }
  add_blockers(answer, royalty::problem_texts(error.problems()), error.problems());
}

}  // namespace tallyhand::tools
