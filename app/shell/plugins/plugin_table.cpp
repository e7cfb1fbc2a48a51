#include <algorithm>
#include <vector>

#include "app/shell/plugins/plugin_call.h"
#include "protocol/json_io.h"

namespace korvel::app {

const json::Value* PluginCall::arg(std::string_view key) const {
  const auto* value = std::get_if<json::Value>(&call.payload);
  if (!value || value->kind() != json::Kind::Object) return nullptr;
  return value->as_object().find(key);
}

const json::Value* PluginCall::nested(std::string_view outer, std::string_view key) const {
  const json::Value* o = arg(outer);
  if (!o || o->kind() != json::Kind::Object) return nullptr;
  return o->as_object().find(key);
}

std::optional<std::string> PluginCall::text(std::string_view key) const {
  const json::Value* v = arg(key);
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return std::string(v->as_string());
}

std::optional<double> PluginCall::number(std::string_view key) const {
  const json::Value* v = arg(key);
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case json::Kind::U64:
      return static_cast<double>(v->as_u64());
    case json::Kind::I64:
      return static_cast<double>(v->as_i64());
    case json::Kind::F64:
      return v->as_f64();
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> PluginCall::id(std::string_view key) const {
  const json::Value* v = arg(key);
  if (!v || v->kind() != json::Kind::U64) return std::nullopt;
  return v->as_u64();
}

std::optional<bool> PluginCall::flag(std::string_view key) const {
  const json::Value* v = arg(key);
  if (!v || v->kind() != json::Kind::Bool) return std::nullopt;
  return v->as_bool();
}

Answer PluginCall::missing(std::string_view key) const {
  return Answer::error("invalid args `" + std::string(key) + "` for command `" + call.name +
                       "`: command " + call.name + " missing required key " + std::string(key));
}

Answer json_answer(const json::Value& value) {
  return Answer::json_text(json::to_compact(value));
}

Answer text_answer(std::string_view text) {
  return Answer::json_text(codec::to_json_text(std::string(text)));
}

Answer flag_answer(bool value) {
  return Answer::json_text(value ? "true" : "false");
}

Answer failed(const Error& error) {
  return Answer::error(error.full_text());
}

const PluginRow* find_plugin_row(std::string_view key) {
  // Built once from the plugins' rows and only read afterwards.
  static const std::vector<PluginRow> table = [] {
    std::vector<PluginRow> rows;
    for (auto part :
         {app_plugin_rows(), event_plugin_rows(), clipboard_plugin_rows(), opener_plugin_rows(),
          path_plugin_rows(), image_plugin_rows(), menu_plugin_rows(), window_plugin_rows(),
          notification_plugin_rows(), dialog_plugin_rows(), desktop_plugin_rows()}) {
      rows.insert(rows.end(), part.begin(), part.end());
    }
    std::sort(rows.begin(), rows.end(),
              [](const PluginRow& a, const PluginRow& b) { return a.key < b.key; });
    return rows;
  }();
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const PluginRow& row, std::string_view k) { return row.key < k; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

}  // namespace korvel::app
