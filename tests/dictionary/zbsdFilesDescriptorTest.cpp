/*
 * Checks a data dictionary's list of files: adding, inserting, moving, removing and renaming them,
 * and their stream form. A small dictionary owns the descriptor under test, and user items
 * registered with that dictionary record the notices sent when file numbers change. A change is
 * announced before it happens, when a user may veto it by throwing, and again afterwards, when the
 * users adjust the numbers they hold. Most tests therefore look at three things together: the
 * extensions in order, the users' numbers and the notices received. The stream tests compare exact
 * bytes or load hand-built sections, then check what a failed load leaves behind.
 */
#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/dictionary/zbsdStreamTestSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"

namespace {

using zbDictionaryTest::SaveItem;
using zbDictionaryTest::LoadItem;
using zbDictionaryTest::Concat;

using Bytes = std::vector<uint8_t>;

// A dictionary that holds and answers for its files descriptor, as the full
// data dictionary does.
class TTestDictionary : public TzbDataDictionary {
  ZB_CLASS(TTestDictionary, TzbDataDictionary)

 public:
  TTestDictionary() : Files(std::make_unique<TzbFilesDescriptor>(this)) {}

  // The test runs from the files descriptor's class up to aType, so a request for one of its base
  // classes is answered with Files as well. Other requests go on to the base dictionary.
  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom) override {
    if (TzbFilesDescriptor::StaticClass()->InheritsFrom(aType)) {
      aDescriptor = Files.get();
      return true;
    }
    return TzbDataDictionary::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }

  // Owned here; the fixture's files member is only a borrowed pointer to it.
  std::unique_ptr<TzbFilesDescriptor> Files;
};

// One received call. Old is -1 for an insertion and New is -1 for a removal; a move carries both
// numbers. The defaulted comparison lets whole lists of notices be checked at once.
struct TFilesNotice {
  bool Before;
  int32_t Old, New;
  friend bool operator==(const TFilesNotice&, const TFilesNotice&) = default;
};

// Stands in for the items that keep a file number (record, BLOB, index
// descriptors and the like).
class TFileUser : public TzbDictionaryItem {
  ZB_CLASS(TFileUser, TzbDictionaryItem)

 public:
  // Number is set before registering, so the first notice that arrives already finds a valid
  // value.
  TFileUser(TPersistent* aParent, int32_t aNumber) : TzbDictionaryItem(aParent), Number(aNumber) {
    RegisterFileChangeNotify();
  }
  // Ends the notices, and with them this item's veto, so a file can be removed once its user is
  // gone.
  ~TFileUser() override { UnregisterFileChangeNotify(); }

  // The notice is stored before FollowNumberChange runs, because that call throws to veto the
  // removal of the file in use. A refused removal thus still shows up in Notices. Number itself
  // changes only on the after-notice.
  void FileNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override {
    Notices.push_back({aBefore, aOldNumber, aNewNumber});
    FollowNumberChange(aBefore, aOldNumber, aNewNumber, Number, "File is used by a record engine");
  }

  // File this item depends on, or -1 for none.
  int32_t Number;
  std::vector<TFilesNotice> Notices;
};

class FilesDescriptorTest : public ::testing::Test {
 protected:
  TzbFileDescriptor* Add(const std::string& aExtension, TzbBlockSize aBlockSize = zbbs4k) {
    return files->AddFile(aExtension, aBlockSize, "");
  }
  // The base file and one file per extension.
  void AddFiles(const std::vector<std::string>& aExtensions) {
    Add("");
    for (const std::string& ext : aExtensions) Add(ext);
  }
  // The returned pointer stays valid while the vector grows, since the vector holds owning
  // pointers and not the items. It dangles once the entry is erased.
  TFileUser* User(int32_t aNumber) {
    users.push_back(std::make_unique<TFileUser>(dict.get(), aNumber));
    return users.back().get();
  }
  // Also checks that each file's number equals its position, so every comparison of extensions
  // verifies gapless numbering too.
  std::vector<std::string> Extensions() const {
    std::vector<std::string> result;
    for (int32_t i = 0; i < files->FileCount(); ++i) {
      EXPECT_EQ(files->FileDescriptor(i)->Number(), i);
      result.push_back(files->FileDescriptor(i)->Extension());
    }
    return result;
  }
  static std::vector<int32_t> Numbers(const std::vector<TFileUser*>& aUsers) {
    std::vector<int32_t> result;
    for (const TFileUser* user : aUsers) result.push_back(user->Number);
    return result;
  }

