// The GitHub App set-up from the desktop: checking the wanted name and organisation, starting the
// local listener, stopping it, and asking GitHub's public pages whether an app exists.

#include "app/commands/gen/github_commands.h"
#include "app/github_app/setup_listener.h"
#include "app/github_app/setup_pages.h"
#include "app/shell/shell.h"
#include "app/waits/off_worker.h"
#include "core/text_trim.h"
#include "platform/environment_variables.h"
#include "release/http/http_client.h"

namespace korvel::app::handlers {
namespace {

constexpr std::string_view kDefaultGithubUrl = "https://github.com";
constexpr std::string_view kProductUrl = "https://korvel.dev";

// GitHub's web address: KORVEL_GITHUB_URL when it is https or on this machine, else GitHub's own.
std::string github_web_url() {
  const auto configured = platform::environment_value("KORVEL_GITHUB_URL");
  std::string url =
      configured && !configured->empty() ? *configured : std::string(kDefaultGithubUrl);
  if (!http::is_https_url(url) && !http::is_loopback_url(url)) url = kDefaultGithubUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

Answer run(const desktop::GithubAppBeginArgs& args, WaitingCommand& context,
           const GithubOwners& owners) {
  const std::string name = trim_white_space(args.name);
  if (name.empty() || github_app::scalar_count(name) > 34) {
    return Answer::error("The app name must be 1-34 characters");
  }
  const std::string organisation = args.org ? trim_white_space(*args.org) : std::string{};
  if (!organisation.empty() && !github_app::is_github_org_name(organisation)) {
    return Answer::error("'" + organisation + "' is not a GitHub organization name");
  }
  const github_app::SetupRequest request{args.account_id, name, organisation, github_web_url(),
                                         std::string(kProductUrl)};
  // The set-up hands its code to the node it began on, never to one connected after.
  auto begun_on = owners.connection.held(context.scope);
  const github_app::SetupOwners kept{owners.github_app_setup,
                                     begun_on ? std::move(*begun_on) : nullptr, *owners.runtime};
  auto start = github_app::begin_setup(request, kept, context.shell);
  if (!start) return Answer::error(start.error().message);
  return Answer::json_text(json::quoted(*start));
}

Answer run(const desktop::GithubAppCancelArgs&, CallingThreadCommand&, const GithubOwners& owners) {
  owners.github_app_setup.cancel();
  return Answer::null();
}

Answer run(const desktop::GithubAppExistsArgs& args, WaitingCommand& context,
           const GithubOwners& owners) {
  if (!github_app::is_github_app_slug(args.slug)) {
    return Answer::error("'" + args.slug + "' is not a GitHub App name");
  }
  auto answer =
      off_worker(context.scope, owners.http_services.github, [&](const http::TransferStop& stop) {
        const http::HttpClient client({"Korvel", 10, 10, stop});
        return client.send("HEAD", github_web_url() + "/apps/" + args.slug, std::nullopt);
      });
  if (!answer) return Answer::error("Could not reach GitHub: " + answer.error().message);
  if (answer->status == 200) return Answer::json_text("true");
  if (answer->status == 404) return Answer::json_text("false");
  return Answer::error("GitHub answered " + http::status_text(answer->status) +
                       " for the app page");
}

}  // namespace korvel::app::handlers
