#pragma once
// SQL statements of ours run through a database's statement interface, the
// same calls for a database in process and for one the remote engine
// reaches over TCP: a statement prepared once, its integer parameters set by
// position, executed and its rows read back; a direct execution; and the
// median of a list of times.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"

namespace zbBench {

inline constexpr uint32_t kStatementTimeout = 600000;

// Stops the run after a failed statement call: its code and, when the reply
// starts with one, its error text.
[[noreturn]] inline void StatementFail(const char* aWhat, uint32_t aCode, TzbMemoryStream& aReply) {
  std::string text;
  aReply.SetPosition(0);
  int32_t length = 0;
  if (aReply.Size() >= 4) {
    aReply.ReadBuffer(&length, 4);
    if (length > 0 && length <= aReply.Size() - 4) {
      text.resize(static_cast<size_t>(length));
      aReply.ReadBuffer(text.data(), length);
    }
  }
  std::fprintf(stderr, "%s: error %u %s\n", aWhat, aCode, text.c_str());
  Fail(aWhat);
}

// A row of a result cursor, its columns read as integers.
class TResultRow {
 public:
  TResultRow(TzbFieldsDescriptor* aFields, const uint8_t* aRecord) : fFields(aFields), fRecord(aRecord) {}
  int64_t Int(int32_t aColumn) const { return fFields->fsdGetFieldByIndexAsVariant(fRecord, aColumn).AsInt64(); }
  int32_t Columns() const { return fFields->FieldCount(); }

 private:
  TzbFieldsDescriptor* fFields;
  const uint8_t* fRecord;
};

// Reads aCursor to its end, handing aRow each row, and frees it: the rows read.
template <class F>
int64_t ReadCursor(TzbAbstractCursor* aCursor, F&& aRow) {
  if (!aCursor) Fail("no result cursor");
  TzbFieldsDescriptor* fields = aCursor->TableDescriptor()->FieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
  int64_t rows = 0;
  while (aCursor->RecordGetNext(zbltNoLock, record.data()) == 0) {
    aRow(TResultRow(fields, record.data()));
    ++rows;
  }
  TzbAbstractServerObject::FreeObject(aCursor);
  return rows;
}

// A 32-bit integer input parameter.
inline TzbSqlParamDesc IntParam(int32_t aValue) {
  TzbSqlParamDesc desc;
  desc.piParamType = zbptInput;
  desc.piDataType = zbtInt32;
  desc.piData.resize(4);
  std::memcpy(desc.piData.data(), &aValue, 4);
  return desc;
}

// A statement of aDatabase prepared once from aText.
class TPrepared {
 public:
  TPrepared(TzbAbstractDatabase* aDatabase, const std::u16string& aText) {
    uint32_t code = aDatabase->StatementAlloc(fStatement, kStatementTimeout);
    if (code != 0 || !fStatement) StatementFail("statement alloc", code, fReply);
    code = fStatement->Prepare(stQuery, aText, &fReply);
    if (code != 0) StatementFail("prepare", code, fReply);
  }
  TPrepared(const TPrepared&) = delete;
  TPrepared& operator=(const TPrepared&) = delete;
  ~TPrepared() { TzbAbstractServerObject::FreeObject(fStatement); }

  // The parameters, by position.
  void Set(std::initializer_list<int32_t> aValues) {
    fParams.clear();
    for (int32_t value : aValues) fParams.push_back(IntParam(value));
    fReply.SetSize(0);
    const uint32_t code = fStatement->SetParams(fParams, &fReply);
    if (code != 0) StatementFail("set parameters", code, fReply);
  }
  // Runs it, handing aRow each row of its result when it has one: the rows
  // read (0 without a result).
  template <class F>
  int64_t Run(F&& aRow) {
    TzbAbstractCursor* cursor = nullptr;
    fReply.SetSize(0);
    const uint32_t code = fStatement->Exec(cursor, omReadOnly, &fReply);
    if (code != 0) StatementFail("exec", code, fReply);
    return cursor ? ReadCursor(cursor, aRow) : 0;
  }
  int64_t Run() {
    return Run([](const TResultRow&) {});
  }
  // The exec reply of the last run, at its start.
  TzbMemoryStream& Reply() {
    fReply.SetPosition(0);
    return fReply;
  }

 private:
  TzbAbstractStatement* fStatement = nullptr;
  TzbSqlParamList fParams;
  TzbMemoryStream fReply;
};

// aText as one direct execution on aDatabase, handing aRow each row of its
// result when it has one: the rows read.
template <class F>
int64_t ExecDirect(TzbAbstractDatabase* aDatabase, const std::u16string& aText, F&& aRow) {
  TzbMemoryStream prepare, setParams, exec, getParams;
  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  TzbSqlParamList params;
  const uint32_t code = aDatabase->StatementExecDirect(kStatementTimeout, stQuery, aText, &prepare, &params,
                                                       &setParams, cursor, omReadOnly, &exec, &getParams, phase);
  if (code != 0) StatementFail("direct execution", code, prepare.Size() ? prepare : exec);
  return cursor ? ReadCursor(cursor, aRow) : 0;
}
inline int64_t ExecDirect(TzbAbstractDatabase* aDatabase, const std::u16string& aText) {
  return ExecDirect(aDatabase, aText, [](const TResultRow&) {});
}

// The median of aTimes (0 for none).
inline double Median(std::vector<double> aTimes) {
  if (aTimes.empty()) return 0;
  std::sort(aTimes.begin(), aTimes.end());
  const size_t middle = aTimes.size() / 2;
  return aTimes.size() % 2 ? aTimes[middle] : (aTimes[middle - 1] + aTimes[middle]) / 2;
}

}  // namespace zbBench