  // Members are destroyed in reverse order of declaration. Moving users above dict would let the
  // users unregister from a dictionary that no longer exists.
  std::unique_ptr<TTestDictionary> dict = std::make_unique<TTestDictionary>();
  TzbFilesDescriptor* files = dict->Files.get();
  std::vector<std::unique_ptr<TFileUser>> users;  // freed before the dictionary
};

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Files and their values

TEST_F(FilesDescriptorTest, TheFirstFileIsTheBaseFileWithoutExtension) {
  // While the list is empty, only the empty extension is accepted.
  EXPECT_EQ(zbErrorCodeOf([&] { Add("DAT"); }), 10042u);
  EXPECT_EQ(files->FileCount(), 0);
  TzbFileDescriptor* base = files->AddFile("", zbbs16k, "base");
  EXPECT_EQ(base->Number(), 0);
  EXPECT_EQ(base->Desc(), "base");
  EXPECT_EQ(base->BlockSize(), zbbs16k);
  // A new file starts with 4 blocks and grows by 1.
  EXPECT_EQ(std::make_tuple(base->InitialSize(), base->GrowSize()), std::make_tuple(4, 1));
  EXPECT_EQ(files->GetFileFromExt(""), 0);

  TzbFileDescriptor* blobs = Add("BLB");
  EXPECT_EQ(blobs->Number(), 1);
  // Lookup ignores case and gives -1 for an unknown extension.
  EXPECT_EQ(files->GetFileFromExt("bLb"), 1);
  EXPECT_EQ(files->GetFileFromExt("IDX"), -1);
  // Uniqueness ignores case too, so "blb" clashes with "BLB".
  EXPECT_EQ(zbErrorCodeOf([&] { Add("blb"); }), 10009u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { Add("blb"); }), "Duplicated file extension: \"blb\""));
  // The empty extension is bad here because the base file already has it as file 0. It is reported
  // as invalid (10042), not as a duplicate (10009).
  for (const char* bad : {"", "a/b", " X", "../x", "x:y"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zbErrorCodeOf([&] { Add(bad); }), 10042u);
  }
  EXPECT_TRUE(zbContains(zbMessageOf([&] { Add("a/b"); }), "Invalid file extension: \"a/b\""));
  Add("$SYS");
  // Only the page sizes are file block sizes.
  EXPECT_EQ(zbErrorCodeOf([&] { Add("BIG", zbbs4M); }), 10004u);
  // None of the refused calls left an entry behind, so "$SYS" directly follows "BLB" as file 2.
  EXPECT_EQ(Extensions(), (Strings{"", "BLB", "$SYS"}));
}

