// The engine's table (app/shell/gtk/engine_table.h) against the engine the program is built with:
// each signal of the engine's objects and each property of its settings has its row, and no row
// names what the engine does not have, so that an engine that gains a request fails here before
// its default answers it.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <utility>

#include "app/shell/gtk/engine_table.h"

namespace korvel::app::engine {
namespace {

using Named = std::set<std::pair<std::string, std::string>>;

Named engine_signals() {
  const std::pair<const char*, GType> owners[] = {
      {"view", WEBKIT_TYPE_WEB_VIEW},
      {"context", WEBKIT_TYPE_WEB_CONTEXT},
      {"content", WEBKIT_TYPE_USER_CONTENT_MANAGER},
      {"download", WEBKIT_TYPE_DOWNLOAD},
  };
  Named out;
  for (const auto& [owner, type] : owners) {
    gpointer kinds = g_type_class_ref(type);
    guint count = 0;
    guint* ids = g_signal_list_ids(type, &count);  // the type's own, not its parents'
    for (guint i = 0; i < count; ++i) out.emplace(owner, g_signal_name(ids[i]));
    g_free(ids);
    g_type_class_unref(kinds);
  }
  return out;
}

TEST(EngineTable, EverySignalOfTheEngineHasItsRowAndNoRowNamesAnother) {
  Named rows;
  for (const EngineSignal& row : kEngineSignals) {
    EXPECT_TRUE(rows.emplace(std::string(row.owner), std::string(row.name)).second)
        << "two rows for " << row.owner << " " << row.name;
    EXPECT_FALSE(row.answer.empty()) << row.name;
  }
  const Named engine = engine_signals();
  for (const auto& signal : engine) {
    EXPECT_TRUE(rows.contains(signal)) << "no row for " << signal.first << " " << signal.second;
  }
  for (const auto& row : rows) {
    EXPECT_TRUE(engine.contains(row)) << "the engine has no " << row.first << " " << row.second;
  }
}

TEST(EngineTable, EverySettingOfTheEngineHasItsRowWithAValueItTakes) {
  // The class alone: an instance of the settings would need a display.
  auto* settings = static_cast<GObjectClass*>(g_type_class_ref(WEBKIT_TYPE_SETTINGS));
  std::set<std::string> rows;
  for (const EngineSetting& row : kEngineSettings) {
    const std::string name(row.name);
    EXPECT_TRUE(rows.insert(name).second) << "two rows for " << name;
    EXPECT_FALSE(row.why.empty()) << name;
    GParamSpec* spec = g_object_class_find_property(settings, name.c_str());
    ASSERT_NE(spec, nullptr) << "the engine has no setting " << name;
    if (row.value == "-") continue;
    const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
    if (type == G_TYPE_BOOLEAN) {
      EXPECT_TRUE(row.value == "true" || row.value == "false") << name;
    } else if (G_TYPE_IS_ENUM(type)) {
      auto* kinds = static_cast<GEnumClass*>(g_type_class_ref(type));
      EXPECT_NE(g_enum_get_value_by_nick(kinds, std::string(row.value).c_str()), nullptr) << name;
      g_type_class_unref(kinds);
    }
  }
  guint count = 0;
  GParamSpec** specs = g_object_class_list_properties(settings, &count);
  for (guint i = 0; i < count; ++i) {
    EXPECT_TRUE(rows.contains(specs[i]->name)) << "no row for the setting " << specs[i]->name;
  }
  g_free(specs);
  g_type_class_unref(settings);
}

}  // namespace
}  // namespace korvel::app::engine
