// The pure parts of the desktop shell: the permission authority as built, the asset table's
// lookup and streams, the placement arithmetic and which navigations of a window are the
// application's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/all_commands.h"
#include "app/context/app_context.h"
#include "app/context/asset_serving.h"
#include "app/context/path_hash/siphash.h"
#include "app/log/app_log.h"
#include "app/shell/deep_link.h"
#include "app/shell/gtk/engine_environment.h"
#include "app/shell/gtk/engine_run_folder.h"
#include "app/shell/gtk/page_navigation.h"
#include "app/shell/gtk/page_process_ends.h"
#include "app/shell/gtk/window_shell_host.h"
#include "app/shell/placement.h"
#include "app/waits/scopes_for_tests.h"
#include "platform/display_names.h"

namespace korvel::app {
namespace {

// The shell serves every plugin command the table grants, but the tray's, the developer-tools
// toggle and the two window questions of other systems, and serves no command it does not grant.
TEST(PluginTable, ServesExactlyTheGrantedCommands) {
  const PermissionAuthority a = build_permission_authority();
  std::vector<std::string> unserved;
  for (const auto& [key, grants] : a.commands) {
    if (!desktop::find_any_command(key)) unserved.push_back(key);
  }
  const std::vector<std::string> expected = {
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      "plugin:webview|internal_toggle_devtools",
      "plugin:window|activity_name",
      "plugin:window|scene_identifier",
  };
  EXPECT_EQ(unserved, expected);
  for (std::string_view key : {"plugin:window|set_size", "plugin:opener|open_path",
                               "plugin:deep-link|register", "plugin:clipboard|read_html"}) {
    EXPECT_EQ(desktop::find_any_command(key), nullptr) << key;
  }
}

TEST(LinkScheme, BecomesTheDefaultHandlerAndKeepsTheRest) {
  const std::string entry = "dev.tessim.korvel-links.desktop";
  const std::string line = "x-scheme-handler/korvel=" + entry + "\n";
  EXPECT_EQ(with_default_handler("", entry), "[Default Applications]\n" + line);
  EXPECT_EQ(with_default_handler("[Added Associations]\na=b.desktop\n", entry),
            "[Added Associations]\na=b.desktop\n\n[Default Applications]\n" + line);
  EXPECT_EQ(with_default_handler("[Default Applications]\nx-scheme-handler/korvel=o.desktop\n"
                                 "[Other]\nx-scheme-handler/korvel=keep.desktop\n",
                                 entry),
            "[Default Applications]\n" + line + "[Other]\nx-scheme-handler/korvel=keep.desktop\n");
  EXPECT_EQ(with_default_handler("[Default Applications]\nt=u.desktop\n[Next]\n", entry),
            "[Default Applications]\nt=u.desktop\n" + line + "[Next]\n");
  EXPECT_EQ(links_in({"korvel_app", "korvel://a", "korvel:", "https://b", "--x"}),
            std::vector<std::string>{"korvel://a"});
  const std::string longest = "korvel://" + std::string(kMaxLinkBytes - 9, 'a');
  const std::string too_long = longest + "a";
  const auto taken = links_in({"korvel_app", too_long, longest});
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].size(), kMaxLinkBytes);
}

TEST(PermissionAuthority, HasTheCatalogueAndTableItIsBuiltFrom) {
  const PermissionAuthority a = build_permission_authority();
  EXPECT_EQ(a.manifests.size(), 16u);
  std::size_t permissions = 0;
  for (const auto& [key, m] : a.manifests) permissions += m.permissions.size();
  EXPECT_EQ(permissions, 450u);
  EXPECT_EQ(a.commands.size(), 128u);
  std::size_t entries = 0, overlay = 0;
  for (const auto& [key, grants] : a.commands) {
    entries += grants.size();
    for (const Grant& g : grants) overlay += g.windows.front().text() == "push-to-talk";
  }
  EXPECT_EQ(entries, 141u);
  EXPECT_EQ(overlay, 6u);
  EXPECT_EQ(a.commands.at("plugin:event|emit").size(), 5u);
  EXPECT_EQ(a.commands.at("plugin:window|internal_toggle_maximize").size(), 2u);
  EXPECT_TRUE(a.denied.empty());
  EXPECT_FALSE(a.manifests.at("clipboard").default_set);
  EXPECT_TRUE(a.manifests.at("global-shortcut").default_set->members.empty());
  EXPECT_EQ(a.manifests.at("dialog").permissions.at("allow-ask").allow,
            std::vector<std::string>{"message"});
}