TEST_F(FilesDescriptorTest, BlockSizes) {
  TzbFileDescriptor* file = Add("");
  const std::vector<std::pair<uint32_t, TzbBlockSize>> sizes = {
      {4096, zbbs4k}, {8192, zbbs8k}, {16384, zbbs16k}, {32768, zbbs32k}, {65536, zbbs64k}};
  for (const auto& [bytes, size] : sizes) {
    file->SetBlockSizeBytes(bytes);
    EXPECT_EQ(file->BlockSize(), size);
    EXPECT_EQ(file->GetBlockSizeBytes(), bytes);
    // Within this dictionary the whole block is usable; nothing is deducted from the byte size.
    EXPECT_EQ(file->GetUsableBlockSize(), bytes);
  }
  // 4194304 is the byte size of zbbs4M, a value the enumeration has but files may not use. 4097
  // shows that sizes are not rounded to the nearest valid one. After each refusal the last size
  // set by the loop above, 64k, still stands.
  for (uint32_t bad : {4194304u, 1000u, 0u, 4097u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zbErrorCodeOf([&] { file->SetBlockSizeBytes(bad); }), 10004u);
    EXPECT_EQ(file->BlockSize(), zbbs64k);
  }
  EXPECT_TRUE(zbContains(zbMessageOf([&] { file->SetBlockSizeBytes(1000); }), "1000 is not a valid BlockSize"));
  EXPECT_EQ(zbErrorCodeOf([&] { file->SetBlockSize(zbbs4M); }), 10004u);

  // Sizes are counted in blocks: none is below one.
  EXPECT_EQ(zbErrorCodeOf([&] { file->SetInitialSize(0); }), 10004u);
  EXPECT_EQ(zbErrorCodeOf([&] { file->SetGrowSize(-1); }), 10004u);
  file->SetInitialSize(100);
  // The largest int32_t value is accepted, so only the lower bound limits the growth.
  file->SetGrowSize(2147483647);
  EXPECT_EQ(std::make_tuple(file->InitialSize(), file->GrowSize()), std::make_tuple(100, 2147483647));

  // A descriptor without a parent can be created, but asking for its usable block size fails: that
  // answer needs the dictionary.
  TzbFileDescriptor loose(nullptr, "");
  EXPECT_EQ(zbErrorCodeOf([&] { loose.GetUsableBlockSize(); }), 8712u);
}

