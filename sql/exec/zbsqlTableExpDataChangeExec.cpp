// Binding and executing INSERT, UPDATE and DELETE.
//
// Each statement runs in a transaction of its own (nested inside an
// explicit one): a refused row or an exception rolls back every row the
// statement wrote and reports 0 rows affected. UPDATE and DELETE first
// collect the references of every qualifying row, then change them one by
// one, so a row the change moves within an index is not met twice.
#include "dictionary/zbsdFmtBcd.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllList.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpDataChange.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "storage/zbsrServerServices.h"

namespace {

// The first three classes allow assignment among their members. A tcSingle type is assignable
// under the strict rule only to itself.
enum TTypeClass { tcNumeric, tcText, tcRaw, tcSingle };

// Date, time, GUID and boolean types fall through to tcSingle. A field type added later lands
// there too until it is listed, which makes it compatible with nothing but itself.
TTypeClass TypeClass(TzbFieldType aType) {
  switch (aType) {
    case zbtByte: case zbtWord16: case zbtWord32: case zbtInt8: case zbtInt16: case zbtInt32:
    case zbtInt64: case zbtAutoInc: case zbtSingle: case zbtDouble: case zbtExtended:
    case zbtCurrency: case zbtRecRev: case zbtBCD: case zbtFmtBCD:
      return tcNumeric;
    case zbtChar: case zbtWideChar: case zbtBlobMemo: case zbtShortString: case zbtNullString:
    case zbtWideString: case zbtBlobWideMemo:
      return tcText;
    case zbtBlob: case zbtBlobGraphic: case zbtByteArray:
      return tcRaw;
    default:
      return tcSingle;
  }
}

// The relaxed rule refuses little. Raw data may go to raw types and to the text types listed,
// which leave out zbtBlobWideMemo, and a memo may go to text alone. Other sources pass and the
// conversion is left to the field: zbtInt32 to zbtDate is accepted here, while zbtBlob to zbtInt32
// is not.
bool NonStrictCompatible(TzbFieldType aSource, TzbFieldType aTarget) {
  if (TypeClass(aSource) == tcRaw)
    switch (aTarget) {
      case zbtChar: case zbtWideChar: case zbtBlob: case zbtBlobMemo: case zbtBlobGraphic:
      case zbtByteArray: case zbtShortString: case zbtNullString: case zbtWideString:
        return true;
      default:
        return false;
    }
  if (aSource == zbtBlobMemo || aSource == zbtBlobWideMemo) return TypeClass(aTarget) == tcText;
  return true;
}

// The strict rule, then the parameter rule when the value is one parameter.
bool StrictCompatible(TzbSqlContext* aContext, TzbSqlSimpleExpression& aValue, TzbFieldType aSource,
                      TzbFieldType aTarget) {
  // The exceptions below apply only when the whole value is a single parameter. An expression that
  // merely contains a parameter gets the strict rule alone.
  if (zbSqlAssignmentCompatible(aSource, aTarget)) return true;
  auto* parameter = dynamic_cast<TzbSqlFacParm*>(aValue.SingleFactor());
  if (!parameter) return false;
  // A datetime parameter may also fill a pure date or time column, although these types are
  // tcSingle and the strict rule keeps them apart.
  if ((aTarget == zbtDate || aTarget == zbtTime || aTarget == zbtDateTime) && aSource == zbtDateTime) return true;
  if (aTarget == zbtGuid && TypeClass(aSource) == tcText) return true;
  // A null parameter fits a column of any type, so this result depends on the value bound for the
  // current run and not on the types alone.
  return parameter->GetValue(aContext).IsNull();
}

[[noreturn]] void TypeMismatch(TzbSqlContext* aContext, TzbSqlSimpleExpression& aValue, TzbFieldType aSource,
                               const std::string& aColumn, TzbSqlFieldProxy& aField) {
  // Zero decimals selects the alternate name in zbSqlTypeName, for the source and the target
  // alike.
  throw EzbInternalSQLException(
      Format("Type mismatch: The source value type (%s) and the target site type (column: %s, [%s]) are not "
             "assignment compatible",
             {zbSqlTypeName(aSource, aValue.GetDecimals(aContext) == 0), aColumn,
              zbSqlTypeName(aField.GetType(), aField.GetDecimals() == 0)}));
}

// The caller decides which rule applies. VALUES rows take the setting from the table proxy and SET
// items from the database option. InsertQuery does not come through here, so its columns get
// neither the relaxed rule nor the parameter exceptions.
void CheckAssignment(TzbSqlContext* aContext, TzbSqlSimpleExpression& aValue, bool aNonStrict,
                     const std::string& aColumn, TzbSqlFieldProxy& aField) {
  const TzbFieldType source = aValue.GetType(aContext);
  const bool compatible = aNonStrict ? NonStrictCompatible(source, aField.GetType())
                                     : StrictCompatible(aContext, aValue, source, aField.GetType());
  if (!compatible) TypeMismatch(aContext, aValue, source, aColumn, aField);
}

// A double for a BCD column keeps the places the column has, cut, never
// rounded; integer digits that do not fit raise "BCD overflow".
Variant FitDoubleToBcd(const Variant& aValue, TzbSqlFieldProxy& aField) {
  // Null and empty values have no digits to fit and pass through unchanged.
  if (aValue.IsNull() || aValue.IsEmpty()) return aValue;
  TzbBcd bcd{};
  zbCurrencyToFmtBcd(bcd, aValue.AsCurrency(), aField.GetSize(), aField.GetDecimals(), zbBcdFractionLoss);
  TzbCurrency fitted = 0;
  // The conversion back is a replaceable procedure. Having none installed is treated like a value
  // that does not fit: both raise the overflow error, so an unconverted amount is never returned.
  if (!zbBcdToCurrencyProc || !zbBcdToCurrencyProc(bcd, fitted)) throw EzbBcdOverflow(zbErr::NumberOutOfRange);
  return Variant::FromCurrency(fitted);
}

[[noreturn]] void ColumnCountError() {
  throw EzbInternalSQLException(
      zbErr::NumberOutOfRange,
      std::string("Error in INSERT statement:Source table expression's column count does not match target table"));
}

// Ends the nested transaction with the statement: committed on 0, else (and
// on an exception) rolled back with no rows reported.
template <class TBody>
uint32_t InOwnTransaction(TzbSqlDatabaseProxy& aDatabase, int32_t& aRowsAffected, TBody aBody) {
  // The caller must already have started the transaction, because each path here ends it. The body
  // raises aRowsAffected as it goes, so a failure has to reset it: if the third row is refused
  // after two were written, the count goes from 2 back to 0 and the refusal's code is returned.
  uint32_t result = 0;
  try {
    result = aBody();
  } catch (...) {
    aRowsAffected = 0;
    aDatabase.AbortTransaction();
    throw;
  }
  if (result != 0) {
    aRowsAffected = 0;
    aDatabase.AbortTransaction();
  } else {
    aDatabase.Commit();
  }
  return result;
}

// The walk includes nested queries, so no field reference below the node keeps a binding to a
// table from an earlier Bind.
void UnbindFieldRefs(TzbSqlNode& aNode) {
  aNode.Traverse(
      [](TzbSqlNode* aChild, TObject*) {
        if (auto* ref = dynamic_cast<TzbSqlFieldRef*>(aChild)) ref->Unbind();
      },
      nullptr, true);
}

TzbSqlDatabaseProxy& RequireDatabase(TzbSqlDatabaseProxy* aDatabase) {
  if (!aDatabase) throw EzbSqlDatabaseProxyException("Database is nil!!");
  return *aDatabase;
}

}  // namespace

