// The menu plugin: menus and their items, built by the page and held by resource id, shown as
// pop-ups in a window. Items are referred to as [rid, kind] pairs and reported as [rid, id, kind].

#include <algorithm>

#include "app/shell/plugins/plugin_call.h"
#include "app/shell/plugins/plugin_state.h"
#include "app/shell/shell.h"
#include "protocol/json_io.h"

namespace korvel::app {
namespace {

constexpr std::string_view kKinds[] = {"Menu",  "Submenu", "MenuItem",
                                       "Check", "Icon",    "Predefined"};

bool is_container(const MenuNode& n) {
  return n.kind == "Menu" || n.kind == "Submenu";
}

std::optional<std::string> member_text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return std::string(v->as_string());
}

std::optional<bool> member_flag(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || v->kind() != json::Kind::Bool) return std::nullopt;
  return v->as_bool();
}

// A [rid, kind] pair naming a menu resource the page holds.
std::optional<std::uint32_t> item_ref(const json::Value& v, PluginState& s) {
  if (v.kind() != json::Kind::Array || v.as_array().size() != 2) return std::nullopt;
  const json::Value& rid = v.as_array()[0];
  if (rid.kind() != json::Kind::U64 || !s.get<MenuNode>(static_cast<std::uint32_t>(rid.as_u64())))
    return std::nullopt;
  return static_cast<std::uint32_t>(rid.as_u64());
}

Result<std::uint32_t> build(PluginState& s, std::string kind, const json::Value* options,
                            int depth);

// The items of a menu or submenu: pairs of items the page made, or options to make them from.
Status<> add_items(PluginState& s, MenuNode& node, const json::Value* items, int depth) {
  if (!items || items->kind() != json::Kind::Array) return Unit{};
  for (const json::Value& item : items->as_array()) {
    if (auto rid = item_ref(item, s)) {
      node.items.push_back(*rid);
      continue;
    }
    if (item.kind() != json::Kind::Object)
      return Error{"a menu item must be [rid, kind] or options"};
    const json::Object& o = item.as_object();
    const std::string kind = o.find("items")     ? "Submenu"
                             : o.find("item")    ? "Predefined"
                             : o.find("checked") ? "Check"
                             : o.find("icon")    ? "Icon"
                                                 : "MenuItem";
    auto rid = build(s, kind, &item, depth + 1);
    if (!rid) return rid.error();
    node.items.push_back(*rid);
  }
  return Unit{};
}

Result<std::uint32_t> build(PluginState& s, std::string kind, const json::Value* options,
                            int depth) {
  if (depth > 32) return Error{"menus nest too deeply"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) {
    return Error{"unknown menu kind " + kind};
  }
  MenuNode node;
  node.kind = std::move(kind);
  json::Object none;
  const json::Object& o =
      options && options->kind() == json::Kind::Object ? options->as_object() : none;
  node.id = member_text(o, "id").value_or("menu-" + std::to_string(s.next_menu_id++));
  node.text = member_text(o, "text").value_or("");
  node.enabled = member_flag(o, "enabled").value_or(true);
  node.checked = member_flag(o, "checked").value_or(false);
  node.accelerator = member_text(o, "accelerator");
  if (const json::Value* icon = o.find("icon")) node.icon = *icon;
  if (const json::Value* item = o.find("item")) {
    // A predefined item is named ("Copy") or given with options ({"About": ...}).
    if (item->kind() == json::Kind::String) {
      node.predefined = item->as_string();
    } else if (item->kind() == json::Kind::Object && !item->as_object().empty()) {
      node.predefined = item->as_object().members().front().key;
    }
    if (node.text.empty() && node.predefined) node.text = *node.predefined;
  }
  if (auto added = add_items(s, node, o.find("items"), depth); !added) return added.error();
  return s.add(std::move(node));
}

json::Value pair(std::uint32_t rid, const MenuNode& n) {
  return json::Value(json::Array{json::Value(std::uint64_t{rid}), json::Value(n.id)});
}