TEST_F(FilesDescriptorTest, AFrozenDictionaryRefusesEveryChange) {
  AddFiles({"A", "B"});
  TzbFileDescriptor* file = files->FileDescriptor(1);
  file->SetDesc("data");
  TFileUser* user = User(2);
  dict->MakeReadOnly();
  // Each change is wrapped in a callable so that one loop can run them all. RemoveFile(7) would do
  // nothing on a writable dictionary; its refusal here shows that the read-only check comes before
  // the range check.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"AddFile", [&] { Add("C"); }},
      {"InsertFileAt", [&] { files->InsertFileAt(1, "C", zbbs4k, ""); }},
      {"MoveFile", [&] { files->MoveFile(1, 2); }},
      {"RemoveFile", [&] { files->RemoveFile(1); }},
      {"RemoveFile out of range", [&] { files->RemoveFile(7); }},
      {"RenameFile", [&] { files->RenameFile(1, "C"); }},
      {"RenameFile by extension", [&] { files->RenameFile("B", "C"); }},
      {"Clear", [&] { files->Clear(true); }},
      {"SetDesc", [&] { file->SetDesc("other"); }},
      {"SetInitialSize", [&] { file->SetInitialSize(9); }},
      {"SetGrowSize", [&] { file->SetGrowSize(9); }},
      {"SetBlockSize", [&] { file->SetBlockSize(zbbs8k); }},
      {"SetBlockSizeBytes", [&] { file->SetBlockSizeBytes(8192); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    EXPECT_EQ(zbErrorCodeOf(change), 15500u);
  }
  EXPECT_EQ(Extensions(), (Strings{"", "A", "B"}));
  EXPECT_EQ(file->Desc(), "data");
  EXPECT_EQ(std::make_tuple(file->InitialSize(), file->GrowSize(), file->BlockSize()),
            std::make_tuple(4, 1, zbbs4k));
  // The refusals also came before any listener was told.
  EXPECT_TRUE(user->Notices.empty());
  // Setting what is already there is no change.
  file->SetDesc("data");
  // 4096 bytes is the zbbs4k the file already has. The setters compare first and check for
  // read-only afterwards, so an equal value passes even when frozen.
  file->SetBlockSizeBytes(4096);
}

// ---------------------------------------------------------------------------
// Renumbering

TEST_F(FilesDescriptorTest, InsertingMovesTheNumbersThatFollow) {
  AddFiles({"A", "B"});
  TFileUser* on0 = User(0);
  TFileUser* on1 = User(1);
  TFileUser* on2 = User(2);
  // Files 1 and 2 move up to 2 and 3, and their users follow; the user of file 0 lies below the
  // insertion point and stays.
  TzbFileDescriptor* x = files->InsertFileAt(1, "X", zbbs8k, "new");
  EXPECT_EQ(x->Number(), 1);
  EXPECT_EQ(x->BlockSize(), zbbs8k);
  EXPECT_EQ(Extensions(), (Strings{"", "X", "A", "B"}));
  EXPECT_EQ(Numbers({on0, on1, on2}), (std::vector<int32_t>{0, 2, 3}));
  // The notice carries the insertion position, not the listener's own number. Each user compares
  // the two: 2 is not below 1, so it becomes 3.
  EXPECT_EQ(on2->Notices, (std::vector<TFilesNotice>{{true, -1, 1}, {false, -1, 1}}));

  // At the end: told before, and nothing moves after.
  on2->Notices.clear();
  // There are four files, so 4 is the position just past the last one and no existing number has
  // to change.
  files->InsertFileAt(4, "Y", zbbs4k, "");
  EXPECT_EQ(on2->Notices, (std::vector<TFilesNotice>{{true, -1, 4}}));

  // The base file keeps its place; a duplicate is refused after the
  // before-notice and changes nothing.
  for (int32_t bad : {0, -1, 6})
    EXPECT_EQ(zbErrorCodeOf([&] { files->InsertFileAt(bad, "Z", zbbs4k, ""); }), 9999u);
  // The users have heard the before-notice when this fails. Their numbers are still right below
  // because they do not move until the after-notice, which is not sent.
  EXPECT_EQ(zbErrorCodeOf([&] { files->InsertFileAt(1, "y", zbbs4k, ""); }), 10009u);
  EXPECT_EQ(Extensions(), (Strings{"", "X", "A", "B", "Y"}));
  EXPECT_EQ(Numbers({on0, on1, on2}), (std::vector<int32_t>{0, 2, 3}));

  // An empty descriptor takes its base file at 0.
  TTestDictionary other;
  EXPECT_EQ(zbErrorCodeOf([&] { other.Files->InsertFileAt(0, "A", zbbs4k, ""); }), 10042u);
  EXPECT_EQ(other.Files->InsertFileAt(0, "", zbbs4k, "")->Number(), 0);
}

TEST_F(FilesDescriptorTest, MovingRenumbersAndNeverTouchesTheBaseFile) {
  AddFiles({"A", "B", "C"});
  TFileUser* on0 = User(0);
  TFileUser* on1 = User(1);
  TFileUser* on3 = User(3);
  // Moving a file onto its own place returns without telling anyone.
  files->MoveFile(2, 2);
  EXPECT_TRUE(on1->Notices.empty());

  // A goes from 1 to 3, while B and C each drop by one to fill the gap. The user of 3 therefore
  // ends on 2, although the notice names only 1 and 3.
  files->MoveFile(1, 3);
  EXPECT_EQ(Extensions(), (Strings{"", "B", "C", "A"}));
  EXPECT_EQ(Numbers({on0, on1, on3}), (std::vector<int32_t>{0, 3, 2}));
  EXPECT_EQ(on1->Notices, (std::vector<TFilesNotice>{{true, 1, 3}, {false, 1, 3}}));

  files->MoveFile(3, 1);
  EXPECT_EQ(Extensions(), (Strings{"", "A", "B", "C"}));
  EXPECT_EQ(Numbers({on0, on1, on3}), (std::vector<int32_t>{0, 1, 3}));

  // Each pair has one bad end: 0 is the base file, 4 equals the file count and -1 is negative.
  for (auto [from, to] : {std::pair{0, 1}, {1, 0}, {4, 1}, {1, 4}, {-1, 2}})
    EXPECT_EQ(zbErrorCodeOf([&] { files->MoveFile(from, to); }), 9999u);
  EXPECT_EQ(Extensions(), (Strings{"", "A", "B", "C"}));
}

TEST_F(FilesDescriptorTest, RemovingAFileInUseIsRefusedAndChangesNothing) {
  AddFiles({"A", "B", "C"});
  TFileUser* on0 = User(0);
  TFileUser* on1 = User(1);
  TFileUser* on3 = User(3);

  // The base file is refused before any listener hears of it, unlike a file in use. Both refusals
  // share code 15502, so the message tells them apart.
  EXPECT_EQ(zbErrorCodeOf([&] { files->RemoveFile(0); }), 15502u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { files->RemoveFile(0); }), "Cannot remove the base file descriptor"));
  EXPECT_TRUE(on0->Notices.empty());

  EXPECT_EQ(zbErrorCodeOf([&] { files->RemoveFile(1); }), 15502u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { files->RemoveFile(1); }), "File is used by a record engine"));
  EXPECT_EQ(Extensions(), (Strings{"", "A", "B", "C"}));
  EXPECT_EQ(Numbers({on0, on1, on3}), (std::vector<int32_t>{0, 1, 3}));

  files->RemoveFile(4);  // out of range: nothing
  files->RemoveFile(-1);
  // A veto stops the removal between the two notices, so no after-notice can have been recorded
  // yet.
  for (const TFileUser* user : {on0, on1, on3})
    for (const TFilesNotice& notice : user->Notices) EXPECT_TRUE(notice.Before);

  // No user holds file 2, so nobody objects. C drops from 3 to 2 and its user follows.
  files->RemoveFile(2);
  EXPECT_EQ(Extensions(), (Strings{"", "A", "C"}));
  EXPECT_EQ(Numbers({on0, on1, on3}), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(on3->Notices.back(), (TFilesNotice{false, 2, -1}));

  // on1 points to the erased item from here on and must not be used again.
  users.erase(users.begin() + 1);  // the user of A goes, and stops listening
  files->RemoveFile(1);
  EXPECT_EQ(Extensions(), (Strings{"", "C"}));
  EXPECT_EQ(Numbers({on0, on3}), (std::vector<int32_t>{0, 1}));
}

