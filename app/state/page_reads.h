#pragma once

// What each page of this instance last read of a list the front end edits whole and saves whole
// (a project's runners, its command usage): the base a save of that page is merged against, so
// that what another page or another instance of the account added or changed since the page read
// the list stays (project_ui_state.h, merge_page_list). A page that never read a list (a fresh
// page, or one whose read was forgotten) is merged against the list as this instance first found
// it in the file, at its first read or save of that list: its save then reads back as saved (a
// count it sends replaces the file's rather than adding to it, an item it leaves out is removed),
// while what another instance added or changed since this one first found the list stays.
// Bounded: the oldest reads are forgotten, and a list this instance's first find of was forgotten
// is found anew at the save.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/stores/project_ui_state.h"

namespace korvel::app {

class PageReads {
 public:
  // The most reads kept, of all pages and lists together.
  static constexpr std::size_t kMostKept = 64;

  // What `page` last read or saved of `list`; none when it never did (or it was forgotten).
  std::optional<PageListItems> read_by(const std::string& page, const std::string& list) const;
  void remember(const std::string& page, const std::string& list, PageListItems items);

  // The list as this instance first found it; none before it read or saved it (or forgotten).
  std::optional<PageListItems> first_found(const std::string& list) const;
  // Keeps `items` as the instance's first find of `list` unless one is kept already.
  void found(const std::string& list, PageListItems items);

 private:
  mutable std::mutex mutex_;
  struct Read {
    std::uint64_t when = 0;
    PageListItems items;
  };
  void keep(std::pair<std::string, std::string> key, PageListItems items);

  std::map<std::pair<std::string, std::string>, Read> reads_;
  std::uint64_t reads_made_ = 0;
};

}  // namespace korvel::app
