/*
 * Describes, as fixed data, the places where another account can interfere, and pairs each with
 * the condition that must hold there and a phrase of its refusal. The rows perform no check
 * themselves, so a changed check or a reworded refusal needs its row changed along with it. A
 * reader walks kBoundaries and takes one row at a time; no row depends on its position or on
 * another row. Everything is constant and built at compile time, so including the header adds no
 * start-up work and no allocation.
 */
#pragma once

// Every place where another account of this machine can meet the programs, with what is checked
// there and the words of its refusal. The local boundary tests are generated from this list: each
// row is met by another account (and refused in these words, with nothing sent, written through
// a link or run) and used by the user's own account (unchanged). A row added here without a way
// to drive it fails those tests.

#include <array>
#include <string_view>

namespace korvel::platform::local_boundary {

// A plain aggregate of views that owns no text: each field must point at a string literal or other
// storage that lives as long as the program, since a view of a temporary string would dangle. The
// rows fill it with designated initializers, which must follow the order of declaration, so moving
// a field here means moving it in each row too. Giving the struct a constructor would stop those
// initializers from compiling.
struct Boundary {
  // The key of the row, distinct in each row below. Neither the type nor the array enforces that:
  // a copied row that keeps its old id still compiles.
  std::string_view id;
  // Written as a verb phrase whose subject is the other account. One row may join several acts
  // with "or": log_folder covers making the folder first, owning it, being able to write it, and a
  // link at the day's file, and each of these is a case of its own for the check to meet.
  std::string_view meets;    // what another account does there
  // The condition for going on, often with the moment it must be tested. The moment is part of the
  // rule: in node_port the owner of the listening socket is settled before the token leaves, as a
  // later look could not take it back. "This account or root" and "this account" are different
  // rules too: store_file accepts a file of root's, while log_folder names this account alone.
  std::string_view checks;   // what the programs check
  // A fragment to be found inside a longer message, not the whole message. It does not identify a
  // row: the three store rows share "belongs to another user". Some fragments also state an
  // outcome, such as "nothing was written", which is true only if the refusal comes before the
  // first byte.
  std::string_view refusal;  // words every refusal at it holds
};

// The element type and the length are deduced from the rows, so each row must be spelled as a
// Boundary, and adding one needs no count changed. Being inline, it is one object for all the
// sources that include it. Long texts are neighbouring literals joined with nothing between them,
// so each piece carries its own space: "the listening " and "socket belongs" become "the listening
// socket belongs". Related threats are split by what is attacked: a store has rows for its file,
// its folder and a link in its place.
inline constexpr std::array kBoundaries{
    Boundary{
        .id = "node_port",
        .meets = "listens on the node's loopback port while the node is down",
        .checks = "a pinned node speaks TLS and shows its key; with no pin, the listening "
                  "socket belongs to this account or root, before any token is sent",
        .refusal = "another account than this one, so the token was not sent",
    },
    Boundary{
        .id = "setup_listener",
        .meets = "connects to the desktop's GitHub App set-up listener",
        .checks = "the peer of each connection is this account, before a page or the redirect "
                  "is served (another account's is answered 403 at once, unread)",
        .refusal = "belongs to another account on this computer",
    },
    Boundary{
        .id = "handover_socket",
        .meets = "listens on the single-instance socket in a runtime folder it can write",
        .checks = "the runtime folder is this account's and 0700, and the listener's peer "
                  "credentials are this account's, before anything is handed over",
        .refusal = "nothing was sent to it, and no second instance is started",
    },
    Boundary{
        .id = "store_file",
        .meets = "puts an owner-only store's file in a folder the programs read",
        .checks = "the open file (fstat) belongs to this account or root and nobody else may "
                  "write it",
        .refusal = "belongs to another user",
    },
    Boundary{
        .id = "store_folder",
        .meets = "owns or may write the folder of an owner-only store",
        .checks = "the folder belongs to this account or root and nobody else may write it, "
                  "before the file is read or written",
        .refusal = "belongs to another user",
    },
    Boundary{
        .id = "store_link",
        .meets = "puts a link in place of a store's file, leading to a file of its own",
        .checks = "the file the read opens is checked as above; a save replaces the link and "
                  "never writes through it",
        .refusal = "belongs to another user",
    },
    Boundary{
        .id = "path_program_owner",
        .meets = "owns a program of the looked-for name on PATH",
        .checks = "the program file (after links) belongs to this account or root",
        .refusal = "belongs to another account",
    },
    Boundary{
        .id = "path_program_folder",
        .meets = "may write the PATH folder that holds the program, or a folder above it "
                 "without the sticky bit",
        .checks = "the folder that holds the program, and every folder above it, belong to this "
                  "account or root; nobody else may write the holding folder",
        .refusal = "another account may write",
    },
    Boundary{
        .id = "program_by_path",
        .meets = "owns, or may write a folder on the way to, a program the programs run by a "
                 "path of their own (the local node's bin/korveld) or recorded",
        .checks = "the file, every folder on its way and every link of its chain belong to this "
                  "account or root and nobody else may write them; the program is started from "
                  "the descriptor that was checked",
        .refusal = "belongs to another account",
    },
    Boundary{
        .id = "program_link_chain",
        .meets = "keeps, in a folder of its own, a link that a link of the user's on PATH leads "
                 "through",
        .checks = "each link of the chain, the folder that holds it and every folder above it, "
                  "as the program's own folder is checked",
        .refusal = "belongs to another account",
    },
    Boundary{
        .id = "library_launch",
        .meets = "puts the programs a library finds on PATH itself (dbus-launch, xdg-open, gio, "
                 "gdbus) in a folder at the front of PATH",
        .checks = "a session bus is named before any library starts, so that none is "
                  "autolaunched; a link or a folder opens through xdg-open started as every "
                  "child is, with a PATH of checked folders",
        .refusal = "",
    },
    Boundary{
        .id = "path_relative_entry",
        .meets = "fills the folder the program runs in, reached by an empty or relative PATH "
                 "entry",
        .checks = "empty and relative PATH entries are skipped, and left out of a child's PATH",
        .refusal = "is not installed",
    },
    Boundary{
        .id = "pairing_code_file",
        .meets = "owns or may write a pairing code file handed to the set-up or the installer, "
                 "or its folder, or puts a link there",
        .checks = "the file and its folder belong to this account or root (to the account alone "
                  "that raised the run to root, when one did), on a file system that stores "
                  "files, and nobody else may write them; the file is no link; all before it is "
                  "read; it is removed only once it held a code",
        .refusal = "could have chosen the pairing code; nothing was written",
    },
    Boundary{
        .id = "http_loopback_port",
        .meets = "listens on the loopback port of an update server or a node's download URL",
        .checks = "on a plain connection to a loopback address, the socket the listener "
                  "accepted belongs to this account or root, before the request is sent",
        .refusal = "another account than this one, so nothing was sent to it",
    },
    Boundary{
        .id = "log_folder",
        .meets = "makes the desktop's log folder first (in the temporary folder), owns or may "
                 "write it, or puts a link at the day's log file",
        .checks = "the folder is this account's, no link and private (0700); the day's file is "
                  "opened without following a link and checked (fstat) to be this account's",
        .refusal = "could not open the app log in",
    },
    Boundary{
        .id = "programs_folder",
        .meets = "makes first, owns or may write a folder of the programs' own: the local "
                 "node's folder or its bin and config, the state folder of a service run without "
                 "systemd (its log and pid file)",
        .checks = "the folder, opened without following a link, belongs to this account or root "
                  "and nobody else may write it, before anything in it is read, written, "
                  "appended to or run; it is never made private and then used",
        .refusal = "nothing in it is used",
    },
    Boundary{
        .id = "user_named_output",
        .meets = "puts a link to the user's file, a FIFO or a file of its own at a path the "
                 "user names for writing (a save, --out), in a folder it may write",
        .checks = "where another account may write the folder (or rename one above it) the "
                  "output is made beside the name and moved onto it; elsewhere a FIFO, a device "
                  "or another account's file is refused before a byte is written, and nothing "
                  "waits on a FIFO",
        .refusal = "nothing was written",
    },
    Boundary{
        .id = "process_names",
        .meets = "runs processes named as the user's agent CLI or node daemon",
        .checks = "the scans of running processes take only those whose real uid is this "
                  "account's",
        .refusal = "",
    },
    Boundary{
        .id = "child_environment",
        .meets = "reads what the programs start (a node runs what its agents ask), and so "
                 "their environment",
        .checks = "a child gets the product's secrets only when declared to receive them; a "
                  "node gets none of the product's variables",
        .refusal = "",
    },
};

}  // namespace korvel::platform::local_boundary