TEST_F(FilesDescriptorTest, ClearTellsOfEveryRemovalLastFirst) {
  AddFiles({"A"});
  TFileUser* listener = User(-1);  // keeps no number: ignores the notices
  files->Clear(true);
  // All before-notices come first and the after-notices follow, so a veto can still arrive while
  // every file is in place. Within each round the last file goes first.
  EXPECT_EQ(listener->Notices,
            (std::vector<TFilesNotice>{{true, 1, -1}, {true, 0, -1}, {false, 1, -1}, {false, 0, -1}}));
  EXPECT_EQ(files->FileCount(), 0);

  // A listener that uses a file vetoes the clearing.
  AddFiles({"A"});
  User(1);
  // The user of file 1 throws during the first round, so both files remain.
  EXPECT_EQ(zbErrorCodeOf([&] { files->Clear(true); }), 15502u);
  EXPECT_EQ(files->FileCount(), 2);
}

TEST_F(FilesDescriptorTest, Renaming) {
  AddFiles({"A", "B"});
  TFileUser* user = User(1);
  // A file may change the case of its own extension; it does not count as its own duplicate.
  files->RenameFile(1, "a");
  // The file is found ignoring case, so "b" finds "B". The new spelling is stored as given.
  files->RenameFile("b", "Data");
  EXPECT_EQ(Extensions(), (Strings{"", "a", "Data"}));
  // Renaming leaves the numbers alone, so the listeners are not told.
  EXPECT_TRUE(user->Notices.empty());

  struct TCase {
    int32_t Inx;
    const char* Extension;
    uint32_t Code;
  };
  // "DATA" clashes with file 2, now "Data". Index 3 equals the file count, and 0 is refused
  // because the base file has to keep its empty extension.
  for (const TCase& c : {TCase{1, "DATA", 10009}, TCase{2, "", 10042}, TCase{2, "x/y", 10042},
                         TCase{3, "Z", 9999}, TCase{0, "Z", 9999}, TCase{-1, "Z", 9999}}) {
    SCOPED_TRACE(c.Inx);
    EXPECT_EQ(zbErrorCodeOf([&] { files->RenameFile(c.Inx, c.Extension); }), c.Code);
  }
  // The failed lookup gives -1, which goes on to the index check; that is why the message names -1
  // and not the extension.
  EXPECT_TRUE(zbContains(zbMessageOf([&] { files->RenameFile("NONE", "Z"); }), "Index out of bounds: -1"));
  EXPECT_EQ(zbErrorCodeOf([&] { files->RenameFile("", "Z"); }), 9999u);  // the base file
  EXPECT_EQ(Extensions(), (Strings{"", "a", "Data"}));
}

