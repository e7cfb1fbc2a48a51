// The menu plugin: menus and their items, built by the page and held by resource id, shown as
// pop-ups in a window. Items are referred to as [rid, kind] pairs and reported as [rid, id, kind].

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/api/argument_bounds.h"
#include "app/shell/plugins/gen/menu_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "app/shell/plugins/plugin_state.h"
#include "app/shell/shell.h"
#include "core/result/result_try.h"
#include "protocol/codec/json_io.h"

namespace korvel::app::plugins {
namespace {

// The kinds build accepts, compared with exact case. The same spellings are tested one by one in
// add_items, entries, install and the check and icon commands, so a renamed kind must change there
// too.
constexpr std::string_view kKinds[] = {"Menu",  "Submenu", "MenuItem",
                                       "Check", "Icon",    "Predefined"};

// Applies to each of the id, text and accelerator separately, not to their sum.
constexpr std::size_t kMenuTextBytes = 1024;

// These kinds accept items through put_items and can be popped up.
bool is_container(const MenuNode& n) {
  return n.kind == "Menu" || n.kind == "Submenu";
}

// A member of the wrong type counts as absent, so {"text":5} ends up with the caller's default.
std::optional<std::string> member_text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return std::string(v->as_string());
}

// None is kept apart from false because the callers' defaults differ: an absent "enabled" means
// true, an absent "checked" means false.
std::optional<bool> member_flag(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || v->kind() != json::Kind::Bool) return std::nullopt;
  return v->as_bool();
}

// A [rid, kind] pair naming a menu resource the page holds.
std::optional<std::uint32_t> item_ref(const json::Value& v, PluginState& s) {
  // The second element is not compared with the node's kind; the resource id decides. The caller
  // must hold the state's lock, since the resource is looked up here.
  if (v.kind() != json::Kind::Array || v.as_array().size() != 2) return std::nullopt;
  const json::Value& rid = v.as_array()[0];
  if (rid.kind() != json::Kind::U64 || !s.get<MenuNode>(static_cast<std::uint32_t>(rid.as_u64())))
    return std::nullopt;
  return static_cast<std::uint32_t>(rid.as_u64());
}

// The resources one call makes, closed again unless the whole call succeeds: a refused menu
// leaves none of its items behind, which the page could not name to close.
class MadeResources {
 public:
  explicit MadeResources(PluginState& s) : s_(s) {}
  // A copy would close the same resources a second time, so there is none.
  MadeResources(const MadeResources&) = delete;
  MadeResources& operator=(const MadeResources&) = delete;
  ~MadeResources() {
    // Runs on every early return of the call, and does nothing after keep() has emptied the list.
    // The lock must outlive this object, because closing changes the shared state.
    for (std::uint32_t rid : made_) s_.close(rid);
  }
  Result<std::uint32_t> add(MenuNode node) {
    KORVEL_ASSIGN_OR_RETURN(auto rid, s_.add(std::move(node)));
    // Recorded only once the state has accepted the node, so a refused one is not closed later.
    made_.push_back(rid);
    return rid;
  }
  PluginState& state() { return s_; }
  // The call succeeded: the page holds what it made.
  void keep() { made_.clear(); }

 private:
  PluginState& s_;
  // Ids made by the current call and not yet handed over to the page.
  std::vector<std::uint32_t> made_;
};

std::string too_many_items() {
  return "a menu holds at most " + std::to_string(kMaxItemsInMenu) + " items: remove one first";
}

// Declared ahead because build and add_items call each other, one level deeper each time.
Result<std::uint32_t> build(MadeResources& made, std::string kind, const json::Value* options,
                            int depth);

