// What another account may do to a folder by its Windows access list, read by the one rule the
// Windows body holds every handle to: the lists a stock Windows 10 or 11 gives C:\, C:\Users, a
// user's profile and AppData folders and C:\ProgramData let others add entries at most, which the
// walk takes as a sticky folder's; loose lists, which let another account replace or remove what
// is on the way, are refused. The lists are written as the system prints them (SDDL), read here.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/files/access_grants.h"

namespace korvel::files {
namespace {

constexpr const char* kMe = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* kAnother = "S-1-5-21-1004336348-1177238915-682003330-1002";

std::string sid_of(const std::string& text) {
  static const std::map<std::string, std::string> kAbbreviated = {
      {"SY", "S-1-5-18"},
      {"BA", "S-1-5-32-544"},
      {"BU", "S-1-5-32-545"},
      {"AU", "S-1-5-11"},
      {"WD", "S-1-1-0"},
      {"CO", "S-1-3-0"},
      {"OW", "S-1-3-4"},
      {"IU", "S-1-5-4"},
      {"SU", "S-1-5-6"},
      {"ME", kMe},
      {"HE", kAnother},
      {"TI", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"}};
  const auto found = kAbbreviated.find(text);
  return found == kAbbreviated.end() ? text : found->second;
}

std::uint32_t rights_of(std::string_view text) {
  if (text.starts_with("0x"))
    return static_cast<std::uint32_t>(std::stoul(std::string(text), nullptr, 16));
  static const std::map<std::string_view, std::uint32_t> kRights = {
      {"GA", 0x10000000}, {"GX", 0x20000000}, {"GW", 0x40000000}, {"GR", 0x80000000},
      {"SD", 0x10000},    {"RC", 0x20000},    {"WD", 0x40000},    {"WO", 0x80000},
      {"FA", 0x1F01FF},   {"FR", 0x120089},   {"FW", 0x120116},   {"FX", 0x1200A0},
      {"CC", 0x1},        {"DC", 0x2},        {"LC", 0x4},        {"SW", 0x8},
      {"RP", 0x10},       {"WP", 0x20},       {"DT", 0x40},       {"LO", 0x80},
      {"CR", 0x100}};
  std::uint32_t mask = 0;
  for (std::size_t at = 0; at + 2 <= text.size(); at += 2) mask |= kRights.at(text.substr(at, 2));
  return mask;
}

std::vector<std::string_view> fields_of(std::string_view ace) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t semicolon = ace.find(';', at);
    fields.push_back(ace.substr(at, semicolon - at));
    if (semicolon == std::string_view::npos) return fields;
    at = semicolon + 1;
  }
}

// "O:{owner}[G:{group}]D:{flags}({ace})..." as a list; "D:NO_ACCESS_CONTROL" is a missing one.
AccessList list_of(std::string_view sddl) {
  AccessList list;
  const std::size_t owner_end = sddl.find_first_of("GD", 2);
  list.owner_sid = sid_of(std::string(sddl.substr(2, owner_end - 2)));
  const std::string_view dacl = sddl.substr(sddl.find("D:") + 2);
  if (dacl == "NO_ACCESS_CONTROL") return list;
  list.grants.emplace();
  for (std::size_t open = dacl.find('('); open != std::string_view::npos;
       open = dacl.find('(', open + 1)) {
    const auto fields = fields_of(dacl.substr(open + 1, dacl.find(')', open) - open - 1));
    AccessGrant grant;
    const std::string_view type = fields.at(0);
    grant.kind = type == "A" || type == "XA"   ? AccessGrant::Kind::allows
                 : type == "D" || type == "XD" ? AccessGrant::Kind::denies
                                               : AccessGrant::Kind::grants_nothing;
    grant.inherit_only = fields.at(1).find("IO") != std::string_view::npos;
    grant.mask = rights_of(fields.at(2));
    grant.sid = sid_of(std::string(fields.at(5)));
    list.grants->push_back(grant);
  }
  return list;
}

struct Case {
  const char* what;
  const char* sddl;
  AccessOf of;
  // Others may add entries at all (refused as the folder that holds the programs' files), and
  // may replace or remove one or the folder (refused on the way too).
  bool may_write;
  bool may_replace;
};

TEST(AccessGrants, StockWindowsFoldersLetOthersAddAtMostAndLooseOnesAreRefused) {
  const Case cases[] = {
      // Stock lists, owned by the machine or the user.
      {"C:\\ of Windows 10",
       "O:TIG:TID:PAI(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
       "(A;OICI;0x1200a9;;;BU)",
       AccessOf::volume_root, true, false},
      {"C:\\ of Windows 11, whose signed-in users may modify the root itself",
       "O:TIG:TID:PAI(A;OICIIO;SDGXGWGR;;;AU)(A;;0x1301bf;;;AU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
       "(A;OICI;0x1200a9;;;BU)",
       AccessOf::volume_root, true, false},
      {"C:\\Users",
       "O:SYG:SYD:PAI(A;OICIIO;GA;;;CO)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)"
       "(A;OICIIO;GXGR;;;BU)(A;;0x1200a9;;;WD)(A;OICIIO;GXGR;;;WD)",
       AccessOf::folder, false, false},
      {"a user's profile", "O:MEG:MED:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;ME)",
       AccessOf::folder, false, false},
      {"AppData, Roaming and Local",
       "O:MED:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;ME)", AccessOf::folder, false,
       false},
      {"C:\\ProgramData, whose users may add files and folders",
       "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
       "(A;CI;0x100116;;;BU)",
       AccessOf::folder, true, false},
      {"a folder whose owner's rights are granted to OWNER RIGHTS",
       "O:MED:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)", AccessOf::folder, false, false},
      {"the folders this program makes",
       "O:MED:P(A;OICI;FA;;;ME)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
       "(A;OICI;FRFX;;;WD)",
       AccessOf::folder, false, false},
      {"a folder others may write by the generic right alone, which adds",
       "O:MED:P(A;;GW;;;AU)(A;OICI;FA;;;ME)", AccessOf::folder, true, false},
      // Loose lists.
      {"everyone in full", "O:MED:P(A;OICI;FA;;;WD)", AccessOf::folder, true, true},
      {"everyone by the generic right in full", "O:MED:(A;;GA;;;WD)", AccessOf::folder, true, true},
      {"removing what it holds", "O:MED:P(A;;DT;;;AU)(A;OICI;FA;;;ME)", AccessOf::folder, true,
       true},
      {"renaming the folder away", "O:MED:P(A;;SD;;;BU)(A;OICI;FA;;;ME)", AccessOf::folder, true,
       true},
      {"C:\\Users\\Public's modify on a folder that is not a root",
       "O:SYD:PAI(A;OICI;FA;;;SY)(A;;0x1301bf;;;IU)", AccessOf::folder, true, true},
      {"its access list rewritten", "O:MED:P(A;;WD;;;AU)(A;OICI;FA;;;ME)", AccessOf::folder, true,
       true},
      {"its owner taken", "O:MED:P(A;;WO;;;HE)(A;OICI;FA;;;ME)", AccessOf::folder, true, true},
      {"a condition that may hold", "O:MED:P(XA;;DT;;;AU)", AccessOf::folder, true, true},
      {"a denial beside the grant, which is not weighed", "O:MED:P(D;;SD;;;AU)(A;;SD;;;AU)",
       AccessOf::folder, true, true},
      {"no access list at all", "O:MED:NO_ACCESS_CONTROL", AccessOf::folder, true, true},
      {"a file whose data another account may write", "O:MED:(A;;FW;;;HE)(A;;FA;;;ME)",
       AccessOf::file, true, true},
      // What is passed on, granted to no one here, and read alone.
      {"grants passed on alone", "O:MED:P(A;OICIIO;FA;;;WD)(A;;FA;;;ME)", AccessOf::folder, false,
       false},
      {"an audit entry", "O:MED:P(AU;SA;FA;;;WD)(A;;FA;;;ME)", AccessOf::folder, false, false},
      {"reading and entering by all", "O:MED:P(A;;FRFX;;;WD)(A;;FA;;;ME)", AccessOf::folder, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OthersAccess others = others_access_of(list_of(c.sddl), c.of);
    EXPECT_EQ(others.may_write, c.may_write);
    EXPECT_EQ(others.may_replace, c.may_replace);
  }
}

// Whether another account may read a file's data: a store that holds a secret is made private
// again when it may (a copy from elsewhere, an unpacked backup), whoever granted the read.
TEST(AccessGrants, AFileOthersMayReadIsToldFromOneOnlyTheOwnerAndTheMachineRead) {
  const struct {
    const char* what;
    const char* sddl;
    bool may_read;
  } cases[] = {
      {"the owner and SYSTEM alone, as a private file is made", "O:MED:P(A;;FA;;;ME)(A;;FA;;;SY)",
       false},
      {"OWNER RIGHTS, SYSTEM and the Administrators", "O:MED:(A;;FA;;;SY)(A;;FA;;;OW)(A;;FA;;;BA)",
       false},
      {"an unpacked backup's: Everyone reads and runs",
       "O:MED:(A;;FA;;;SY)(A;;FA;;;OW)(A;;0x1200a9;;;WD)", true},
      {"the users read by the generic right", "O:MED:(A;;FA;;;ME)(A;;GR;;;BU)", true},
      {"another account in full by the generic right", "O:MED:(A;;FA;;;ME)(A;;GA;;;HE)", true},
      {"the data alone", "O:MED:(A;;FA;;;ME)(A;;CC;;;AU)", true},
      {"no access list at all", "O:MED:NO_ACCESS_CONTROL", true},
      {"its attributes and its list read, not its data", "O:MED:(A;;FA;;;ME)(A;;0x120080;;;WD)",
       false},
      {"a read passed on alone", "O:MED:(A;;FA;;;ME)(A;OICIIO;FR;;;WD)", false},
      {"a denial alone, which grants nothing", "O:MED:(D;;FR;;;WD)(A;;FA;;;ME)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(others_access_of(list_of(c.sddl), AccessOf::file).may_read, c.may_read);
  }
}

TEST(AccessGrants, OneGroupThatMayWriteIsNamedAndTwoAreNot) {
  const AccessList one = list_of("O:MED:P(A;;FA;;;ME)(A;;FA;;;BU)(A;;FA;;;SY)");
  ASSERT_TRUE(others_access_of(one, AccessOf::folder).only_writer);
  EXPECT_EQ(*others_access_of(one, AccessOf::folder).only_writer, 1u);
  const AccessList again = list_of("O:MED:P(A;;LC;;;BU)(A;;DT;;;BU)");
  EXPECT_EQ(others_access_of(again, AccessOf::folder).only_writer, 1u);
  const AccessList two = list_of("O:MED:P(A;;FA;;;BU)(A;;LC;;;AU)");
  EXPECT_FALSE(others_access_of(two, AccessOf::folder).only_writer);
}

TEST(AccessGrants, TheMachinesOwnAccountsAreKnownByTheirSids) {
  for (const char* sid : {"S-1-5-18", "S-1-5-32-544",
                          "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"}) {
    EXPECT_TRUE(is_machine_sid_text(sid)) << sid;
  }
  for (const char* sid : {"S-1-5-11", "S-1-5-32-545", "S-1-1-0", kMe, "S-1-5-80-1"}) {
    EXPECT_FALSE(is_machine_sid_text(sid)) << sid;
  }
}

}  // namespace
}  // namespace korvel::files
