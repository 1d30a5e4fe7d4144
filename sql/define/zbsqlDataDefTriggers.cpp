// CREATE TRIGGER and the firing of a stored trigger: the statement node,
// its stored record, its check-and-store run and the run of its body over
// the OLD and NEW rows of the firing cursor.
#include <memory>
#include <string>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllTypes.h"
#include "platform/zbDateTime.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/access/zbsqlTableProxy.h"

using namespace zbDataDefDetail;

namespace {

// Goes with the exception ExecuteBody throws when the loaded rights were checked and lack Write.
constexpr int64_t kDataDefTriggersInsufficientRights = 10498;
// Upper bound for the event set in LoadFromStream: 0 to 7 pass, 8 is rejected as out of range.
constexpr TzbSqlTriggerInterceptSet kAllIntercepts = 0x7;

// A body block the record needs even when there is none.
void DataDefTriggersWriteBlock(TzbSqlPSMWriter& aWriter, const TzbSqlStatementBlock* aBlock) {
  // LoadFromStream reads the block with ReadChild, not ReadOptChild as for the condition, so a
  // node must be present here. Were it left out, the source text and every field after it would be
  // read from the wrong position.
  if (aBlock) {
    aWriter.WriteNode(*aBlock);
  } else {
    TzbSqlStatementBlock empty(nullptr);
    aWriter.WriteNode(empty);
  }
}

// The result goes into the context of a firing. ExecuteBody also tests it for taUpdating, so the
// column list can hold back a trigger only on a modify.
TzbSqlTriggerAction TriggerActionOf(TzbEngineAction aAction) {
  switch (aAction) {
    case eaRecordInsert: return taInserting;
    case eaRecordModify: return taUpdating;
    case eaRecordDelete: return taDeleting;
    default: return taNone;
  }
}

// The pseudo-table name aTableName stands for: aAlias (when there is one)
// or aPlain, ignoring case.
bool NamesRow(const std::string& aTableName, const TzbSqlName& aAlias, const char* aPlain) {
  // The plain name keeps working beside an alias: with alias "o", both o.x and OLD.x match. The
  // empty test matters because an unqualified column arrives with an empty table name, which would
  // otherwise equal an unset alias and bind to a row.
  const std::string alias = aAlias.Str();
  return (!alias.empty() && SameName(aTableName, alias)) || SameName(aTableName, aPlain);
}

}  // namespace

// --- TzbSqlTableProxyForTriggers ---------------------------------------------

void TzbSqlTableProxyForTriggers::SetCloseNotification(const TzbIntf<IzbRequestCloseHandler>&) {}

// The node has two uses. As a statement, Execute checks it and hands it to StoreTrigger; as a
// stored trigger, LoadFromStream fills it and ExecuteBody runs it once per firing. FOldProxy and
// FNewProxy are set only during a firing, and BindColumn depends on that.
TzbSqlCREATETRIGGER::TzbSqlCREATETRIGGER(TzbSqlNode* aParent) : TzbSqlCREATE(aParent) {}

TzbSqlCREATETRIGGER::~TzbSqlCREATETRIGGER() = default;

std::string TzbSqlCREATETRIGGER::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

