/*
 * Carries an update from a check through its download to the installation, and answers commands
 * about its state. update_check_task owns a check from setting the busy flag to clearing it, and
 * records its progress in shared fields, whose lock it lets go before it waits for the pool or
 * emits. The downloaded archive passes from the task into the ready field; restart_to_update moves
 * it out to install it and puts it back after a failure.
 */
#include "desktop/services/updater.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/utf8.hpp"
#include "desktop/shell/clock.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "desktop/shell/version.hpp"
#include "store/notes.hpp"

namespace tallyhand::updater {

std::string_view status_name(UpdateStatus status) noexcept {
  switch (status) {
    case UpdateStatus::idle: return "idle";
    case UpdateStatus::checking: return "checking";
    case UpdateStatus::up_to_date: return "up_to_date";
    case UpdateStatus::downloading: return "downloading";
    case UpdateStatus::ready: return "ready";
    case UpdateStatus::failed: return "failed";
    case UpdateStatus::not_set_up: return "not_set_up";
  }
  return "idle";
}

// The lock is taken before the fields are touched, and the mark is cleared only after the reset.
// The reset also drops busy, so a holder interrupted in the middle of a check cannot block later
// checks.
Updates::Guard::Guard(Updates& updates) : guard_(updates.mutex_), fields_(&updates.fields_) {
  if (guard_.was_broken()) {
    *fields_ = UpdateFields{};
    guard_.clear_broken();
  }
}

namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

nlohmann::ordered_json update_state_json(const UpdateStateView& view) {
  nlohmann::ordered_json json;
  json["current"] = view.current;
  json["status"] = status_name(view.status);
  json["ready"] = text_or_null(view.ready);
  nlohmann::ordered_json notes;
  notes["en"] = text_or_null(view.notes_en);
  notes["fr"] = text_or_null(view.notes_fr);
  json["notes"] = std::move(notes);
  json["pending"] = text_or_null(view.pending);
  json["checked_at"] = view.checked_at ? nlohmann::ordered_json(*view.checked_at) : nlohmann::ordered_json(nullptr);
  json["automatic"] = view.automatic;
  return json;
}

std::string write_update_state(const UpdateStateView& view) { return update_state_json(view).dump(); }

std::optional<std::string> release_notes(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // The first 2,000 scalar values: count the bytes that do not continue a character.
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    const auto byte = static_cast<unsigned char>(text[end]);
    // A UTF-8 continuation byte has the form 10xxxxxx, so masking with 0xC0 leaves 0x80: é is C3
    // A9, and only C3 counts. The loop breaks at the lead byte of character 2,001, so no character
    // is split; 2,001 times é stops with end at 4000.
    if ((byte & 0xC0) != 0x80) {
      if (characters == 2000) break;
      ++characters;
    }
  }
  return std::string(text.substr(0, end));
}

}  // namespace tallyhand::updater

