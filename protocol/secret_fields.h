#pragma once

// The keys of the fields the protocol's schema marks secret (tokens, pairing codes, invitation
// links, keys, passwords): what a log masks in a node message it could not read. The list is
// generated from the schema, so a secret field is covered as soon as it is declared.

#include <span>
#include <string_view>

namespace korvel {

// Every such key (aliases too), in any message, record or variant; sorted, each once.
std::span<const std::string_view> secret_field_keys();

}  // namespace korvel
