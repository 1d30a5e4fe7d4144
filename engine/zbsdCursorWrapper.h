#pragma once
// The host's wrapper classes, which the interop wrappers and the server's own
// table users share: a counted base that keeps the last error text, and a
// dataset-like wrapper that owns an open cursor with a record buffer of its
// own and a browse/insert/edit state.
//
// The cursor wrapper comes in three forms over one implementation:
// - the "_" methods (and FindKey, GetBlob, SetBlobValue) for server code and
//   scripts: they raise;
// - IzbCursor for hosted applications: every method answers 0, or
//   zbCursorCallFailed when the operation raised (the exception is dropped
//   and the last error stays as it was).
//
// States:
//
//   Browse --_Insert--> Insert --_Post/_PostBuffer/_Cancel--> Browse
//   Browse --_Edit/_EditBuffer--> Edit --_Post/_PostBuffer/_Cancel--> Browse
//   (any navigation also returns to Browse; leaving Edit releases the
//    cursor's record locks; a failed post stays where it was)

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsdInterOpInterfaces.h"
#include "platform/zbVariant.h"

class TzbFieldsDescriptor;

// The result of an IzbCursor method whose operation raised.
inline constexpr HRESULT zbCursorCallFailed = static_cast<HRESULT>(0x8000FFFFu);

// The last error text of a wrapper; asking clears it.
class IzbErrorInt : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{78C7A30E-BB23-46F0-A534-9244418D3634}"};
  virtual HRESULT LastError(std::u16string& aText) = 0;

 protected:
  ~IzbErrorInt() = default;
};

// Marks a wrapper of a server object; no operations.
class IzbExtendableServerObject : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{A8126EE4-5D7F-4F10-8AEA-005A403D267E}"};

 protected:
  ~IzbExtendableServerObject() = default;
};

// A cursor as hosted applications see it. Booleans are -1 (true) or 0.
class IzbCursor : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{8942344E-ED47-4C40-B284-268BC8D22D6F}"};
  virtual HRESULT GetTableName(std::u16string& aName) = 0;
  virtual HRESULT GetFieldCount(int32_t& aCount) = 0;
  // -1 for a name the cursor's dictionary does not know.
  virtual HRESULT GetFieldIndex(const std::u16string& aName, int32_t& aIndex) = 0;
  virtual HRESULT GetFieldName(int32_t aIndex, std::u16string& aName) = 0;
  virtual HRESULT Eof(TzbInterOpBool& aEof) = 0;
  virtual HRESULT Bof(TzbInterOpBool& aBof) = 0;
  virtual HRESULT First() = 0;
  virtual HRESULT Last() = 0;
  virtual HRESULT Next() = 0;
  virtual HRESULT Prior() = 0;
  virtual HRESULT Edit() = 0;
  virtual HRESULT EditBuffer() = 0;
  virtual HRESULT Insert() = 0;
  virtual HRESULT Post() = 0;
  virtual HRESULT PostBuffer() = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT Delete() = 0;
  // The exact count; the cursor's result is not checked.
  virtual HRESULT RecordCount(uint32_t& aCount) = 0;
  virtual HRESULT EmptyTable() = 0;
  virtual HRESULT GetFieldByName(const std::u16string& aName, Variant& aValue) = 0;
  virtual HRESULT SetFieldByName(const std::u16string& aName, const Variant& aValue) = 0;
  virtual HRESULT GetFieldByIndex(int32_t aIndex, Variant& aValue) = 0;
  virtual HRESULT SetFieldByIndex(int32_t aIndex, const Variant& aValue) = 0;
  // The TzbFieldType ordinal plus 100.
  virtual HRESULT GetFieldType(int32_t aIndex, int32_t& aType) = 0;
  // The field's units.
  virtual HRESULT GetFieldLength(int32_t aIndex, int32_t& aLength) = 0;
  virtual HRESULT GetFieldRequired(int32_t aIndex, TzbInterOpBool& aRequired) = 0;

 protected:
  ~IzbCursor() = default;
};

// The counted base of the interop wrappers.
class TzbBasewrapper : public TzbInterfacedObject, public IzbErrorInt {
  ZB_CLASS(TzbBasewrapper, TzbInterfacedObject)

 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  // The last error text; asking clears it.
  std::u16string LastError();
  HRESULT LastError(std::u16string& aText) override;
  void SetLastError(const std::string& aText);
  // Keeps the message of aException as the last error.
  void SetLastError(std::exception_ptr aException);

 private:
  std::mutex bwLock;
  std::u16string fLastError;
};

enum TzbsdCursorWrapperState : uint8_t { zbdsBrowse, zbdsInsert, zbdsEdit };

// A cursor with a record buffer holding the current record. The wrapper owns
// the cursor (closed with the wrapper, unless its database went first). Used
// by one thread at a time.
class TzbsdCursorWrapper : public TzbBasewrapper, public IzbCursor, public IzbExtendableServerObject {
  ZB_CLASS(TzbsdCursorWrapper, TzbBasewrapper)

