// BLOB operations, copies, named streams and links of the table cursor.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/zbsrBlobLinkHandler.h"
#include "storage/zbseEncryptionEngineBlowfishRC4.h"
#include "platform/zbStringList.h"
#include "tests/engine/zbsrBlobTestSupport.h"

namespace zbBlobTest {
namespace {

// Checks the table cursor's BLOB calls, its named streams and its password change against a real
// database. Most BLOB tests run on two cursors of the fixture, one whose handler writes straight
// to the table and one whose handler caches, and compare what a cursor returns with what the table
// itself holds. The copy primitives need an open transaction and a content lock, which a helper
// here wraps around them. The password tests use a fixture of their own and judge a change mainly
// by which passwords open the table afterwards.
class TableCursorBlobsTest : public TBlobCursorTest {
 protected:
  // aWork in a transaction of the fixture's context with the exclusive
  // content lock of aDest, as a record copy runs the copy primitives.
  template <class F>
  uint32_t InChange(TzbServerTableCursor* aDest, F&& aWork) {
    // The lock is taken inside the transaction and given back before it ends. If the lock or aWork
    // fails, the level is rolled back and that first error is returned, not the rollback's result.
    // An exception from aWork would skip both the unlock and the rollback, so work that can throw
    // has to turn it into a code itself.
    uint32_t result = Context()->stcTransactionStart(false, false, false, false, false);
    if (result != 0) return result;
    result = aDest->sbcBeginContentLock(true, false);
    if (result == 0) {
      result = aWork();
      aDest->sbcEndContentLock();
    }
    if (result == 0) return Context()->stcTransactionCommit();
    Context()->stcTransactionRollback();
    return result;
  }
  // Letters advance by 7, and by one more after every 1000 bytes, so the 26-letter cycle shifts
  // along the string and misplaced blocks tend to show. It starts "aho"; byte 1000 is (7000 + 1) %
  // 26 = 7, an 'h', where the plain cycle would give 'g'.
  static std::string Pattern(size_t aSize) {
    std::string s(aSize, '\0');
    for (size_t i = 0; i < aSize; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    return s;
  }
};

TEST_F(TableCursorBlobsTest, EachCursorGetsTheHandlerItsTableAndClientCallFor) {
  EXPECT_TRUE(dynamic_cast<TzbPassthroughBlobHandler*>(fPlain->stcBlobHandler));
  EXPECT_TRUE(dynamic_cast<TzbCachingBlobHandler*>(fCached->stcBlobHandler));
  // A table with no BLOB fields: its cursor gets the null handler, which refuses the BLOB calls
  // below with one common code.
  ASSERT_EQ(BuildTable("NoBlobs", {}), 0u);
  TzbServerTableCursor* none = nullptr;
  ASSERT_EQ(OpenCursor(none, "NoBlobs"), 0u);
  TzbServerTableCursor* opened = nullptr;
  ASSERT_EQ(OpenCursor(opened, "Blobs"), 0u);
  EXPECT_TRUE(dynamic_cast<TzbCachingBlobHandler*>(opened->stcBlobHandler)) << "a client that caches BLOBs";
  FreeCursor(opened);
  EXPECT_TRUE(dynamic_cast<TzbNullBlobHandler*>(none->stcBlobHandler));
  int64_t blobNr = 7;
  EXPECT_EQ(none->BlobCreate(0, blobNr), 12289u);
  EXPECT_EQ(LastConvertedText(), "Operation not supported by TzbNullBlobHandler");
  uint32_t length = 0;
  EXPECT_EQ(none->BlobGetLength(0, 1, length, false), 12289u);
  EXPECT_EQ(none->BlobDelete(0, 1), 12289u);
  // Starts non-empty so that the check below can see the name being cleared when the answer is no.
  std::string name = "x";
  int64_t source = 0;
  EXPECT_FALSE(none->sbcBlobIsLink(0, 1, name, source));
  EXPECT_EQ(name, "");
  FreeCursor(none);
}

TEST_F(TableCursorBlobsTest, PassthroughWritesGoStraightToTheTable) {
  const int64_t blobNr = NewBlob(fPlain, "hello");
  EXPECT_EQ(Stored(blobNr), "hello") << "committed by the operation's own level";
  EXPECT_EQ(fPlain->BlobTruncate(kData, blobNr, 2), 0u);
  EXPECT_EQ(Content(fPlain, blobNr), "he");
  // The handler keeps no stored state apart.
  uint32_t length = 0;
  // The last argument asks for the length before uncommitted changes, which this handler cannot
  // tell from the current one, so it refuses instead of answering with the new length.
  EXPECT_EQ(fPlain->BlobGetLength(kData, blobNr, length, true), 12289u);
  EXPECT_EQ(LastConvertedText(), "BlobGetLength with aReadOld = True is not supported by TzbPassthroughBlobHandler");
  bool modified = false;
  EXPECT_EQ(fPlain->BlobModified(kData, blobNr, modified), 12289u);
  EXPECT_EQ(LastConvertedText(), "BlobModified not supported by TzbPassthroughBlobHandler");
  // Writing past the end is the engine's error, and changes nothing.
  EXPECT_EQ(fPlain->BlobWrite(kData, blobNr, 5, 1, "x"), 9998u);
  EXPECT_EQ(Stored(blobNr), "he");
  EXPECT_EQ(fPlain->BlobDelete(kData, blobNr), 0u);
  EXPECT_EQ(Stored(blobNr), std::nullopt);
}

TEST_F(TableCursorBlobsTest, FreeDeletesOnlyAnEmptyBlobAndSaysSo) {
  for (TzbServerTableCursor* cursor : {fPlain, fCached}) {
    SCOPED_TRACE(cursor == fPlain ? "passthrough" : "caching");
    const int64_t empty = NewBlob(cursor, "");
    const int64_t full = NewBlob(cursor, "data");
    // Here 13058 is an outcome and not a failure: it tells the caller that the BLOB is gone. A
    // plain 0 means that the BLOB was left in place.
    EXPECT_EQ(cursor->BlobFree(kData, empty), 13058u) << "the client drops the number";
    EXPECT_EQ(Stored(empty), std::nullopt);
    EXPECT_EQ(cursor->BlobFree(kData, full), 0u);
    EXPECT_EQ(Stored(full), "data") << "a record may still point to it";
  }
}

// A BLOB number that no longer names a BLOB, in a sound file: every engine
// and handler answers the code for a BLOB that does not exist, never the
// code of a damaged file, and the file stays sound for new BLOBs.
TEST_F(TableCursorBlobsTest, ASecondDeleteOfOneBlobAnswersThatTheBlobDoesNotExist) {
  // The empty name stands for the table the fixture already has; the other engine gets a table of
  // its own.
  for (const char* engine : {"", "zb1xSimple"}) {
    SCOPED_TRACE(*engine ? engine : "default engine");
    if (*engine) UseTable("Blobs2", engine);
    // An ASSERT that fails inside UseTable leaves only that function, so the loop has to stop
    // itself before it uses the cursors.
    if (HasFatalFailure()) return;
    // The list is built after UseTable, so it picks up the cursors of the engine being tested.
    for (TzbServerTableCursor* cursor : {fPlain, fCached}) {
      SCOPED_TRACE(cursor == fPlain ? "passthrough" : "caching");
      const int64_t blobNr = NewBlob(cursor, std::string(6000, 'b'));
      ASSERT_EQ(cursor->BlobDelete(kData, blobNr), 0u) << LastConvertedText();
      uint32_t length = 0;
      EXPECT_EQ(cursor->BlobGetLength(kData, blobNr, length, false), 10030u) << LastConvertedText();
      EXPECT_EQ(cursor->BlobDelete(kData, blobNr), 10030u) << LastConvertedText();
      // Creating, reading and deleting another BLOB after the refused delete shows that the
      // refusal did not upset the file's bookkeeping.
      const int64_t next = NewBlob(cursor, "fresh");
      EXPECT_EQ(Content(cursor, next), "fresh");
      EXPECT_EQ(cursor->BlobDelete(kData, next), 0u) << LastConvertedText();
    }
  }
}

TEST_F(TableCursorBlobsTest, ChangesNeedAWritableCursorAndAFreeTable) {
  TzbServerTableCursor* reader = nullptr;
  // A cursor opened read-only is turned down before any lock matters; creating a BLOB and creating
  // a link give the same code.
  ASSERT_EQ(OpenCursor(reader, "Blobs", omReadOnly), 0u);
  int64_t blobNr = 0;
  EXPECT_EQ(reader->BlobCreate(kData, blobNr), 10763u);
  EXPECT_EQ(reader->sbcBlobCreateLink(kData, "Blobs", 1, blobNr), 10763u);
  FreeCursor(reader);
  // Another session's table write lock; the waits end soon.
  const int64_t stored = NewBlob(fCached, "kept");
  fPlain->SetTimeout(100);
  TzbServerSession* session = nullptr;
  // The lock has to belong to another session, with its own database and cursor on the same table,
  // for it to stand in the way of fPlain.
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  TzbServerTableCursor* other = nullptr;
  ASSERT_EQ(OpenCursor(other, "Blobs", omReadWrite, smShared, db), 0u);
  ASSERT_EQ(other->TableLockAcquire(zbltWriteLock), 0u);
  TzbMemoryStream notes;
  EXPECT_EQ(fPlain->BlobCreate(kData, blobNr), 10245u);
  EXPECT_EQ(fPlain->BlobWrite(kData, stored, 0, 1, "x"), 10245u);
  EXPECT_EQ(fPlain->TableStreamWrite("Notes", &notes), 10245u);
  ASSERT_EQ(other->TableLockRelease(zbltWriteLock, false), 0u);
  EXPECT_EQ(Stored(stored), "kept");
  // The same call that was refused under the lock now succeeds, so the lock was the only obstacle.
  EXPECT_EQ(fPlain->BlobCreate(kData, blobNr), 0u);
  FreeCursor(other);
  TzbAbstractServerObject::FreeObject(db);
}

TEST_F(TableCursorBlobsTest, ALinkNeedsTheCallersTransactionAndReadsThroughOneCachedCursor) {
  ASSERT_EQ(BuildBlobTable("Src"), 0u);
  TzbServerTableCursor* src = nullptr;
  ASSERT_EQ(OpenCursor(src, "Src"), 0u);
  const int64_t source = NewBlob(src, "linked bytes");
  int64_t link = 0;
  // Without a transaction started by the caller the link is refused; the identical call succeeds
  // once one is open.
  EXPECT_EQ(fPlain->sbcBlobCreateLink(kData, "Src", source, link), 10257u);
  ASSERT_EQ(Context()->stcTransactionStart(false, false, false, false, false), 0u);
  ASSERT_EQ(fPlain->sbcBlobCreateLink(kData, "Src", source, link), 0u) << LastConvertedText();
  ASSERT_EQ(Context()->stcTransactionCommit(), 0u);
  std::string name;
  int64_t target = 0;
  EXPECT_TRUE(fPlain->sbcBlobIsLink(kData, link, name, target));
  EXPECT_EQ(name, "Src");
  EXPECT_EQ(target, source);

  TzbBlobLinkHandler* links = fDb->sdBlobLinkHandler;
  // Creating the link and asking whether it is one open no cursor on the source table. Only
  // reading through it does.
  EXPECT_EQ(links->CursorCount(), 0);
  EXPECT_EQ(Content(fPlain, link), "linked bytes");
  EXPECT_EQ(Content(fCached, link), "linked bytes");
  EXPECT_EQ(links->CursorCount(), 1) << "one cursor per linked table, reused";
  // Maintenance asks every cursor of the table to close: the cached one goes.
  TzbServerRootTable* root = src->Table()->Root();
  FreeCursor(src);
  EXPECT_TRUE(root->sbtRequestCloseCursors(true));
  EXPECT_EQ(links->CursorCount(), 0);
  EXPECT_EQ(Content(fPlain, link), "linked bytes") << "opened again on the next read";
  EXPECT_EQ(links->CursorCount(), 1);
  // A link to a table that does not exist answers the open's error.
  ASSERT_EQ(Context()->stcTransactionStart(false, false, false, false, false), 0u);
  // The target is not looked up when a link is made, so this succeeds and the error appears only
  // when the length is read through the link.
  ASSERT_EQ(fPlain->sbcBlobCreateLink(kData, "Missing", 1, link), 0u);
  ASSERT_EQ(Context()->stcTransactionCommit(), 0u);
  uint32_t length = 0;
  EXPECT_EQ(fPlain->BlobGetLength(kData, link, length, false), 10024u);
}

TEST_F(TableCursorBlobsTest, CopiesMoveAsMuchAsAskedInChunks) {
  ASSERT_EQ(BuildBlobTable("Dest"), 0u);
  TzbServerTableCursor* dest = nullptr;
  ASSERT_EQ(OpenCursor(dest, "Dest"), 0u);
  // Three MiB and 17 bytes, 3145745 in all, so a copy in power-of-two chunks ends with a partial
  // one.
  const std::string big = Pattern(3 * 1024 * 1024 + 17);
  const int64_t empty = NewBlob(fPlain, "");
  const int64_t large = NewBlob(fPlain, big);
  struct TCase {
    int64_t Source;
    uint32_t MaxLength;
    std::string Expected;
  } cases[] = {
      {empty, 0xFFFFFFFF, ""},
      {large, 10, big.substr(0, 10)},
      {large, 0, ""},
      {large, 0xFFFFFFFF, big},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.MaxLength);
    int64_t copy = 0;
    ASSERT_EQ(InChange(dest, [&] { return dest->sbcBlobCopyPrim(fPlain, kData, c.Source, kData, copy, c.MaxLength); }),
              0u)
        << LastConvertedText();
    // Even an empty copy gets a number of its own, unlike a null field.
    EXPECT_NE(copy, 0);
    EXPECT_EQ(Stored(copy, dest->Table()), c.Expected);
  }
  // Into an existing, longer BLOB: exactly the source's length afterwards.
  int64_t longer = 0;
  // Makes the long BLOB that the next copy writes over. If that copy did not cut it to five bytes,
  // the tail of the pattern would remain behind "short".
  ASSERT_EQ(InChange(dest, [&] { return dest->sbcBlobCopyPrim(fPlain, kData, large, kData, longer, 0xFFFFFFFF); }), 0u);
  const int64_t small = NewBlob(fPlain, "short");
  ASSERT_EQ(InChange(dest, [&] { return dest->sbcBlobCopyContentPrim(fPlain, kData, small, kData, longer, 0xFFFFFFFF); }),
            0u);
  EXPECT_EQ(Stored(longer, dest->Table()), "short");
  // A missing source cursor is answered with a code. This call runs outside InChange, so it is
  // refused before any transaction or lock is needed.
  EXPECT_EQ(dest->sbcBlobCopyPrim(nullptr, kData, small, kData, longer, 1), 9990u);
  FreeCursor(dest);
}

TEST_F(TableCursorBlobsTest, AFileBlobCopiesAsTheSameFileOrAsNothing) {
  // The switch applies to the whole process and is turned off again at the end, as other tests
  // rely on file BLOBs being refused.
  zbSetFileBlobsEnabled(true);
  const std::string file = fTemp.Path() + "/outside.bin";
  int64_t fileBlob = 0;
  ASSERT_EQ(fPlain->BlobCreateFile(kData, file, fileBlob), 0u) << LastConvertedText();
  int64_t copy = 0;
  // Copied whole, a file BLOB stays one and names the same file; its content is not moved into the
  // table.
  EXPECT_EQ(InChange(fPlain, [&] { return fPlain->sbcBlobCopyPrim(fPlain, kData, fileBlob, kData, copy, 0xFFFFFFFF); }),
            0u);
  std::string name;
  EXPECT_TRUE(fTable->BlobEngine()->IsFileBlob(nullptr, copy, name));
  EXPECT_EQ(name, file);
  // With a maximum of 0 the result is an empty BLOB without the file behind it.
  EXPECT_EQ(InChange(fPlain, [&] { return fPlain->sbcBlobCopyPrim(fPlain, kData, fileBlob, kData, copy, 0); }), 0u);
  EXPECT_EQ(Stored(copy), "");
  EXPECT_EQ(InChange(fPlain,
                     [&] {
                       // A file BLOB cannot be copied in part, and the refusal arrives as an
                       // exception. It is converted here, inside the work, so that InChange still
                       // releases the lock and rolls back.
                       try {
                         return fPlain->sbcBlobCopyPrim(fPlain, kData, fileBlob, kData, copy, 10);
                       } catch (...) {
                         return fPlain->asoConvertException(std::current_exception());
                       }
                     }),
            10502u);
  zbSetFileBlobsEnabled(false);
}

TEST_F(TableCursorBlobsTest, ARefusedFileBlobIsWarnedOfInTheEnginesLog) {
  // The engine is given a pointer to this local object, so it has to be detached before the test
  // ends.
  TWarningLog log;
  fEngine->SetEventLog(&log);
  fEngine->SetEventLogEnabled(true);
  const std::string file = fTemp.Path() + "/refused.bin";
  int64_t fileBlob = 0;
  // File BLOBs are not enabled in this test, which is what makes the call fail.
  EXPECT_EQ(fPlain->BlobCreateFile(kData, file, fileBlob), 15440u);
  fEngine->SetEventLogEnabled(false);
  fEngine->SetEventLog(nullptr);
  // The storage's own report names the file (the converted exception, also
  // logged, names only the table).
  const auto naming = std::count_if(log.Warnings.begin(), log.Warnings.end(),
                                    [&](const std::string& aLine) { return aLine.find(file) != std::string::npos; });
  EXPECT_EQ(naming, 1);
}

TEST_F(TableCursorBlobsTest, NamedStreamsKeepTheEnginesOwnNamesInternal) {
  TzbMemoryStream notes;
  notes.Write("some notes", 10);
  EXPECT_EQ(fPlain->TableStreamWrite("Notes", &notes), 0u) << LastConvertedText();
  TzbMemoryStream back;
  EXPECT_EQ(fPlain->TableStreamRead("Notes", &back), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(back.Memory()), static_cast<size_t>(back.Size())), "some notes");

