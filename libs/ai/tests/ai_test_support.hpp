// An in-process provider for the ask's and the jobs' tests: scripted results per task and model,
// a record of every request it was sent, and a hook run while a request is outstanding (to make
// other asks overlap with it).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ai/provider.hpp"

namespace tallyhand::ai::testing {

struct SentRequest {
  std::string text;
  AiTask task;
  AiModel model;
};

class ScriptedProvider final : public AiProvider {
 public:
  void script(AiTask task, AiModel model, AiResult result) { scripted_[{task, model}].push_back(std::move(result)); }
  // Runs once, inside the next request, before its result is given.
  void during_next_request(std::function<void()> hook) { hook_ = std::move(hook); }

  PendingAnswer send(const AiRequest& request) const override {
    return PendingAnswer([this, request] {
      sent_.push_back({std::string(request.text), request.task, request.model});
      if (auto hook = std::exchange(hook_, nullptr)) hook();
      auto& queue = scripted_[{request.task, request.model}];
      if (queue.empty()) return AiResult(std::unexpected(AiError(AiError::Kind::unavailable)));
      AiResult result = std::move(queue.front());
      queue.pop_front();
      return result;
    });
  }

  const std::vector<SentRequest>& sent() const { return sent_; }

 private:
  mutable std::map<std::pair<AiTask, AiModel>, std::deque<AiResult>> scripted_;
  mutable std::vector<SentRequest> sent_;
  mutable std::function<void()> hook_;
};

inline AiResult answer(std::string text, std::string model = "claude-haiku-4-5", TokenUsage usage = {10, 5, 0, 0}) {
  return AiAnswer{std::move(text), std::move(model), usage};
}

}  // namespace tallyhand::ai::testing
