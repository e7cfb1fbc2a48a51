#pragma once

// The walk's rule under the name the Linux bodies of other doors include it by.

#include "core/files/own_folders.h"
