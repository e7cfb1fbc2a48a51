#pragma once

// The short text a factory config file is shown by: in file listings, read results and the
// messages of writes and deletions.

#include <string>

#include "protocol/factory_records.h"

namespace korvel::factory {

// "factory settings", "rules overlay", "risk overlay", or the file's path as it stands; the
// project or account a file belongs to is never part of it.
std::string factory_file_label(const proto::FactoryFileRef& file);

}  // namespace korvel::factory