// The equality test comes first because it is the only way a tcSingle type can pass. zbtInt32 to
// zbtDouble is accepted since both are numeric, while zbtDate to zbtDateTime is refused: both are
// tcSingle, but that class is no match between different types.
bool zbSqlAssignmentCompatible(TzbFieldType aSourceType, TzbFieldType aTargetType) {
  if (aSourceType == aTargetType) return true;
  const TTypeClass target = TypeClass(aTargetType);
  return target != tcSingle && TypeClass(aSourceType) == target;
}

std::string zbSqlTypeName(TzbFieldType aType, bool aVarying) {
  // A type value beyond the name table gives an empty name instead of an access past its end.
  if (static_cast<size_t>(aType) >= zbFieldTypeSqlNames.size()) return {};
  return aVarying ? zbFieldTypeSqlNames[aType].AltSqlName : zbFieldTypeSqlNames[aType].SqlName;
}

// --- INSERT --------------------------------------------------------------------

void TzbSqlINSERT::Bind(bool aPrebinding, TzbSqlContext*) {
  // Prebinding does nothing here. The target is opened by the real bind alone.
  if (aPrebinding) return;
  TzbSqlNodeUse use(*this);
  // A call that arrives while a bind is already in progress returns at once and leaves the work to
  // the outer one.
  if (Binding) return;
  Binding = true;
  try {
    if (FInsertColumnList) UnbindFieldRefs(*FInsertColumnList);
    // A table left from an earlier bind is deleted only if this node is its owner. The new one is
    // opened with this node as its owner, which is what Unbind tests later.
    if (TzbSqlTableProxy* old = T(); old && old->OwnerObject() == this) delete old;
    SetT(RequireDatabase(Database())
             .TableByName(this, DatabaseNameStr(), TableNameStr(), "", somWriteShared, false, ""));
    if (!T()) {
      // With a token the error can refer to the place in the statement; otherwise just the name is
      // available.
      if (FTableName.Token()) TableOpenTokenError(FTableName.Token());
      TableOpenError(TableNameStr(), "");
    }
    // The handler is created once and reused by later binds. It holds a raw pointer to this node,
    // which is why the destructor disconnects it.
    if (!siRequestClose) siRequestClose = zbMakeRequestCloseHandler([this](TObject*) { RequestClose(); });
    T()->SetCloseNotification(siRequestClose);
    Columns().Clear();
    if (FInsertColumnList) {
      // The listed columns are collected first and looked up afterwards, so column k of the map is
      // the k-th name in the list, whatever its position in the table.
      for (int32_t i = 0; i < FInsertColumnList->Count(); ++i)
        zbSqlCheckedCast<TzbSqlColumnDefiner>(FInsertColumnList->GetItem(i)).AddColumnDef(*this);
      for (int32_t i = 0; i < Columns().Count(); ++i) {
        TzbColumn* column = Columns().GetColumn(i);
        TzbSqlFieldProxy* field = T()->FieldByName(column->Name());
        if (!field) {
          if (column->Token()) UnknownColumnTokenError(column->Token());
          UnknownQualifiedColumnError(TableNameStr(), column->Name());
        }
        // From here on the column's info is the target field. InsertQuery and InsertValues cast it
        // back with static_cast, so nothing else may be stored there.
        column->SetInfo(field);
      }
    } else {
      // Without a column list the map holds all fields of the table in table order, with the field
      // as info from the start.
      for (int32_t i = 0; i < T()->FieldCount(); ++i) Columns().AddColumn(T()->FieldC(i)->Name(), T()->FieldC(i));
    }
    // Bound is set last, so an attempt that fails on a first bind leaves it false and the next
    // Execute binds again.
    Bound = true;
    Binding = false;
  } catch (...) {
    Binding = false;
    throw;
  }
}

