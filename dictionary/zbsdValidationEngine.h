#pragma once
// Validations: rules every inserted or modified record must satisfy. The
// rules are dictionary items stored with the fields: a field may own a list
// of validations (bounds, "no change", SQL CHECK conditions), the fields
// descriptor a record-level list (SQL CHECK conditions over the record), and
// a required field gets an implicit not-null rule. A holder (server cursor,
// client dataset) builds a handler for its side; the handler builds one
// engine per rule, found by class name ("Descriptor" -> "Engine") in the
// engine registries, and the first rule that fails raises.
//
// Stream sections (after the item header; 12039 for a peer before 20000,
// raised before anything is written):
//   list:       integer 1; integer count; per validation its class name, its
//               name and its section
//   validation: integer 1; Boolean aaServer in ApplyAt; Boolean aaClient in
//               ApplyAt; then by class:
//     min/max:   integer 1; Boolean + raw bytes for each of minimum and
//                maximum (exactly the field's current length); Boolean + key
//                field class name and section
//     no change: integer 1; Boolean + key field class name and section
//     SQL check: integer 1; wide string Constraint; string ErrorMessage
// A bound is read with the owning field's length at that moment; before a
// bound is written it is brought to the field's current shape (10002 when it
// cannot be), so a restructured field never desynchronises the stream.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdDictionaryItem.h"
#include "dictionary/zbsdTypes.h"

class TzbAbstractCursor;
class TzbCompositeKeyFieldEngine;
class TzbFieldDescriptor;
class TzbFieldsDescriptor;
class TzbKeyFieldDescriptor;
class TzbLocaleDescriptor;
class TzbSqlCheckStatementClass;
class Variant;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseFieldValidationDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbMinMaxValidationDescriptorException,
                                EzbBaseFieldValidationDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbNoChangeValidationDescriptorException,
                                EzbBaseFieldValidationDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbSqlCheckValidationDescriptorException,
                                EzbBaseFieldValidationDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFieldValidationsDescriptorException, EzbDictionaryItemException);

ZB_DECLARE_EXCEPTION(EzbBaseValidationsEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseFieldValidationEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbNotNullValidationEngineException, EzbBaseFieldValidationEngineException);
ZB_DECLARE_EXCEPTION(EzbMinMaxValidationEngineException, EzbBaseFieldValidationEngineException);
ZB_DECLARE_EXCEPTION(EzbNoChangeValidationEngineException, EzbBaseFieldValidationEngineException);
ZB_DECLARE_EXCEPTION(EzbSqlCheckValidationEngineException, EzbBaseFieldValidationEngineException);

// ---------------------------------------------------------------------------
// Descriptors

class TzbBaseFieldValidationDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseFieldValidationDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseFieldValidationDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseFieldValidationDescriptor, TPersistent*, const std::string&)

 public:
  // 10068 for a name that is no identifier (a leading "$" is allowed).
  // Applies at the server only until told otherwise.
  TzbBaseFieldValidationDescriptor(TPersistent* aParent, const std::string& aName);

  const std::string& Name() const noexcept { return bvdName; }
  virtual TzbApplyAtSet GetApplyAt() const;
  virtual void SetApplyAt(TzbApplyAtSet aValue);
  // The field types the validation cannot be attached to: the BLOB types.
  virtual TzbFieldTypes GetUnsupportedFieldTypes() const;
  // The field whose list holds the validation; nil at record level.
  TzbFieldDescriptor* OwningField();
  // 12039 for a peer before 20000.
  virtual void CheckWritableFor(int32_t aClientVersion);

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 protected:
  TzbApplyAtSet bvdApplyAt{aaServer};

 private:
  std::string bvdName;
};

// The base of the validations allowed at record level.
class TzbBaseFieldsValidationDescriptor : public TzbBaseFieldValidationDescriptor {
  ZB_CLASS(TzbBaseFieldsValidationDescriptor, TzbBaseFieldValidationDescriptor)

 public:
  using TzbBaseFieldValidationDescriptor::TzbBaseFieldValidationDescriptor;
};

// Minimum and maximum of a field's value, compared the way the validation's
// key field says. A bound is kept in the field's stored form; nil means none.
class TzbMinMaxValidationDescriptor : public TzbBaseFieldValidationDescriptor {
  ZB_CLASS(TzbMinMaxValidationDescriptor, TzbBaseFieldValidationDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbMinMaxValidationDescriptorException)

