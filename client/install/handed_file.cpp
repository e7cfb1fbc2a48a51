/*
 * Judges the owners of handed files from one optional account, read when the rule is made. With a
 * raiser only that account counts; without one the owner rules of core/files decide.
 */
#include "client/install/handed_file.h"

#include <fmt/format.h>

#include "core/files/path_text.h"
#include "platform/accounts.h"

namespace korvel::install {

HandedFileOwner HandedFileOwner::of_this_run() {
  return HandedFileOwner(platform::elevating_account());
}

HandedFileOwner::Verdict HandedFileOwner::judge(const files::AccountId& owner) const {
  // Plain equality, with no exception for root: in a run raised by uid 1000, a file of uid 0 gets
  // `not_the_raisers`.
  if (raised_by_) return owner == *raised_by_ ? Verdict::passes : Verdict::not_the_raisers;
  return files::owner_passes(owner, files::OwnerRule::this_account_or_root) ? Verdict::passes
                                                                            : Verdict::another_user;
}

std::string HandedFileOwner::not_the_raisers_words(std::string_view kind,
                                                   const std::filesystem::path& what,
                                                   const files::AccountId& owner) const {
  // The fallback words cover a rule without a raiser, for which `judge` never gives this verdict.
  return fmt::format(
      "the {} {} belongs to {}, not to {}, the account that ran this program as root, and only "
      "that account's own file in a folder of its own is taken",
      kind, files::path_utf8(what), files::account_words(owner),
      raised_by_ ? files::account_words(*raised_by_) : std::string("the account that ran it"));
}

bool HandedFileOwner::may_remove(const files::AccountId& owner) const {
  if (raised_by_) return owner == *raised_by_;
  return files::owner_passes(owner, files::OwnerRule::this_account);
}

}  // namespace korvel::install