// This runs when the table is asked to close. The container's lock covers both the use test and
// the unbinding, so the count is not read outside the lock that guards the release. A statement in
// use keeps its table, and one without a container ignores the request.
void TzbSqlINSERT::RequestClose() {
  const TzbIntf<IzbSqlLockContainer>& container = LockContainer();
  if (!container) return;
  container->Lock();
  try {
    if (container->UseCount() == 0) Unbind();
  } catch (...) {
    container->UnLock();
    throw;
  }
  container->UnLock();
}

// An owned table is detached from this node before it is deleted. The call may be repeated: with
// no table set, that step is skipped.
void TzbSqlINSERT::Unbind() {
  TzbSqlNodeUse use(*this);
  if (TzbSqlTableProxy* table = T(); table && table->OwnerObject() == this) {
    table->SetOwner(nullptr);
    delete table;
  }
  SetT(nullptr);
  // The infos in the map point to fields of the table just released, so the map must not outlive
  // it.
  Columns().Clear();
  if (FTableExp) FTableExp->Unbind();
  if (FValueListList) FValueListList->Unbind();
  Bound = false;
}

bool TzbSqlINSERT::RefersTo(const std::string& aTableName) {
  return zbSqlSameName(TableNameStr(), aTableName) || (FValueListList && FValueListList->RefersTo(aTableName));
}

bool TzbSqlINSERT::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FValueListList && FValueListList->RefersTo(aTableName, aColumnName);
}

bool TzbSqlINSERT::Simplify() { return FTableExp && FTableExp->Simplify(); }