// ---------------------------------------------------------------------------
// Checks and comparison

TEST_F(FilesDescriptorTest, CheckValid) {
  EXPECT_EQ(zbErrorCodeOf([&] { files->CheckValid(true); }), 10003u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { files->CheckValid(true); }),
                       "FilesDescriptor requires a minimum of one file"));
  AddFiles({"A", "$B"});
  // CheckValid reports problems by throwing, so a plain call that returns is the check.
  files->CheckValid(true);

  // A file standing as file 0 must have no extension; any other one a valid one.
  TzbFileDescriptor asBase(nullptr, "X");
  EXPECT_EQ(zbErrorCodeOf([&] { asBase.CheckValid(false); }), 10042u);
  TzbFileDescriptor empty(nullptr, "");
  empty.CheckValid(false);
}

TEST_F(FilesDescriptorTest, IsEqualComparesTheValuesNotTheNumber) {
  AddFiles({"A"});
  TTestDictionary other;
  other.Files->AddFile("", zbbs4k, "");
  other.Files->AddFile("A", zbbs4k, "");
  EXPECT_TRUE(files->IsEqual(other.Files.get()));
  EXPECT_TRUE(files->FileDescriptor(1)->IsEqual(other.Files->FileDescriptor(1)));
  EXPECT_TRUE(files->FileDescriptor(0)->IsEqual(other.Files->FileDescriptor(0)));

  // Each entry alters one value of file 1 in an otherwise equal dictionary, so each value must
  // count in the comparison by itself.
  const std::vector<std::pair<const char*, std::function<void(TzbFileDescriptor*)>>> changes = {
      {"desc", [](TzbFileDescriptor* f) { f->SetDesc("d"); }},
      {"block size", [](TzbFileDescriptor* f) { f->SetBlockSize(zbbs32k); }},
      {"initial size", [](TzbFileDescriptor* f) { f->SetInitialSize(5); }},
      {"grow size", [](TzbFileDescriptor* f) { f->SetGrowSize(5); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    TTestDictionary changed;
    changed.Files->AddFile("", zbbs4k, "");
    change(changed.Files->AddFile("A", zbbs4k, ""));
    EXPECT_FALSE(files->IsEqual(changed.Files.get()));
  }
  // Extensions that differ only in case clash within one list, yet make two lists unequal.
  other.Files->RenameFile(1, "a");  // exact comparison
  EXPECT_FALSE(files->IsEqual(other.Files.get()));
  other.Files->RemoveFile(1);
  EXPECT_FALSE(files->IsEqual(other.Files.get()));
}

// ---------------------------------------------------------------------------
// Stream form



// Item headers without custom strings or constraint name.
Bytes OldHeader() { return {vaInt8, 1, vaList, vaNull}; }
// Form used from version 20000 on: it adds the item's ID and an empty string. It matches the
// writer only while the ID fits in a signed byte, as larger integers get a wider tag. An empty
// string is written as vaWString with a four-byte zero length.
Bytes Header(int8_t aID) { return {vaInt8, 3, vaList, vaNull, vaInt8, uint8_t(aID), vaWString, 0, 0, 0, 0}; }

TEST_F(FilesDescriptorTest, TheFileSectionIsTheSameForEveryPeerAfterTheHeader) {
  TzbFileDescriptor* file = files->AddFile("", zbbs16k, "Main");
  file->SetInitialSize(300);
  file->SetGrowSize(70000);
  // Integers take the smallest tag that holds them, low byte first. 16384 is 0x4000 and gives 00
  // 40, 300 is 0x012C and gives 2C 01, and 70000 is 0x00011170 and needs four bytes. The leading 1
  // is the version of the section.
  const Bytes section = {vaInt8,  1,   vaString, 4,    'M',  'a',  'i',  'n',  vaInt16, 0x00,
                         0x40,    vaInt16, 0x2C, 0x01, vaInt32, 0x70, 0x11, 0x01, 0x00};
  const auto id = static_cast<int8_t>(file->ID());
  // 19999 and 20000 lie on either side of the header change; the bytes after the header must not
  // differ.
  EXPECT_EQ(SaveItem(*file, 19999), Concat({OldHeader(), section}));
  EXPECT_EQ(SaveItem(*file, 20000), Concat({Header(id), section}));

  TTestDictionary other;
  TzbFileDescriptor* copy = other.Files->AddFile("", zbbs4k, "");
  LoadItem(*copy, Concat({OldHeader(), section}));
  EXPECT_TRUE(copy->IsEqual(file));
  EXPECT_EQ(copy->GetBlockSizeBytes(), 16384u);
}

TEST_F(FilesDescriptorTest, TheFilesSectionRoundTripsForCurrentPeers) {
  files->AddFile("", zbbs8k, "");
  files->AddFile("BLB", zbbs64k, "blobs")->SetGrowSize(16);
  const auto id = static_cast<int8_t>(files->ID());
  const auto id0 = static_cast<int8_t>(files->FileDescriptor(0)->ID());
  const auto id1 = static_cast<int8_t>(files->FileDescriptor(1)->ID());
  const Bytes className = {vaString, 17, 'T', 'z', 'b', 'F', 'i', 'l', 'e', 'D', 'e',
                           's',      'c', 'r', 'i', 'p', 't', 'o', 'r'};
  // After the header come the section version and the file count. Each file then gives its class
  // name, its extension, its own header and its values. 65536 does not fit in 16 bits, so the
  // second block size takes the four-byte form.
  const Bytes expected = Concat({
      Header(id), {vaInt8, 1, vaInt8, 2},
      className, {vaWString, 0, 0, 0, 0}, Header(id0),
      {vaInt8, 1, vaWString, 0, 0, 0, 0, vaInt16, 0x00, 0x20, vaInt8, 4, vaInt8, 1},
      className, {vaString, 3, 'B', 'L', 'B'}, Header(id1),
      {vaInt8, 1, vaString, 5, 'b', 'l', 'o', 'b', 's', vaInt32, 0x00, 0x00, 0x01, 0x00, vaInt8, 4,
       vaInt8, 16},
  });
  EXPECT_EQ(SaveItem(*files, 20000), expected);

  // An older peer knows no files section: refused before anything is written.
  TzbBytesStream s;
  {
    // The inner block ends the writer before the stream is looked at, so nothing can still be held
    // back in it.
    TzbWriter w(s);
    EXPECT_EQ(zbErrorCodeOf([&] { files->SaveToWriter(w, 19999); }), 12039u);
  }
  EXPECT_EQ(s.Bytes().size(), 0u);

  TTestDictionary other;
  other.Files->AddFile("", zbbs4k, "");
  other.Files->AddFile("OLD", zbbs4k, "");
  // Loading replaces the existing files: "OLD" is gone afterwards and "BLB" is file 1.
  LoadItem(*other.Files, expected);
  EXPECT_TRUE(other.Files->IsEqual(files));
  EXPECT_EQ(other.Files->FileDescriptor(1)->Number(), 1);
  EXPECT_EQ(other.Files->GetFileFromExt("blb"), 1);
  // Only the sizes are compared, because the headers hold the IDs of the other dictionary's items.
  EXPECT_EQ(SaveItem(*other.Files, zbVersionNumber).size(), expected.size());
}

// The defaults describe a valid file, so a test names only the value it wants to be wrong.
// Extension comes first so that {"BLB"} is enough.
struct TFileValues {
  std::string Extension;
  int32_t BlockBytes = 4096;
  int32_t InitialSize = 4;
  int32_t GrowSize = 1;
  int32_t Version = 1;
  std::string Class = "TzbFileDescriptor";
};

// A files section as a peer could send it.
Bytes FilesSection(const std::vector<TFileValues>& aFiles, int32_t aVersion = 1, int32_t aCount = -2) {
  TzbBytesStream s;
  {
    TzbWriter w(s);
    // Same layout as Header with an ID of 0, used for the section and again for each file.
    auto header = [&] {
      w.WriteInteger(int32_t{3});
      w.WriteListBegin();
      w.WriteListEnd();
      w.WriteInteger(int32_t{0});
      w.WriteString("");
    };
    header();
    w.WriteInteger(aVersion);
    w.WriteInteger(aCount == -2 ? static_cast<int32_t>(aFiles.size()) : aCount);
    for (const TFileValues& f : aFiles) {
      w.WriteString(f.Class);
      w.WriteString(f.Extension);
      header();
      w.WriteInteger(f.Version);
      w.WriteString("");
      w.WriteInteger(f.BlockBytes);
      w.WriteInteger(f.InitialSize);
      w.WriteInteger(f.GrowSize);
    }
  }
  return s.Bytes();
}

TEST_F(FilesDescriptorTest, TheBaseFileLosesAnExtensionItIsSent) {
  // AddFile refuses "DAT" for the first file; loading accepts it and drops the extension instead.
  LoadItem(*files, FilesSection({{"DAT"}, {"BLB"}}));
  EXPECT_EQ(Extensions(), (Strings{"", "BLB"}));
  files->CheckValid(true);
}

TEST_F(FilesDescriptorTest, ABadFilesSectionIsRefusedAndLeavesNoFiles) {
  const std::vector<TFileValues> good = {{""}, {"BLB"}};
  // Changes a copy of good, so each case differs from a valid section in one respect.
  auto with = [&](auto aChange) {
    std::vector<TFileValues> values = good;
    aChange(values);
    return values;
  };
  struct TCase {
    const char* What;
    Bytes Stream;
    uint32_t Code;
  };
  const std::vector<TCase> cases = {
      {"section version", FilesSection(good, 2), 15498},
      {"negative count", FilesSection(good, 1, -1), 15498},
      {"file version", FilesSection(with([](auto& s) { s[1].Version = 2; })), 15498},
      {"class", FilesSection(with([](auto& s) { s[1].Class = "TzbNoSuchFile"; })), 15499},
      {"block size", FilesSection(with([](auto& s) { s[1].BlockBytes = 4194304; })), 10004},
      {"initial size", FilesSection(with([](auto& s) { s[1].InitialSize = 0; })), 10004},
      {"grow size", FilesSection(with([](auto& s) { s[0].GrowSize = -5; })), 10004},
      {"extension", FilesSection(with([](auto& s) { s[1].Extension = "../etc"; })), 10042},
      {"no extension", FilesSection(with([](auto& s) { s[1].Extension = ""; })), 10042},
      {"duplicate", FilesSection({{""}, {"BLB"}, {"blb"}}), 10009},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    files->Clear(false);
    AddFiles({"OLD"});
    EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(*files, c.Stream); }), c.Code);
    // The previous files are not restored: a failed load leaves neither "OLD" nor the files read
    // before the error.
    EXPECT_EQ(files->FileCount(), 0);
  }
  // Index 3 is the "class" case, so this depends on the order of the table.
  EXPECT_TRUE(zbContains(zbMessageOf([&] { LoadItem(*files, cases[3].Stream); }),
                       "FileDescriptor class is not supported: TzbNoSuchFile"));

  // A count far beyond what the stream holds ends in the reader, not in memory.
  EXPECT_THROW(LoadItem(*files, FilesSection(good, 1, 1000000000)), Exception);
  EXPECT_EQ(files->FileCount(), 0);

  // A failing file section leaves the file's values as they were.
  TzbFileDescriptor* file = Add("");
  // 7 differs from the default of 1, so a kept value can be told from a reset one.
  file->SetGrowSize(7);
  TzbBytesStream s;
  {
    TzbWriter w(s);
    // Same header as OldHeader, then the section version and the values. Only the last one, a grow
    // size of 0, is invalid, so the description, block size and initial size have been read
    // without complaint when the load fails. They must be held back until all of them pass.
    w.WriteInteger(int32_t{1});
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(int32_t{1});
    w.WriteString("changed");
    w.WriteInteger(int32_t{8192});
    w.WriteInteger(int32_t{9});
    w.WriteInteger(int32_t{0});
  }
  EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(*file, s.Bytes()); }), 10004u);
  EXPECT_EQ(std::make_tuple(file->Desc(), file->BlockSize(), file->InitialSize(), file->GrowSize()),
            std::make_tuple(std::string(), zbbs4k, 4, 7));
}

}  // namespace
