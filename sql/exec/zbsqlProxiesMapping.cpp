// The live mapping cursor of a table proxy: the view's dictionary from the
// SELECT's field list, the calculators of its computed columns, the SQL
// filter on the base cursor, and the mapping cursor over it. The table
// proxy's live-result calls (access/zbsqlTableProxy.h) are defined here, with
// the mapping they make from the SELECT's expressions.
#include "sql/exec/zbsqlProxiesMapping.h"

#include <memory>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlFilter.h"
#include "engine/zbsrServerBaseCursor.h"
#include "foundation/zbllUtils.h"
#include "platform/zbUnicode.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExpLive.h"

namespace {

[[noreturn]] void ProxiesMappingAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }

// Frees a cursor proxy of the handler: it closes no cursor (FLeaveOpen)
// and releases the database proxy it owns.
void FreeCursorProxy(TzbSqlTableProxy*& aProxy) noexcept {
  if (!aProxy) return;
  aProxy->SetOwner(nullptr);
  delete aProxy;
  aProxy = nullptr;
}

// A copy of base field aSource, under its own name, into aTarget.
TzbFieldDescriptor* CopyField(TzbFieldsDescriptor* aTarget, TzbFieldDescriptor* aSource) {
  return aTarget->AddField(aSource->Name(), aSource->Desc(), aSource->FieldType(), aSource->Units(),
                           aSource->DecPl(), aSource->Required());
}

// The value of aFrom into aTo, both in their proxies' current buffers: a
// BLOB by its number, a field of the same stored layout by its bytes, any
// other through its Variant, written without truncation and with trailing
// blanks trimmed.
void CopyFieldValue(TzbSqlFieldProxy* aFrom, TzbSqlFieldProxy* aTo) {
  if (aTo->IsBlob()) {
    aTo->SetBLOBNo(aFrom->IsBlob() ? aFrom->GetBLOBNo() : 0);
    return;
  }
  if (aFrom->IsNull()) {
    aTo->SetFieldToNull();
    return;
  }
  if (aFrom->GetType() == aTo->GetType() && aFrom->FieldBufferLength() == aTo->FieldBufferLength()) {
    aTo->OwnerTable()->Cursor()->TableDescriptor()->FieldsDescriptor()->SetRecordField(
        aTo->Index(), aTo->OwnerTable()->RecordBuffer(), aFrom->GetFieldBuffer());
    return;
  }
  aTo->SetValue(aFrom->GetValue(false), false, true);
}

// Points both proxies at the records of one mapping call and puts their
// own buffers back when it ends, also on failure.
class TSwappedBuffers {
 public:
  // The record a call only reads is never written through its proxy.
  TSwappedBuffers(TzbSqlTableProxy* aInternal, const uint8_t* aInternalRecord, TzbSqlTableProxy* aExternal,
                  const uint8_t* aExternalRecord)
      : fInternal(aInternal), fExternal(aExternal) {
    if (!fInternal || !fExternal) ProxiesMappingAssertionFailure(__LINE__);
    fInternalBack = fInternal->SwapRecordBuffer(const_cast<uint8_t*>(aInternalRecord));
    fExternalBack = fExternal->SwapRecordBuffer(const_cast<uint8_t*>(aExternalRecord));
  }
  ~TSwappedBuffers() {
    fExternal->SwapRecordBuffer(fExternalBack);
    fInternal->SwapRecordBuffer(fInternalBack);
  }
  TSwappedBuffers(const TSwappedBuffers&) = delete;
  TSwappedBuffers& operator=(const TSwappedBuffers&) = delete;

 private:
  TzbSqlTableProxy* fInternal;
  TzbSqlTableProxy* fExternal;
  uint8_t* fInternalBack = nullptr;
  uint8_t* fExternalBack = nullptr;
};

}  // namespace

// --- The handler -----------------------------------------------------------------

TzbSqlLiveCursorMappingHandler::TzbSqlLiveCursorMappingHandler() {
  auto dictionary = std::make_unique<TzbDataDictionary>();
  // The mapping cursor gives the view the one index it can carry over.
  dictionary->RemoveIndicesDescriptor();
  SetDictionary(std::move(dictionary));
}