// The items of a menu or submenu: pairs of items the page made, or options to make them from.
Status<> add_items(MadeResources& made, MenuNode& node, const json::Value* items, int depth) {
  // Absent items, or items that are not a list, mean an empty menu rather than an error.
  if (!items || items->kind() != json::Kind::Array) return Unit{};
  PluginState& s = made.state();
  // Judged on the whole list before any of it is built. The node is new at this point, so the
  // list's size is the menu's final size.
  if (items->as_array().size() > kMaxItemsInMenu) return Error{too_many_items()};
  for (const json::Value& item : items->as_array()) {
    if (auto rid = item_ref(item, s)) {
      // An item the page made earlier is only referred to. It is not recorded in `made`, so a
      // failure further on does not close it.
      node.items.push_back(*rid);
      continue;
    }
    if (item.kind() != json::Kind::Object)
      return Error{"a menu item must be [rid, kind] or options"};
    const json::Object& o = item.as_object();
    // The first member present decides, whatever its value: {"text":"A","checked":false} is a
    // Check, and options with both "items" and "icon" make a Submenu.
    const std::string kind = o.find("items")     ? "Submenu"
                             : o.find("item")    ? "Predefined"
                             : o.find("checked") ? "Check"
                             : o.find("icon")    ? "Icon"
                                                 : "MenuItem";
    KORVEL_ASSIGN_OR_RETURN(auto rid, build(made, kind, &item, depth + 1));
    node.items.push_back(rid);
  }
  return Unit{};
}

Result<std::uint32_t> build(MadeResources& made, std::string kind, const json::Value* options,
                            int depth) {
  PluginState& s = made.state();
  // The outermost menu has depth 0, so 32 levels below it are accepted and the next is refused.
  // This also bounds the recursion on deeply nested options.
  if (depth > 32) return Error{"menus nest too deeply"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) {
    return Error{"unknown menu kind " + kind};
  }
  MenuNode node;
  node.kind = std::move(kind);
  // Stands in for absent options so the lookups below need no null tests. It is a named variable
  // because `o` refers to it until the end of the function.
  json::Object none;
  const json::Object& o =
      options && options->kind() == json::Kind::Object ? options->as_object() : none;
  // The argument of value_or is evaluated either way, so the counter moves on even when the
  // options give an id; generated ids may therefore skip numbers.
  node.id = member_text(o, "id").value_or("menu-" + std::to_string(s.next_menu_id++));
  node.text = member_text(o, "text").value_or("");
  node.enabled = member_flag(o, "enabled").value_or(true);
  node.checked = member_flag(o, "checked").value_or(false);
  node.accelerator = member_text(o, "accelerator");
  // Each is one line the toolkit shows or reads, bounded as a window's title is.
  for (const auto& [field, text] : {std::pair<std::string_view, std::string_view>{"id", node.id},
                                    {"text", node.text},
                                    {"accelerator", node.accelerator.value_or("")}}) {
    if (auto past = desktop::past_bound(text, kMenuTextBytes)) {
      return Error{fmt::format("a menu item's {}: {}", field, *past)};
    }
  }
  // Kept as the JSON the page gave; it is not interpreted here.
  if (const json::Value* icon = o.find("icon")) node.icon = *icon;
  if (const json::Value* item = o.find("item")) {
    // A predefined item is named ("Copy") or given with options ({"About": ...}).
    if (item->kind() == json::Kind::String) {
      node.predefined = item->as_string();
    } else if (item->kind() == json::Kind::Object && !item->as_object().empty()) {
      // Only the first member's key is kept: {"About":{...}} becomes "About", without its options.
      node.predefined = item->as_object().members().front().key;
    }
    // {"item":"Copy"} thus shows "Copy", while a text in the options wins. It relies on node.text
    // having been read above.
    if (node.text.empty() && node.predefined) node.text = *node.predefined;
  }
  // Children are made before their parent is stored. If one fails, this node is never added, and
  // the children made so far are closed by MadeResources.
  KORVEL_TRY(add_items(made, node, o.find("items"), depth));
  return made.add(std::move(node));
}

