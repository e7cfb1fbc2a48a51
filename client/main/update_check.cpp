#include "client/main/update_check.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/settings/update_settings.h"
#include "client/update/off_loop.h"
#include "client/update/update_source.h"
#include "core/build_info.h"
#include "core/product.h"
#include "release/remote_update.h"

namespace korvel::entry {

namespace asio = boost::asio;

struct UpdateCheckTask::State {
  explicit State(const asio::any_io_executor& executor) : wake(executor) {}

  bool done = false;
  std::optional<std::string> version;
  asio::steady_timer wake;  // cancelled when the check finishes, to end a join early
};

UpdateCheckTask UpdateCheckTask::start(const asio::any_io_executor& executor, UpdateCheck check) {
  UpdateCheckTask task;
  if (!check) return task;
  auto state = std::make_shared<State>(executor);
  task.state_ = state;
  // The function object goes to co_spawn whole: a lambda coroutine reads its captures from it
  // while it runs.
  asio::co_spawn(executor, std::move(check),
                 [state](std::exception_ptr failed, std::optional<std::string> version) {
                   state->done = true;
                   // A check that threw found nothing worth telling.
                   if (!failed) state->version = std::move(version);
                   state->wake.cancel();
                 });
  return task;
}

asio::awaitable<std::optional<std::string>> UpdateCheckTask::join(std::chrono::milliseconds limit) {
  if (!state_) co_return std::nullopt;
  if (!state_->done) {
    state_->wake.expires_after(limit);
    boost::system::error_code ignored;
    co_await state_->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (!state_->done) co_return std::nullopt;
  co_return state_->version;
}

UpdateCheck release_check() {
  return []() -> asio::awaitable<std::optional<std::string>> {
    // Only a machine whose node follows releases asks for them: a program that merely drives
    // other nodes contacts no release site on its own.
    auto settings = settings::read_local_node_update_settings();
    if (!settings || !settings->auto_check) co_return std::nullopt;
    // Owned by this frame: a command that ends first drops the frame with the runtime, which
    // stops the lookup's transfer and joins its thread before the program ends.
    const auto check = update::start_off_loop<std::optional<std::string>>(
        [settings = std::move(*settings)](const http::TransferStop& stop) {
          return release::check_cli_update_available(update::configured_manifest_base(settings),
                                                     settings.token, product::kUpdateAddress,
                                                     build_info::kVersion, stop);
        });
    co_return co_await update::await_off_loop(*check);
  };
}

std::string update_notice(std::string_view newer, std::string_view current) {
  return fmt::format(
      "\nA new version of korvel is available: v{}  (you have v{})\n"
      "Run `korvel update` to upgrade.\n",
      newer, current);
}

}  // namespace korvel::entry
