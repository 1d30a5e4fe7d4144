#pragma once
// The SQL filter: passes the records for which an SQL search condition (the
// text that could follow WHERE) is true. The descriptor carries only the
// condition; the engine hands it to a statement that the SQL engine supplies
// (SqlFilterStatementClass, see zbsdSqlServices.h) and asks it record by
// record. Without an SQL engine in the process SQL filters cannot be built.
//
// Payload in the filter descriptor stream (after the class name;
// little-endian): 1 byte version v (1 or 2); 4 bytes n, signed; v = 1: n
// bytes of 8-bit text in the process's default code page; v = 2: n UTF-16
// characters. Version 2 is what is written.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdTypes.h"
#include "platform/zbInterface.h"

class TzbLocaleDescriptor;
class TzbSqlFilterStatementClass;
class Variant;

ZB_DECLARE_EXCEPTION(EzbSqlFilterDescriptorException, EzbBaseFilterDescriptorException);
ZB_DECLARE_EXCEPTION(EzbSqlFilterEngineException, EzbBaseFilterEngineException);

class TzbBaseSqlFilterDescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TzbBaseSqlFilterDescriptor, TzbBaseFilterDescriptor)

 public:
  explicit TzbBaseSqlFilterDescriptor(std::u16string aExpression) noexcept
      : bsfdExpression(std::move(aExpression)) {}

  const std::u16string& Expression() const noexcept { return bsfdExpression; }

 protected:
  explicit TzbBaseSqlFilterDescriptor(const TzbFilterDescriptorPayload& aPayload);

 private:
  std::u16string bsfdExpression;
};

class TzbSqlFilterDescriptor : public TzbBaseSqlFilterDescriptor {
  ZB_CLASS(TzbSqlFilterDescriptor, TzbBaseSqlFilterDescriptor)

 public:
  using TzbBaseSqlFilterDescriptor::TzbBaseSqlFilterDescriptor;
  // Reads the payload: 15498 for another version, a negative length, or a
  // stream that ends before the length or the text is complete.
  explicit TzbSqlFilterDescriptor(const TzbFilterDescriptorPayload& aPayload);

  // Version 2 whatever aVersion.
  uint32_t WriteToStream(TStream& aStream, int32_t aVersion) override;
};

class TzbBaseSqlFilterEngine : public TzbBaseFilterEngine {
  ZB_CLASS(TzbBaseSqlFilterEngine, TzbBaseFilterEngine)

 public:
  using TzbBaseFilterEngine::TzbBaseFilterEngine;
};

// The contract with the SQL engine's statement: the base keeps the fields
// source and offers the column resolver and getter through which the
// condition reaches the record under test.
class TzbBaseSqlFilterStatement {
 public:
  // Keeps aFieldsSource; the text is the subclass's to compile.
  TzbBaseSqlFilterStatement(IzbFieldsSource* aFieldsSource, const std::u16string& aSqlText);
  virtual ~TzbBaseSqlFilterStatement();
  TzbBaseSqlFilterStatement(const TzbBaseSqlFilterStatement&) = delete;
  TzbBaseSqlFilterStatement& operator=(const TzbBaseSqlFilterStatement&) = delete;

  // True only when the condition is true for Buffer().
  virtual bool Evaluate() = 0;

  // Whether the record in aBuffer passes; any exception counts as False.
  // One record at a time.
  bool MatchesBuffer(PzbByteArray aBuffer);
  // The field number of aName, -1 when unknown; a BLOB field resolves only
  // when the fields source has a cursor behind it.
  int32_t ResolveColumn(const std::string& aName, TzbFieldType& aType, int32_t& aUnits, int32_t& aDecimals,
                        TzbLocaleDescriptor*& aLocale);
  // Field aColumn of the record under test; Null for a null field or when
  // no record is under test.
  Variant GetColumnValue(int32_t aColumn);

  IzbFieldsSource* FieldsSource() const noexcept { return bsfsFieldsSource.Get(); }
  PzbByteArray Buffer() const noexcept { return bsfsBuffer; }

 private:
  TzbIntf<IzbFieldsSource> bsfsFieldsSource;
  PzbByteArray bsfsBuffer = nullptr;
};

// The SQL engine's filter statement class; nil while no SQL engine is
// present. The SQL engine stores its class at start-up when this is nil and
// clears it at shutdown when it still holds its class.
extern std::atomic<const TzbSqlFilterStatementClass*> SqlFilterStatementClass;

class TzbSqlFilterEngine : public TzbBaseSqlFilterEngine {
  ZB_CLASS(TzbSqlFilterEngine, TzbBaseSqlFilterEngine)

 public:
  // aDescriptor must be a TzbSqlFilterDescriptor (EInvalidCast). 12289
  // without an SQL engine; the statement's compile errors pass on.
  TzbSqlFilterEngine(const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource);
  ~TzbSqlFilterEngine() override;

  const std::u16string& Expression() const noexcept { return sfeExpression; }
  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override;
  // An inactive engine and a nil buffer pass; otherwise the statement says.
  bool MatchesBuffer(PzbByteArray aBuffer) override;
  // The inherited values, then "Expression".
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

 private:
  std::u16string sfeExpression;
  std::unique_ptr<TzbBaseSqlFilterStatement> sfeStatement;
};