uint32_t TzbSqlCREATETRIGGER::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("CREATE TRIGGER not supported in no processing mode"));
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  if (!target) NotImplementedError(ClassName() + ".Execute without a database");
  // The rights check covers the body and the condition and comes before the table is opened, so a
  // refusal leaves no table to release.
  zbSqlCheckStoredCodeRights(own, FSource, {FBlock.get(), FTriggerCond.get()}, true, "trigger", TriggerNameStr());
  const std::string tableName = TargetTableStr();
  // This first, shared open separates the errors: a table that cannot be opened is reported by
  // TableOpenError, while a failure of the second open means that exclusive access was not
  // granted.
  std::unique_ptr<TzbSqlTableProxy> table(target->TableByName(this, "", tableName, "", somWriteShared, false));
  if (!table) TableOpenError(tableName, "");
  // The proxy is detached from this node before it is deleted, and it must be gone before the
  // exclusive open, or this statement's own hold would stand in its way.
  table->SetOwner(nullptr);
  table.reset();
  // Held exclusively while the trigger is stored: no session has a cursor
  // on the table that would miss it, and none opens one meanwhile.
  table.reset(target->TableByName(this, "", tableName, "", somWriteExclusive, false));
  if (!table)
    SQLError("Unable to obtain exclusive access to table: \"" + tableName + "\"" + FTargetTable.Location());
  // Detaches and frees the exclusive proxy on every way out, including the exceptions below and
  // those from StoreTrigger. It is declared after the table pointer, so it is destroyed first and
  // its reference stays valid.
  struct TRelease {
    std::unique_ptr<TzbSqlTableProxy>& Table;
    ~TRelease() {
      if (Table) Table->SetOwner(nullptr);
      Table.reset();
    }
  } release{table};
  if (!tableName.empty() && tableName[0] == '#')
    throw EzbInternalSQLException(std::string("Triggers on temporary tables are not supported"));
  TzbSqlPSMDictionary* routines = target->PsmDictionary();
  if (!routines) throw EzbSqlPSMException(std::string("No stored procedure table exists for this database"));
  TzbLocaleDescriptor* locale = aContext ? aContext->DefaultStringLiteralLocale() : nullptr;
  // Zero stands for no locale; ExecuteBody then gives its context a null descriptor. The cached
  // descriptor is dropped next because it may have been built for the earlier value.
  FDefaultStringLocale = locale ? locale->Locale() : 0;
  fStringLocale.reset();
  routines->TriggerResolver().StoreTrigger(target, TriggerNameStr(), tableName, DescriptionStr(), FSource, *this);
  return 0;
}

TzbFastStringListIC& TzbSqlCREATETRIGGER::BuildLocalList() {
  // The list is built on the first call and reused by later firings.
  if (FLocals) return *FLocals;
  auto locals = std::make_unique<TzbFastStringListIC>(dupIgnore);
  if (FBlock)
    FBlock->Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          if (auto* declare = dynamic_cast<TzbSqlDECLAREStatement*>(aNode))
            for (int32_t i = 0; i < declare->LocalCount(); ++i) {
              TzbSqlParmDef* def = declare->GetLocal(i);
              // The first declaration of a name wins; a later one with the same name is skipped.
              if (locals->IndexOf(def->NameStr) < 0) locals->AddObject(def->NameStr, def);
            }
        },
        nullptr, false);
  // The member is set only after the walk has finished, so an exception during it leaves no
  // half-built list to be reused.
  FLocals = std::move(locals);
  return *FLocals;
}