namespace tallyhand {
namespace {

using updater::ReadyUpdate;
using updater::UpdateStatus;

enum class Outcome { failed, up_to_date, already_ready, downloaded };

void emit_view(Shell& shell, const updater::UpdateStateView& view) {
  shell.emit("update:state", updater::write_update_state(view));
}

}  // namespace

bool update_checks_setting(Shell& shell) {
  auto guard = lock_core(shell.core());
  if (!guard) return true;
  auto note = store::get_note(guard->database, "updates.automatic");
  return !(note && *note && **note == "off");
}

updater::UpdateStateView update_state_view(Shell& shell, bool automatic) {
  updater::UpdateStateView view;
  view.current = std::string(kProgramVersion);
  view.automatic = automatic;
  auto state = shell.updates().lock();
  view.status = state->status;
  if (state->ready) {
    view.ready = state->ready->update.version;
    view.notes_en = state->ready->notes_en;
    view.notes_fr = state->ready->notes_fr;
  }
  view.pending = state->pending;
  view.checked_at = state->checked_at;
  if (!shell.updates_set_up()) view.status = UpdateStatus::not_set_up;
  return view;
}

boost::asio::awaitable<updater::UpdateStateView> read_update_state(Shell& shell) {
  // Reading the setting waits for the workspace lock, which another thread may hold, so it is done
  // on the pool. That lock is released before update_state_view takes the updater's own.
  auto work = [&shell] { return update_checks_setting(shell); };
  const auto automatic = co_await run_blocking(shell.runtime().blocking(), std::move(work));
  co_return update_state_view(shell, automatic.value_or(true));
}

boost::asio::awaitable<void> emit_update_state(Shell& shell) {
  emit_view(shell, co_await read_update_state(shell));
}

std::optional<std::uint64_t> last_update_check_start(Shell& shell) { return shell.updates().lock()->last_attempt_ms; }

boost::asio::awaitable<void> update_check_task(Shell& shell) {
  if (!shell.updates_set_up()) co_return;
  {
    auto state = shell.updates().lock();
    // Testing and setting busy under one hold of the lock lets just one of two tasks started
    // together go on.
    if (state->busy) co_return;
    state->busy = true;
    state->status = UpdateStatus::checking;
    state->last_attempt_ms = unix_millis(shell.now());
  }
  co_await emit_update_state(shell);

  // The network work runs on the pool for blocking work; the state is set between its steps.
  Outcome outcome = Outcome::failed;
  std::optional<ReadyUpdate> downloaded;
  auto check = [&shell]() -> std::expected<std::pair<std::unique_ptr<updater::SelfUpdater>,
                                                     std::optional<updater::UpdateOffer>>,
                                           updater::CheckFailure> {
    auto made = shell.make_updater();
    if (!made) return std::unexpected(updater::CheckFailure::failed);
    auto offer = (*made)->check();
    if (!offer) return std::unexpected(offer.error());
    return std::pair(std::move(*made), std::move(*offer));
  };
  auto checked = co_await run_blocking(shell.runtime().blocking(), std::move(check));
  if (checked && *checked && !(*checked)->second) {
    outcome = Outcome::up_to_date;
  } else if (checked && !*checked && (*checked).error() == updater::CheckFailure::no_platform) {
    // no_platform is shown as up to date rather than as a failure, and so also drops a ready
    // update.
    outcome = Outcome::up_to_date;
  } else if (checked && *checked) {
    auto& [self_updater, offer] = **checked;
    bool already = false;
    {
      auto state = shell.updates().lock();
      // With 1.4.0 ready, an offer of 1.4.0 skips the download and keeps the archive; an offer of
      // 1.5.0 goes on, and the 1.4.0 archive is not replaced until the new one has arrived.
      if (state->ready && state->ready->update.version == offer->version) {
        already = true;
      } else {
        state->status = UpdateStatus::downloading;
        state->pending = offer->version;
      }
    }
    if (already) {
      outcome = Outcome::already_ready;
    } else {
      co_await emit_update_state(shell);
      // The raw pointers lead into checked, which lives in the coroutine's frame until the task
      // ends, so they stay valid while the pool downloads.
      updater::SelfUpdater* client = self_updater.get();
      const updater::UpdateOffer* wanted = &*offer;
      auto download = [client, wanted] { return client->download(*wanted); };
      auto archive = co_await run_blocking(shell.runtime().blocking(), std::move(download));
      if (archive && *archive) {
        ReadyUpdate ready;
        // Both notes are read before the offer is moved into ready.update below, which would leave
        // nothing to rely on. A missing note becomes a JSON null, for which release_notes gives
        // none.
        ready.notes_en = updater::release_notes(offer->notes ? nlohmann::json(*offer->notes) : nlohmann::json());
        const auto fr = offer->document.find("notes_fr");
        ready.notes_fr = updater::release_notes(fr != offer->document.end() ? *fr : nlohmann::json());
        ready.archive = std::move(**archive);
        ready.update = std::move(*offer);
        downloaded = std::move(ready);
        outcome = Outcome::downloaded;
      }
    }
  }

  {
    auto state = shell.updates().lock();
    state->busy = false;
    state->pending.reset();
    state->checked_at = unix_millis(shell.now()) / 1000;
    switch (outcome) {
      case Outcome::failed: state->status = UpdateStatus::failed; break;
      case Outcome::up_to_date:
        state->status = UpdateStatus::up_to_date;
        // An archive from an earlier check is dropped once a check finds nothing to offer.
        state->ready.reset();
        break;
      case Outcome::already_ready: state->status = UpdateStatus::ready; break;
      case Outcome::downloaded:
        state->status = UpdateStatus::ready;
        state->ready = std::move(downloaded);
        break;
    }
  }
  co_await emit_update_state(shell);
}

boost::asio::awaitable<CommandResult> update_state(Shell& shell, Arguments&, const CommandRow&) {
  co_return nlohmann::json(updater::update_state_json(co_await read_update_state(shell)));
}

boost::asio::awaitable<CommandResult> check_for_updates(Shell& shell, Arguments&, const CommandRow&) {
  bool start = false;
  if (shell.updates_set_up()) {
    auto state = shell.updates().lock();
    if (!state->busy) {
      // The status is set here so that the answer below can show it even when the task has not
      // begun. busy is left to the task, which would otherwise find it set and return without
      // checking.
      state->status = UpdateStatus::checking;
      start = true;
    }
  }
  if (start) {
    boost::asio::co_spawn(shell.runtime().workers(), update_check_task(shell),
                          [](std::exception_ptr failure) noexcept {
                            if (failure) pass_unrecoverable(failure);
                          });
  }
  co_return nlohmann::json(updater::update_state_json(co_await read_update_state(shell)));
}

boost::asio::awaitable<CommandResult> set_update_checks(Shell& shell, Arguments& arguments, const CommandRow& row) {
  const bool on = arguments.boolean(0);
  auto work = [&shell, on]() -> CommandResult {
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
    if (!store::set_note(guard->database, "updates.automatic", on ? "on" : "off")) {
      return std::unexpected(ErrorCode("storage"));
    }
    return nlohmann::json(nullptr);
  };
  auto saved = co_await blocking_step(shell.runtime(), row, std::move(work));
  if (!saved) co_return std::unexpected(saved.error());
  // Built from the value just saved rather than by reading the note again; the event and the
  // answer share this one view.
  const auto view = update_state_view(shell, on);
  emit_view(shell, view);
  co_return nlohmann::json(updater::update_state_json(view));
}

boost::asio::awaitable<CommandResult> restart_to_update(Shell& shell, Arguments&, const CommandRow& row) {
  auto made = shell.make_updater();
  // Tested before the ready update is taken, so this refusal leaves it in place. A failed
  // make_updater is reported later, after no_update has had its turn.
  if (made && !(*made)->can_install()) co_return std::unexpected(ErrorCode("move_to_applications"));
  std::optional<ReadyUpdate> ready;
  {
    auto state = shell.updates().lock();
    ready = std::move(state->ready);
    // A moved-from optional still holds a value, so without this reset a second call would take an
    // emptied update instead of answering no_update.
    state->ready.reset();
  }
  if (!ready) co_return std::unexpected(ErrorCode("no_update"));
  if (!made) {
    shell.updates().lock()->ready = std::move(ready);
    co_await emit_update_state(shell);
    co_return std::unexpected(ErrorCode("update_failed"));
  }
  auto client = std::shared_ptr<updater::SelfUpdater>(std::move(*made));
  // Shared between the pool's work and this coroutine, which needs the update back when the
  // installation fails.
  auto held = std::make_shared<std::optional<ReadyUpdate>>(std::move(ready));
  // The workspace lock is held from before the installation until the process ends, so that no
  // work on the workspace runs while the program is replaced.
  auto work = [&shell, client, held]() -> CommandResult {
    // The guard is not tested for an open workspace: the lock alone is wanted, and the
    // installation goes ahead with none open.
    auto guard = lock_core(shell.core());
    if (auto installed = client->install((*held)->update, (*held)->archive); !installed) {
      return std::unexpected(ErrorCode("update_failed"));
    }
    client->restart();
    held->reset();
    return nlohmann::json(nullptr);
  };
  auto installed = co_await blocking_step(shell.runtime(), row, std::move(work));
  if (installed) co_return installed;
  if (*held) {
    shell.updates().lock()->ready = std::move(**held);
    co_await emit_update_state(shell);
  }
  co_return std::unexpected(ErrorCode("update_failed"));
}

}  // namespace tallyhand