uint32_t TzbSqlINSERT::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*& aCursor, int32_t&,
                               int32_t& aRowsAffected) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("INSERT INTO not supported in no processing mode"));
  TzbSqlNodeUse use(*this);
  // INSERT returns no cursor. Whatever the caller passes in is deleted here and the caller's
  // pointer is cleared.
  delete aCursor;
  aCursor = nullptr;
  // A binding is kept between runs, so a repeated execution reuses the open table and the column
  // map.
  if (!Bound) Bind(false, aContext);
  TzbSqlTableProxy& table = *T();
  // The early exits lie before the transaction or at its failed start, so they have nothing to
  // roll back. From InOwnTransaction on, leaving means ending the transaction.
  if (table.IsReadOnly()) return zbErr::TableReadOnly;
  TzbSqlDatabaseProxy& database = RequireDatabase(table.Database());
  const uint32_t started = database.StartTransaction({&table}, true, true, false, false);
  if (started != 0) return started;
  aRowsAffected = 0;
  const uint32_t result = InOwnTransaction(database, aRowsAffected, [&]() -> uint32_t {
    if (FDefaultValues) {
      table.Insert();
      table.SetDefaults();
      const uint32_t posted = table.Post(true);
      if (posted == 0) aRowsAffected = 1;
      return posted;
    }
    if (FTableExp) return InsertQuery(aContext, aRowsAffected);
    if (FValueListList) return InsertValues(aContext, aRowsAffected);
    zbAssertionFailure("zbsqlTableExp", __LINE__);
  });
  // The source is evaluated afresh on the next run.
  if (FTableExp) FTableExp->Unbind();
  return result;
}

uint32_t TzbSqlINSERT::InsertQuery(TzbSqlContext* aContext, int32_t& aRowsAffected) {
  TzbSqlTableProxy& table = *T();
  // The query is evaluated in full through its result table before the first row is inserted.
  TzbSqlTableProxy* source = FTableExp->GetResultTable(aContext, true);
  if (!source) zbAssertionFailure("zbsqlTableExp", __LINE__);
  const int32_t n = Columns().Count();
  std::vector<TzbSqlFieldProxy*> fields;
  for (int32_t i = 0; i < source->FieldCount(); ++i)
    if (!source->FieldC(i)->IsHidden()) fields.push_back(source->FieldC(i));
  // Hidden fields do not count. A source with three visible fields and one hidden field matches a
  // three-column target, and the match must be exact even when a column list is given.
  if (static_cast<int32_t>(fields.size()) != n) ColumnCountError();
  bool more = source->First();
  // The types are checked once, against the first row. An empty source is therefore not checked at
  // all and inserts nothing without an error.
  if (more) {
    int32_t target = 0;
    for (int32_t i = 0; i < source->FieldCount(); ++i) {
      TzbSqlFieldProxy* field = source->FieldC(i);
      if (field->IsHidden()) continue;
      auto* targetField = static_cast<TzbSqlFieldProxy*>(Columns().GetColumn(target)->Info());
      // A NULL in the first row skips the type test for that column, which lets an untyped NULL go
      // to a target of any type.
      if (!field->GetValue(false).IsNull() && !zbSqlAssignmentCompatible(field->GetType(), targetField->GetType()))
        SQLError(Format("The type for source column %d (column name \"%s\") is incompatible with the type for  "
                        "target column %d (column name \"%s\")",
                        {i, field->Name(), i, Columns().GetColumn(target)->Name()}));
      ++target;
    }
  }
  for (; more; more = source->Next()) {
    table.Insert();
    // The defaults go in before the values, so a column missing from the list keeps its default.
    table.SetDefaults();
    for (int32_t j = 0; j < n; ++j) {
      const Variant value = fields[static_cast<size_t>(j)]->GetValue(nullptr, false, zbtInterval, false);
      // An empty value stores nothing and leaves the default standing. NULL is a different state
      // from empty and is stored.
      if (!value.IsEmpty())
        static_cast<TzbSqlFieldProxy*>(Columns().GetColumn(j)->Info())->SetValue(value, false, true);
    }
    const uint32_t posted = table.PostNoDefaults();
    // The code of a refused row ends the loop, and InOwnTransaction then takes back the rows
    // before it.
    if (posted != 0) return posted;
    ++aRowsAffected;
  }
  return 0;
}