uint32_t TzbSqlCREATETRIGGER::ExecuteBody(TzbSqlAbstractCursor* aCursor, uint8_t* aNewRecord, uint8_t* aOldRecord,
                                          TzbEngineAction aAction, TzbLocaleDescriptor*) {
  if (!aCursor) zbAssertionFailure(__FILE__, __LINE__);
  // Built on the first firing that needs it, then kept for later ones.
  if (FDefaultStringLocale != 0 && !fStringLocale) {
    fStringLocale = std::make_unique<TzbLocaleDescriptor>(nullptr);
    fStringLocale->SetLocale(FDefaultStringLocale);
  }
  TzbSqlDatabaseProxy* database = Database();
  // The trigger takes part in the write of its table: a creator who may no
  // longer write fails the change rather than let the trigger be skipped.
  if (FCodeRights.Loaded && FCodeRights.Rights.Checked && !FCodeRights.Rights.Write)
    throw EzbInternalSQLException(kDataDefTriggersInsufficientRights,
                                  "Insufficient rights: the creator of the trigger " + TriggerNameStr() +
                                      " may not write its table");
  // Must stay a named local: it is declared before the context and the firing guard, so it is
  // destroyed after both and still holds while they clean up.
  const TzbSqlStoredCodeScope rights(FCodeRights, database);
  auto context = std::make_unique<TzbSqlContext>(database, zbNow(), fStringLocale.get());
  context->TriggerAction = TriggerActionOf(aAction);

  // Everything below is put back on every path: the firing cursor's record
  // buffers, the cursor itself (which the row proxies must not close), the
  // scope and any cursor the body left behind.
  struct TFiring {
    TzbSqlCREATETRIGGER& Trigger;
    TzbSqlContext& Context;
    uint8_t* OldReplaced = nullptr;
    uint8_t* NewReplaced = nullptr;
    // Separate flags record whether a swap took place, since a null replaced buffer alone could
    // not tell that.
    bool OldSwapped = false, NewSwapped = false, ScopePushed = false;
    TzbAbstractCursor* Left = nullptr;
    // The order matters: the buffer goes back while the proxy still has its cursor, then the
    // cursor is let go so that deleting the proxy does not close it. The member is cleared before
    // the delete, so BindColumn cannot reach a dying proxy.
    static void Drop(TzbSqlTableProxy*& aProxy, bool aSwapped, uint8_t* aReplaced) noexcept {
      if (!aProxy) return;
      if (aSwapped) aProxy->SwapRecordBuffer(aReplaced);
      aProxy->ReleaseCursor();
      aProxy->SetLeaveCursorOpen(true);
      aProxy->SetOwner(nullptr);
      TzbSqlTableProxy* proxy = aProxy;
      aProxy = nullptr;
      delete proxy;
    }
    ~TFiring() {
      // Unbinding comes first, while the row proxies that bound columns point into still exist. An
      // exception is swallowed because one leaving a destructor would end the process.
      try {
        Trigger.Unbind();
      } catch (...) {
      }
      Drop(Trigger.FOldProxy, OldSwapped, OldReplaced);
      Drop(Trigger.FNewProxy, NewSwapped, NewReplaced);
      if (ScopePushed) Context.PopExecScope();
      if (Left) TzbAbstractServerObject::FreeObject(Left);
    }
  } firing{*this, *context};

  const std::string oldName = FOldAlias.Str().empty() ? std::string("OLD") : FOldAlias.Str();
  // The guard already exists at this point, so a failure in any later step still releases this
  // proxy. Both row proxies sit on the same firing cursor and differ in name, record buffer and
  // access.
  FOldProxy = zbNew<TzbSqlTableProxyForTriggers>(this, database, aCursor, oldName, "", somReadOnly, false);
  FOldProxy->SetIsOld(true);
  FOldProxy->SetIsReadOnly(true);
  // Without an old record the buffer is left as it is, and the guard has nothing to swap back.
  if (aOldRecord) {
    firing.OldReplaced = FOldProxy->SwapRecordBuffer(aOldRecord);
    firing.OldSwapped = true;
  }
  const std::string newName = FNewAlias.Str().empty() ? std::string("NEW") : FNewAlias.Str();
  FNewProxy = zbNew<TzbSqlTableProxyForTriggers>(this, database, aCursor, newName, "", somWriteShared, false);
  // In a BEFORE trigger NEW stays writable, so the body can change the row about to be written; in
  // an AFTER trigger it is read-only.
  FNewProxy->SetIsReadOnly(FTriggerType == ttAfter);
  if (aNewRecord) {
    firing.NewReplaced = FNewProxy->SwapRecordBuffer(aNewRecord);
    firing.NewSwapped = true;
  }

  context->PushExecScope(std::make_unique<TzbSqlExecScope>(estMainBlock));
  // Set only after the push has succeeded, so the guard never pops a scope that was not pushed.
  firing.ScopePushed = true;
  // Bindings left from an earlier firing would point into row proxies deleted at its end, so body
  // and condition are bound afresh each time.
  if (FBlock) FBlock->Unbind();
  auto* condition = dynamic_cast<TzbSqlCondExp*>(FTriggerCond.get());
  if (condition) condition->Unbind();

  bool fire = true;
  // With a column list, an update fires only if a listed column really changed. The loop stops at
  // the first change; an insert or delete ignores the list.
  if (context->TriggerAction == taUpdating && FUpdateColumnList) {
    fire = false;
    for (int32_t i = 0; i < FUpdateColumnList->Count() && !fire; ++i) {
      auto* item = dynamic_cast<TzbSqlInsertItem*>(FUpdateColumnList->GetItem(i));
      if (!item) continue;
      TzbSqlFieldProxy* before = FOldProxy->FieldByName(item->ColumnNameStr());
      TzbSqlFieldProxy* after = FNewProxy->FieldByName(item->ColumnNameStr());
      // A column missing from either row is skipped and cannot cause a firing by itself.
      if (!before || !after) continue;
      const Variant oldValue = before->GetValue(true);
      const Variant newValue = after->GetValue(true);
      // Nulls are settled before values are compared: NULL to 5 fires, NULL to NULL does not. For
      // two values, a comparison result of 1 counts as unchanged, so 10 to 10 does not fire and 10
      // to 12 does.
      if (oldValue.IsNull() != newValue.IsNull())
        fire = true;
      else if (!oldValue.IsNull())
        fire = zbSqlCompareVariants(oldValue, newValue, 0, 0) != 1;
    }
  }
  // Only a true condition fires; false and unknown both hold the trigger back. It is not evaluated
  // when the column list has already ruled the firing out.
  if (fire && condition) fire = condition->AsBoolean(context.get()) == tsbTrue;

  uint32_t result = 0;
  if (fire && FBlock) {
    // The locals must be defined in the context before the block runs.
    context->DefineLocals(BuildLocalList());
    bool live = false;
    int32_t read = 0, affected = 0;
    // A cursor the body leaves goes into the guard, which frees it. The live flag and the row
    // counts are discarded; only the status is returned, and it stays 0 when the trigger does not
    // fire.
    result = FBlock->Execute(context.get(), live, firing.Left, read, affected);
  }
  return result;
}

