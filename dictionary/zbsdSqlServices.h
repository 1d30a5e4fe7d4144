#pragma once
// What the record engines need of the SQL engine: statement classes that
// compile an SQL search condition (the text that could follow WHERE) for the
// SQL filter and for CHECK validations. The SQL engine implements these
// class references and stores them in SqlFilterStatementClass
// (zbsdSqlFilter.h) and SqlCheckStatementClass (zbsdValidationEngine.h) at
// start-up; without an SQL engine both stay nil.
//
// Contract for implementations:
// - aSqlText is compiled as a search condition only, never spliced into a
//   statement text: a text that tries to close the condition and carry a
//   further statement is a syntax error. Compile errors raise the SQL
//   engine's exception with "Invalid token: error at line %d pos %d" or
//   "Syntax error at line %d pos %d: %s expected: %s".
// - Column names the SQL engine does not know itself are resolved through
//   the statement base's ResolveColumn and read through GetColumnValue.
// - A filter statement's Evaluate answers true only when the condition is
//   true (false and unknown reject the record); a check statement's
//   Evaluate answers true unless the condition is false (unknown passes),
//   with the trigger action set from TriggerAction() (1 insert, 2 modify).

#include <memory>
#include <string>

class IzbFieldsSource;
class TzbAbstractCursor;
class TzbBaseSqlCheckStatement;
class TzbBaseSqlFilterStatement;
class TzbFieldDescriptor;
class TzbFieldsDescriptor;

// The class of the SQL engine's filter statement.
class TzbSqlFilterStatementClass {
 public:
  // A statement over aFieldsSource (its cursor, when it has one, binds the
  // statement to that cursor's database). Raises when aSqlText does not
  // compile or cannot stand alone as a filter.
  virtual std::unique_ptr<TzbBaseSqlFilterStatement> Create(IzbFieldsSource* aFieldsSource,
                                                            const std::u16string& aSqlText) const = 0;

 protected:
  ~TzbSqlFilterStatementClass();
};

// The class of the SQL engine's CHECK statement.
class TzbSqlCheckStatementClass {
 public:
  // aFieldDescriptor is nil for a record-level check. Raises when aSqlText
  // does not compile or when no SQL-capable database with a session stands
  // behind aCursor.
  virtual std::unique_ptr<TzbBaseSqlCheckStatement> Create(TzbFieldsDescriptor* aFieldsDescriptor,
                                                           TzbFieldDescriptor* aFieldDescriptor,
                                                           TzbAbstractCursor* aCursor,
                                                           const std::u16string& aSqlText) const = 0;

 protected:
  ~TzbSqlCheckStatementClass();
};
