// Lower case by the system's Unicode tables: letters of several scripts, beyond the first
// plane, signs that stand for letters, a title-case letter; what has no lower case is kept.
#include "platform/letter_case.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::platform {
namespace {

TEST(LetterCase, EachCharacterToItsOneLowerCase) {
  const struct {
    std::u32string in, out;
  } cases[] = {
      {U"HOME", U"home"},
      {U"Home Office 2", U"home office 2"},
      {U"\u00C4RGER", U"\u00E4rger"},                  // Ä
      {U"\u03A3\u0391\u03A3", U"\u03C3\u03B1\u03C3"},  // ΣΑΣ, every sigma the same
      {U"\u042F\u0411", U"\u044F\u0431"},              // Cyrillic
      {U"\U00010400", U"\U00010428"},                  // Deseret, beyond the first plane
      {U"\u212A\u2126", U"k\u03C9"},                   // the Kelvin and Ohm signs
      {U"\u1E9E", U"\u00DF"},                          // capital sharp s
      {U"\u01C5", U"\u01C6"},                          // title-case Dž
      {U"\u00DF\uFFFD\u6771\u4EAC", U"\u00DF\uFFFD\u6771\u4EAC"},  // none to map
      {U"", U""},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out);
}

}  // namespace
}  // namespace korvel::platform