json::Value triple(std::uint32_t rid, const MenuNode& n) {
  return json::Value(
      json::Array{json::Value(std::uint64_t{rid}), json::Value(n.id), json::Value(n.kind)});
}

// Runs `body` on the menu resource the call names by "rid", with the state locked.
template <class F>
Answer with_menu(PluginCall& c, F&& body) {
  auto rid = c.id("rid");
  if (!rid) return c.missing("rid");
  std::lock_guard lock(c.state.mutex);
  MenuNode* node = c.state.get<MenuNode>(static_cast<std::uint32_t>(*rid));
  if (!node) return Answer::error("resource id " + std::to_string(*rid) + " is invalid");
  return body(static_cast<std::uint32_t>(*rid), *node);
}

Answer menu_new(PluginCall& c) {
  auto kind = c.text("kind");
  if (!kind) return c.missing("kind");
  std::lock_guard lock(c.state.mutex);
  auto rid = build(c.state, *kind, c.arg("options"), 0);
  if (!rid) return failed(rid.error());
  return json_answer(pair(*rid, *c.state.get<MenuNode>(*rid)));
}

// The menu a window shows by default: editing and window items.
Answer create_default(PluginCall& c) {
  auto options = json::parse_value(
      R"({"items":[{"text":"Edit","items":[{"item":"Undo"},{"item":"Redo"},{"item":"Separator"},)"
      R"({"item":"Cut"},{"item":"Copy"},{"item":"Paste"},{"item":"SelectAll"}]},)"
      R"({"text":"Window","items":[{"item":"Minimize"},{"item":"Maximize"},{"item":"Separator"},)"
      R"({"item":"CloseWindow"}]}]})");
  std::lock_guard lock(c.state.mutex);
  auto rid = build(c.state, "Menu", &*options, 0);
  if (!rid) return failed(rid.error());
  return json_answer(pair(*rid, *c.state.get<MenuNode>(*rid)));
}

// Whether `to` is `from` or lies somewhere below it.
bool reaches(PluginState& s, std::uint32_t from, std::uint32_t to, int depth = 0) {
  if (from == to) return true;
  const MenuNode* n = s.get<MenuNode>(from);
  if (!n || depth > 64) return false;
  return std::any_of(n->items.begin(), n->items.end(),
                     [&](std::uint32_t child) { return reaches(s, child, to, depth + 1); });
}

// Adds the items at `at` (none: at the end). A menu never ends up inside itself.
Answer put_items(PluginCall& c, std::optional<std::size_t> at) {
  return with_menu(c, [&](std::uint32_t rid, MenuNode& node) -> Answer {
    if (!is_container(node)) return Answer::error("only a menu or a submenu holds items");
    const json::Value* items = c.arg("items");
    if (!items || items->kind() != json::Kind::Array) return c.missing("items");
    std::vector<std::uint32_t> add;
    for (const json::Value& item : items->as_array()) {
      auto child = item_ref(item, c.state);
      if (!child) return Answer::error("a menu item must be the [rid, kind] of an item");
      if (reaches(c.state, *child, rid)) return Answer::error("a menu cannot hold itself");
      add.push_back(*child);
    }
    auto& list = node.items;
    const std::size_t pos = std::min(at.value_or(list.size()), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), add.begin(), add.end());
    return Answer::null();
  });
}

Answer append(PluginCall& c) {
  return put_items(c, std::nullopt);
}
Answer prepend(PluginCall& c) {
  return put_items(c, 0);
}
Answer insert(PluginCall& c) {
  auto position = c.id("position");
  if (!position) return c.missing("position");
  return put_items(c, static_cast<std::size_t>(*position));
}

Answer remove(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    const json::Value* item = c.arg("item");
    auto child = item ? item_ref(*item, c.state) : std::nullopt;
    if (!child) return c.missing("item");
    auto& list = node.items;
    auto it = std::find(list.begin(), list.end(), *child);
    if (it == list.end()) return Answer::error("the item is not in this menu");
    list.erase(it);
    return Answer::null();
  });
}