TzbSqlFieldProxy* TzbSqlCREATETRIGGER::BindColumn(TzbSqlContext*, bool, const std::string&,
                                                  const std::string& aTableName, const std::string& aColumnName,
                                                  const TzbSqlSourceLoc& aSourceLoc, TzbSqlNode*, TzbSqlBindingStyle,
                                                  bool&, bool aMustSucceed) {
  // OLD is tested before NEW, so a name that matches both goes to the old row.
  if (NamesRow(aTableName, FOldAlias, "OLD")) {
    // Outside a firing there is no row to bind to, and this throws even when aMustSucceed is
    // false.
    if (!FOldProxy) throw EzbSqlPSMException(std::string("Invalid use of OLD. pseudo-table prefix."));
    return FOldProxy->FieldByName(aColumnName);
  }
  if (NamesRow(aTableName, FNewAlias, "NEW")) {
    if (!FNewProxy) throw EzbSqlPSMException(std::string("Invalid use of trigger pseudo-table prefix."));
    return FNewProxy->FieldByName(aColumnName);
  }
  // A caller that is only probing gets null for a name that is neither row; otherwise the error
  // depends on whether the column was qualified.
  if (!aMustSucceed) return nullptr;
  if (!aTableName.empty())
    throw EzbInternalSQLException("No node could resolve the column name %s.%s %s",
                                  {aTableName, aColumnName, aSourceLoc.Str()});
  throw EzbSqlPSMException("Unknown column %s", {aColumnName + aSourceLoc});
}

void TzbSqlCREATETRIGGER::Assign(const TzbSqlNode&) { NotImplementedError(""); }

std::unique_ptr<TzbSqlNode> TzbSqlCREATETRIGGER::Clone(TzbSqlNode*) const { NotImplementedError(""); }

bool TzbSqlCREATETRIGGER::Equals(const TzbSqlNode*) const { NotImplementedError(""); }

// The reads must keep the exact order of the writes in SaveToStream; a field added to one has to
// be added at the same place in the other.
void TzbSqlCREATETRIGGER::LoadFromStream(TzbSqlPSMReader& aReader) {
  // Must exist before the first read, as it is asked at the end whether anything read was lossy.
  TLossyScope lossy(aReader);
  FStreamVersion = aReader.ReadInt();
  // Records below version 2 hold no locale, and reading one would consume the next field.
  FDefaultStringLocale = aReader.Version() >= 2 ? static_cast<uint32_t>(aReader.ReadInt()) : 0;
  ReadName(aReader, FTriggerName);
  ReadName(aReader, FDatabaseName);
  ReadName(aReader, FTargetTable);
  ReadWideName(aReader, FDescription);
  const int32_t intercept = aReader.ReadInt();
  if (intercept < 0 || intercept > kAllIntercepts) aReader.StreamError("a trigger event set out of range");
  FTriggerIntercept = static_cast<TzbSqlTriggerInterceptSet>(intercept);
  FTriggerType = ReadEnum(aReader, ttAfter);
  FBlock = aReader.ReadChild<TzbSqlStatementBlock>(this);
  FSource = aReader.ReadWString();
  FUpdateColumnList = ReadOptChild<TzbSqlNodeList>(aReader, this);
  ReadName(aReader, FOldAlias);
  ReadName(aReader, FNewAlias);
  FTriggerCond = ReadOptChild<TzbSqlCondExp>(aReader, this);
  if (!lossy.Lossy()) return;
  // The body and condition as the source states them, not as the older
  // record kept them.
  const std::unique_ptr<TRecompiled> again = Recompile(FSource, *this, "trigger", FTriggerName.Str());
  const auto& trigger = static_cast<const TzbSqlCREATETRIGGER&>(*again->Statement);
  // The recompiled statement dies when this method returns, so its parts are copied with this node
  // as parent. Names, events, aliases and the column list stay as read from the record.
  FBlock = StreamCopy(trigger.FBlock.get(), this);
  FTriggerCond = StreamCopy(trigger.FTriggerCond.get(), this);
}