uint32_t TzbSqlINSERT::InsertValues(TzbSqlContext* aContext, int32_t& aRowsAffected) {
  TzbSqlTableProxy& table = *T();
  const int32_t n = Columns().Count();
  const bool nonStrict = table.UseNonStrictAssignment();
  for (int32_t r = 0; r < FValueListList->Count(); ++r) {
    TzbSqlValueList& row = *FValueListList->GetValueList(r);
    table.Insert();
    table.SetDefaults();
    const int32_t m = row.Count();
    // Too many values is an error with or without a column list. Too few is one only without a
    // list: for T(a, b, c), a row of two values has m = 2 and n = 3, fills a and b, and leaves c
    // at its default, while the same row without the list raises the count error.
    if (m > n)
      throw EzbInternalSQLException(
          zbErr::NumberOutOfRange,
          Format("Column number mismatch. Source has more columns than target (%d vs %d)", {m, n}));
    if (!FInsertColumnList && m != n) ColumnCountError();
    for (int32_t k = 0; k < m; ++k) {
      TzbSqlValueItem& item = *row.GetValueItem(k);
      TzbColumn* column = Columns().GetColumn(k);
      auto* field = static_cast<TzbSqlFieldProxy*>(column->Info());
      // The defaults were set when the row was started, so DEFAULT only has to leave the field
      // alone.
      if (item.FDefault) continue;
      // An item that is neither DEFAULT nor an expression stands for NULL, which must replace the
      // default already in the field.
      if (!item.FSimplex) {
        field->SetFieldToNull();
        continue;
      }
      TzbSqlSimpleExpression& value = *item.FSimplex;
      // The check is repeated for each row, since every VALUES row has its own expressions and may
      // differ in type from the one before.
      CheckAssignment(aContext, value, nonStrict, column->Name(), *field);
      Variant v = value.GetValue(aContext);
      // Only the pair of a double value and a BCD column takes this path. Other numeric pairs are
      // left to the field's own conversion.
      if (value.GetType(aContext) == zbtDouble && field->GetType() == zbtBCD) v = FitDoubleToBcd(v, *field);
      field->SetValue(v, false, true);
    }
    const uint32_t posted = table.PostNoDefaults();
    if (posted != 0) return posted;
    ++aRowsAffected;
  }
  return 0;
}

// --- SET items ------------------------------------------------------------------

void TzbSqlUpdateItem::CheckTypes(TzbSqlContext* aContext) {
  // NULL and DEFAULT carry no expression, so there is no source type to compare.
  if (!FSimplex) return;
  if (!F) zbAssertionFailure("zbsqlTableExp", __LINE__);
  // When the owner is not a root node the option cannot be asked for, and the strict rule applies.
  auto* update = dynamic_cast<TzbSqlRootNode*>(Owner());
  const bool nonStrict = update && zbSqlOptionSet(update->Database(), "NONSTRICTASSIGNMENT");
  CheckAssignment(aContext, *FSimplex, nonStrict, F->Name(), *F);
}

// This reads the current record and changes nothing in it. For NULL and DEFAULT items the stored
// value stays null.
void TzbSqlUpdateItem::CalcNewValue(TzbSqlContext* aContext) {
  FNewValue = Variant::Null();
  if (FSimplex) FNewValue = FSimplex->GetValue(aContext);
}

void TzbSqlUpdateItem::AssignNewValue() {
  if (!F) zbAssertionFailure("zbsqlTableExp", __LINE__);
  // SET c = DEFAULT stores the column's default; NULL without one.
  if (FDefault) {
    F->SetFieldToNull();
    F->SetDefault();
    return;
  }
  F->SetValue(FNewValue, false, true);
}

void TzbSqlUpdateList::CheckTypes(TzbSqlContext* aContext) {
  for (int32_t i = 0; i < Count(); ++i) GetUpdateItem(i)->CheckTypes(aContext);
}

uint32_t TzbSqlUpdateList::Update(TzbSqlContext* aContext) {
  // Two passes keep the items independent of their order. With a = 1 and b = 2, SET a = b, b = a
  // first computes 2 and 1, then stores them, and the values are swapped. In a single pass b would
  // read the new a and stay 2.
  for (int32_t i = 0; i < Count(); ++i) GetUpdateItem(i)->CalcNewValue(aContext);
  for (int32_t i = 0; i < Count(); ++i) GetUpdateItem(i)->AssignNewValue();
  // The list must belong directly to an UPDATE, whose table already stands on the record to
  // change.
  auto* update = dynamic_cast<TzbSqlUPDATE*>(Owner());
  if (!update || !update->T()) zbAssertionFailure("zbsqlTableExp", __LINE__);
  return update->T()->Update();
}

