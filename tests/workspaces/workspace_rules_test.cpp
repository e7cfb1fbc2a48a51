/*
 * Checks which workspace layouts are accepted, in what order their slots start, and how slot
 * folders, repository links and readiness addresses are read. Small builders turn plain numbers
 * into ids, shell slots and a whole layout, so a layout test states only what differs from a slot
 * that passes. Refusals are compared by their full message text, so rewording a message means
 * changing the expectation here too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/cli/repo_link.h"
#include "client/workspaces/slot_readiness.h"
#include "client/workspaces/workspace_layout.h"
#include "protocol/json/uuid.h"

namespace korvel::commands {
namespace {

// The number is padded to twelve digits, so the same `n` gives the same id and `after` can name a
// slot by number. `n` must not be negative: the sign would take a digit's place, and the parse
// result is dereferenced unchecked.
json::Uuid id(int n) {
  return *json::parse_uuid(fmt::format("51070000-0000-4000-8000-{:012}", n));
}

// Ids in `after` are taken as given, so a slot can be made to wait for itself, as `slot(1, {1})`
// does.
proto::LayoutSlot slot(int n, std::vector<int> after = {}) {
  proto::LayoutSlot s{};
  s.id = id(n);
  s.name = fmt::format("s{}", n);
  s.kind = proto::SlotKind::Shell;
  for (int a : after) s.after.push_back(id(a));
  return s;
}

// Builds the tree from the back: the last slot is the innermost leaf, and each earlier one becomes
// the first child of a new split around what exists so far. Three slots give split(s1, split(s2,
// s3)), so reading first children first yields the order of the vector. At least one slot is
// needed, since `back()` and `rbegin() + 1` have no meaning on an empty vector.
proto::WorkspaceLayout chain(std::vector<proto::LayoutSlot> slots) {
  proto::LayoutNode node{proto::LayoutNode::Leaf{slots.back()}};
  for (auto it = slots.rbegin() + 1; it != slots.rend(); ++it) {
    proto::LayoutNode::Split split{};
    split.ratio = 0.5f;
    split.children.emplace_back(proto::LayoutNode{proto::LayoutNode::Leaf{*it}});
    // `node` is moved from here and gets its new value only once the split is complete.
    split.children.emplace_back(std::move(node));
    node = proto::LayoutNode{std::move(split)};
  }
  return proto::WorkspaceLayout{id(99), "dev", std::move(node)};
}

TEST(WorkspaceLayout, WavesFollowAfterInLeafOrder) {
  auto waves = workspaces::compute_slot_start_waves(
      chain({slot(1), slot(2, {1}), slot(3, {1}), slot(4, {3})}));
  ASSERT_TRUE(waves);
  // s1 waits for nothing, s2 and s3 wait for s1, and s4 waits for s3, which makes three waves. The
  // order inside a wave counts as well, because vectors are compared.
  const std::vector<std::vector<json::Uuid>> expected{{id(1)}, {id(2), id(3)}, {id(4)}};
  EXPECT_EQ(*waves, expected);
  // One slot that waits for itself is the smallest cycle. The wave computation finds it without a
  // prior validation, and words it differently from the validator's "waits for itself".
  auto self = workspaces::compute_slot_start_waves(chain({slot(1, {1})}));
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message, "layout `dev` has an `after` cycle");
}

TEST(WorkspaceLayout, SlotRules) {
  struct Case {
    proto::LayoutSlot slot;
    std::string message;  // empty: passes
  };
  // Each case alters a fresh copy of slot 1, so no change carries over into the next case.
  auto with = [](auto change) {
    auto s = slot(1);
    change(s);
    return s;
  };
  const std::vector<Case> cases{
      {with([](auto& s) { s.cwd = "/x"; }),
       "slot `s1` folder must be relative to the workspace folder"},
      {with([](auto& s) { s.cwd = "C:x"; }),
       "slot `s1` folder must be relative to the workspace folder"},
      {with([](auto& s) { s.cwd = "\\x"; }),
       "slot `s1` folder must be relative to the workspace folder"},
      {with([](auto& s) { s.cwd = "a/b"; }), ""},
      {with([](auto& s) { s.setup = "x"; }),
       "slot `s1` has a setup step but no shell or command to run after it"},
      {with([](auto& s) {
         // A command of blanks counts as none, just as a name of blanks does below.
         s.kind = proto::SlotKind::Command;
         s.command = "  ";
       }),
       "command slot `s1` has no command"},
      {with([](auto& s) { s.kind = proto::SlotKind::Ssh; }), "SSH slot `s1` has no connection"},
      {with([](auto& s) { s.name = "  "; }),
       "slot 51070000-0000-4000-8000-000000000001 has no name"},
      {with([](auto& s) { s.wait_for = proto::Readiness{proto::Readiness::Http{"HTTP://x"}}; }),
       "slot `s1`: wait_for url must be http(s)"},
      {with([](auto& s) { s.wait_for = proto::Readiness{proto::Readiness::Http{"http://"}}; }), ""},
      {with([](auto& s) { s.after = {id(1)}; }), "slot `s1` waits for itself"},
  };
  for (const auto& c : cases) {
    auto checked = workspaces::validate_workspace_layout(chain({c.slot}));
    // A layout that passes is turned into an empty string, so one comparison serves both outcomes.
    EXPECT_EQ(checked ? std::string{} : checked.error().message, c.message) << c.message;
  }
  // Ids 0 to 15 fill the limit exactly; the slot added afterwards has an id of its own, so only
  // the count can be what is refused.
  std::vector<proto::LayoutSlot> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(slot(i));
  EXPECT_TRUE(workspaces::validate_workspace_layout(chain(sixteen)));
  sixteen.push_back(slot(16));
  EXPECT_EQ(workspaces::validate_workspace_layout(chain(sixteen)).error().message,
            "layout `dev` has 17 slots, at most 16 are allowed");
}

TEST(WorkspaceLayout, SlotFolders) {
  // The separator follows the workspace folder's style: a backslash root turns "src/web" into
  // "src\web". With a slash root, a trailing slash is not doubled and "./" is kept as written.
  EXPECT_EQ(workspaces::join_slot_folder("C:\\work\\app", "src/web"), "C:\\work\\app\\src\\web");
  EXPECT_EQ(workspaces::join_slot_folder("/srv/app/", "./x"), "/srv/app/./x");
  // A folder that is blank once trimmed means the workspace folder itself, the same as no folder.
  EXPECT_EQ(workspaces::join_slot_folder("/srv/app", " . "), "/srv/app");
  EXPECT_EQ(workspaces::join_slot_folder("/srv/app", std::nullopt), "/srv/app");
}

TEST(WorkspaceLayout, RepositoryLinks) {
  using cli::parse_repo_link;
  EXPECT_EQ(parse_repo_link(" owner/name ")->repo, "owner/name");
  EXPECT_EQ(parse_repo_link("ado:org/proj/repo")->host, proto::RepoHost::AzureDevops);
  // Too few parts, too many parts and an empty part all get the same message, quoting the link as
  // typed.
  for (const char* bad : {"github:owner", "github:owner/name/x", "owner//name", "owner/"}) {
    EXPECT_EQ(parse_repo_link(bad).error().message,
              fmt::format("'{}' is not a repository link", bad));
  }
  // What stands before the colon is read as the host's name, so a web address fails as an unknown
  // host 'https' rather than as a malformed link.
  EXPECT_EQ(parse_repo_link("https://x/y").error().message,
            "unknown host 'https': use github:owner/name or azure-devops:org/project/repo");
}

TEST(SlotReadiness, UrlParts) {
  struct Case {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  // Hosts stay as written: which machine they name is judged by their addresses when checked.
  const Case cases[] = {
      {"http://localhost:5173/health", "localhost", 5173, "/health"},
      {"http://0.0.0.0:3000", "0.0.0.0", 3000, "/"},
      {"http://[::1]:3000/a?b", "::1", 3000, "/a?b"},
      {"http://[::]:8080/", "::", 8080, "/"},
      {"http://127.0.0.2:8080/", "127.0.0.2", 8080, "/"},
      {"http://LOCALHOST", "LOCALHOST", 80, "/"},
      {"https://web:8443/x", "web", 8443, "/x"},
      {"http://h:notaport/", "h:notaport", 80, "/"},
  };
  for (const auto& c : cases) {
    auto url = workspaces::parse_wait_for_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->path, c.path) << c.url;
  }
  EXPECT_EQ(workspaces::parse_wait_for_url("ftp://h").error().message,
            "wait_for url ftp://h is not http(s)");
  using net::NamedBy;
  // Host and origin are returned as a pair so that each check compares both at once.
  const auto probe = [](std::optional<std::string> host, const proto::ClusterInfo& cluster) {
    const auto found = workspaces::local_probe_host(host, cluster);
    return std::pair{found.host, found.named_by};
  };
  proto::ClusterInfo cluster{};
  EXPECT_EQ(probe(std::string("[::1]"), cluster), std::pair(std::string("::1"), NamedBy::user));
  EXPECT_EQ(probe(std::string("node.lan"), cluster),
            std::pair(std::string("node.lan"), NamedBy::user));
  // With neither a host nor any listed address, the probe falls back to loopback and counts as the
  // user's choice.
  EXPECT_EQ(probe(std::nullopt, cluster), std::pair(std::string("127.0.0.1"), NamedBy::user));
  // Of several addresses the first is used.
  cluster.addresses = {"10.0.0.9", "10.0.0.10"};
  // The node's own list is the node's word, judged as a peer's.
  EXPECT_EQ(probe(std::nullopt, cluster), std::pair(std::string("10.0.0.9"), NamedBy::peer));
  EXPECT_EQ(workspaces::host_from_address("[fe80::1]:9178"), "fe80::1");
  EXPECT_EQ(workspaces::host_from_address(" box:9178 "), "box");
  // Without brackets, the last group of an IPv6 address could pass for a port; the text must come
  // back whole. "box:http" below is also kept, since its ending is no number.
  EXPECT_EQ(workspaces::host_from_address("fe80::1"), "fe80::1");
  EXPECT_EQ(workspaces::host_from_address("box:http"), "box:http");
  EXPECT_EQ(workspaces::readiness_text(proto::Readiness{proto::Readiness::Port{3000}}),
            "Port { port: 3000 }");
  // The quote inside the url must come out escaped, or the text would seem to end early.
  EXPECT_EQ(workspaces::readiness_text(proto::Readiness{proto::Readiness::Http{"http://a\"b"}}),
            "Http { url: \"http://a\\\"b\" }");
}

}  // namespace
}  // namespace korvel::commands