Answer remove_at(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    auto position = c.id("position");
    if (!position) return c.missing("position");
    auto& list = node.items;
    if (*position >= list.size()) return Answer::null();
    const std::uint32_t rid = list[*position];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
    const MenuNode* removed = c.state.get<MenuNode>(rid);
    return removed ? json_answer(triple(rid, *removed)) : Answer::null();
  });
}

Answer items(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    json::Array out;
    for (std::uint32_t rid : node.items) {
      if (const MenuNode* n = c.state.get<MenuNode>(rid)) out.push_back(triple(rid, *n));
    }
    return json_answer(json::Value(std::move(out)));
  });
}

Answer get(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    auto id = c.text("id");
    if (!id) return c.missing("id");
    for (std::uint32_t rid : node.items) {
      if (const MenuNode* n = c.state.get<MenuNode>(rid); n && n->id == *id) {
        return json_answer(triple(rid, *n));
      }
    }
    return Answer::null();
  });
}

// The entries a pop-up shows; a menu that holds the same submenu many times over shows at most
// kMaxShown entries in all.
constexpr std::size_t kMaxShown = 4096;

std::vector<PopupEntry> entries(PluginState& s, const MenuNode& menu, int depth,
                                std::size_t& shown) {
  std::vector<PopupEntry> out;
  if (depth > 32) return out;
  for (std::uint32_t rid : menu.items) {
    const MenuNode* n = s.get<MenuNode>(rid);
    if (!n || ++shown > kMaxShown) continue;
    PopupEntry e{n->id, n->text, n->enabled, n->predefined == "Separator", std::nullopt, {}};
    if (n->kind == "Check") e.checked = n->checked;
    if (is_container(*n)) e.children = entries(s, *n, depth + 1, shown);
    out.push_back(std::move(e));
  }
  return out;
}

Answer popup(PluginCall& c) {
  std::vector<PopupEntry> shown;
  Answer found = with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (!is_container(node)) return Answer::error("only a menu or a submenu pops up");
    std::size_t count = 0;
    shown = entries(c.state, node, 0, count);
    return Answer::null();
  });
  if (found.kind == Answer::Kind::error) return found;
  const std::string window = c.text("window").value_or(c.call.window);
  std::optional<PhysicalPoint> at;
  if (const json::Value* a = c.arg("at"); a && a->kind() == json::Kind::Object) {
    // A position given as {"Logical": {x, y}} or {"Physical": {x, y}}, or as {x, y}.
    const json::Object* xy = &a->as_object();
    if (xy->size() == 1 && xy->members().front().value.kind() == json::Kind::Object) {
      xy = &xy->members().front().value.as_object();
    }
    auto coord = [&](std::string_view k) -> std::optional<double> {
      const json::Value* v = xy->find(k);
      if (!v) return std::nullopt;
      if (v->kind() == json::Kind::U64) return double(v->as_u64());
      if (v->kind() == json::Kind::I64) return double(v->as_i64());
      if (v->kind() == json::Kind::F64) return v->as_f64();
      return std::nullopt;
    };
    if (auto x = coord("x"), y = coord("y"); x && y) at = PhysicalPoint{*x, *y};
  }
  auto shown_ok = c.shell.popup_menu(window, shown, at);
  return shown_ok ? Answer::null() : failed(shown_ok.error());
}

// Installs the menu, answering the one it replaces ([rid, id]) or null.
Answer install(PluginCall& c, std::optional<std::uint32_t>& slot) {
  return with_menu(c, [&](std::uint32_t rid, MenuNode& node) -> Answer {
    if (node.kind != "Menu") return Answer::error("only a menu can be installed");
    Answer previous = Answer::null();
    if (slot) {
      if (const MenuNode* old = c.state.get<MenuNode>(*slot))
        previous = json_answer(pair(*slot, *old));
    }
    slot = rid;
    return previous;
  });
}

// The page's menu for every window. The windows have no system title bar, so no menu bar is
// drawn; the menu is kept as the page's to show.
Answer set_as_app_menu(PluginCall& c) {
  return install(c, c.state.app_menu);
}