// --- UPDATE and DELETE --------------------------------------------------------------

void TzbSqlTargetStatement::Bind(bool aPrebinding, TzbSqlContext* aContext) {
  if (aPrebinding) return;
  TzbSqlNodeUse use(*this);
  // As in INSERT, a call made during a bind in progress returns without doing anything.
  if (Binding) return;
  Binding = true;
  try {
    if (!FTableRef) zbAssertionFailure("zbsqlTableExp", __LINE__);
    TzbSqlUpdateList* setList = SetList();
    // References in the SET expressions are released first, so that they bind to the table opened
    // below.
    if (setList) UnbindFieldRefs(*setList);
    SetT(FTableRef->GetTable(aContext, this, somWriteShared));
    if (!T()) TableOpenError(FTableRef->SQLName(), "");
    // A view opens as a copy of its result: changing the copy would report
    // rows changed and change nothing stored.
    if (FTableRef->IsView)
      throw EzbSqlException(zbErr::ViewNotUpdatable,
                            std::string(zbErrorCodeToText(zbErr::ViewNotUpdatable)) + " (\"" + FTableRef->SQLName() +
                                "\")");
    if (!stRequestClose) stRequestClose = zbMakeRequestCloseHandler([this](TObject*) { RequestClose(); });
    T()->SetCloseNotification(stRequestClose);
    if (setList) {
      // The column map serves the SET items, so a DELETE leaves it untouched.
      Columns().Clear();
      for (int32_t i = 0; i < setList->Count(); ++i) setList->GetUpdateItem(i)->AddColumnDef(*this);
      if (Columns().Count() == 0) zbAssertionFailure("zbsqlTableExp", __LINE__);
      for (int32_t i = 0; i < Columns().Count(); ++i) {
        TzbColumn* column = Columns().GetColumn(i);
        TzbSqlFieldProxy* field = T()->FieldByName(column->Name());
        if (!field) {
          if (column->Token()) UnknownColumnTokenError(column->Token());
          UnknownQualifiedColumnError(FTableRef->SQLName(), column->Name());
        }
        // The info is still the item that AddColumnDef stored. Unlike INSERT, the field is not put
        // in its place but goes into the item's F.
        auto& item = zbSqlCheckedCast<TzbSqlUpdateItem>(static_cast<TzbSqlNode*>(column->Info()));
        item.F = field;
        // With relaxed assignment the field converts what the expression
        // gives, so its type is not forced on the expression.
        if (item.FSimplex && !zbSqlOptionSet(Database(), "NONSTRICTASSIGNMENT"))
          item.FSimplex->MatchType(aContext, field->GetType());
      }
    }
    // The condition is typed after the target is open, since its columns are resolved through
    // BindColumn, which requires T().
    if (FCondExpWhere) FCondExpWhere->MatchType(aContext, zbtBoolean);
    Bound = true;
    Binding = false;
  } catch (...) {
    Binding = false;
    throw;
  }
}

TzbSqlFieldProxy* TzbSqlTargetStatement::BindColumn(TzbSqlContext* aContext, bool aInAggregate,
                                                    const std::string& aDatabaseName, const std::string& aTableName,
                                                    const std::string& aColumnName, const TzbSqlSourceLoc& aSourceLoc,
                                                    TzbSqlNode* aBindingNode, TzbSqlBindingStyle aBindingStyle,
                                                    bool& aIsOuterReference, bool aMustSucceed) {
  if (!T() || !FTableRef) zbAssertionFailure("zbsqlTableExp", __LINE__);
  // A qualifier may be the table's name or its alias. For DELETE FROM Orders o, each of id,
  // Orders.id and o.id is looked up in the target first.
  if (aTableName.empty() || zbSqlSameName(aTableName, FTableRef->TablenameStr()) ||
      zbSqlSameName(aTableName, FTableRef->AliasStr()))
    if (TzbSqlFieldProxy* field = T()->FieldByName(aColumnName)) return field;
  // A qualifier that matches but has no such field also ends up here, so the enclosing statement
  // gets its chance before the name is reported as unknown.
  if (TzbSqlNode* parent = ContextParent())
    return parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName, aSourceLoc,
                              aBindingNode, aBindingStyle, aIsOuterReference, aMustSucceed);
  UnknownColumnError((aTableName.empty() ? aColumnName : aTableName + "." + aColumnName) + aSourceLoc);
}