  // Names refused to outside callers, among them a leading '$', a leading blank and a slash.
  // Writing, reading and deleting must agree on them.
  const char* bad[] = {"$Mine", "", " Notes", "No/tes"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fPlain->TableStreamWrite(name, &notes), 10068u);
    EXPECT_EQ(fPlain->TableStreamRead(name, &back), 10068u);
    EXPECT_EQ(fPlain->TableStreamDelete(name), 10068u);
  }
  // The internal call with its last argument true accepts the very name that was refused above.
  EXPECT_EQ(fPlain->sbcTableStreamWrite("$Mine", &notes, true), 0u) << "the engine's own";

  // The public list leaves out names that begin with '$'; the internal one, asked with true, holds
  // both kinds.
  TStringList outside, inside;
  EXPECT_EQ(fPlain->TableStreamGetList(outside), 0u);
  EXPECT_EQ(fPlain->sbcTableStreamGetList(inside, true), 0u);
  EXPECT_GE(outside.IndexOf("Notes"), 0);
  EXPECT_LT(outside.IndexOf("$Mine"), 0);
  for (int i = 0; i < outside.Count(); ++i) EXPECT_NE(outside.Strings(i).front(), '$');
  EXPECT_GE(inside.IndexOf("$Mine"), 0);
  EXPECT_GE(inside.IndexOf("Notes"), 0);