 public:
  // Create with zbNew. With aDoFirst the wrapper runs _First (an empty table
  // leaves it at Bof and Eof). A failure raises, and the cursor is closed
  // then too.
  TzbsdCursorWrapper(TzbAbstractCursor* aCursor, const std::string& aTableName, bool aDoFirst);
  ~TzbsdCursorWrapper() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbBasewrapper::_AddRef(); }
  int32_t _Release() override { return TzbBasewrapper::_Release(); }

  // Nil once the cursor went with its database.
  TzbAbstractCursor* Cursor() const noexcept { return cwCursorGone.load() ? nullptr : cwCursor; }
  // Whether the wrapper closes the cursor when it goes (true from the start).
  bool OwnCursor() const noexcept { return fOwnCursor; }
  void SetOwnCursor(bool aValue) noexcept { fOwnCursor = aValue; }
  const std::string& TableName() const noexcept { return cwTableName; }
  // Nil when the cursor's table has no fields descriptor.
  TzbFieldsDescriptor* FieldsDescriptor() const noexcept { return cwFieldsDescriptor; }
  uint8_t* RecordBuffer() const noexcept { return cwRecordBuffer; }
  int32_t FieldCount() const;
  TzbsdCursorWrapperState State() const noexcept { return cwState; }
  bool Eof() const noexcept { return cwEof; }
  bool Bof() const noexcept { return cwBof; }

  // --- Native forms: they raise ---------------------------------------------
  bool _Bof() const noexcept { return cwBof; }
  bool _Eof() const noexcept { return cwEof; }
  uint32_t _RecordCount();
  void _First();
  void _Last();
  void _Next();
  void _Prior();
  void _Edit();
  void _EditBuffer();
  void _Insert();
  void _Post();
  void _PostBuffer();
  void _Cancel();
  void _Delete();
  void _EmptyTable();
  // Null fields give a Null Variant. Unknown names raise 10038.
  Variant _GetFieldByName(const std::string& aFieldName);
  Variant _GetFieldByIndex(int32_t aFieldIndex);
  // Outside insert or edit state: "Not in Insert or Edit mode". Null and
  // Empty set the field null.
  void _SetFieldByName(const std::string& aFieldName, const Variant& aValue);
  void _SetFieldByIndex(int32_t aFieldIndex, const Variant& aValue);
  std::string _GetFieldName(int32_t aIndex);

  // Positions on the first record whose key (on the current index) equals
  // the first two values; aIndexName is not used to switch indices. True and
  // the record in the buffer when found; Bof, Eof and the state stay.
  // Fewer than two values raise 9986.
  bool FindKey(const std::string& aIndexName, const std::vector<Variant>& aValues);
  // The text (UTF-8) of a memo BLOB field of the buffer: an 8-bit memo is
  // read in the field's storage code page (ANSI when it has none), a wide
  // memo as UTF-16. Unknown field 10038,
  // another field type 10000.
  std::string GetBlob(const std::string& aFieldName);
  // Stores a text (UTF-8) into a memo BLOB field of the buffer in the same
  // forms; an empty text nulls the field and leaves the BLOB.
  void SetBlobValue(const std::string& aFieldName, const std::string& aValue);

  // --- IzbCursor --------------------------------------------------------------
  HRESULT GetTableName(std::u16string& aName) override;
  HRESULT GetFieldCount(int32_t& aCount) override;
  HRESULT GetFieldIndex(const std::u16string& aName, int32_t& aIndex) override;
  HRESULT GetFieldName(int32_t aIndex, std::u16string& aName) override;
  HRESULT Eof(TzbInterOpBool& aEof) override;
  HRESULT Bof(TzbInterOpBool& aBof) override;
  HRESULT First() override;
  HRESULT Last() override;
  HRESULT Next() override;
  HRESULT Prior() override;
  HRESULT Edit() override;
  HRESULT EditBuffer() override;
  HRESULT Insert() override;
  HRESULT Post() override;
  HRESULT PostBuffer() override;
  HRESULT Cancel() override;
  HRESULT Delete() override;
  HRESULT RecordCount(uint32_t& aCount) override;
  HRESULT EmptyTable() override;
  HRESULT GetFieldByName(const std::u16string& aName, Variant& aValue) override;
  HRESULT SetFieldByName(const std::u16string& aName, const Variant& aValue) override;
  HRESULT GetFieldByIndex(int32_t aIndex, Variant& aValue) override;
  HRESULT SetFieldByIndex(int32_t aIndex, const Variant& aValue) override;
  HRESULT GetFieldType(int32_t aIndex, int32_t& aType) override;
  HRESULT GetFieldLength(int32_t aIndex, int32_t& aLength) override;
  HRESULT GetFieldRequired(int32_t aIndex, TzbInterOpBool& aRequired) override;

 private:
  void cwFree() noexcept;
  // The live cursor; raises 9990 once it went with its database.
  TzbAbstractCursor& cwLiveCursor() const;
  TzbFieldsDescriptor& cwFields() const;
  void cwSetState(TzbsdCursorWrapperState aState);
  void cwCheckBrowse() const;
  void cwCheckInsertOrEdit() const;
  void cwPost(bool aReread);
  int32_t cwFieldNumber(const std::string& aFieldName) const;
  void cwCheckFieldIndex(int32_t aFieldIndex) const;

  bool fOwnCursor = true;
  TzbAbstractCursor* cwCursor;
  std::atomic<bool> cwCursorGone{false};
  TzbFieldsDescriptor* cwFieldsDescriptor = nullptr;
  std::string cwTableName;
  uint8_t* cwRecordBuffer = nullptr;
  TzbsdCursorWrapperState cwState = zbdsBrowse;
  bool cwBof = false;
  bool cwEof = false;
};