void TzbSqlTargetStatement::RequestClose() {
  const TzbIntf<IzbSqlLockContainer>& container = LockContainer();
  if (!container) return;
  container->Lock();
  try {
    // The lock is held over the test and the release, and a target still in use is kept open.
    if (container->UseCount() == 0) Unbind();
  } catch (...) {
    container->UnLock();
    throw;
  }
  container->UnLock();
}

void TzbSqlTargetStatement::Unbind() {
  TzbSqlNodeUse use(*this);
  TzbSqlUpdateList* setList = SetList();
  // F points into the table about to be released. Clearing it makes a use before the next bind
  // stop at the null check instead of reaching a freed field.
  if (setList)
    for (int32_t i = 0; i < setList->Count(); ++i) {
      TzbSqlUpdateItem* item = setList->GetUpdateItem(i);
      item->F = nullptr;
      if (item->FSimplex) item->FSimplex->Unbind();
    }
  // The row builder's sources name the target table: it goes first.
  RowBuilder.reset();
  if (FTableRef) {
    // A table owned by this statement is handed to its reference, which is then unbound. It is
    // deleted here directly only when no reference exists, so it has one owner at a time.
    if (TzbSqlTableProxy* table = T(); table && table->OwnerObject() == this) table->SetOwner(FTableRef.get());
    FTableRef->Unbind();
  } else if (TzbSqlTableProxy* table = T(); table && table->OwnerObject() == this) {
    delete table;
  }
  SetT(nullptr);
  if (FCondExpWhere) FCondExpWhere->Unbind();
  Columns().Clear();
  Bound = false;
}

bool TzbSqlTargetStatement::RefersTo(const std::string& aTableName) {
  if (FTableRef && FTableRef->RefersTo(aTableName)) return true;
  if (TzbSqlUpdateList* setList = SetList())
    for (int32_t i = 0; i < setList->Count(); ++i)
      if (TzbSqlSimpleExpression* value = setList->GetUpdateItem(i)->FSimplex.get())
        if (value->RefersTo(aTableName)) return true;
  return FCondExpWhere && FCondExpWhere->RefersTo(aTableName);
}

bool TzbSqlTargetStatement::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  // Qualified references are asked for first, part by part. The walk below runs only if none of
  // them answers yes.
  if (FTableRef && FTableRef->RefersTo(aTableName, aColumnName)) return true;
  TzbSqlUpdateList* setList = SetList();
  if (setList)
    for (int32_t i = 0; i < setList->Count(); ++i)
      if (TzbSqlSimpleExpression* value = setList->GetUpdateItem(i)->FSimplex.get())
        if (value->RefersTo2(aTableName, aColumnName)) return true;
  if (FCondExpWhere && FCondExpWhere->RefersTo2(aTableName, aColumnName)) return true;
  // An unqualified reference anywhere below counts as one to the target;
  // asked without qualifying it, so the tree stays as written.
  if (!FTableRef || !zbSqlSameName(FTableRef->TablenameStr(), aTableName)) return false;
  // For UPDATE T SET a = b the question T, b is answered with yes, although b has no qualifier.
  // The walk enters nested queries too, so an unqualified b there counts even if it would bind to
  // another table; the answer can be yes too often.
  bool found = false;
  const TzbSqlCallback visit = [&](TzbSqlNode* aNode, TObject*) {
    if (auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode))
      if (ref->TableNameStr().empty() && zbSqlSameName(ref->FieldNameStr(), aColumnName)) found = true;
  };
  if (setList) setList->Traverse(visit, nullptr, true);
  if (FCondExpWhere) FCondExpWhere->Traverse(visit, nullptr, true);
  return found;
}

// The first part that reports a change ends the call, so one call may leave other parts for the
// next. False means that no part had anything to do.
bool TzbSqlTargetStatement::Simplify() {
  if (FTableRef && FTableRef->Simplify()) return true;
  if (FCondExpWhere && FCondExpWhere->Simplify()) return true;
  if (TzbSqlUpdateList* setList = SetList())
    for (int32_t i = 0; i < setList->Count(); ++i)
      if (TzbSqlSimpleExpression* value = setList->GetUpdateItem(i)->FSimplex.get())
        if (value->Simplify()) return true;
  return false;
}