Answer set_as_window_menu(PluginCall& c) {
  const std::string window = c.text("window").value_or(c.call.window);
  std::optional<std::uint32_t> slot;
  {
    std::lock_guard lock(c.state.mutex);
    if (auto it = c.state.window_menus.find(window); it != c.state.window_menus.end())
      slot = it->second;
  }
  Answer answer = install(c, slot);
  if (answer.kind != Answer::Kind::error && slot) {
    std::lock_guard lock(c.state.mutex);
    c.state.window_menus[window] = *slot;
  }
  return answer;
}

// Menus of the application menu bar that only one other system has: nothing to do here.
Answer other_system_only(PluginCall&) {
  return Answer::null();
}

Answer text(PluginCall& c) {
  return with_menu(c,
                   [&](std::uint32_t, MenuNode& node) -> Answer { return text_answer(node.text); });
}
Answer set_text(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    auto text = c.text("text");
    if (!text) return c.missing("text");
    node.text = *text;
    return Answer::null();
  });
}
Answer is_enabled(PluginCall& c) {
  return with_menu(
      c, [&](std::uint32_t, MenuNode& node) -> Answer { return flag_answer(node.enabled); });
}
Answer set_enabled(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    auto enabled = c.flag("enabled");
    if (!enabled) return c.missing("enabled");
    node.enabled = *enabled;
    return Answer::null();
  });
}
Answer set_accelerator(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (is_container(node)) return Answer::error("a menu has no accelerator");
    node.accelerator = c.text("accelerator");
    return Answer::null();
  });
}
Answer is_checked(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (node.kind != "Check") return Answer::error("only a check item is checked");
    return flag_answer(node.checked);
  });
}
Answer set_checked(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (node.kind != "Check") return Answer::error("only a check item is checked");
    auto checked = c.flag("checked");
    if (!checked) return c.missing("checked");
    node.checked = *checked;
    return Answer::null();
  });
}
Answer set_icon(PluginCall& c) {
  return with_menu(c, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (node.kind != "Icon") return Answer::error("only an icon item has an icon");
    const json::Value* icon = c.arg("icon");
    node.icon = icon ? *icon : json::Value();
    return Answer::null();
  });
}

constexpr PluginRow kRows[] = {
    {"plugin:menu|append", PluginRuns::at_once, append},
    {"plugin:menu|create_default", PluginRuns::at_once, create_default},
    {"plugin:menu|get", PluginRuns::at_once, get},
    {"plugin:menu|insert", PluginRuns::at_once, insert},
    {"plugin:menu|is_checked", PluginRuns::at_once, is_checked},
    {"plugin:menu|is_enabled", PluginRuns::at_once, is_enabled},
    {"plugin:menu|items", PluginRuns::at_once, items},
    {"plugin:menu|new", PluginRuns::at_once, menu_new},
    {"plugin:menu|popup", PluginRuns::at_once, popup},
    {"plugin:menu|prepend", PluginRuns::at_once, prepend},
    {"plugin:menu|remove", PluginRuns::at_once, remove},
    {"plugin:menu|remove_at", PluginRuns::at_once, remove_at},
    {"plugin:menu|set_accelerator", PluginRuns::at_once, set_accelerator},
    {"plugin:menu|set_as_app_menu", PluginRuns::at_once, set_as_app_menu},
    {"plugin:menu|set_as_help_menu_for_nsapp", PluginRuns::at_once, other_system_only},
    {"plugin:menu|set_as_window_menu", PluginRuns::at_once, set_as_window_menu},
    {"plugin:menu|set_as_windows_menu_for_nsapp", PluginRuns::at_once, other_system_only},
    {"plugin:menu|set_checked", PluginRuns::at_once, set_checked},
    {"plugin:menu|set_enabled", PluginRuns::at_once, set_enabled},
    {"plugin:menu|set_icon", PluginRuns::at_once, set_icon},
    {"plugin:menu|set_text", PluginRuns::at_once, set_text},
    {"plugin:menu|text", PluginRuns::at_once, text},
};

}  // namespace

std::span<const PluginRow> menu_plugin_rows() {
  return kRows;
}

}  // namespace korvel::app
