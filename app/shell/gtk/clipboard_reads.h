#pragma once

// The clipboard reads asked and not yet answered. Each asks the clipboard's owner, another
// program, for its text, files (as paths) or image (as PNG bytes), or only for the list of what
// it offers (the `has_*` checks), and returns at once; `answered` is called on this thread when
// the owner answers or the toolkit gives up on it: with none when the clipboard holds no such
// thing, with an error in words when the transfer passed its bound (core/session_offers.h, held
// by the selection guard beneath) or an image said it decodes past its own. What is still
// unanswered goes with the set, which lives as long as the toolkit's loop runs. GTK headers stay in
// the .cpp.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::app::gtk_desktop {

class SelectionGuard;

class ClipboardReads {
 public:
  // `guard` says why a transfer was given up; none where the display has no guard.
  explicit ClipboardReads(SelectionGuard* guard);
  ~ClipboardReads();
  ClipboardReads(const ClipboardReads&) = delete;
  ClipboardReads& operator=(const ClipboardReads&) = delete;

  using Bytes = std::function<void(Result<std::optional<std::string>>)>;
  using Paths = std::function<void(Result<std::optional<std::vector<std::string>>>)>;
  using Offered = std::function<void(Result<bool>)>;
  enum class Kind { text, files, image };

  void text(Bytes answered);
  void files(Paths answered);
  void image_png(Bytes answered);
  // Whether the clipboard offers that kind: only the list of its targets is asked for.
  void offers(Kind kind, Offered answered);

  struct Read;
  // The read's answer has come: it is no longer held.
  void forget(Read* read);
  // Why the read found nothing: the guard's refusal, if it gave the transfer up.
  std::optional<std::string> refusal();

 private:
  Read* hold(Read read);
  SelectionGuard* guard_;
  std::map<Read*, std::unique_ptr<Read>> pending_;
};

}  // namespace korvel::app::gtk_desktop