namespace {
// The callback's context. It borrows the table and a list that lives on the stack of Execute, so
// it is valid only during that scan.
struct TCollect {
  TzbSqlTableProxy* Table;
  TzbList* References;
};

bool CollectReference(void* aObject, void*) {
  auto& collect = *static_cast<TCollect*>(aObject);
  // The list stores pointers, which may be 32 bits wide, so a 64-bit reference takes two entries,
  // low half first. Reference 0x100000002 is stored as 2 and then 1. Execute depends on this
  // order.
  const auto reference = static_cast<uint64_t>(collect.Table->GetCurrentRecordID());
  collect.References->Add(reinterpret_cast<void*>(static_cast<uintptr_t>(reference & 0xFFFFFFFFu)));
  collect.References->Add(reinterpret_cast<void*>(static_cast<uintptr_t>(reference >> 32)));
  return true;
}
}  // namespace

uint32_t TzbSqlTargetStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*& aCursor,
                                        int32_t& aRecordsRead, int32_t& aRowsAffected) {
  TzbSqlUpdateList* setList = SetList();
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(setList ? std::string("UPDATE not supported in no processing mode")
                                          : std::string("DELETE FROM not supported in no processing mode"));
  TzbSqlNodeUse use(*this);
  if (setList) {
    delete aCursor;
    aCursor = nullptr;
  }
  // The binding and the row builder survive between runs and are dropped together by Unbind.
  if (!Bound) Bind(false, aContext);
  TzbSqlTableProxy& table = *T();
  if (table.IsReadOnly()) return zbErr::TableReadOnly;
  TzbSqlDatabaseProxy& database = RequireDatabase(table.Database());
  const uint32_t started = database.StartTransaction({&table}, true, true, false, false);
  if (started != 0) return started;
  aRowsAffected = 0;
  return InOwnTransaction(database, aRowsAffected, [&]() -> uint32_t {
    // A type error is raised before any row is touched.
    if (setList) setList->CheckTypes(aContext);
    // The builder names the bound table as its only source, so it is valid as long as the binding.
    // It is built once and reused by later runs.
    if (!RowBuilder) {
      RowBuilder = std::make_unique<TzbSqlRowBuilder>(aContext, nullptr, nullptr, Database(), ParentBlock(),
                                                      FCondExpWhere.get(), CopyBlobs(), false);
      RowBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(&table));
    }
    // The scan has no result columns and no target table. Its whole output is the references that
    // the callback collects.
    RowBuilder->ClearColumnList();
    RowBuilder->SetTargetTable(nullptr);
    TzbList references;
    TCollect collect{&table, &references};
    RowBuilder->Execute(aContext, UseIndexes(), TzbSqlRowBuilderCallback{&CollectReference, &collect}, jmNone,
                        nullptr, aRecordsRead);
    table.SetIndex("");
    int32_t changed = 0;
    // One step covers both halves of a reference, and the bound makes sure that the second half
    // exists.
    for (int32_t i = 0; i + 1 < references.Count(); i += 2) {
      // The index counts list entries and moves by two, so the deadline is checked at every 128th
      // row: at i = 0, 256, 512 and so on.
      if (i % 256 == 0) zbCheckDeadline();
      const uint64_t low = reinterpret_cast<uintptr_t>(references.blGet(i));
      const uint64_t high = reinterpret_cast<uintptr_t>(references.blGet(i + 1));
      // The halves 2 and 1 are joined to 2 | (1 << 32) = 0x100000002. The record is read again
      // under a write lock, because the scan has moved on since it was collected. The WHERE
      // condition is not tested a second time, and a record that cannot be read or locked ends the
      // statement with its code.
      uint32_t result = table.GetRecordByID(static_cast<int64_t>(low | (high << 32)), zbltWriteLock);
      // ChangeRecord works on the table's current record, so it may run only after the read has
      // succeeded.
      if (result == 0) result = ChangeRecord(aContext);
      if (result != 0) return result;
      aRowsAffected = ++changed;
    }
    return 0u;
  });
}

// The SET list reaches the table through its owner, which is this statement, so the record
// positioned by Execute is the one it writes.
uint32_t TzbSqlUPDATE::ChangeRecord(TzbSqlContext* aContext) { return FUpdateList->Update(aContext); }

uint32_t TzbSqlDELETE::ChangeRecord(TzbSqlContext*) { return T()->Delete(); }
