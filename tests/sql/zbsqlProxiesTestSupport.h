#pragma once
// The proxies over a real server engine: a database on the fixture's
// folder, its database proxy, tables built from field lists, and a table
// cursor whose BLOB calls can be made to fail one at a time.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "sql/zbsqlProxies.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace zbProxyTest {

struct TFieldDef {
  std::string Name;
  TzbFieldType Type;
  int32_t Units = 0;
  int32_t DecPl = 0;
};

struct TIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
  TzbIndexDups Dups = idAll;
};

// The BLOB calls of a table cursor, each of which a test can make fail.
enum TBlobCall { bcCreate, bcWrite, bcGetLength, bcRead, bcTruncate, bcDelete, bcNone };

inline const char* BlobCallName(TBlobCall aCall) {
  static const char* const names[] = {"Create", "Write", "GetLength", "Read", "Truncate", "Delete", "None"};
  return names[aCall];
}

class TFailingBlobCursor : public TzbServerTableCursor {
  ZB_CLASS(TFailingBlobCursor, TzbServerTableCursor)

 public:
  using TzbServerTableCursor::TzbServerTableCursor;

  TBlobCall FailCall = bcNone;
  uint32_t FailCode = 10200;
  std::vector<TBlobCall> Calls;

  uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override {
    if (Fails(bcCreate)) return FailCode;
    return TzbServerTableCursor::BlobCreate(aFieldNo, aBlobNr);
  }
  uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override {
    if (Fails(bcWrite)) return FailCode;
    return TzbServerTableCursor::BlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aBlob);
  }
  uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override {
    if (Fails(bcGetLength)) return FailCode;
    return TzbServerTableCursor::BlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg);
  }
  uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                       bool aReadOrg) override {
    if (Fails(bcRead)) return FailCode;
    return TzbServerTableCursor::BlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg);
  }
  uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aLength) override {
    if (Fails(bcTruncate)) return FailCode;
    return TzbServerTableCursor::BlobTruncate(aFieldNo, aBlobNr, aLength);
  }
  uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override {
    if (Fails(bcDelete)) return FailCode;
    return TzbServerTableCursor::BlobDelete(aFieldNo, aBlobNr);
  }

 private:
  bool Fails(TBlobCall aCall) {
    Calls.push_back(aCall);
    return FailCall == aCall;
  }
};

class TProxyTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u);
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  }
  void TearDown() override {
    if (fDb && fDb->TransContext()) {
      int32_t level = 0;
      while (fDb->TransactionGetLevel(level) == 0) fDb->TransactionRollback();
    }
    delete fProxy;
    fProxy = nullptr;
    TEngineTest::TearDown();
  }

  uint32_t BuildTable(const std::string& aName, const std::vector<TFieldDef>& aFields,
                      const std::vector<TIndexDef>& aIndices = {}) {
    TzbDataDictionary dict;
    for (const TFieldDef& f : aFields) {
      dict.FieldsDescriptor()->AddField(f.Name, "", f.Type, f.Units, f.DecPl, false);
      if (zbcBlobTypes.Contains(f.Type) && !dict.BlobDescriptor()) dict.AddBlobDescriptor();
    }
    for (const TIndexDef& index : aIndices) {
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex(index.Name, 0, index.Dups, "",
                         TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      for (const std::string& f : index.Fields) key->Add(f);
    }
    if (aIndices.empty()) dict.RemoveIndicesDescriptor();
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }
  TzbSqlTableProxy* Open(const std::string& aName, TzbSqlOpenmode aMode = somWriteShared) {
    return fProxy->TableByName(nullptr, "", aName, "", aMode, true);
  }
  // A proxy over a cursor of aName whose BLOB calls can fail.
  TzbSqlTableProxy* OpenFailing(const std::string& aName, TFailingBlobCursor*& aCursor) {
    TzbAbstractCursor* plain = nullptr;
    EXPECT_EQ(0u, fDb->CursorOpen(plain, aName, "", omReadWrite, smShared, 10000, false));
    auto* table = static_cast<TzbServerTableCursor*>(plain)->Table();
    aCursor = zbCreateServerObject<TFailingBlobCursor>(fDb, table, 10000u, omReadWrite, smShared, false);
    TzbAbstractServerObject::FreeObject(plain);
    return zbNew<TzbSqlTableProxy>(nullptr, fProxy, aCursor, aName, "", somWriteShared, false);
  }
  uint32_t StartTransaction() { return fDb->TransactionStart(false, false); }

  TzbServerDatabase* fDb = nullptr;  // freed with the session
  TzbSqlDatabaseProxy* fProxy = nullptr;
};

// The text of a failure: the exception's message without the engine's
// decoration, and its code.
struct TFailure {
  std::string Text;
  uint32_t Code = 0;
  std::string Class;
};

inline TFailure FailureOf(const std::function<void()>& aWork) {
  try {
    aWork();
  } catch (const EzbBaseException& e) {
    return {e.GetProcessedErrorString(), e.GetErrorCode(), e.ClassName()};
  } catch (const Exception& e) {
    return {e.Message(), 0, e.ClassName()};
  }
  return {"<no failure>", 0, ""};
}

}  // namespace zbProxyTest