 public:
  TzbMinMaxValidationDescriptor(TPersistent* aParent, const std::string& aName);
  ~TzbMinMaxValidationDescriptor() override;
  void BeforeDestruction() override;

  bool HasMin() const noexcept { return mmvdMin.Present; }
  bool HasMax() const noexcept { return mmvdMax.Present; }
  // The bound in the field's current shape; empty when absent. 10002 when
  // a stored bound cannot be carried over to the field's new shape.
  std::vector<uint8_t> Min();
  std::vector<uint8_t> Max();
  // Null when absent.
  Variant MinAsVariant();
  Variant MaxAsVariant();
  // Null or Empty removes the bound; a failed conversion removes it and
  // passes the error on.
  void SetMinAsVariant(const Variant& aValue);
  void SetMaxAsVariant(const Variant& aValue);

  TzbKeyFieldDescriptor* KeyField() const noexcept { return mmvdKeyField.get(); }
  // A key field of aClass (the plain key field when nil) for the owning field.
  TzbKeyFieldDescriptor* AddKeyField(
      const TzbRegisteredClassOf<TzbKeyFieldDescriptor, TPersistent*, int32_t>* aClass = nullptr);
  void RemoveKeyField();

  void CheckWritableFor(int32_t aClientVersion) override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  struct TBound {
    bool Present = false;
    std::vector<uint8_t> Bytes;
  };
  std::vector<uint8_t> Current(const TBound& aBound);
  Variant BoundAsVariant(const TBound& aBound);
  void SetBound(TBound& aBound, const Variant& aValue);
  void ReadBound(TzbReader& aReader, TBound& aBound);
  TzbFieldDescriptor& RequireField();
  void RecordShape(TzbFieldDescriptor& aField);
  bool ShapeMatches(TzbFieldDescriptor& aField) const;

  TBound mmvdMin;
  TBound mmvdMax;
  std::unique_ptr<TzbKeyFieldDescriptor> mmvdKeyField;
  // The field's shape when the bounds were stored.
  TzbFieldType mmvdFieldType = zbtBoolean;
  uint16_t mmvdFieldCodePage = 0;
  int32_t mmvdFieldUnits = 0;
  int32_t mmvdFieldDecPl = 0;
  int32_t mmvdFieldLength = 0;
};

// A value, once there, may not change nor go.
class TzbNoChangeValidationDescriptor : public TzbBaseFieldValidationDescriptor {
  ZB_CLASS(TzbNoChangeValidationDescriptor, TzbBaseFieldValidationDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbNoChangeValidationDescriptorException)

 public:
  TzbNoChangeValidationDescriptor(TPersistent* aParent, const std::string& aName);
  ~TzbNoChangeValidationDescriptor() override;
  void BeforeDestruction() override;

  TzbKeyFieldDescriptor* KeyField() const noexcept { return ncvdKeyField.get(); }
  TzbKeyFieldDescriptor* AddKeyField(
      const TzbRegisteredClassOf<TzbKeyFieldDescriptor, TPersistent*, int32_t>* aClass = nullptr);
  void RemoveKeyField();

  void CheckWritableFor(int32_t aClientVersion) override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::unique_ptr<TzbKeyFieldDescriptor> ncvdKeyField;
};

// An SQL search condition the record must not make false. Never applies at
// the client.
class TzbSqlCheckValidationDescriptor : public TzbBaseFieldsValidationDescriptor {
  ZB_CLASS(TzbSqlCheckValidationDescriptor, TzbBaseFieldsValidationDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbSqlCheckValidationDescriptorException)

 public:
  using TzbBaseFieldsValidationDescriptor::TzbBaseFieldsValidationDescriptor;

  const std::u16string& Constraint() const noexcept { return scvdConstraint; }
  void SetConstraint(const std::u16string& aValue);
  // Used instead of the standard text on failure when not empty.
  const std::string& ErrorMessage() const noexcept { return scvdErrorMessage; }
  void SetErrorMessage(const std::string& aValue);

  TzbApplyAtSet GetApplyAt() const override;
  void SetApplyAt(TzbApplyAtSet aValue) override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::u16string scvdConstraint;
  std::string scvdErrorMessage;
};

