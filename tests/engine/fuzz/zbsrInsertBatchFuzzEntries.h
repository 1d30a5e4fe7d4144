#pragma once
// The entry point through which the fuzzer and the deterministic run in the
// tests feed the table cursor's check of a batch-insert stream: the input is
// the stream, for records of the fields S (text), A (Int32), Data and Memo
// (BLOBs). What the check accepts is then walked as the insert walks it,
// and every byte the insert would read or change must lie inside the stream
// and, for a BLOB, inside its own entry after the record. A refusal must be
// 9986. The entry aborts when a check fails.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerTableCursor.h"

namespace zbsrInsertBatchFuzz {

[[noreturn]] inline void Fail(const char* aWhat) {
  std::fprintf(stderr, "insert batch fuzz check failed: %s\n", aWhat);
  std::abort();
}

// The record layout the entry checks against.
struct TLayout {
  TLayout() {
    TzbFieldsDescriptor* fields = Dictionary.FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, 8, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("Data", "", zbtBlob, 0, 0, false);
    fields->AddField("Memo", "", zbtBlobMemo, 0, 0, false);
    fields->HasBlobFields(&BlobFields);
  }
  TzbFieldsDescriptor& Fields() { return *Dictionary.FieldsDescriptor(); }
  TzbDataDictionary Dictionary;
  std::vector<int32_t> BlobFields;
};

inline TLayout& Layout() {
  static TLayout sLayout;
  return sLayout;
}

inline int32_t ReadInt32(const uint8_t* aData) {
  int32_t value;
  std::memcpy(&value, aData, sizeof(value));
  return value;
}

// Answers the check's result.
inline uint32_t InsertBatch(const uint8_t* aData, size_t aSize) {
  TLayout& layout = Layout();
  // A copy of exactly the input's size, so a read past it shows.
  std::vector<uint8_t> stream(aData, aData + aSize);
  const uint32_t result =
      TzbServerTableCursor::stcCheckInsertBatch(stream.data(), stream.size(), layout.Fields(), layout.BlobFields);
  if (result != 0) {
    if (result != 9986) Fail("a refusal other than 9986");
    return result;
  }
  if (aSize < 8) Fail("a stream without a count accepted");
  const int32_t count = ReadInt32(stream.data() + 4);
  const size_t recordLength = static_cast<size_t>(layout.Fields().RecordLength());
  size_t position = 8;
  for (int32_t i = 0; i < count; ++i) {
    if (position + 4 > aSize) Fail("an entry's length past the end");
    const size_t length = static_cast<size_t>(ReadInt32(stream.data() + position));
    const size_t start = position + 4;
    if (length < recordLength || start + length > aSize) Fail("an entry past the end");
    for (const int32_t field : layout.BlobFields) {
      bool isNull = true;
      int64_t offset = 0;
      layout.Fields().GetRecordField(field, stream.data() + start, isNull, &offset);
      if (isNull) continue;
      if (offset < static_cast<int64_t>(start + recordLength) || static_cast<size_t>(offset) + 4 > start + length)
        Fail("a BLOB outside its entry");
      const int32_t blobLength = ReadInt32(stream.data() + offset);
      if (blobLength < 0 || static_cast<size_t>(offset) + 4 + static_cast<size_t>(blobLength) > start + length)
        Fail("a BLOB's content outside its entry");
    }
    position = start + length;
  }
  return 0;
}

}  // namespace zbsrInsertBatchFuzz
