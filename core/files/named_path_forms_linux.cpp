/*
 * Answers posix, under which named_path_form_words refuses nothing.
 */
#include "core/files/named_path_forms.h"

namespace korvel::files {

PathForms this_systems_path_forms() {
  return PathForms::posix;
}

}  // namespace korvel::files