// The validations of one field, in order.
class TzbFieldValidationsDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbFieldValidationsDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFieldValidationsDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbFieldValidationsDescriptor, TPersistent*)

 public:
  using TzbValidationClass = TzbBaseFieldValidationDescriptor::TzbFamilyClass;

  explicit TzbFieldValidationsDescriptor(TPersistent* aParent);
  ~TzbFieldValidationsDescriptor() override;
  void BeforeDestruction() override;

  // The class every member must descend from.
  virtual const TMetaClass* GetValidationClass() const;

  int32_t ValidationCount() const noexcept { return static_cast<int32_t>(fvdList.size()); }
  // No range check.
  TzbBaseFieldValidationDescriptor* ValidationDescriptor(int32_t aIndex) const noexcept {
    return fvdList[static_cast<size_t>(aIndex)].get();
  }
  // 10068 for an invalid name, 10009 for a name already there (ignoring
  // case), 9986 for a class that does not descend from GetValidationClass.
  // A nil aClass takes GetValidationClass (when it is registered).
  TzbBaseFieldValidationDescriptor* AddValidation(const std::string& aName,
                                                  const TzbValidationClass* aClass = nullptr);
  // -1 when no validation has the name (ignoring case).
  int32_t GetValidationDescriptorFromName(const std::string& aName) const;
  // Out of range does nothing.
  void RemoveValidation(int32_t aInx);
  void RemoveValidation(const std::string& aName);
  void Clear();

  void CheckWritableFor(int32_t aClientVersion);
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::vector<std::unique_ptr<TzbBaseFieldValidationDescriptor>> fvdList;
};

// The record-level validations of a table.
class TzbFieldsValidationsDescriptor : public TzbFieldValidationsDescriptor {
  ZB_CLASS(TzbFieldsValidationsDescriptor, TzbFieldValidationsDescriptor)

 public:
  using TzbFieldValidationsDescriptor::TzbFieldValidationsDescriptor;
  const TMetaClass* GetValidationClass() const override;
};

// ---------------------------------------------------------------------------
// SQL CHECK statements: the contract with the SQL engine, which supplies the
// subclass that compiles and evaluates the condition.

class TzbBaseSqlCheckStatement {
 public:
  // aFieldDescriptor is nil for a record-level check.
  TzbBaseSqlCheckStatement(TzbFieldsDescriptor* aFieldsDescriptor, TzbFieldDescriptor* aFieldDescriptor,
                           TzbAbstractCursor* aCursor, const std::u16string& aSqlText);
  virtual ~TzbBaseSqlCheckStatement();
  TzbBaseSqlCheckStatement(const TzbBaseSqlCheckStatement&) = delete;
  TzbBaseSqlCheckStatement& operator=(const TzbBaseSqlCheckStatement&) = delete;

  // Whether BLOB fields can be named (only through a cursor).
  virtual bool AllowsBlobFields();
  // A BLOB's content; the base knows none.
  virtual Variant GetBlobValue(TzbFieldDescriptor* aFieldDescriptor, const uint8_t* aBlobReference,
                               bool aOld);
  // True unless the condition is false for the records of the running check.
  virtual bool Evaluate() = 0;

  // Runs one check; any exception counts as False. One check at a time.
  bool ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord, const uint8_t* aNewField,
                     const uint8_t* aNewRecord);

  // Column number of an SQL name, -1 when unknown. "NEW" and "OLD" are the
  // checked field's values (65535, 131071) in a field-level check; "OLD$x"
  // is field x of the old record (number + 65536); any other name a field
  // of the new record. Names compare in upper case.
  int32_t ResolveColumn(const std::string& aName, TzbFieldType& aType, int32_t& aUnits, int32_t& aDecimals,
                        TzbLocaleDescriptor*& aLocale);
  // The value of a resolved column for the running check; Null for a
  // missing record or a null field.
  Variant GetColumnValue(int32_t aColumn);
  // 2 for a modification (an old record is there), 1 for an insert.
  int32_t TriggerAction() const noexcept { return bscsOldRecord ? 2 : 1; }

  TzbFieldsDescriptor* FieldsDescriptor() const noexcept { return bscsFieldsDescriptor; }
  TzbFieldDescriptor* FieldDescriptor() const noexcept { return bscsFieldDescriptor; }
  TzbAbstractCursor* Cursor() const noexcept { return bscsCursor; }

 private:
  TzbFieldsDescriptor* bscsFieldsDescriptor;
  TzbFieldDescriptor* bscsFieldDescriptor;
  int32_t bscsFieldIndex = -1;
  TzbFieldType bscsFieldType = zbtBoolean;
  int32_t bscsFieldSize = 0;
  int32_t bscsFieldUnits = 0;
  int32_t bscsFieldDecPl = 0;
  uint16_t bscsFieldCodepage = 0;
  TzbAbstractCursor* bscsCursor;
  const uint8_t* bscsOldRecord = nullptr;
  const uint8_t* bscsOldField = nullptr;
  const uint8_t* bscsNewRecord = nullptr;
  const uint8_t* bscsNewField = nullptr;
};

