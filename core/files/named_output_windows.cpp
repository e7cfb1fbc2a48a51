// Writing a named file on Windows, through the folder's own calls alone: Windows keeps no mode
// bits, so the new file gets the use's access whether it replaces a file or not.

#include "core/files/named_output.h"

namespace korvel::files::detail {

Result<std::optional<FoundAtName>, NamedOutputError> found_at_name(const Folder& folder,
                                                                   const Name& name) {
  auto found = folder.status_of(name);
  if (!found) return NamedOutputError{NamedOutputError::Kind::system, {}, found.error()};
  if (!*found) return std::optional<FoundAtName>();
  return std::optional<FoundAtName>(FoundAtName{**found, KeptAccess{}});
}

Result<Folder::Made, NamedOutputError> make_new_file_beside(const Folder& folder,
                                                            std::string_view prefix,
                                                            std::string_view suffix,
                                                            const FileUse& use,
                                                            const NewFileAccess&) {
  FileUse fresh = use;
  fresh.opening = FileOpening::create_new;
  auto made = folder.create_run_temporary(prefix, suffix, fresh);
  if (!made) return NamedOutputError{NamedOutputError::Kind::system, {}, made.error()};
  return std::move(*made);
}

}  // namespace korvel::files::detail

namespace korvel::files {

// The new file keeps the access it was made with: there are no mode bits to carry over.
Status<> keep_access_of_replaced(const Folder&, const Name&, const Name&) {
  return Unit{};
}

}  // namespace korvel::files
