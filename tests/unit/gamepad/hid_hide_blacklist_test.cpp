/*
 * Checks HidHideBlacklist against FakeHidHide, a control device in memory that answers the four
 * get and set requests on a raw multi-string byte buffer and counts list writes. It also checks
 * NormalizeInstancePath and the multi-string pack and unpack helpers. The blacklist tests compare
 * the fake's list, write count and active flag and count log lines. Adds recognise an id listed in
 * another case, an add that would pass the write limit is refused, RemoveAddedFromHIDBlacklist
 * removes only ids the object added, and save then load puts back the user's list and flag.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "test_support/case_name.h"
#include "test_support/log_count.h"
#include "vantrel/gamepad/hid_hide_blacklist.h"
#include "vantrel/gamepad/multi_string.h"

namespace vantrel::hid_monitor {
namespace {

using test_support::CountInLog;

// A control device in memory: the list as its raw multi-string bytes, the flag, request counts.
class FakeHidHide final : public HidHideDriver {
 public:
  // The empty list: a single NUL UTF-16 unit, two bytes.
  std::vector<uint8_t> list_bytes{0, 0};
  bool active = false;
  bool stuck_inactive = false;  // set-active succeeds but the flag stays off
  bool fail_open = false;
  int writes = 0;

  std::unique_ptr<HidHideHandle> Open(int& error) override {
    if (fail_open) {
      // The code the blacklist prints as Error: 2.
      error = 2;
      return nullptr;
    }
    return std::make_unique<Handle>(*this);
  }
  bool IsServiceRunning() override { return !fail_open; }

  std::vector<std::u16string> List() const { return UnpackMultiString(list_bytes.data(), list_bytes.size()); }
  void SetList(const std::vector<std::u16string>& list) {
    const auto units = PackMultiString(list, kMultiStringWriteUnits);
    list_bytes.assign(reinterpret_cast<const uint8_t*>(units.data()),
                      reinterpret_cast<const uint8_t*>(units.data()) + units.size() * 2);
  }

 private:
  struct Handle final : HidHideHandle {
    explicit Handle(FakeHidHide& f) : fake(f) {}
    int Control(uint32_t code, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                size_t& returned) override {
      returned = 0;
      if (code == kHidHideGetBlacklist) {
        // Copies at most out_size bytes, so a short read buffer gets a cut list.
        returned = std::min(out_size, fake.list_bytes.size());
        std::memcpy(out, fake.list_bytes.data(), returned);
      } else if (code == kHidHideSetBlacklist) {
        ++fake.writes;
        // Stores the bytes sent as they are, without parsing.
        fake.list_bytes.assign(in, in + in_size);
      } else if (code == kHidHideGetActive) {
        out[0] = fake.active ? 1 : 0;
        returned = 1;
      } else if (code == kHidHideSetActive) {
        // With stuck_inactive the request still reports success but the flag stays off.
        fake.active = in[0] != 0 && !fake.stuck_inactive;
      }
      return 0;
    }
    FakeHidHide& fake;
  };
};

struct NormalizeCase {
  std::string name;
  std::u16string in, out;
  friend void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }
};
class NormalizeTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, GivesDocumentedForm) {
  EXPECT_EQ(HidHideBlacklist::NormalizeInstancePath(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizeTest,
    testing::Values(
        NormalizeCase{"Lowercase", u"hid\\vid_054c&pid_09cc\\abc", u"HID\\VID_054c&PID_09cc\\abc"},
        NormalizeCase{"XboxWithInterface", u"HID\\VID_045E&PID_02FF&IG_00\\7&2A6B7D9E&0&0000",
                      u"HID\\VID_045e&PID_02ff&IG_00\\7&2a6b7d9e&0&0000"},
        NormalizeCase{"DevAndRev", u"DEV\\rev_00AB&Dev", u"Dev\\REV_00ab&Dev"},
        NormalizeCase{"OtherLettersKeepCase", u"HID\\Zq\\0003:054C:09CC.000F", u"HID\\Zq\\0003:054c:09cc.000f"},
        NormalizeCase{"TokenAtEnd", u"x\\VID_", u"x\\VID_"}),
    test_support::CaseName());

TEST(MultiStringTest, EmptyListIsOneNulAndLongListsKeepWhatFits) {
  // Packing nothing still gives the one NUL that ends a multi-string.
  EXPECT_EQ(PackMultiString({}, kMultiStringWriteUnits), std::u16string(1, u'\0'));
  // Entries of 0x1800 units: two fit (0x3002 units) and a short one after them, the third
  // big one would pass 0x4000 and ends the packing.
  const std::u16string big(0x1800, u'a');
  const auto packed = PackMultiString({big, big, u"x", big, u"y"}, kMultiStringWriteUnits);
  // Two big entries with their NULs, x with its NUL, and the final NUL make 0x3005 units; y is
  // dropped although it would fit, since packing stops at the first entry that does not.
  EXPECT_EQ(packed.size(), 2 * (0x1800 + 1) + 2 + 1);
  EXPECT_TRUE(UnpackMultiString(reinterpret_cast<const uint8_t*>(packed.data()), packed.size() * 2) ==
              (std::vector<std::u16string>{big, big, u"x"}));
  // The limit is exact: an entry that leaves just one unit for the final NUL still fits.
  const std::u16string exact(0x4000 - 2, u'b');
  // 0x3FFE units, the entry's NUL and the final NUL make exactly 0x4000.
  EXPECT_EQ(PackMultiString({exact}, kMultiStringWriteUnits).size(), 0x4000u);
  // One unit more passes the limit and only the final NUL is left.
  EXPECT_EQ(PackMultiString({exact + u"b"}, kMultiStringWriteUnits).size(), 1u);
}

TEST(MultiStringTest, UnpackStopsAtEmptyEntryOrEndOfData) {
  const std::u16string units(u"ab\0cd\0\0ef\0", 10);
  const auto* bytes = reinterpret_cast<const uint8_t*>(units.data());
  // 20 bytes cover all 10 units; unpacking stops at the empty entry, so ef is never read.
  EXPECT_EQ(UnpackMultiString(bytes, 20), (std::vector<std::u16string>{u"ab", u"cd"}));
  // 9 bytes hold 4 whole units, a b NUL c, and the unended c is still returned.
  EXPECT_EQ(UnpackMultiString(bytes, 9), (std::vector<std::u16string>{u"ab", u"c"}));  // odd byte dropped
  EXPECT_TRUE(UnpackMultiString(bytes, 0).empty());
}

TEST(HidHideBlacklistTest, AddingAListedIdInOtherCaseWritesNothing) {
  FakeHidHide fake;
  fake.SetList({u"HID\\VID_054c&PID_09cc\\abc"});
  HidHideBlacklist blacklist(fake);
  const char* kAlready = "Item HID\\VID_054c&PID_09cc\\abc already in blacklist, no need to add";
  const int before = CountInLog(kAlready);
  // The id is normalised before comparing, so it matches the stored lower-case form.
  EXPECT_TRUE(blacklist.AddToHIDBlacklist(u"hid\\VID_054C&PID_09CC\\ABC"));
  EXPECT_EQ(fake.writes, 0);
  EXPECT_EQ(CountInLog(kAlready), before + 1);

  // A new id is written in normalised form after the existing entry.
  EXPECT_TRUE(blacklist.AddToHIDBlacklist(u"HID\\VID_045E&PID_0B13\\x"));
  EXPECT_EQ(fake.writes, 1);
  EXPECT_EQ(fake.List(), (std::vector<std::u16string>{u"HID\\VID_054c&PID_09cc\\abc", u"HID\\VID_045e&PID_0b13\\x"}));
}

TEST(HidHideBlacklistTest, RemovingFromEmptyListSucceedsWithoutWriting) {
  FakeHidHide fake;
  HidHideBlacklist blacklist(fake);
  const int empty = CountInLog("No items in blacklist");
  const int absent = CountInLog("Item HID\\x is not in blacklist, no need to remove");
  EXPECT_TRUE(blacklist.RemoveFromHIDBlacklist(u"HID\\x"));
  EXPECT_EQ(fake.writes, 0);
  EXPECT_EQ(CountInLog("No items in blacklist"), empty + 1);
  EXPECT_EQ(CountInLog("Item HID\\x is not in blacklist, no need to remove"), absent + 1);
}

TEST(HidHideBlacklistTest, RemovingDropsExactCopiesOfTheFoundEntryOnly) {
  FakeHidHide fake;
  fake.SetList({u"A\\b", u"a\\B", u"A\\b", u"other"});
  HidHideBlacklist blacklist(fake);
  // The found entry is A\b; both its exact copies go, while a\B, differing in case, stays.
  EXPECT_TRUE(blacklist.RemoveFromHIDBlacklist(u"a\\b"));
  EXPECT_EQ(fake.List(), (std::vector<std::u16string>{u"a\\B", u"other"}));
  // Removing the last entry writes the empty list: one NUL unit.
  fake.SetList({u"x"});
  EXPECT_TRUE(blacklist.RemoveFromHIDBlacklist(u"x"));
  EXPECT_EQ(fake.list_bytes, (std::vector<uint8_t>{0, 0}));
}

TEST(HidHideBlacklistTest, EnableFailsWhenTheFlagReadsBackInactive) {
  FakeHidHide fake;
  fake.stuck_inactive = true;
  HidHideBlacklist blacklist(fake);
  const int before = CountInLog("Failed to enable blacklist");
  // The set request succeeds but the flag reads back off, so enabling fails.
  EXPECT_FALSE(blacklist.EnableBlacklist());
  EXPECT_EQ(CountInLog("Failed to enable blacklist"), before + 1);
  fake.stuck_inactive = false;
  EXPECT_TRUE(blacklist.EnableBlacklist());
  EXPECT_TRUE(fake.active);
}

TEST(HidHideBlacklistTest, SavedStateIsPutBack) {
  FakeHidHide fake;
  fake.SetList({u"user\\pad"});
  fake.active = false;
  HidHideBlacklist blacklist(fake);
  // Records the user's list and inactive flag before anything changes.
  blacklist.SaveBlacklistState();
  EXPECT_TRUE(blacklist.AddToHIDBlacklist(u"HID\\mine"));
  EXPECT_TRUE(blacklist.EnableBlacklist());
  // Writes the saved list back and restores the flag, dropping the added id.
  blacklist.LoadBlacklistState();
  EXPECT_EQ(fake.List(), (std::vector<std::u16string>{u"user\\pad"}));
  EXPECT_FALSE(fake.active);
}

TEST(HidHideBlacklistTest, AddThatWouldNotFitIsRefusedAndOnlyAddedIdsAreRemovedAgain) {
  FakeHidHide fake;
  // The user's own list leaves 10 units free.
  const std::u16string big(kMultiStringWriteUnits - 12, u'u');
  fake.SetList({big});
  HidHideBlacklist blacklist(fake);
  const std::string full = "HidHide: Blacklist is full, cannot add HID\\VID_045e&PID_0b13\\0003:045e:0b13.0001";
  const int before = CountInLog(full);
  // The id needs 42 units with its NUL, more than the 10 free, so it is refused without a write
  // and logged in normalised form.
  EXPECT_FALSE(blacklist.AddToHIDBlacklist(u"HID\\VID_045E&PID_0B13\\0003:045E:0B13.0001"));
  EXPECT_EQ(fake.writes, 0);
  EXPECT_EQ(CountInLog(full), before + 1);
  EXPECT_TRUE(blacklist.AddToHIDBlacklist(u"HID\\short"));  // 9 units and its NUL: fits exactly
  EXPECT_EQ(fake.List(), (std::vector<std::u16string>{big, u"HID\\short"}));

  // big was listed before this object added anything, so it is kept and nothing is written.
  EXPECT_TRUE(blacklist.RemoveAddedFromHIDBlacklist(big));  // the user's: stays
  // Matches the added HID\short despite the case and removes it with the second write.
  EXPECT_TRUE(blacklist.RemoveAddedFromHIDBlacklist(u"hid\\SHORT"));
  EXPECT_EQ(fake.List(), (std::vector<std::u16string>{big}));
  EXPECT_EQ(fake.writes, 2);
}

TEST(HidHideBlacklistTest, MissingDriverLogsTheOpenFailurePairAndFails) {
  FakeHidHide fake;
  fake.fail_open = true;
  HidHideBlacklist blacklist(fake);
  const int open = CountInLog("HidHide: Failed to open driver handle. Error: 2");
  const int add = CountInLog("Failed to open Hid Hide handle in AddToHIDBlacklist");
  const int enable = CountInLog("Failed to open Hid Hide handle in IsBlacklistEnabled");
  const int save = CountInLog("Failed to Open HID Handle in SaveBlacklistState");
  // Each of the three calls tries one open and logs the generic failure plus a line naming where
  // it failed; SetBlacklistEnabled's names IsBlacklistEnabled.
  EXPECT_FALSE(blacklist.AddToHIDBlacklist(u"x"));
  EXPECT_FALSE(blacklist.SetBlacklistEnabled(false));
  blacklist.SaveBlacklistState();
  EXPECT_EQ(CountInLog("HidHide: Failed to open driver handle. Error: 2"), open + 3);
  EXPECT_EQ(CountInLog("Failed to open Hid Hide handle in AddToHIDBlacklist"), add + 1);
  EXPECT_EQ(CountInLog("Failed to open Hid Hide handle in IsBlacklistEnabled"), enable + 1);
  EXPECT_EQ(CountInLog("Failed to Open HID Handle in SaveBlacklistState"), save + 1);
}

}  // namespace
}  // namespace vantrel::hid_monitor