// The SQL engine's check statement class; nil while no SQL engine is
// present. The SQL engine stores its class at start-up when this is nil and
// clears it at shutdown when it still holds its class.
extern std::atomic<const TzbSqlCheckStatementClass*> SqlCheckStatementClass;

// ---------------------------------------------------------------------------
// Engines

class TzbBaseValidationsEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseValidationsEngine, TzbBaseRegisterableEngine)

 public:
  explicit TzbBaseValidationsEngine(TzbFieldsDescriptor* aFieldsDescriptor) noexcept
      : bveFieldsDescriptor(aFieldsDescriptor) {}

  TzbFieldsDescriptor* FieldsDescriptor() const noexcept { return bveFieldsDescriptor; }
  // aOldRecord is nil for an insert.
  virtual void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) = 0;

 private:
  TzbFieldsDescriptor* bveFieldsDescriptor;
};

class TzbBaseValidationEngine;

class TzbFieldsValidationsEngine : public TzbBaseValidationsEngine {
  ZB_CLASS(TzbFieldsValidationsEngine, TzbBaseValidationsEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbFieldsValidationsEngine, TzbFieldsDescriptor*,
                                TzbFieldsValidationsDescriptor*, TzbApplyAt, TzbAbstractCursor*)

 public:
  TzbFieldsValidationsEngine(TzbFieldsDescriptor* aFieldsDescriptor,
                             TzbFieldsValidationsDescriptor* aDescriptor, TzbApplyAt aApplyAt,
                             TzbAbstractCursor* aCursor);
  ~TzbFieldsValidationsEngine() override;

  // Nil when the table has no record-level validation for aApplyAt. 15503
  // when no engine is registered for the list's class.
  static std::unique_ptr<TzbFieldsValidationsEngine> CreateFor(TzbFieldsDescriptor* aFieldsDescriptor,
                                                               TzbApplyAt aApplyAt,
                                                               TzbAbstractCursor* aCursor);
  int32_t EngineCount() const noexcept { return static_cast<int32_t>(veEngines.size()); }
  void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) override;

 private:
  TzbFieldsValidationsDescriptor* veFieldsValidationsDescriptor;
  std::vector<std::unique_ptr<TzbBaseValidationEngine>> veEngines;
};

class TzbFieldValidationsEngine : public TzbBaseValidationsEngine {
  ZB_CLASS(TzbFieldValidationsEngine, TzbBaseValidationsEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbFieldValidationsEngine, TzbFieldsDescriptor*, TzbFieldDescriptor*,
                                TzbFieldValidationsDescriptor*, TzbApplyAt, TzbAbstractCursor*)

 public:
  // aDescriptor is nil for a required field without validations.
  TzbFieldValidationsEngine(TzbFieldsDescriptor* aFieldsDescriptor, TzbFieldDescriptor* aFieldDescriptor,
                            TzbFieldValidationsDescriptor* aDescriptor, TzbApplyAt aApplyAt,
                            TzbAbstractCursor* aCursor);
  ~TzbFieldValidationsEngine() override;

  // Nil when field aFieldIndex has no rule for aApplyAt.
  static std::unique_ptr<TzbFieldValidationsEngine> CreateFor(TzbFieldsDescriptor* aFieldsDescriptor,
                                                              int32_t aFieldIndex, TzbApplyAt aApplyAt,
                                                              TzbAbstractCursor* aCursor);
  TzbFieldDescriptor* FieldDescriptor() const noexcept { return veFieldDescriptor; }
  int32_t EngineCount() const noexcept { return static_cast<int32_t>(veEngines.size()); }
  void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) override;

 private:
  TzbFieldDescriptor* veFieldDescriptor;
  int32_t veFieldIndex;
  TzbFieldValidationsDescriptor* veFieldValidationsDescriptor;
  std::vector<std::unique_ptr<TzbBaseValidationEngine>> veEngines;
};

class TzbBaseValidationEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseValidationEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseValidationEngine, TzbBaseValidationsEngine*,
                                TzbBaseFieldValidationDescriptor*, TzbAbstractCursor*)

 public:
  TzbBaseValidationEngine(TzbBaseValidationsEngine* aParent, TzbBaseFieldValidationDescriptor* aDescriptor,
                          TzbAbstractCursor* aCursor);

  // Nil when aDescriptor is nil or does not apply at aApplyAt; 15503 when
  // no engine is registered for its class.
  static std::unique_ptr<TzbBaseValidationEngine> CreateFor(TzbBaseValidationsEngine* aParent,
                                                            TzbBaseFieldValidationDescriptor* aDescriptor,
                                                            TzbApplyAt aApplyAt, TzbAbstractCursor* aCursor);

  TzbBaseValidationsEngine* Parent() const noexcept { return bveParent; }
  TzbBaseFieldValidationDescriptor* Descriptor() const noexcept { return bveDescriptor; }
  const std::string& Name() const noexcept { return bveName; }
  TzbAbstractCursor* Cursor() const noexcept { return bveCursor; }

 protected:
  std::string bveName;

 private:
  TzbBaseValidationsEngine* bveParent;
  TzbBaseFieldValidationDescriptor* bveDescriptor;
  TzbAbstractCursor* bveCursor;
};

class TzbBaseFieldValidationEngine : public TzbBaseValidationEngine {
  ZB_CLASS(TzbBaseFieldValidationEngine, TzbBaseValidationEngine)

 public:
  TzbBaseFieldValidationEngine(TzbBaseValidationsEngine* aParent,
                               TzbBaseFieldValidationDescriptor* aDescriptor, TzbAbstractCursor* aCursor);

  // The field's name when the engine belongs to a field, else empty.
  const std::string& FieldName() const noexcept { return bfvFieldName; }
  // The field values are nil for a missing record or a null field.
  virtual void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord, const uint8_t* aNewField,
                             const uint8_t* aNewRecord) = 0;

 protected:
  // An exception of the engine's class with aErrorCode and aMessage.
  virtual std::exception_ptr CreateException(int64_t aErrorCode, const std::string& aMessage) const;
  // The standard-text marker (the code's own text) unless overridden.
  virtual std::string GetFailureText() const;
  // 'Field validation "<name>" for field "<field>" failed: <text>', or
  // 'Fields validation "<name>" failed: <text>' without a field.
  [[noreturn]] void Fail(int64_t aErrorCode) const;

 private:
  std::string bfvFieldName;
};

class TzbBaseFieldsValidationEngine : public TzbBaseFieldValidationEngine {
  ZB_CLASS(TzbBaseFieldsValidationEngine, TzbBaseFieldValidationEngine)

 public:
  using TzbBaseFieldValidationEngine::TzbBaseFieldValidationEngine;
  virtual void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord);
};

class TzbNotNullValidationEngine : public TzbBaseFieldValidationEngine {
  ZB_CLASS(TzbNotNullValidationEngine, TzbBaseFieldValidationEngine)

 public:
  // Named "$required"; aDescriptor is nil.
  TzbNotNullValidationEngine(TzbBaseValidationsEngine* aParent, TzbBaseFieldValidationDescriptor* aDescriptor,
                             TzbAbstractCursor* aCursor);
  // 9732 when the new value is null.
  void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord, const uint8_t* aNewField,
                     const uint8_t* aNewRecord) override;

 protected:
  std::exception_ptr CreateException(int64_t aErrorCode, const std::string& aMessage) const override;
};

class TzbMinMaxValidationEngine : public TzbBaseFieldValidationEngine {
  ZB_CLASS(TzbMinMaxValidationEngine, TzbBaseFieldValidationEngine)