TzbSqlLiveCursorMappingHandler::~TzbSqlLiveCursorMappingHandler() {
  FreeCursorProxy(ExternalCursorProxy);
  FreeCursorProxy(InternalCursorProxy);
}

TzbSqlColumnCalculator* TzbSqlLiveCursorMappingHandler::Calculator(int32_t aFieldNo) const noexcept {
  if (aFieldNo < 0 || aFieldNo >= static_cast<int32_t>(fExprEvaluator.size())) return nullptr;
  return fExprEvaluator[static_cast<size_t>(aFieldNo)].get();
}

int32_t TzbSqlLiveCursorMappingHandler::MapFieldNoIn(int32_t aFieldNo) {
  if (aFieldNo < 0 || aFieldNo >= static_cast<int32_t>(ExternalToInternalMap.size())) return -1;
  return ExternalToInternalMap[static_cast<size_t>(aFieldNo)];
}

int32_t TzbSqlLiveCursorMappingHandler::MapFieldNoOut(int32_t aFieldNo) {
  if (aFieldNo < 0 || aFieldNo >= static_cast<int32_t>(InternalToExternalMap.size())) return -1;
  return InternalToExternalMap[static_cast<size_t>(aFieldNo)];
}

uint32_t TzbSqlLiveCursorMappingHandler::MapRecordIn(const uint8_t* aSource, uint8_t* aTarget) {
  TSwappedBuffers swapped(InternalCursorProxy, aTarget, ExternalCursorProxy, aSource);
  for (int32_t k = 0; k < static_cast<int32_t>(ExternalToInternalMap.size()); ++k) {
    const int32_t i = ExternalToInternalMap[static_cast<size_t>(k)];
    // A computed column is derived from the base row and changes nothing
    // in it.
    if (i < 0 || Calculator(k)) continue;
    CopyFieldValue(ExternalCursorProxy->FieldNC(k), InternalCursorProxy->FieldNC(i));
  }
  return 0;
}

uint32_t TzbSqlLiveCursorMappingHandler::MapRecordOut(const uint8_t* aSource, uint8_t* aTarget) {
  try {
    TSwappedBuffers swapped(InternalCursorProxy, aSource, ExternalCursorProxy, aTarget);
    Dictionary()->FieldsDescriptor()->InitRecord(aTarget);
    for (int32_t i = 0; i < static_cast<int32_t>(InternalToExternalMap.size()); ++i) {
      const int32_t j = InternalToExternalMap[static_cast<size_t>(i)];
      if (j < 0 || Calculator(j)) continue;
      CopyFieldValue(InternalCursorProxy->FieldNC(i), ExternalCursorProxy->FieldNC(j));
    }
    for (int32_t k = 0; k < static_cast<int32_t>(fExprEvaluator.size()); ++k)
      if (TzbSqlColumnCalculator* calculator = Calculator(k))
        ExternalCursorProxy->FieldNC(k)->SetValue(calculator->GetValue(aSource), false, true);
  } catch (...) {
    if (TzbServerMappingCursor* cursor = MappingCursor()) return cursor->asoConvertException(std::current_exception());
    return zbConvertException(std::current_exception());
  }
  return 0;
}

// --- SetMappingCursor --------------------------------------------------------------

TzbSqlAbstractCursor* TzbSqlTableProxy::ResultCursor() {
  if (FMappingCursor && fMappingCursorMonitor && fMappingCursorMonitor->IsAlive()) return FMappingCursor;
  return Cursor();
}