void TzbSqlCREATETRIGGER::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(zbVersionNumber);
  aWriter.WriteInt(static_cast<int32_t>(FDefaultStringLocale));
  WriteName(aWriter, FTriggerName);
  // The resolved name is written, not the raw member, so the loaded trigger carries the database
  // it was stored for.
  aWriter.WriteLString(DatabaseNameStr());
  WriteName(aWriter, FTargetTable);
  WriteWideName(aWriter, FDescription);
  aWriter.WriteInt(FTriggerIntercept);
  aWriter.WriteInt(FTriggerType);
  DataDefTriggersWriteBlock(aWriter, FBlock.get());
  aWriter.WriteWString(FSource);
  aWriter.WriteNodeOpt(FUpdateColumnList.get());
  WriteName(aWriter, FOldAlias);
  WriteName(aWriter, FNewAlias);
  aWriter.WriteNodeOpt(FTriggerCond.get());
}

std::string TzbSqlCREATETRIGGER::ToString() const {
  const std::string database = DatabaseNameStr();
  std::string text = "CREATE TRIGGER " + (database.empty() ? std::string() : database + ".") + FTriggerName.Str();
  // BEFORE needs no trailing space because each event word brings its own leading one. This text
  // leaves out the row aliases and the column list; recompiling works from FSource instead.
  text += FTriggerType == ttAfter ? " AFTER " : " BEFORE";
  if (FTriggerIntercept & (1u << tiInsert)) text += " INSERT ";
  if (FTriggerIntercept & (1u << tiUpdate)) text += " UPDATE ";
  if (FTriggerIntercept & (1u << tiDelete)) text += " DELETE ";
  text += " ON " + FTargetTable.Str() + " ";
  if (FTriggerCond) text += " WHEN (" + FTriggerCond->ToString() + ") ";
  return text + (FBlock ? FBlock->ToString() : std::string());
}

void TzbSqlCREATETRIGGER::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FBlock) FBlock->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzbSqlCREATETRIGGER::SetDatabase(TzbSqlDatabaseProxy* aDatabase) {
  TzbSqlCREATE::SetDatabase(aDatabase);
  if (FBlock) FBlock->SetDatabase(aDatabase);
}

bool TzbSqlCREATETRIGGER::Simplify() { return FBlock && FBlock->Simplify(); }

// The firing guard calls this before it deletes the row proxies.
void TzbSqlCREATETRIGGER::Unbind() {
  if (FBlock) FBlock->Unbind();
  if (auto* condition = dynamic_cast<TzbSqlCondExp*>(FTriggerCond.get())) condition->Unbind();
}

bool TzbSqlCREATETRIGGER::RefersTo(const std::string& aTableName) {
  return FBlock && FBlock->RefersTo(aTableName);
}

bool TzbSqlCREATETRIGGER::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  if (FBlock && FBlock->RefersTo2(aTableName, aColumnName)) return true;
  // Listed columns belong to the trigger's own table, so they count only when that table is asked
  // about. For a trigger on items with price in its list, items and price give true even if the
  // body never mentions price.
  if (!FUpdateColumnList || !SameName(aTableName, FTargetTable.Str())) return false;
  for (int32_t i = 0; i < FUpdateColumnList->Count(); ++i)
    if (auto* item = dynamic_cast<TzbSqlInsertItem*>(FUpdateColumnList->GetItem(i)))
      if (SameName(item->ColumnNameStr(), aColumnName)) return true;
  return false;
}

