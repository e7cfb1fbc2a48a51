#pragma once

// The systemd units the releases of this program wrote for its node's service, each as it wrote
// it, byte for byte: the fixtures of the tests that an earlier release's unit is brought to this
// release's form. {program}, {config} and {target} stand for the install's own program, settings
// and the unit's target (default.target for a user's, multi-user.target for the machine's).

#include <string_view>

namespace korvel::testing {

// The first release's, and the one that added KillMode before the description took its
// lower-case "daemon", then this release's.
constexpr std::string_view kFirstReleaseUnit =
    "[Unit]\n"
    "Description=Korvel Daemon - manages coding-agent sessions remotely\n"
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "\n[Service]\n"
    "Type=simple\n"
    "ExecStart=\"{program}\" \"--config\" \"{config}\"\n"
    "Restart=on-failure\n"
    "RestartSec=5\n"
    "\n[Install]\n"
    "WantedBy={target}\n";
constexpr std::string_view kKillModeReleaseUnit =
    "[Unit]\n"
    "Description=Korvel Daemon - manages coding-agent sessions remotely\n"
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "\n[Service]\n"
    "Type=simple\n"
    "ExecStart=\"{program}\" \"--config\" \"{config}\"\n"
    "Restart=on-failure\n"
    "RestartSec=5\n"
    "KillMode=process\n"
    "\n[Install]\n"
    "WantedBy={target}\n";
constexpr std::string_view kThisReleaseUnit =
    "[Unit]\n"
    "Description=Korvel daemon - manages coding-agent sessions remotely\n"
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "\n[Service]\n"
    "Type=simple\n"
    "ExecStart=\"{program}\" \"--config\" \"{config}\"\n"
    "Restart=on-failure\n"
    "RestartSec=5\n"
    "KillMode=process\n"
    "\n[Install]\n"
    "WantedBy={target}\n";

}  // namespace korvel::testing