// The answer for a menu just made or replaced: its resource id and its own id, without the kind
// that triple adds.
json::Value pair(std::uint32_t rid, const MenuNode& n) {
  return json::Value(json::Array{json::Value(std::uint64_t{rid}), json::Value(n.id)});
}

json::Value triple(std::uint32_t rid, const MenuNode& n) {
  return json::Value(
      json::Array{json::Value(std::uint64_t{rid}), json::Value(n.id), json::Value(n.kind)});
}

// Makes the menu and every item its options name, or none of them.
Answer build_whole(PluginState& s, std::string kind, const json::Value* options) {
  // The caller must already hold the lock; it is not taken here. Leaving before keep() closes
  // whatever build had made.
  MadeResources made(s);
  auto rid = build(made, std::move(kind), options, 0);
  if (!rid) return failed(rid.error());
  made.keep();
  // The resource was added a moment ago under the same lock, so the lookup is used without a null
  // test.
  return json_answer(pair(*rid, *s.get<MenuNode>(*rid)));
}

// Runs `body` on the menu resource the call names by "rid", with the state locked.
template <class F>
Answer with_menu(CommandContext& c, std::uint64_t rid, F&& body) {
  // Covers both the lookup and the body, so no other call that takes the lock can close the menu
  // while the body uses it. The body must not take the lock again.
  std::lock_guard lock(c.plugins.mutex);
  MenuNode* node = c.plugins.get<MenuNode>(static_cast<std::uint32_t>(rid));
  // Also the answer when the id belongs to a resource that is not a menu node.
  if (!node) return Answer::error("resource id " + std::to_string(rid) + " is invalid");
  return body(static_cast<std::uint32_t>(rid), *node);
}

// Whether `to` is `from` or lies somewhere below it.
bool reaches(PluginState& s, std::uint32_t from, std::uint32_t to, int depth = 0) {
  // put_items asks this with the new child as `from` and the receiving menu as `to`. If menu 1
  // holds 2, putting 1 into 2 finds 2 below 1 and is refused; putting a menu into itself is caught
  // by this first test.
  if (from == to) return true;
  const MenuNode* n = s.get<MenuNode>(from);
  // A closed item can still be listed by its menu but has no node any more, so its path ends here.
  if (!n || depth > 64) return false;
  return std::any_of(n->items.begin(), n->items.end(),
                     [&](std::uint32_t child) { return reaches(s, child, to, depth + 1); });
}

// Adds the items at `at` (none: at the end). A menu never ends up inside itself.
Answer put_items(CommandContext& c, std::uint64_t menu,
                 const desktop::ArgResult<std::vector<json::Value>>& items,
                 std::optional<std::size_t> at) {
  return with_menu(c, menu, [&](std::uint32_t rid, MenuNode& node) -> Answer {
    if (!is_container(node)) return Answer::error("only a menu or a submenu holds items");
    if (!items) return Answer::error(items.error().message);
    // Items are gathered here first and inserted together at the end, so one refused item leaves
    // the menu unchanged.
    std::vector<std::uint32_t> add;
    for (const json::Value& item : *items) {
      auto child = item_ref(item, c.plugins);
      if (!child) return Answer::error("a menu item must be the [rid, kind] of an item");
      if (reaches(c.plugins, *child, rid)) return Answer::error("a menu cannot hold itself");
      add.push_back(*child);
    }
    auto& list = node.items;
    // Written as a subtraction from the limit, which cannot wrap because add_items and this test
    // keep every list within it. With one place left, one item fits and two are refused.
    if (add.size() > kMaxItemsInMenu - list.size()) return Answer::error(too_many_items());
    // A position past the end becomes the end: inserting at 10 into three items appends.
    const std::size_t pos = std::min(at.value_or(list.size()), list.size());
    // Inserted as one block, so the given order is kept: prepending a, b to c gives a, b, c.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), add.begin(), add.end());
    return Answer::null();
  });
}

// The entries a pop-up shows; a menu that holds the same submenu many times over shows at most
// kMaxShown entries in all.
constexpr std::size_t kMaxShown = 4096;