TEST(PermissionAuthority, ChecksWindowAndOrigin) {
  const PermissionAuthority a = build_permission_authority();
  struct Case {
    const char* command;
    const char* window;
    CallOrigin origin;
    bool admitted;
  } cases[] = {
      {"plugin:event|listen", "push-to-talk", CallOrigin::local, true},
      {"plugin:app|version", "push-to-talk", CallOrigin::local, false},
      {"plugin:menu|popup", "detached-", CallOrigin::local, true},
      {"plugin:deep-link|get_current", "detached", CallOrigin::local, false},
      {"plugin:dialog|ask", "main", CallOrigin::local, false},
      {"plugin:global-shortcut|register_all", "main", CallOrigin::local, false},
      {"open_detached_window", "anything", CallOrigin::local, true},
      {"open_detached_window", "main", CallOrigin::remote, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(a.check(c.command, c.window, c.origin)), c.admitted)
        << c.command << " from " << c.window;
  }
}

// Expected words from a reference implementation that gives SipHash-2-4-128's published vectors
// when run with two and four rounds.
// A window is navigated only by the application: its first page once, a reload of the page
// shown, a move within it; never a drop's, a link's or a page's own address.
TEST(PageNavigation, OnlyTheApplicationsOwnNavigationsPass) {
  constexpr std::string_view kOpened = "korvel-app://localhost/index.html";
  struct Case {
    std::string_view to;
    bool first_shown, reload, reopening, passes;
  };
  const Case cases[] = {
      {kOpened, false, false, false, true},
      {"korvel-app://localhost/other.html", false, false, false, false},
      {"about:blank", false, false, false, false},
      {kOpened, true, true, false, true},
      {kOpened, true, false, false, false},  // the same address again, as a drop of it
      {"korvel-app://localhost/index.html?script=x", true, false, false, false},
      {"korvel-app://localhost/index.html?script=x", true, true, false, false},
      {"korvel-app://localhost/index.html#section", true, false, false, true},
      {"korvel-app://localhost/other.html#section", true, false, false, false},
      {"about:blank", true, false, false, false},
      {"about:srcdoc", true, false, false, false},
      {"file:///etc/hostname", true, false, false, false},
      {"data:text/html,x", true, false, false, false},
      {"", true, false, false, false},
      // the page's process ended: its first page again, and nothing else
      {kOpened, true, false, true, true},
      {"korvel-app://localhost/other.html", true, false, true, false},
      {"about:blank", true, false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(application_navigation(c.to, kOpened, kOpened, c.first_shown, c.reload, c.reopening),
              c.passes)
        << c.to << " first_shown=" << c.first_shown << " reload=" << c.reload
        << " reopening=" << c.reopening;
  }
}

// A redirect is judged by the address the window committed, whatever the navigation it ends: it
// passes only to the very page the navigation would load.
TEST(PageNavigation, ARedirectPassesOnlyToThePageItWouldLoadAnyway) {
  constexpr std::string_view kOpened = "korvel-app://localhost/index.html";
  struct Case {
    std::string_view to;
    bool first_shown, reload, reopening, passes;
  };
  const Case cases[] = {
      {"http://elsewhere.example/", true, true, false, false},  // a reload's redirect away
      {"korvel-app://localhost/other.html", true, true, false, false},
      {"korvel-app://localhost/index.html#x", true, false, false, false},
      {"http://elsewhere.example/", false, false, false, false},  // the first load's
      {"http://elsewhere.example/", true, false, true, false},    // the reopening's
      {kOpened, true, true, false, true},                         // to itself
      {kOpened, false, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(application_navigation(c.to, kOpened, kOpened, c.first_shown, c.reload, c.reopening,
                                     /*redirect=*/true),
              c.passes)
        << c.to << " first_shown=" << c.first_shown << " reload=" << c.reload;
  }
}

// The engine's variables the environment loses before the toolkit and the engine start, and
// those it keeps.
TEST(EngineEnvironment, TheEnginesVariablesAreRemovedAndOthersKept) {
  struct Case {
    std::string_view name;
    bool removed;
  };
  const Case cases[] = {
      {"WEBKIT_INSPECTOR_HTTP_SERVER", true},
      {"WEBKIT_INSPECTOR_SERVER", true},
      {"WEBKIT_INSPECTOR_PIPE", true},
      {"WEBKIT_INJECTED_BUNDLE_PATH", true},
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", true},
      {"WEBKIT_A_KNOB_OF_A_LATER_ENGINE", true},
      {"JSC_useDollarVM", true},
      {"WEB_PROCESS_CMD_PREFIX", true},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", false},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", false},
      {"WEBKIT", false},
      {"PATH", false},
      {"KORVEL_SHELL_TRACE", false},
      {"MY_WEBKIT_INSPECTOR_SERVER", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::removes_variable(c.name), c.removed) << c.name;
  }
}

TEST(EngineEnvironment, ABaseFolderNamedByARelativePathIsRemovedAndAWholeOneKept) {
  struct Case {
    const char* name;
    const char* value;
    bool kept;
  };
  const Case cases[] = {
      {"XDG_RUNTIME_DIR", "bad755", false},    {"XDG_CACHE_HOME", "./cache", false},
      {"XDG_CONFIG_HOME", "", false},          {"XDG_DATA_HOME", "../data", false},
      {"XDG_STATE_HOME", "/tmp/state", true},  {"XDG_RUNTIME_DIR_X", "relative", true},
      {"XDG_DATA_DIRS", "relative:/usr", true}};
  std::vector<std::pair<std::string, std::optional<std::string>>> before;
  for (const Case& c : cases) {
    const char* was = std::getenv(c.name);
    before.emplace_back(c.name, was ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(c.name, c.value, 1);
  }
  const std::vector<std::string> removed = engine::remove_engine_environment();
  for (const Case& c : cases) {
    const char* now = std::getenv(c.name);
    EXPECT_EQ(now != nullptr, c.kept) << c.name << "=" << c.value;
    EXPECT_EQ(std::find(removed.begin(), removed.end(), c.name) == removed.end(), c.kept) << c.name;
  }
  for (const auto& [name, value] : before) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// A page whose process ends is loaded again up to the bound of ends within its time; the next
// end within it stops the page once, and later ends change nothing.
TEST(PageProcessEnds, PastTheBoundWithinItsTimeThePageIsStoppedOnce) {
  using Next = PageProcessEnds::Next;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::vector<seconds> ends;  // since the first
    std::vector<Next> expected;
  };
  const Case cases[] = {
      {"ends at engine speed",
       {seconds{0}, seconds{0}, seconds{0}, seconds{0}, seconds{0}},
       {Next::load_again, Next::load_again, Next::load_again, Next::stop, Next::stopped}},
      {"the bound itself",
       {seconds{0}, seconds{20}, seconds{40}},
       {Next::load_again, Next::load_again, Next::load_again}},
      {"the fourth just within",
       {seconds{0}, seconds{1}, seconds{2}, seconds{59}},
       {Next::load_again, Next::load_again, Next::load_again, Next::stop}},
      {"ends spread past the time",
       {seconds{0}, seconds{30}, seconds{59}, seconds{60}, seconds{120}, seconds{180},
        seconds{240}},
       {Next::load_again, Next::load_again, Next::load_again, Next::load_again, Next::load_again,
        Next::load_again, Next::load_again}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageProcessEnds ends;
    const auto start = PageProcessEnds::Clock::time_point{} + std::chrono::hours{1};
    std::vector<Next> seen;
    for (const seconds at : c.ends) {
      const bool predicted = ends.next_end_stops(start + at);
      seen.push_back(ends.ended(start + at));
      EXPECT_EQ(predicted, seen.back() != Next::load_again);
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(ends.stopped(), c.expected.back() != Next::load_again);
  }
}

// Every spelling of one display is one identity, and so one instance's channel: the screen is
// dropped, the number is read as X reads it, a local name, a loopback one and one of this
// machine's own name are the server of that number on this machine, and a name of no known form
// is no X display at all.
TEST(DesktopDisplayNames, EverySpellingOfOneDisplayIsOneIdentity) {
  using Reach = platform::XDisplayName::Reach;
  struct Case {
    std::string_view display;
    std::optional<Reach> reach;  // none: not an X display's name
    std::string_view identity;
    std::string_view own_host = "";
  };
  const Case cases[] = {
      {":0", Reach::local, ":0"},
      {":0.0", Reach::local, ":0"},
      {"unix:0", Reach::local, ":0"},
      {"unix/:0.1", Reach::local, ":0"},
      {"local/unix:0", Reach::local, ":0"},
      {"localhost:0", Reach::loopback, ":0"},
      {"LocalHost:0.0", Reach::loopback, ":0"},
      {"127.0.0.1:0", Reach::loopback, ":0"},
      {"127.1.2.3:0", Reach::loopback, ":0"},
      {"tcp/localhost:0", Reach::loopback, ":0"},
      {"[::1]:0", Reach::loopback, ":0"},
      {":1", Reach::local, ":1"},
      {":061", Reach::local, ":61"},
      {"unix:007.0", Reach::local, ":7"},
      {":000", Reach::local, ":0"},
      {"localhost:010", Reach::loopback, ":10"},
      {"korvel-box:4", Reach::loopback, ":4", "korvel-box"},
      {"Korvel-Box:4.0", Reach::loopback, ":4", "korvel-box.lan"},
      {"korvel-box.lan:04", Reach::loopback, ":4", "KORVEL-BOX.lan"},
      {"korvel-box2:4", Reach::remote, "korvel-box2:4", "korvel-box"},
      {"korvel-box:4", Reach::remote, "korvel-box:4"},
      {"127.0.0.256:0", Reach::remote, "127.0.0.256:0"},
      {"128.0.0.1:0", Reach::remote, "128.0.0.1:0"},
      {"Host:3.1", Reach::remote, "host:3"},
      {"/tmp/launch/org:0", {}, ""},
      {"host::0", {}, ""},
      {":x", {}, ""},
      {":", {}, ""},
      {"", {}, ""},
      {":1.y", {}, ""},
      {":01372", Reach::local, ":1372"},
      {":01372.0", Reach::local, ":1372"},
      {":+1374", Reach::local, ":1374"},
      {"localhost:+010.+1", Reach::loopback, ":10"},
      // X reads these otherwise again (a space skipped, a "-" wrapped round): no known form.
      {": 5", {}, ""},
      {":-5", {}, ""},
      {":+", {}, ""},
      {":++5", {}, ""},
      {":5.-0", {}, ""},
      {":5.", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display));
    const auto parsed = platform::parse_x_display(c.display, c.own_host);
    ASSERT_EQ(parsed.has_value(), c.reach.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->reach, *c.reach);
    EXPECT_EQ(platform::x_display_identity(*parsed), c.identity);
  }
  // What the toolkit and the engine are handed: the number and the screen as X reads them, the
  // rest as written.
  const std::pair<std::string_view, std::string_view> handed[] = {
      {":01372", ":1372"},
      {":01372.0", ":1372.0"},
      {":+1374", ":1374"},
      {"unix:007.00", "unix:7.0"},
      {"localhost:+010.+1", "localhost:10.1"},
      {"Host:3.1", "Host:3.1"},
      {"tcp/localhost:00", "tcp/localhost:0"},
  };
  for (const auto& [display, as_read] : handed) {
    SCOPED_TRACE(std::string(display));
    const auto parsed = platform::parse_x_display(display);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->as_read, as_read);
  }
  EXPECT_EQ(platform::x_display_socket_file("7"), std::filesystem::path("/tmp/.X11-unix/X7"));
  EXPECT_EQ(platform::x_display_socket_file(platform::parse_x_display(":061")->number),
            std::filesystem::path("/tmp/.X11-unix/X61"));
}

// A Wayland name is its socket's path: a name in the runtime folder, or a whole path as it is;
// a relative name with no runtime folder leads nowhere.
TEST(DesktopDisplayNames, AWaylandNameIsItsSocketsPath) {
  const std::optional<std::filesystem::path> run{"/run/user/5"};
  EXPECT_EQ(platform::wayland_socket_path("wayland-0", run),
            std::filesystem::path("/run/user/5/wayland-0"));
  EXPECT_EQ(platform::wayland_socket_path("/run/user/5/wayland-0", std::nullopt),
            std::filesystem::path("/run/user/5/wayland-0"));
  EXPECT_EQ(platform::wayland_socket_path("/run/user/5//x/../wayland-0", run),
            std::filesystem::path("/run/user/5/wayland-0"));
  EXPECT_EQ(platform::wayland_socket_path("wayland-0", std::nullopt), std::nullopt);
  EXPECT_EQ(platform::wayland_socket_path("", run), std::nullopt);
}

// A key fits a file's name and is one to one with its identity: a display name's characters are
// kept, every other byte escaped, and two long identities that share their head are still two
// keys.
TEST(DesktopDisplayNames, KeysOfLongIdentitiesStayApart) {
  EXPECT_EQ(platform::display_key(":0"), ":0");
  EXPECT_EQ(platform::display_key("host-1.lan:12"), "host-1.lan:12");
  EXPECT_EQ(platform::display_key("wayland/run/user/5/wayland-0"),
            "wayland_2frun_2fuser_2f5_2fwayland-0");
  // Each pair was one key when "/" and "_" were both written "_".
  const std::pair<std::string_view, std::string_view> apart[] = {
      {"wayland/run/a_b", "wayland/run/a/b"},
      {"wayland/run/a_2fb", "wayland/run/a/b"},
      {"wayland/run/a b", "wayland/run/a_b"},
  };
  for (const auto& [one, other] : apart) {
    SCOPED_TRACE(std::string(one) + " and " + std::string(other));
    EXPECT_NE(platform::display_key(one), platform::display_key(other));
  }
  // A long key is cut before an escape it would split, whichever place the escape begins at.
  for (std::size_t at = 26; at < 32; ++at) {
    const std::string identity = std::string(at, 'w') + "/" + std::string(40, 'x');
    SCOPED_TRACE(identity);
    const std::string key = platform::display_key(identity);
    EXPECT_EQ(key.find("_h"), key.size() - 18);
    const std::string escaped = std::string(at, 'w') + "_2f" + std::string(40, 'x');
    const bool splits = at == 28 || at == 29;
    EXPECT_EQ(key.substr(0, key.size() - 18),
              splits ? escaped.substr(0, at) : escaped.substr(0, 30));
  }
  const std::string head = "wayland/tmp/" + std::string(60, 'w');
  const std::string one = platform::display_key(head + "/wayland-0");
  const std::string two = platform::display_key(head + "/wayland-1");
  EXPECT_NE(one, two);
  EXPECT_EQ(one.size(), 48u);
  EXPECT_EQ(one.find('/'), std::string::npos);
  EXPECT_EQ(one, platform::display_key(head + "/wayland-0"));
}

// The longest socket path beneath a run's folder, for a process of any number: the engine's bus
// proxy's, or the link to a Wayland display whose name is longer than its template.
TEST(EngineRunFolder, TheLongestSocketPathIsTheBusProxysOrTheWaylandLink) {
  const std::filesystem::path run{"/run/user/1000"};
  const std::string bus_proxy = "/run/user/1000/korvel-engine.1234567/webkitgtk/bus-proxy-XXXXXX";
  EXPECT_EQ(app::engine::longest_engine_socket_path(run, std::nullopt), bus_proxy);
  EXPECT_EQ(app::engine::longest_engine_socket_path(run, "wayland-0"), bus_proxy);
  const std::string name(40, 'w');
  EXPECT_EQ(app::engine::longest_engine_socket_path(run, name),
            "/run/user/1000/korvel-engine.1234567/" + name);
}

TEST(SipHash13, MatchesTheReferenceWords) {
  struct Case {
    const char* text;
    std::uint64_t w1, w2;
  } cases[] = {
      {"", 0x0643983a421fa00fULL, 0x69e67b150e589305ULL},
      {"/index.html", 0x1f0beca239ce646fULL, 0x50d1a7d8ddc964b6ULL},
      {"/assets/file-icons/folder-filter-open-njWvwPXm.svg", 0xd7781175d75a9108ULL,
       0x2c630ea0f4122715ULL},
  };
  for (const Case& c : cases) {
    const Hash128 h = siphash13_128(0, 0x0123456789abcdefULL, c.text);
    EXPECT_EQ(h.w1, c.w1) << c.text;
    EXPECT_EQ(h.w2, c.w2) << c.text;
  }
}

TEST(AssetTable, EveryPathLandsOnItsOwnSlotAndDecodes) {
  const AssetTable table = frontend_asset_table();
  ASSERT_FALSE(table.list_assets().empty());
  for (const PathEntry& e : table.list_assets()) {
    EXPECT_EQ(table.assets.find(e.path), &e) << e.path;
    EXPECT_TRUE(table.fetch_asset(e.path)) << e.path;
  }
  EXPECT_EQ(table.assets.find("/INDEX.HTML"), nullptr);
  EXPECT_TRUE(table.policy_hashes_for("/index.html").empty());
  const PathEntry& first = table.list_assets().front();
  EXPECT_FALSE(brotli_decompress(first.bytes.substr(0, first.bytes.size() / 2)));
  EXPECT_FALSE(brotli_decompress(std::string(first.bytes) + "x"));
}

TEST(AssetServing, KeysAndTypes) {
  EXPECT_EQ(request_path_of("korvel-app://localhost/a//./b/?q#f").key, "/a/b");
  EXPECT_EQ(request_path_of("korvel-app://localhost/").path, "index.html");
  EXPECT_EQ(request_path_of("https://elsewhere/x.js").path, "index.html");
  EXPECT_EQ(asset_key("a\\..\\b"), "/a/../b");
  EXPECT_EQ(asset_content_type("x.woff2", "wOF2...."), "application/font-woff");
  EXPECT_EQ(asset_content_type("x.ttf", std::string("\0\1\0\0\0", 5)), "application/font-sfnt");
  EXPECT_EQ(asset_content_type("notify.wav", std::string("RIFF\0\0\0\0WAVEfmt ", 16)),
            "audio/x-wav");
  EXPECT_EQ(asset_content_type("x.svg", "<html>"), "image/svg+xml");
  EXPECT_EQ(asset_content_type("x.js", "  <!DOCTYPE html>"), "text/html");
  EXPECT_EQ(asset_content_type("index.dic", "12\nword"), "text/html");
}

TEST(Context, IdentityIconAndPolicy) {
  const GeneratedContext c = build_app_context(frontend_asset_table());
  EXPECT_EQ(c.version, "1.15.71");
  EXPECT_EQ(c.package.version.minor, 15u);
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(default_window_icon().size(), 4096u);
  EXPECT_EQ(c.policy.size(), 13u);
  EXPECT_EQ(c.main_window.min_width, 800);
  EXPECT_FALSE(c.main_window.decorations);
  EXPECT_EQ(c.plugins.size(), 2u);
  EXPECT_FALSE(parse_semantic_version("1.015.0"));
  EXPECT_EQ(parse_semantic_version("2.0.1-rc.1+b7")->pre_release, "rc.1");
}

TEST(Placement, OverlayAndMonitors) {
  Monitor m;
  m.frame = m.work_area = {0, 0, 1920, 1040};
  m.scale = 1.5;
  const PhysicalPosition at = push_to_talk_position(m);
  EXPECT_EQ(at.x, 630);
  EXPECT_EQ(at.y, 572);
  m.work_area = {0, 0, 100, 100};
  EXPECT_EQ(push_to_talk_position(m).y, 0);
  m.work_area = {std::numeric_limits<double>::quiet_NaN(), 1e300, 10, 10};
  EXPECT_EQ(push_to_talk_position(m).x, 0);
  EXPECT_EQ(push_to_talk_position(m).y, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(parse_monitor_list("0,0,800,600,1;bad;1,2,3;0,0,-1,5,1").size(), 1u);
  const auto rects = monitor_rects(parse_monitor_list("0,0,1920,1080,1"));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {nan, inf, -inf}) {
    EXPECT_FALSE(detached_window_drop_bounds(proto::DetachedWindowKind::Note, {v, 10}, rects));
    EXPECT_FALSE(detached_window_drop_bounds(proto::DetachedWindowKind::Note, {10, v}, rects));
  }
}

// A UI call of a command is carried to the windows only while the application runs: once its end
// has begun, a call made by a command still at work fails at once and its work never starts.
TEST(WindowShellHost, StartsNoUiWorkAfterTheApplicationsEnd) {
  const GeneratedContext context = build_app_context(frontend_asset_table());
  AppLog log;
  const auto host = make_window_shell_host(context, log, {});
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "after the end" : "while the application runs");
    WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
    WaitingCommandScope command = WaitingCommandScopeForTests::inside(application);
    if (ended) application.end();
    bool started = false;
    const bool done = host->await_ui(
        command.waits(),
        [&](std::function<void()> finished) {
          started = true;
          finished();
        },
        std::chrono::seconds(10));
    EXPECT_EQ(started, !ended);
    EXPECT_EQ(done, !ended);
  }
}

}  // namespace
}  // namespace korvel::app
