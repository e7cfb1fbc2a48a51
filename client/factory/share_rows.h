#pragma once

// One line of the share table `korvel factory share list` prints, under its header.

#include <string>

#include "protocol/factory_share_records.h"

namespace korvel::factory {

// "ID ROLE NAME PARTNER COVERS  STATE" laid out as the rows below it.
std::string factory_share_header();

// Short id, "given" or "joined", name, partner, the number of accounts and projects covered and
// the state; texts from the node are made safe for a terminal.
std::string format_factory_share_row(const proto::FactoryShare& share);

}  // namespace korvel::factory