  EXPECT_EQ(fPlain->TableStreamDelete("Notes"), 0u);
  // The same list object is filled again, so "Notes" can be missing only if the call replaces the
  // old contents instead of adding to them.
  EXPECT_EQ(fPlain->TableStreamGetList(outside), 0u);
  EXPECT_LT(outside.IndexOf("Notes"), 0);
}

}  // namespace
}  // namespace zbBlobTest

namespace zbBlobTest {
namespace {

// Every test here builds a table named "Secret" or "Plain" in the fixture's database and opens it
// with a password of its choice.
class TableCursorPasswordTest : public zbCursorTest::TTableCursorTest {
 protected:
  // The open hands back the abstract cursor type, and the cast relies on a table open yielding a
  // table cursor. The caller frees the cursor.
  uint32_t Open(TzbServerTableCursor*& aCursor, const std::string& aPassword) {
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t result = fDb->CursorOpen(cursor, "Secret", aPassword, omReadWrite, smShared, 10000, false);
    aCursor = static_cast<TzbServerTableCursor*>(cursor);
    return result;
  }
  // Opens with aPassword and closes again; the open's result.
  uint32_t TryOpen(const std::string& aPassword) {
    TzbServerTableCursor* cursor = nullptr;
    const uint32_t result = Open(cursor, aPassword);
    if (cursor) FreeCursor(cursor);
    return result;
  }
};

TEST_F(TableCursorPasswordTest, APasswordIsChangedAndRemoved) {
  // A table without a password is encrypted under the built-in key.
  zbSetEncryptionKeys(std::string(64, 'u'), std::string(64, 's'));
  // A local object, so the process-wide keys are cleared even when an ASSERT leaves the test
  // early.
  struct TCleanup {
    ~TCleanup() { zbClearEncryptionKeys(); }
  } cleanup;
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "Secret", "open sesame", false, &dict, tsPersistent), 0u)
      << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(Open(cursor, "open sesame"), 0u) << LastConvertedText();
  // The cursor stays usable for the change and is freed before the checks; afterwards the new
  // password has to open the table, while the old one and none at all must fail.
  ASSERT_EQ(cursor->ChangePassword("new words"), 0u) << LastConvertedText();
  FreeCursor(cursor);
  EXPECT_EQ(TryOpen("new words"), 0u) << LastConvertedText();
  EXPECT_NE(TryOpen("open sesame"), 0u);
  EXPECT_NE(TryOpen(""), 0u);

