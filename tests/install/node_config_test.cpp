/*
 * Pins down the node's configuration text and the small parsers around it: settings go in as a
 * struct and must come back as the exact TOML text, while ports and address lists are read out of
 * text.
 */
#include <gtest/gtest.h>

#include "client/install/node_config.h"

namespace korvel::install {
namespace {

TEST(NodeConfig, RendersInOrder) {
  NodeSettings s;
  s.bind = "0.0.0.0";
  s.port = 9178;
  s.token = "t\"ok";
  s.node_name = "box a";
  s.claude_bin = "/usr/bin/claude";
  EXPECT_EQ(*render_node_config(s),
            "bind = \"0.0.0.0\"\nport = 9178\ntoken = \"t\\\"ok\"\ndisplay_name = \"box a\"\n"
            "claude_bin = \"/usr/bin/claude\"\n");
  s.working_dir = "/srv";
  // The cluster table comes after the plain keys, because a key written below a table header would
  // belong to that table.
  s.cluster = ClusterSettings{"ct", 9179, {}, {"10.0.0.1:9179", "b:1"}};
  EXPECT_EQ(*render_node_config(s),
            "bind = \"0.0.0.0\"\nport = 9178\ntoken = \"t\\\"ok\"\ndisplay_name = \"box a\"\n"
            "claude_bin = \"/usr/bin/claude\"\ndefault_working_dir = \"/srv\"\n\n[cluster]\n"
            "cluster_token = \"ct\"\npeer_port = 9179\n"
            "advertise_addresses = [\"10.0.0.1:9179\", \"b:1\"]\n");
  // A lone 0xff byte is not valid UTF-8, and such a name makes the whole rendering fail.
  s.node_name = "\xff";
  EXPECT_FALSE(render_node_config(s));
}

TEST(NodeConfig, PortsAndLists) {
  EXPECT_EQ(configured_port("name = 1\nport = 9300\n[table]\nport = 1\n"), 9300);
  EXPECT_EQ(configured_port("[table]\nport = 9300\n"), std::nullopt);
  EXPECT_EQ(configured_port("port = \"x\"\n"), std::nullopt);
  // A leading plus is accepted, but a plus without digits is not.
  EXPECT_EQ(parse_port_text("+80"), 80);
  EXPECT_EQ(parse_port_text("65535"), 65535);
  for (const char* bad : {"70000", "-1", "abc", "", "+"})
    EXPECT_EQ(parse_port_text(bad), std::nullopt) << bad;
  EXPECT_EQ(split_address_list(" a:1 , ,b:2,"), (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_FALSE(default_node_name().empty());
}

}  // namespace
}  // namespace korvel::install