// Copies the tree into plain entries, so the result needs neither the state nor its lock
// afterwards. `shown` is one counter passed by reference through the whole recursion, which makes
// the limit count all levels together.
std::vector<PopupEntry> entries(PluginState& s, const MenuNode& menu, int depth,
                                std::size_t& shown) {
  std::vector<PopupEntry> out;
  if (depth > 32) return out;
  for (std::uint32_t rid : menu.items) {
    const MenuNode* n = s.get<MenuNode>(rid);
    // A closed item is skipped before the counter is raised, so it takes no place. Past the limit
    // the remaining items are skipped too.
    if (!n || ++shown > kMaxShown) continue;
    PopupEntry e{n->id, n->text, n->enabled, n->predefined == "Separator", std::nullopt, {}};
    // Left unset for other kinds, so an item without a check mark differs from an unchecked one.
    if (n->kind == "Check") e.checked = n->checked;
    // The submenu was counted before its children, so a submenu that just fits may appear with no
    // entries.
    if (is_container(*n)) e.children = entries(s, *n, depth + 1, shown);
    out.push_back(std::move(e));
  }
  return out;
}

// A position given as {"Logical": {x, y}} or {"Physical": {x, y}}, or as {x, y}.
std::optional<PhysicalPoint> popup_point(const std::optional<json::Value>& a) {
  if (!a || a->kind() != json::Kind::Object) return std::nullopt;
  const json::Object* xy = &a->as_object();
  // A sole member that is itself an object is taken as the wrapper: {"Logical":{"x":10,"y":20}} is
  // read from the inner object, while {"x":10,"y":20} has two members and is read directly.
  if (xy->size() == 1 && xy->members().front().value.kind() == json::Kind::Object) {
    xy = &xy->members().front().value.as_object();
  }
  // A JSON number may be held as any of three kinds, so each is converted to double; a number
  // given as a string is not accepted.
  auto coord = [&](std::string_view k) -> std::optional<double> {
    const json::Value* v = xy->find(k);
    if (!v) return std::nullopt;
    if (v->kind() == json::Kind::U64) return double(v->as_u64());
    if (v->kind() == json::Kind::I64) return double(v->as_i64());
    if (v->kind() == json::Kind::F64) return v->as_f64();
    return std::nullopt;
  };
  // Both coordinates are needed; with only one, the position counts as not given.
  if (auto x = coord("x"), y = coord("y"); x && y) return PhysicalPoint{*x, *y};
  return std::nullopt;
}

// Installs the menu, answering the one it replaces ([rid, id]) or null.
Answer install(CommandContext& c, std::uint64_t menu, std::optional<std::uint32_t>& slot) {
  return with_menu(c, menu, [&](std::uint32_t rid, MenuNode& node) -> Answer {
    // Stricter than a pop-up, which takes a submenu as well.
    if (node.kind != "Menu") return Answer::error("only a menu can be installed");
    Answer previous = Answer::null();
    if (slot) {
      // The replaced menu is named only if the page still holds it; one closed since answers null.
      if (const MenuNode* old = c.plugins.get<MenuNode>(*slot))
        previous = json_answer(pair(*slot, *old));
    }
    // Written after the checks, so a refused menu leaves the slot as it was. The earlier menu is
    // only replaced, not closed, and stays the page's to use or release.
    slot = rid;
    return previous;
  });
}

}  // namespace

using namespace desktop;

Answer run(const PluginMenuNewArgs& args, CallingThreadCommand& c) {
  // build_whole needs the lock held for the whole construction, including the closing of its
  // resources on failure.
  std::lock_guard lock(c.plugins.mutex);
  return build_whole(c.plugins, args.kind, args.options ? &*args.options : nullptr);
}

