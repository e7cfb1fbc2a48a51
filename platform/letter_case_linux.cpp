#include <locale.h>
#include <wctype.h>

#include <memory>
#include <type_traits>

#include "platform/letter_case.h"

namespace korvel::platform {

namespace {

struct LocaleDeleter {
  void operator()(locale_t locale) const { freelocale(locale); }
};
using OwnedLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

// The character tables of UTF-8, whatever locale the process runs in; made once, never changed.
const OwnedLocale& utf8_tables() {
  static const OwnedLocale tables(
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)));
  return tables;
}

}  // namespace

std::u32string lower_case(std::u32string_view characters) {
  const OwnedLocale& tables = utf8_tables();
  std::u32string out(characters);
  if (!tables) return out;
  for (char32_t& c : out)
    c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), tables.get()));
  return out;
}

}  // namespace korvel::platform