  ASSERT_EQ(Open(cursor, "new words"), 0u);
  // An empty password removes the protection. The table then opens without one, which needs the
  // keys set at the top.
  ASSERT_EQ(cursor->ChangePassword(""), 0u) << LastConvertedText();
  FreeCursor(cursor);
  EXPECT_EQ(TryOpen(""), 0u) << LastConvertedText();
}

// An encrypted table made without a password gets one; it holds for the
// file, once the open table is closed, and the records read as before.
TEST_F(TableCursorPasswordTest, APasswordIsSetWhereThereWasNone) {
  zbSetEncryptionKeys(std::string(64, 'u'), std::string(64, 's'));
  struct TCleanup {
    ~TCleanup() { zbClearEncryptionKeys(); }
  } cleanup;
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  dict.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
  // The dictionary names the engine because the table is built with an empty password and must be
  // encrypted all the same.
  dict.EncryptionEngine = "zb1xDefault";
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "Secret", "", false, &dict, tsPersistent), 0u)
      << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(Open(cursor, ""), 0u) << LastConvertedText();
  const std::vector<zbCursorTest::TRow> rows = {{"a", 1, 1}, {"b", 2, 2}};
  Fill(cursor->Table(), rows);
  ASSERT_EQ(cursor->ChangePassword("x"), 0u) << LastConvertedText();
  FreeCursor(cursor);
  // Freeing the cursor can leave the table open in the session. Closing it makes the following
  // opens go to the file, where the new password has to hold.
  ASSERT_EQ(fSession->CloseInactiveTables(), 0u);
  EXPECT_NE(TryOpen(""), 0u);
  ASSERT_EQ(Open(cursor, "x"), 0u) << LastConvertedText();
  // Compared without sorting, so the records must come back in the order they were filled in, as
  // well as readable under the new key.
  EXPECT_EQ(StoredRows(cursor->Table()), rows);
  FreeCursor(cursor);
}