// The menu a window shows by default: editing and window items.
Answer run(const PluginMenuCreateDefaultArgs&, CallingThreadCommand& c) {
  // Parsed before the lock is taken, as it touches no shared state. The two entries with "items"
  // become submenus and the eleven with "item" predefined items, so each call makes 14 resources
  // with the menu itself.
  auto options = json::parse_value(
      R"({"items":[{"text":"Edit","items":[{"item":"Undo"},{"item":"Redo"},{"item":"Separator"},)"
      R"({"item":"Cut"},{"item":"Copy"},{"item":"Paste"},{"item":"SelectAll"}]},)"
      R"({"text":"Window","items":[{"item":"Minimize"},{"item":"Maximize"},{"item":"Separator"},)"
      R"({"item":"CloseWindow"}]}]})");
  std::lock_guard lock(c.plugins.mutex);
  return build_whole(c.plugins, "Menu", &*options);
}

Answer run(const PluginMenuAppendArgs& args, CallingThreadCommand& c) {
  // No position means the end, as found under the lock when the items go in.
  return put_items(c, args.rid, args.items, std::nullopt);
}
Answer run(const PluginMenuPrependArgs& args, CallingThreadCommand& c) {
  return put_items(c, args.rid, args.items, 0);
}
Answer run(const PluginMenuInsertArgs& args, CallingThreadCommand& c) {
  return put_items(c, args.rid, args.items, static_cast<std::size_t>(args.position));
}

Answer run(const PluginMenuRemoveArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (!args.item) return Answer::error(args.item.error().message);
    // The item must still be held by the page; a closed one is answered as a missing argument.
    auto child = item_ref(*args.item, c.plugins);
    if (!child) return missing(c, "item");
    auto& list = node.items;
    // The same item may be listed more than once; one call takes out the first occurrence only.
    auto it = std::find(list.begin(), list.end(), *child);
    if (it == list.end()) return Answer::error("the item is not in this menu");
    // Takes the item out of the list without closing it, so the page can put it into another menu.
    list.erase(it);
    return Answer::null();
  });
}

Answer run(const PluginMenuRemoveAtArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (!args.position) return Answer::error(args.position.error().message);
    const std::uint64_t position = *args.position;
    auto& list = node.items;
    // A position past the end answers null and is no error, unlike an item that remove does not
    // find.
    if (position >= list.size()) return Answer::null();
    // Read before the erase, since the answer needs the id after it has left the list.
    const std::uint32_t rid = list[position];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
    const MenuNode* removed = c.plugins.get<MenuNode>(rid);
    // An id whose resource was closed is still taken out of the list, but there is nothing left to
    // describe.
    return removed ? json_answer(triple(rid, *removed)) : Answer::null();
  });
}

Answer run(const PluginMenuItemsArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    json::Array out;
    for (std::uint32_t rid : node.items) {
      // Items closed since they were added are left out.
      if (const MenuNode* n = c.plugins.get<MenuNode>(rid)) out.push_back(triple(rid, *n));
    }
    return json_answer(json::Value(std::move(out)));
  });
}

Answer run(const PluginMenuGetArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (!args.id) return Answer::error(args.id.error().message);
    for (std::uint32_t rid : node.items) {
      // Searches this menu's direct items only, not its submenus, and the first match wins when
      // ids repeat.
      if (const MenuNode* n = c.plugins.get<MenuNode>(rid); n && n->id == *args.id) {
        return json_answer(triple(rid, *n));
      }
    }
    return Answer::null();
  });
}

Answer run(const PluginMenuPopupArgs& args, CallingThreadCommand& c) {
  // Filled under the lock and used after it is released, so the shell is called without holding
  // the plugin state.
  std::vector<PopupEntry> shown;
  Answer found = with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (!is_container(node)) return Answer::error("only a menu or a submenu pops up");
    std::size_t count = 0;
    shown = entries(c.plugins, node, 0, count);
    return Answer::null();
  });
  // The null answer from with_menu only signals success here; an error, such as an unknown id,
  // ends the call before the shell is involved.
  if (found.kind == Answer::Kind::error) return found;
  const std::string window = args.window.value_or(c.call.window);
  auto shown_ok = c.shell.popup_menu(c, window, shown, popup_point(args.at));
  return shown_ok ? Answer::null() : failed(shown_ok.error());
}

