#pragma once

// The invoke payload of a call whose arguments are the JSON text given.

#include <gtest/gtest.h>

#include <string_view>

#include "app/api/command_table.h"

namespace korvel::desktop {

inline InvokePayload payload(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

}  // namespace korvel::desktop
