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

  // The installer's and the doctor's lines that name the facility in a whole sentence.
  // A machine-wide install refused without the machine's rights: what to run instead.
  std::string_view machine_install_needs_rights;
  // How a user install's node comes back ("starts when you log in" here), and what the entry that
  // starts it is called, after "adding the daemon to the" ("log-in autostart" here).
  std::string_view user_autostart;
  std::string_view user_autostart_entry;
  // The shell line that puts the node's token in KORVEL_TOKEN, after "Connect with:".
  std::string_view token_variable_line;
  // The doctor's advice of its repairs, with "{steps}" for them.
  std::string_view doctor_fix_advice;
  // A repair refused without the machine's rights.
  std::string_view repair_needs_rights;
  // Before the error of a failed start of the machine's node service, which the install follows
  // with a start of the program itself.
  std::string_view service_start_failed;
  // An install that found a node to repair and was told not to.
  std::string_view install_cancelled_repair;
  // Whether a user's autostart is an entry the system runs at sign-in alone (Windows' Run
  // value), which no service manager starts between sign-ins: an install starts the program
  // itself.
  bool user_autostart_at_sign_in_only = false;
};

// Each system's table, here for the texts' checks on every system.
const SystemWords& linux_system_words();
const SystemWords& windows_system_words();

// This system's words (its body's).
const SystemWords& system_words();

}  // namespace korvel::platform
