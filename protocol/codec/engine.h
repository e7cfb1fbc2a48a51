#pragma once

// Everything the generated source files of the families build on: the reading roads, the
// writers and the printers, as templates over each family's traits. Only those files, and the
// engine's own tests, include this.

#include "protocol/codec/debug.h"
#include "protocol/codec/payload_ops.h"
#include "protocol/codec/read.h"
#include "protocol/codec/text_source.h"
#include "protocol/codec/write.h"
