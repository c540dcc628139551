#include "watch/notifyrec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "watch/notifier.h"

namespace fraymark {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes in host byte order, which is how the decoders load their fields, so the tests do not
// depend on the machine's endianness.
void Put32(std::string* buf, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  buf->append(b, 4);
}

// An inotify record as the kernel writes it: the name NUL-padded to a
// multiple of 16 bytes.
std::string InotifyRecord(int wd, uint32_t mask, const std::string& name) {
  std::string rec;
  // Leaves at least one NUL after a name: 12 characters take 16 bytes, but 16 characters take 32.
  // An empty name takes none, which marks an event on the folder itself.
  const uint32_t len = name.empty() ? 0 : (name.size() / 16 + 1) * 16;
  Put32(&rec, static_cast<uint32_t>(wd));
  Put32(&rec, mask);
  Put32(&rec, 0);  // cookie
  Put32(&rec, len);
  rec += name;
  rec.append(len - name.size(), '\0');
  return rec;
}

// "kind path ops" or "error TEXT", for comparing item lists.
std::string Describe(const NotifierItem& item) {
  // The error is read only for kError items; any other kind is printed as an event. The operations
  // appear as a decimal bit sum, so a create is 1, a write 2, a remove 4 and a rename 8.
  if (item.kind == NotifierItem::Kind::kError) {
    return "error " + item.error->message();
  }
  return item.event.path + " " + std::to_string(item.event.ops);
}

std::vector<std::string> Describe(const std::vector<NotifierItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(Describe(item));
  return out;
}

class InotifyDecodeTest : public ::testing::Test {
 protected:
  InotifyDecoded Decode(const std::string& buf) {
    // The pointer handed out refers into folders_, so the map must not change while a decode is
    // running.
    return DecodeInotifyRecords(buf, [this](int wd) -> const std::string* {
      auto it = folders_.find(wd);
      return it == folders_.end() ? nullptr : &it->second;
    });
  }
  std::map<int, std::string> folders_ = {{1, "/g/A/SavedVariables"},
                                         {2, "/g/B/SavedVariables"}};
};

// The last case sets two bits in one mask and expects one item with both operations, not two
// items.
TEST_F(InotifyDecodeTest, MapsEachKernelEventToItsOperations) {
  using namespace inotify_bits;
  struct Case {
    uint32_t mask;
    uint32_t ops;
  } cases[] = {
      {kCreate, kOpCreate},
      {kMovedTo, kOpCreate},
      {kModify, kOpWrite},
      {kDelete, kOpRemove},
      {kMovedFrom, kOpRename},
      {kAttrib, kOpChmod},
      {kModify | kAttrib, kOpWrite | kOpChmod},
  };
  for (const Case& c : cases) {
    InotifyDecoded d = Decode(InotifyRecord(2, c.mask, "Fraymark.lua"));
    EXPECT_THAT(Describe(d.items),
                ElementsAre("/g/B/SavedVariables/Fraymark.lua " +
                            std::to_string(c.ops)))
        << "mask " << c.mask;
  }
}

TEST_F(InotifyDecodeTest, DecodesSeveralRecordsInOrder) {
  using namespace inotify_bits;
  // A save by renaming a temporary file over the old one.
  std::string buf = InotifyRecord(1, kCreate, "Fraymark.lua.tmp") +
                    InotifyRecord(1, kModify, "Fraymark.lua.tmp") +
                    InotifyRecord(1, kMovedFrom, "Fraymark.lua.tmp") +
                    InotifyRecord(1, kMovedTo, "Fraymark.lua");
  // The rename shows up as 8 on the old name and 1 on the new one. The temporary name has 16
  // characters, so its record carries 16 bytes of padding that must be both trimmed from the path
  // and stepped over.
  EXPECT_THAT(Describe(Decode(buf).items),
              ElementsAre("/g/A/SavedVariables/Fraymark.lua.tmp 1",
                          "/g/A/SavedVariables/Fraymark.lua.tmp 2",
                          "/g/A/SavedVariables/Fraymark.lua.tmp 8",
                          "/g/A/SavedVariables/Fraymark.lua 1"));
}

TEST_F(InotifyDecodeTest, FolderEventsOverflowAndDroppedWatches) {
  using namespace inotify_bits;
  // The nameless kDeleteSelf gives the folder's own path, and kIgnored gives an error plus an
  // ended watch. The overflow must be reported although descriptor -1 has no folder. Descriptor 9
  // and the lone kUnmount leave no item.
  std::string buf = InotifyRecord(1, kDeleteSelf, "") +
                    InotifyRecord(1, kIgnored, "") +
                    InotifyRecord(-1, kQueueOverflow, "") +
                    InotifyRecord(9, kModify, "Fraymark.lua") +  // unknown
                    InotifyRecord(2, kUnmount, "");
  InotifyDecoded d = Decode(buf);
  EXPECT_THAT(
      Describe(d.items),
      ElementsAre("/g/A/SavedVariables 4",
                  "error no longer watching /g/A/SavedVariables: the folder "
                  "was removed or unmounted",
                  "error some changes were lost: the system's event queue "
                  "overflowed"));
  EXPECT_THAT(d.ended_watches, ElementsAre(1));
}

TEST_F(InotifyDecodeTest, StopsAtARecordCutShort) {
  using namespace inotify_bits;
  std::string whole = InotifyRecord(1, kModify, "Fraymark.lua");
  // The second record lacks just its last padding byte: it claims 16 name bytes and 15 are left.
  // It is dropped although all 12 characters of the name are there, while the item before it is
  // kept.
  std::string buf = whole + whole.substr(0, whole.size() - 1);
  EXPECT_THAT(Describe(Decode(buf).items),
              ElementsAre("/g/A/SavedVariables/Fraymark.lua 2"));
  // Ten bytes cannot hold the 16-byte header, so the loop is never entered.
  EXPECT_THAT(Decode(whole.substr(0, 10)).items, IsEmpty());
}

// A FILE_NOTIFY_INFORMATION record; `next` is the offset to the next one.
std::string DirRecord(uint32_t action, const std::u16string& name, bool last) {
  std::string rec;
  const uint32_t bytes = static_cast<uint32_t>(name.size() * 2);
  // Seven characters take 14 bytes, so 12 + 14 = 26 is rounded up to 28. The length field still
  // says 14, which keeps the padding out of the decoded name.
  const uint32_t size = (12 + bytes + 3) / 4 * 4;  // DWORD-aligned
  Put32(&rec, last ? 0 : size);
  Put32(&rec, action);
  Put32(&rec, bytes);
  rec.append(reinterpret_cast<const char*>(name.data()), bytes);
  rec.resize(size, '\0');
  return rec;
}

TEST(DirChangeDecodeTest, MapsActionsAsTheWatcherExpects) {
  using namespace dirchange_bits;
  // Replacing the file: the old one renamed aside, a new one written.
  std::string buf =
      DirRecord(kActionRenamedOldName, u"Fraymark.lua", false) +
      DirRecord(kActionRenamedNewName, u"Fraymark.lua.old", false) +
      DirRecord(kActionAdded, u"Fraymark.lua", false) +
      DirRecord(kActionModified, u"Fraymark.lua", false) +
      DirRecord(kActionRemoved, u"Fraymark.lua.old", false) +
      DirRecord(99, u"ignored", true);
  // Both new names, from the rename and from the creation, become 1. Action 99 maps to no
  // operation and adds no item.
  EXPECT_THAT(
      Describe(DecodeDirChangeRecords(buf, "C:\\WoW\\SV")),
      ElementsAre("C:\\WoW\\SV\\Fraymark.lua 8",
                  "C:\\WoW\\SV\\Fraymark.lua.old 1",
                  "C:\\WoW\\SV\\Fraymark.lua 1", "C:\\WoW\\SV\\Fraymark.lua 2",
                  "C:\\WoW\\SV\\Fraymark.lua.old 4"));
}

TEST(DirChangeDecodeTest, NamesAreConvertedToUtf8) {
  using namespace dirchange_bits;
  std::u16string lone = u"a";
  lone += char16_t(0xD800);  // an unpaired high surrogate
  // The emoji is stored as two UTF-16 units and must come out as one four-byte UTF-8 sequence.
  std::string buf = DirRecord(kActionModified, u"\u00c5sa \U0001F600", false) +
                    DirRecord(kActionModified, lone, true);
  EXPECT_THAT(Describe(DecodeDirChangeRecords(buf, "C:\\x")),
              ElementsAre("C:\\x\\\xc3\x85sa \xf0\x9f\x98\x80 2",
                          "C:\\x\\a\xef\xbf\xbd 2"));
}

TEST(DirChangeDecodeTest, BadOffsetsAndLengthsEndDecoding) {
  using namespace dirchange_bits;
  std::string one = DirRecord(kActionModified, u"Fraymark.lua", true);
  // A next offset past the end.
  std::string far = one;
  const uint32_t huge = 1u << 20;
  std::memcpy(far.data(), &huge, 4);
  EXPECT_THAT(Describe(DecodeDirChangeRecords(far, "C:\\x")),
              ElementsAre("C:\\x\\Fraymark.lua 2"));
  // A next offset inside the record itself (the fuzzer's find): the
  // records would overlap, and the second is not read.
  for (const uint32_t inside : {4u, 12u, 12u + 22u}) {
    std::string overlapping =
        DirRecord(kActionModified, u"Fraymark.lua", false) + one;
    std::memcpy(overlapping.data(), &inside, 4);
    EXPECT_THAT(Describe(DecodeDirChangeRecords(overlapping, "C:\\x")),
                ElementsAre("C:\\x\\Fraymark.lua 2"))
        << inside;
  }
  // A name longer than the buffer.
  std::string cut = one.substr(0, 20);
  EXPECT_THAT(DecodeDirChangeRecords(cut, "C:\\x"), IsEmpty());
  EXPECT_THAT(DecodeDirChangeRecords("", "C:\\x"), IsEmpty());
}

TEST(MillisToWaitTest, RoundsUpAndStaysWithinItsBounds) {
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const Notifier::Clock::time_point now{seconds(100)};
  // One microsecond must round up to 1, while exactly 2000 must stay 2. The negative and zero
  // cases pin the result to 0 for a deadline that is past or just reached.
  struct Case {
    Notifier::Clock::duration left;
    long long want;
  } cases[] = {
      {seconds(-1), 0},           {seconds(0), 0},         {microseconds(1), 1},
      {microseconds(1999), 2},    {microseconds(2000), 2}, {seconds(2), 2000},
      {seconds(1'000'000), 5000},  // capped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MillisToWait(now + c.left, now, 5000), c.want) << c.left.count();
  }
}

}  // namespace
}  // namespace fraymark
