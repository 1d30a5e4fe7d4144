#pragma once
// What the interop wrappers need of the host's wrapper classes: a counted
// base that keeps the last error text, and a dataset-like wrapper that owns
// an open cursor with a record buffer of its own.

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "dictionary/zbsdServerServices.h"

// The counted base of the interop wrappers.
class TzbBasewrapper : public TzbInterfacedObject {
  ZB_CLASS(TzbBasewrapper, TzbInterfacedObject)

 public:
  // The last error text; asking clears it.
  std::u16string LastError();
  void SetLastError(const std::string& aText);
  // Keeps the message of aException as the last error.
  void SetLastError(std::exception_ptr aException);

 private:
  std::mutex bwLock;
  std::u16string bwLastError;
};

// A cursor as hosted applications use it: the wrapper owns the cursor
// (closed with the wrapper, unless its database went first) and a record
// buffer holding the current record.
class TzbsdCursorWrapper : public TzbBasewrapper {
  ZB_CLASS(TzbsdCursorWrapper, TzbBasewrapper)

 public:
  // Create with zbNew. With aDoFirst the wrapper reads the first record (an
  // empty table leaves it at the end). A failure raises, and the cursor is
  // closed then too.
  TzbsdCursorWrapper(TzbAbstractCursor* aCursor, const std::string& aTableName, bool aDoFirst);
  ~TzbsdCursorWrapper() override;

  // Nil once the cursor went with its database.
  TzbAbstractCursor* Cursor() const noexcept { return cwCursorGone.load() ? nullptr : cwCursor; }
  const std::string& TableName() const noexcept { return cwTableName; }
  const uint8_t* RecordBuffer() const noexcept { return cwRecord; }
  bool Eof() const noexcept { return cwEof; }

 private:
  void cwFree() noexcept;

  TzbAbstractCursor* cwCursor;
  std::atomic<bool> cwCursorGone{false};
  std::string cwTableName;
  uint8_t* cwRecord = nullptr;
  bool cwEof = false;
};
