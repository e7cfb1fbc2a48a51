#pragma once

// The words that name this system's own facilities in the programs' texts: the tool that runs a
// command with the machine's rights, what the machine's service of a node is, how it is
// restarted. Each system's body gives its own; the texts around them are the same everywhere.

#include <string_view>

namespace korvel::platform {

struct SystemWords {
  // The tool a user puts before a command to run it with the machine's rights ("sudo" here).
  std::string_view machine_rights_tool;
  // What those rights are called ("root rights" here), and who holds them ("root" here).
  std::string_view machine_rights;
  std::string_view machine_rights_holder;
  // Where a user runs a command with those rights to see its own words, after "Run it" ("with
  // root rights (sudo)" here).
  std::string_view run_with_machine_rights;
  // What the machine's service of a node is called ("systemd service" here).
  std::string_view machine_service;
  // The command that restarts the machine's node service ("sudo systemctl restart korveld").
  std::string_view restart_machine_service;
  // What a file made for its owner alone is, put in brackets after its path ("mode 0600" here).
  std::string_view owner_only_file;
  // Where a program of the user's own is installed, for an example of a path to one, with
  // "{program}" for its name ("/home/<user>/.local/bin/{program}" here).
  std::string_view users_program_example;
  // Where a user's secrets are kept for the programs ("the keyring" here), as a sentence names the
  // one this run asks ("this session's keyring" here) and the one that holds a key this run's
  // does not ("the session whose keyring" here, before "holds the key").
  std::string_view secret_store;
  std::string_view secret_store_here;
  std::string_view secret_store_elsewhere;
  // What answers a multicast DNS browse on this system ("Avahi daemon" here).
  std::string_view mdns_resolver;
};

// This system's words (its body's).
const SystemWords& system_words();

}  // namespace korvel::platform