 public:
  TzbMinMaxValidationEngine(TzbBaseValidationsEngine* aParent, TzbBaseFieldValidationDescriptor* aDescriptor,
                            TzbAbstractCursor* aCursor);
  ~TzbMinMaxValidationEngine() override;
  // 9730 below the minimum, 9731 above the maximum; a null passes.
  void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord, const uint8_t* aNewField,
                     const uint8_t* aNewRecord) override;

 protected:
  std::exception_ptr CreateException(int64_t aErrorCode, const std::string& aMessage) const override;

 private:
  TzbMinMaxValidationDescriptor* mmveMinMaxDescriptor;
  TzbFieldDescriptor* mmveField;
  std::unique_ptr<TzbCompositeKeyFieldEngine> mmveKeyFieldEngine;
  bool mmveHasMin, mmveHasMax;
  std::vector<uint8_t> mmveMin;
  std::vector<uint8_t> mmveMax;
};

class TzbNoChangeValidationEngine : public TzbBaseFieldValidationEngine {
  ZB_CLASS(TzbNoChangeValidationEngine, TzbBaseFieldValidationEngine)

 public:
  TzbNoChangeValidationEngine(TzbBaseValidationsEngine* aParent,
                              TzbBaseFieldValidationDescriptor* aDescriptor, TzbAbstractCursor* aCursor);
  ~TzbNoChangeValidationEngine() override;
  // Only on modification: 10502 when a value changes or goes.
  void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord, const uint8_t* aNewField,
                     const uint8_t* aNewRecord) override;

 protected:
  std::exception_ptr CreateException(int64_t aErrorCode, const std::string& aMessage) const override;

 private:
  TzbNoChangeValidationDescriptor* ncveNoChangeDescriptor;
  TzbFieldDescriptor* ncveField;
  std::unique_ptr<TzbCompositeKeyFieldEngine> ncveKeyFieldEngine;
};

class TzbSqlCheckValidationEngine : public TzbBaseFieldsValidationEngine {
  ZB_CLASS(TzbSqlCheckValidationEngine, TzbBaseFieldsValidationEngine)

 public:
  // Builds the statement through SqlCheckStatementClass when an SQL engine
  // is present. A condition that does not compile raises 10004 naming the
  // constraint and the cursor's table, with the compile error; coded
  // failures pass on.
  TzbSqlCheckValidationEngine(TzbBaseValidationsEngine* aParent,
                              TzbBaseFieldValidationDescriptor* aDescriptor, TzbAbstractCursor* aCursor);
  ~TzbSqlCheckValidationEngine() override;

  // 12289 without an SQL engine; 9751 when the condition is false or its
  // evaluation raises.
  void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord, const uint8_t* aNewField,
                     const uint8_t* aNewRecord) override;
  TzbBaseSqlCheckStatement* Statement() const noexcept { return scveSqlCheckStatement.get(); }

 protected:
  std::exception_ptr CreateException(int64_t aErrorCode, const std::string& aMessage) const override;
  std::string GetFailureText() const override;

 private:
  TzbSqlCheckValidationDescriptor* scveSqlCheckDescriptor;
  std::unique_ptr<TzbBaseSqlCheckStatement> scveSqlCheckStatement;
};

// ---------------------------------------------------------------------------
// The validations of one table for one side.

class TzbValidationsHandler {
 public:
  // Nil when nothing is to be checked at aApplyAt.
  static std::unique_ptr<TzbValidationsHandler> CreateFor(TzbFieldsDescriptor* aFieldsDescriptor,
                                                          TzbApplyAt aApplyAt, TzbAbstractCursor* aCursor);
  ~TzbValidationsHandler();

  // Record level first, then the fields by number; the first failure
  // raises. aOldRecord is nil for an insert.
  void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord);
  // aField -1: the record-level rules only; otherwise that field's rules.
  // 9999 for any other number out of range.
  void ValidateField(const uint8_t* aOldRecord, const uint8_t* aNewRecord, int32_t aField);

 private:
  explicit TzbValidationsHandler(TzbFieldsDescriptor* aFieldsDescriptor) noexcept
      : vhFieldsDescriptor(aFieldsDescriptor) {}

  TzbFieldsDescriptor* vhFieldsDescriptor;
  std::vector<std::unique_ptr<TzbBaseValidationsEngine>> vhEngines;
  std::vector<TzbBaseValidationsEngine*> vhEnginesByIndex;
  TzbBaseValidationsEngine* vhFieldsEngine = nullptr;
};