// The page's menu for every window. The windows have no system title bar, so no menu bar is
// drawn; the menu is kept as the page's to show.
Answer run(const PluginMenuSetAsAppMenuArgs& args, CallingThreadCommand& c) {
  // The slot is passed by reference and is read and written only inside install, under the lock.
  return install(c, args.rid, c.plugins.app_menu);
}

Answer run(const PluginMenuSetAsWindowMenuArgs& args, CallingThreadCommand& c) {
  const std::string window = args.window.value_or(c.call.window);
  // A copy of the window's entry: install takes the lock itself, so it cannot be called with the
  // lock held or be given the map's entry directly. The result is stored back below under a second
  // lock.
  std::optional<std::uint32_t> slot;
  {
    std::lock_guard lock(c.plugins.mutex);
    if (auto it = c.plugins.window_menus.find(window); it != c.plugins.window_menus.end()) {
      slot = it->second;
    } else if (c.plugins.window_menus.size() >= kMaxWindowMenus) {
      return Answer::error("the page has menus set for " + std::to_string(kMaxWindowMenus) +
                           " windows: no more");
    }
  }
  Answer answer = install(c, args.rid, slot);
  // Stored only on success, so a refused menu neither changes the window's entry nor creates one.
  if (answer.kind != Answer::Kind::error && slot) {
    std::lock_guard lock(c.plugins.mutex);
    c.plugins.window_menus[window] = *slot;
  }
  return answer;
}

Answer run(const PluginMenuTextArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid,
                   [&](std::uint32_t, MenuNode& node) -> Answer { return text_answer(node.text); });
}
Answer run(const PluginMenuSetTextArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    // Tested inside the body, so an invalid resource id is reported before a bad argument, as in
    // the other setters.
    if (!args.text) return Answer::error(args.text.error().message);
    node.text = *args.text;
    return Answer::null();
  });
}
Answer run(const PluginMenuIsEnabledArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    // Every kind carries this flag, so unlike the check state it is answered without testing the
    // kind.
    return flag_answer(node.enabled);
  });
}
Answer run(const PluginMenuSetEnabledArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    // On a bad argument the flag keeps its earlier value.
    if (!args.enabled) return Answer::error(args.enabled.error().message);
    node.enabled = *args.enabled;
    return Answer::null();
  });
}
Answer run(const PluginMenuSetAcceleratorArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    // Menus and submenus are refused; the remaining kinds may carry an accelerator.
    if (is_container(node)) return Answer::error("a menu has no accelerator");
    node.accelerator = args.accelerator;
    return Answer::null();
  });
}
Answer run(const PluginMenuIsCheckedArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    // The node has the flag whatever its kind, so without this test other items would answer false
    // instead of an error.
    if (node.kind != "Check") return Answer::error("only a check item is checked");
    return flag_answer(node.checked);
  });
}
Answer run(const PluginMenuSetCheckedArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (node.kind != "Check") return Answer::error("only a check item is checked");
    // The kind was judged first, so a bad value sent to an item of another kind is answered with
    // the kind's error.
    if (!args.checked) return Answer::error(args.checked.error().message);
    node.checked = *args.checked;
    return Answer::null();
  });
}
Answer run(const PluginMenuSetIconArgs& args, CallingThreadCommand& c) {
  return with_menu(c, args.rid, [&](std::uint32_t, MenuNode& node) -> Answer {
    if (node.kind != "Icon") return Answer::error("only an icon item has an icon");
    // Without an icon in the call, a default-made JSON value replaces the one held.
    node.icon = args.icon.value_or(json::Value());
    return Answer::null();
  });
}

}  // namespace korvel::app::plugins