// A change in the caller's transaction: the open table's key follows the
// level that holds the change, committed into the outer level, rolled back
// with it, or kept by the outermost commit; a later open of the same open
// table is checked against it.
TEST_F(TableCursorPasswordTest, TheOpenTablesKeyFollowsTheTransactionsLevels) {
  zbSetEncryptionKeys(std::string(64, 'u'), std::string(64, 's'));
  struct TCleanup {
    ~TCleanup() { zbClearEncryptionKeys(); }
  } cleanup;
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "Secret", "open sesame", false, &dict, tsPersistent), 0u)
      << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(Open(cursor, "open sesame"), 0u) << LastConvertedText();
  // Looks from two sides: the password the open cursor reports, and a second open checked while
  // that cursor keeps the table open.
  auto inForce = [&](const std::string& aPassword) {
    EXPECT_EQ(cursor->sbcExtractPassword(), aPassword);
    EXPECT_EQ(TryOpen(aPassword), 0u) << aPassword << ": " << LastConvertedText();
  };

  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  ASSERT_EQ(cursor->ChangePassword("new words"), 0u) << LastConvertedText();
  inForce("new words");
  // Rolling back the level that made the change brings the old password back for the open table,
  // without closing it.
  ASSERT_EQ(fDb->TransactionRollback(), 0u);
  inForce("open sesame");
  EXPECT_NE(TryOpen("new words"), 0u);

  // Committed into the outer level, then rolled back with it; a later
  // nested level that rolls back leaves it alone.
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  ASSERT_EQ(cursor->ChangePassword("inner"), 0u) << LastConvertedText();
  ASSERT_EQ(fDb->TransactionCommit(), 0u);
  // This level changes nothing, so its rollback must not take away "inner", which now belongs to
  // the outer level. Rolling that one back returns to "open sesame".
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  ASSERT_EQ(fDb->TransactionRollback(), 0u);
  inForce("inner");
  ASSERT_EQ(fDb->TransactionRollback(), 0u);
  inForce("open sesame");

  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  // Two changes in one level: the commit has to keep the later one, not the first.
  ASSERT_EQ(cursor->ChangePassword("first"), 0u) << LastConvertedText();
  ASSERT_EQ(cursor->ChangePassword("second"), 0u) << LastConvertedText();
  ASSERT_EQ(fDb->TransactionCommit(), 0u);
  inForce("second");
  FreeCursor(cursor);
  // Repeated with the cursor freed, so that the password no longer depends on it.
  EXPECT_EQ(TryOpen("second"), 0u) << LastConvertedText();
  EXPECT_NE(TryOpen("open sesame"), 0u);
}

TEST_F(TableCursorPasswordTest, ATableWithoutEncryptionHasNoPasswordToChange) {
  // Built without an encryption engine, so there is no key to change and the request is refused
  // with a message that says so.
  ASSERT_EQ(BuildTable("Plain", {}), 0u);
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Plain"), 0u);
  EXPECT_EQ(cursor->ChangePassword("secret"), 12289u);
  EXPECT_EQ(LastConvertedText(), "ChangePassword is only supported for tables with an encryption engine");
  FreeCursor(cursor);
}

}  // namespace
}  // namespace zbBlobTest