void TzbSqlTableProxy::SetMappingCursor(TzbObject* aContext, const std::u16string& aFilterExpr,
                                        TzbFastStringListIC* aFieldList) {
  if (FMappingCursor || !aFieldList) ProxiesMappingAssertionFailure(__LINE__);
  auto* base = dynamic_cast<TzbServerBaseCursor*>(Cursor());
  if (!base) ProxiesMappingAssertionFailure(__LINE__);
  auto* context = dynamic_cast<TzbSqlContext*>(aContext);
  TzbFieldsDescriptor* baseFields = base->TableDescriptor()->FieldsDescriptor();
  auto* database = dynamic_cast<TzbSqlAbstractDatabase*>(base->Database());
  const int32_t lcid = FDataBase ? FDataBase->LCID() : 0;
  const TzbSqlPSMDictionaryMode mode = FDataBase ? FDataBase->Mode() : dmPersistant;

  auto handler = std::make_unique<TzbSqlLiveCursorMappingHandler>();
  handler->InternalFieldsDescriptor = baseFields;
  {
    TzbSqlDatabaseProxy* own = zbAcquireSqlDatabaseProxy(database, lcid, mode);
    try {
      handler->InternalCursorProxy = zbNew<TzbSqlTableProxy>(this, own, base, "", "", somWriteShared, true);
    } catch (...) {
      zbReleaseSqlDatabaseProxy(own);
      throw;
    }
    handler->InternalCursorProxy->SetLeaveCursorOpen(true);
  }

  TzbFieldsDescriptor* view = handler->Dictionary()->FieldsDescriptor();
  for (int i = 0; i < aFieldList->Count(); ++i) {
    const std::string& name = aFieldList->Strings(i);
    if (auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aFieldList->Objects(i))) {
      view->AddField(zbSqlSafeTableName(name), "", expression->GetType(context), expression->GetSize(context),
                     expression->GetDecimals(context), false);
      handler->fExprEvaluator.push_back(
          std::make_unique<TzbSqlColumnCalculator>(baseFields, base, zbUtf8ToUtf16(expression->ToString())));
    } else {
      const int32_t field = baseFields->GetFieldFromName(name);
      if (field < 0) ProxiesMappingAssertionFailure(__LINE__);
      CopyField(view, baseFields->FieldDescriptor(field));
      handler->fExprEvaluator.push_back(nullptr);
    }
  }

  // The key columns of the current index, so that the view can carry the
  // index over; the client does not see those it did not select.
  if (CurIndex != UnknownIndex && !CurIndex.empty()) {
    bool dups = false, filtered = false;
    int32_t keyFields = 0;
    TzbSqlIndexSegmentInfoArray segments;
    std::string constraint;
    GetIndexProperties(CurIndex, dups, filtered, keyFields, segments, constraint);
    for (const TzbSqlIndexSegmentInfo& segment : segments) {
      TzbFieldDescriptor* field = baseFields->FieldDescriptor(segment.FieldNo);
      if (!field || aFieldList->IndexOf(field->Name()) >= 0 || view->GetFieldFromName(field->Name()) >= 0) continue;
      CopyField(view, field)->SetNoClientAccess(true);
    }
  }

  if (!aFilterExpr.empty()) {
    TzbSqlFilterDescriptor descriptor(aFilterExpr);
    TzbFilterID filter = 0;
    if (const uint32_t code = base->FilterAddCustom(&descriptor, filter))
      throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
    if (const uint32_t code = base->FilterActivate(filter))
      throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
  }

  handler->InternalToExternalMap.assign(static_cast<size_t>(baseFields->FieldCount()), -1);
  for (int32_t i = 0; i < baseFields->FieldCount(); ++i)
    handler->InternalToExternalMap[static_cast<size_t>(i)] =
        view->GetFieldFromName(baseFields->FieldDescriptor(i)->Name());
  handler->ExternalToInternalMap.assign(static_cast<size_t>(view->FieldCount()), -1);
  for (int32_t i = 0; i < view->FieldCount(); ++i)
    handler->ExternalToInternalMap[static_cast<size_t>(i)] =
        baseFields->GetFieldFromName(view->FieldDescriptor(i)->Name());

  TzbSqlLiveCursorMappingHandler* kept = handler.get();
  auto* mapping = zbCreateServerObject<TzbServerMappingCursor>(base, std::move(handler));
  FMappingCursor = mapping;
  fMappingCursorMonitor = mapping->GetLifetimeMontior();
  LiveCursorMappingHandler = kept;

  TzbSqlDatabaseProxy* own = zbAcquireSqlDatabaseProxy(database, lcid, mode);
  try {
    kept->ExternalCursorProxy = zbNew<TzbSqlTableProxy>(this, own, mapping, "", "", somWriteShared, true);
  } catch (...) {
    zbReleaseSqlDatabaseProxy(own);
    throw;
  }
  kept->ExternalCursorProxy->SetLeaveCursorOpen(true);
}
