#include "storage/zbseRefIntEngine.h"

#include <cstring>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "platform/zbRtl.h"

namespace {

// The class cached by aDescriptor, else the one registered under the
// descriptor's engine name (then cached); 15503 naming aKind otherwise.
template <class Root, class Descriptor>
const typename Root::TzbFamilyClass* EngineClassFor(Descriptor* aDescriptor, const char* aKind) {
  using TClass = typename Root::TzbFamilyClass;
  if (const TzbRegisteredClass* cached = aDescriptor->CachedEngineClass()) return static_cast<const TClass*>(cached);
  const std::string name = zbEngineClassNameFor(aDescriptor->ClassName());
  const TClass* cls = Root::FindEngineClass(name);
  if (!cls)
    throw EzbBaseRegisterableEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"",
                                             {std::string(aKind), name});
  aDescriptor->SetCachedEngineClass(cls);
  return cls;
}

// The record the cursor reported at aIndex of aArgs; nil when it is missing.
const uint8_t* RecordArg(TzbActionArgs aArgs, size_t aIndex) noexcept {
  if (aArgs.size() <= aIndex) return nullptr;
  return static_cast<const uint8_t*>(aArgs.begin()[aIndex].P);
}

void RaiseReference(uint32_t aCode) { throw EzbReferenceEngineException(aCode); }

// Holds the target cursor in use for one check.
class TUse {
 public:
  explicit TUse(TzbBaseTargetCursorEngine& aTarget) : fTarget(aTarget) { fTarget.BeginUse(); }
  ~TUse() { fTarget.EndUse(); }
  TUse(const TUse&) = delete;
  TUse& operator=(const TUse&) = delete;

 private:
  TzbBaseTargetCursorEngine& fTarget;
};

}  // namespace

// ---------------------------------------------------------------------------
// TzbRefIntegrityEngine

TzbRefIntegrityEngine::TzbRefIntegrityEngine(TzbRefIntegrityDescriptor* aDescriptor, TzbAbstractCursor* aCursor)
    : TzbBaseRefIntegrityEngine(aDescriptor, aCursor), rieDescriptor(aDescriptor), rieCursor(aCursor) {
  for (int32_t i = 0; i < aDescriptor->ReferenceCount(); ++i)
    rieReferences.push_back(TzbReferenceEngine::CreateFor(this, aDescriptor->Reference(i)));
}

TzbRefIntegrityEngine::~TzbRefIntegrityEngine() {
  // The last reference first, as they were made.
  while (!rieReferences.empty()) rieReferences.pop_back();
}

uint32_t TzbRefIntegrityEngine::Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  if ((Actions(aBefore) & zbEngineActionBit(aAction)) == 0) return 0;
  for (size_t i = rieReferences.size(); i-- > 0;)
    if (const uint32_t result = rieReferences[i]->ProcessAction(aAction, aBefore, aArgs)) return result;
  return 0;
}

// ---------------------------------------------------------------------------
// TzbReferenceEngine

TzbReferenceEngine::TzbReferenceEngine(TzbRefIntegrityEngine* aParent, TzbReferenceDescriptor* aDescriptor)
    : reParent(aParent), reDescriptor(aDescriptor) {
  reTargetCursor = TzbBaseTargetCursorEngine::CreateFor(this, aDescriptor->TargetCursor());
  for (int32_t i = 0; i < aDescriptor->SourceCount(); ++i)
    reSources.push_back(TzbBaseSourceEngine::CreateFor(this, aDescriptor->Source(i)));
  for (int32_t i = 0; i < aDescriptor->ActionCount(); ++i)
    reActions.push_back(TzbBaseActionEngine::CreateFor(this, aDescriptor->Action(i)));
  RegisterActions();
}

TzbReferenceEngine::~TzbReferenceEngine() {
  // The target cursor engine unprepares this engine as it goes.
  reTargetCursor.reset();
}

std::unique_ptr<TzbReferenceEngine> TzbReferenceEngine::CreateFor(TzbRefIntegrityEngine* aParent,
                                                                  TzbReferenceDescriptor* aDescriptor) {
  return EngineClassFor<TzbReferenceEngine>(aDescriptor, "Reference")->Create(aParent, aDescriptor);
}

void TzbReferenceEngine::RegisterActions() {
  for (const auto& action : reActions) {
    AddActionEngine(action.get(), true, action->RequiredBeforeActions());
    AddActionEngine(action.get(), false, action->RequiredAfterActions());
  }
}

void TzbReferenceEngine::AddActionEngine(TzbBaseActionEngine* aActionEngine, bool aBefore,
                                         TzbEngineActions aActions) {
  aActions &= zbAllEngineActions;
  for (int action = 0; action < zbEngineActionCount; ++action)
    if (aActions & (uint64_t{1} << action)) reActionMapping[aBefore ? 1 : 0][action].push_back(aActionEngine);
  reParent->AddActions(aBefore, aActions);
}

void TzbReferenceEngine::PrepareTarget() {
  TzbAbstractCursor* cursor = reTargetCursor->GetCursor();
  TzbBaseTableDescriptor* table = cursor->TableDescriptor();
  if (!table) throw EzbReferenceEngineException(zbErr::IndexDoesNotExist, "Index does not exist.");
  reFieldsDescriptor = table->FieldsDescriptor();
  if (!reTargetRecordBuffer1) {
    reTargetRecordLength = static_cast<uint32_t>(reFieldsDescriptor->RecordLength());
    // As a cursor's record buffer: room to spare behind the record.
    reTargetRecordBuffer1 = std::make_unique<uint8_t[]>(reTargetRecordLength + 8);
    reTargetRecordBuffer2 = std::make_unique<uint8_t[]>(reTargetRecordLength + 8);
  }
  if (!reTargetKeyDescriptor) {
    TzbMainIndicesDescriptor* indices = table->IndicesDescriptor();
    TzbIndexDescriptor* index = indices ? indices->GetDescriptorFromName(reDescriptor->TargetIndex()) : nullptr;
    if (!index) throw EzbReferenceEngineException(zbErr::IndexDoesNotExist, "Index does not exist.");
    auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
    if (!key) throw EzbReferenceEngineException(zbErr::InvalidIndexDescriptor, "A composite index is required");
    if (key->KeyFieldCount() < SourceCount())
      throw EzbReferenceEngineException(zbErr::InvalidDescriptor,
                                        "The reference descriptor has more fields than the target index.");
    reTargetKeyDescriptor = key;
  }
  for (int32_t i = 0; i < SourceCount(); ++i)
    Source(i)->Initialize(reTargetKeyDescriptor->KeyFields(i)->FieldNumber(), cursor);
  reTargetCursorPrepared = true;
}

void TzbReferenceEngine::UnprepareTarget() noexcept {
  reTargetRecordBuffer1.reset();
  reTargetRecordBuffer2.reset();
  reTargetRecordLength = 0;
  reTargetKeyDescriptor = nullptr;
  reFieldsDescriptor = nullptr;
  reTargetCursorPrepared = false;
}

void TzbReferenceEngine::InitTargetBuffers() {
  if (!reTargetCursorPrepared) PrepareTarget();
  std::memset(reTargetRecordBuffer1.get(), 0, reTargetRecordLength + 8);
  std::memset(reTargetRecordBuffer2.get(), 0, reTargetRecordLength + 8);
  reFieldsDescriptor->InitRecord(reTargetRecordBuffer1.get());
  reFieldsDescriptor->InitRecord(reTargetRecordBuffer2.get());
}

bool TzbReferenceEngine::SetTargetRange(const uint8_t* aRecord, bool& aSourceNull) {
  InitTargetBuffers();
  aSourceNull = false;
  for (const auto& source : reSources) {
    bool isNull = false;
    if (const uint32_t result = source->SetValueTo(vutRangeStart, reTargetRecordBuffer1.get(), aRecord, &isNull))
      RaiseReference(result);
    if (const uint32_t result = source->SetValueTo(vutRangeEnd, reTargetRecordBuffer2.get(), aRecord, nullptr))
      RaiseReference(result);
    if (isNull) {
      if (source->Descriptor()->SkipOnNull()) return false;
      aSourceNull = true;
    }
  }
  const int32_t count = SourceCount();
  const uint32_t result = reTargetCursor->GetCursor()->RangeSet(count, 0, false, reTargetRecordBuffer1.get(), true,
                                                                count, 0, false, reTargetRecordBuffer2.get(), true);
  if (result != 0) RaiseReference(result);
  return true;
}

bool TzbReferenceEngine::KeysDiffer(const uint8_t* aRecord1, const uint8_t* aRecord2) {
  InitTargetBuffers();
  for (const auto& source : reSources) {
    if (const uint32_t result = source->SetValueTo(vutCompare, reTargetRecordBuffer1.get(), aRecord1, nullptr))
      RaiseReference(result);
    if (const uint32_t result = source->SetValueTo(vutCompare, reTargetRecordBuffer2.get(), aRecord2, nullptr))
      RaiseReference(result);
  }
  const int32_t count = SourceCount();
  int32_t compared = 0;
  const uint32_t result = reTargetCursor->GetCursor()->CompareKeys(count, 0, false, reTargetRecordBuffer1.get(),
                                                                   false, reTargetRecordBuffer2.get(), compared);
  if (result != 0) RaiseReference(result);
  return compared != 0;
}

uint32_t TzbReferenceEngine::ProcessAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  const std::vector<TzbBaseActionEngine*>& list = reActionMapping[aBefore ? 1 : 0][aAction];
  if (list.empty()) return 0;
  TUse use(*reTargetCursor);
  bool sourceNull = false;
  const bool afterModify = aAction == eaRecordModify && !aBefore;
  const uint8_t* newRecord = nullptr;
  const uint8_t* oldRecord = nullptr;
  bool forNew = false;
  switch (aAction) {
    case eaRecordInsert:
      newRecord = RecordArg(aArgs, 1);
      break;
    case eaRecordDelete:
      newRecord = RecordArg(aArgs, 0);
      break;
    case eaRecordModify:
      newRecord = RecordArg(aArgs, 0);
      oldRecord = RecordArg(aArgs, 1);
      break;
    default:
      return EzbBaseException::zbSetMessage(zbErr::NotSupported, "Action not supported");
  }
  if (!newRecord || (aAction == eaRecordModify && !oldRecord))
    return EzbBaseException::zbSetMessage(zbErr::NotSupported, "Action not supported");
  if (afterModify) {
    if (!KeysDiffer(newRecord, oldRecord)) return 0;
    forNew = list.front()->WantsNewOnAfterModify();
    if (!SetTargetRange(forNew ? newRecord : oldRecord, sourceNull)) return 0;
  } else {
    if (!SetTargetRange(newRecord, sourceNull)) return 0;
  }
  for (TzbBaseActionEngine* engine : list) {
    if (sourceNull && engine->Descriptor()->SkipOnNull()) continue;
    if (afterModify && engine->WantsNewOnAfterModify() != forNew) {
      forNew = !forNew;
      bool ignored = false;
      if (!SetTargetRange(forNew ? newRecord : oldRecord, ignored)) return 0;
    }
    // A text left by an earlier failure with the same code is not this one's.
    EzbBaseException::SetLastConvertedException(0, std::string());
    if (const uint32_t result = engine->PerformAction(aAction, aBefore, aArgs)) return FormatError(result);
  }
  return 0;
}

uint32_t TzbReferenceEngine::FormatError(uint32_t aErrorCode) {
  uint32_t lastCode = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(lastCode, text);
  if (lastCode != aErrorCode || text.empty()) text = zbOriginalMessageMarker();
  std::string message = "Referential Integrity Violation. ";
  message += reParent->Cursor() ? reParent->Cursor()->FullName() : std::string();
  message += "(";
  for (size_t i = 0; i < reSources.size(); ++i) message += (i ? ", " : "") + reSources[i]->GetSourceName();
  message += ") -> ";
  message += reDescriptor->TargetCursor()->ReferencedTableName();
  message += "(";
  for (size_t i = 0; i < reSources.size(); ++i) message += (i ? ", " : "") + reSources[i]->GetTargetName();
  message += "): ";
  message += text;
  EzbBaseException::SetLastConvertedException(aErrorCode, message);
  return aErrorCode;
}

// ---------------------------------------------------------------------------
// Target cursors

TzbBaseTargetCursorEngine::TzbBaseTargetCursorEngine(TzbReferenceEngine* aParent,
                                                     TzbBaseTargetCursorDescriptor* aDescriptor)
    : btceParent(aParent), btceDescriptor(aDescriptor) {}

TzbBaseTargetCursorEngine::~TzbBaseTargetCursorEngine() {
  // A late close request finds the handler disconnected.
  if (auto* event = dynamic_cast<IzbRequestCloseHandlerEvent*>(btceRequestClose.Get())) event->Disconnect();
  TzbPadlockHold guard(btcePadlock);
  ++btceInUse;
  btceParent->UnprepareTarget();
  FreeCursor();
}

std::unique_ptr<TzbBaseTargetCursorEngine> TzbBaseTargetCursorEngine::CreateFor(
    TzbReferenceEngine* aParent, TzbBaseTargetCursorDescriptor* aDescriptor) {
  return EngineClassFor<TzbBaseTargetCursorEngine>(aDescriptor, "TargetCursor")->Create(aParent, aDescriptor);
}

TzbAbstractCursor* TzbBaseTargetCursorEngine::OwningCursor() const { return btceParent->Parent()->Cursor(); }

void TzbBaseTargetCursorEngine::FreeCursor() noexcept {
  TzbAbstractCursor* cursor = btceCursor;
  btceCursor = nullptr;
  if (!cursor) return;
  if (auto* server = dynamic_cast<TzbSqlAbstractCursor*>(cursor)) server->sbcSetOnRequestClose(nullptr);
  try {
    TzbAbstractServerObject::FreeObject(cursor);
  } catch (...) {
    // A cursor that fails to close is gone all the same.
  }
}

TzbAbstractCursor* TzbBaseTargetCursorEngine::GetCursor() {
  {
    TzbPadlockHold guard(btcePadlock);
    if (btceCursor) return btceCursor;
  }
  TzbAbstractCursor* cursor = nullptr;
  uint32_t result = OpenTargetCursor(OwningCursor(), cursor);
  if (result != 0) {
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    throw EzbBaseTargetCursorEngineException(btceParent->FormatError(result));
  }
  result = cursor->SwitchToIndex(btceParent->Descriptor()->TargetIndex(), -1, false);
  if (result != 0) {
    // Kept open, it would serve the next check on the wrong index.
    {
      TzbKeepLastConvertedException keep;
      TzbAbstractServerObject::FreeObject(cursor);
    }
    throw EzbBaseTargetCursorEngineException(result);
  }
  if (auto* server = dynamic_cast<TzbSqlAbstractCursor*>(cursor)) {
    if (!btceRequestClose) btceRequestClose = zbMakeRequestCloseHandler([this](TObject*) { RequestClose(); });
    server->sbcSetOnRequestClose(btceRequestClose);
  }
  TzbPadlockHold guard(btcePadlock);
  btceCursor = cursor;
  return cursor;
}

bool TzbBaseTargetCursorEngine::HasCursor() {
  TzbPadlockHold guard(btcePadlock);
  return btceCursor != nullptr;
}

void TzbBaseTargetCursorEngine::BeginUse() {
  TzbPadlockHold guard(btcePadlock);
  zbsdHoldDeadline();
  ++btceInUse;
}

void TzbBaseTargetCursorEngine::EndUse() {
  TzbPadlockHold guard(btcePadlock);
  zbsdReleaseDeadline();
  --btceInUse;
}

void TzbBaseTargetCursorEngine::RequestClose() {
  // The cursor works in the owning cursor's session, whose transaction
  // links it; it is freed only while no other thread works in that session.
  // A busy session refuses another thread at once: the request is then
  // ignored, as one during a check is.
  TzbAbstractCursor* owner = OwningCursor();
  IzbSimpleLock* session = owner ? owner->SharedLock() : nullptr;
  if (session) {
    TzbKeepLastConvertedException keep;
    try {
      session->Lock();
    } catch (...) {
      return;
    }
  }
  {
    TzbPadlockHold guard(btcePadlock);
    if (btceInUse == 0) {
      btceParent->UnprepareTarget();
      FreeCursor();
    }
  }
  if (session) {
    TzbKeepLastConvertedException keep;
    uint32_t ignored = 0;
    session->Unlock(ignored);
  }
}

uint32_t TzbTableTargetCursorEngine::OpenTargetCursor(TzbAbstractCursor* aCursor,
                                                      TzbAbstractCursor*& aTargetCursor) {
  auto* descriptor = static_cast<TzbTableTargetCursorDescriptor*>(Descriptor());
  return aCursor->Database()->CursorOpen(aTargetCursor, descriptor->TableName(), descriptor->Password(), omReadWrite,
                                         smShared, aCursor->Timeout(), false);
}

uint32_t TzbRelativeTargetCursorEngine::OpenTargetCursor(TzbAbstractCursor* aCursor,
                                                         TzbAbstractCursor*& aTargetCursor) {
  auto* descriptor = static_cast<TzbRelativeTargetCursorDescriptor*>(Descriptor());
  auto* server = dynamic_cast<TzbSqlAbstractCursor*>(aCursor);
  if (!server)
    return EzbBaseException::zbSetMessage(zbErr::NotSupported, "%s is not supported by %s",
                                          {std::string("OpenTargetCursor"), std::string(aCursor->ClassName())});
  const std::string& path = descriptor->TableName();
  const std::string base = !path.empty() && path[0] == '.' ? server->FullName() : server->RootName();
  return aCursor->Database()->CursorOpen(aTargetCursor, base + ":" + path, server->sbcExtractPassword(),
                                         omReadWrite, smShared, aCursor->Timeout(), false);
}

uint32_t TzbCloneTargetCursorEngine::OpenTargetCursor(TzbAbstractCursor* aCursor,
                                                      TzbAbstractCursor*& aTargetCursor) {
  return aCursor->Duplicate(omReadWrite, aTargetCursor);
}

// ---------------------------------------------------------------------------
// Sources

TzbBaseSourceEngine::TzbBaseSourceEngine(TzbReferenceEngine* aParent, TzbBaseSourceDescriptor* aDescriptor)
    : bseParent(aParent), bseDescriptor(aDescriptor) {
  // The dictionary the descriptor lives in describes this table's records.
  TzbDictionaryItem* fields = nullptr;
  if (aDescriptor->FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields) && fields)
    bseSourceFields = static_cast<TzbFieldsDescriptor*>(fields);
}

std::unique_ptr<TzbBaseSourceEngine> TzbBaseSourceEngine::CreateFor(TzbReferenceEngine* aParent,
                                                                    TzbBaseSourceDescriptor* aDescriptor) {
  return EngineClassFor<TzbBaseSourceEngine>(aDescriptor, "Source")->Create(aParent, aDescriptor);
}

void TzbBaseSourceEngine::Initialize(int32_t aTargetField, TzbAbstractCursor* aTargetCursor) {
  TzbBaseTableDescriptor* table = aTargetCursor->TableDescriptor();
  TzbFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr;
  if (!fields || aTargetField < 0 || aTargetField >= fields->FieldCount())
    throw EzbBaseSourceEngineException(zbErr::InvalidDescriptor, "Invalid key field of the target index");
  bseTargetFields = fields;
  bseTargetField = aTargetField;
  bseTargetOffset = fields->FieldDescriptor(aTargetField)->Offset();
}

uint32_t TzbBaseSourceEngine::ClearField(TzbValueUseType, uint8_t* aTargetBuffer) {
  bseTargetFields->SetRecordFieldNull(bseTargetField, aTargetBuffer, true);
  return 0;
}

uint32_t TzbBaseSourceEngine::SetFieldToDefault(TzbValueUseType aType, TzbAbstractCursor* aTargetCursor,
                                                uint8_t* aTargetBuffer) {
  // Null stays where the table has no default for the field.
  ClearField(aType, aTargetBuffer);
  if (auto* server = dynamic_cast<TzbSqlAbstractCursor*>(aTargetCursor))
    server->sacSetDefault(aTargetBuffer, bseTargetField);
  return 0;
}

TzbFieldSourceEngine::TzbFieldSourceEngine(TzbReferenceEngine* aParent, TzbBaseSourceDescriptor* aDescriptor)
    : TzbBaseSourceEngine(aParent, aDescriptor),
      fseFieldNumber(static_cast<TzbFieldSourceDescriptor*>(aDescriptor)->FieldNumber()) {
  if (!SourceFields()) return;
  if (fseFieldNumber < 0 || fseFieldNumber >= SourceFields()->FieldCount())
    throw EzbBaseSourceEngineException(zbErr::InvalidDescriptor, "Invalid source field number: %d", {fseFieldNumber});
  fseSourceName = SourceFields()->FieldDescriptor(fseFieldNumber)->Name();
}

TzbFieldSourceEngine::~TzbFieldSourceEngine() = default;

void TzbFieldSourceEngine::Initialize(int32_t aTargetField, TzbAbstractCursor* aTargetCursor) {
  TzbBaseSourceEngine::Initialize(aTargetField, aTargetCursor);
  if (!SourceFields()) throw EzbBaseSourceEngineException(zbErr::InvalidDescriptor, "The source table has no fields");
  TzbFieldDescriptor* source = SourceFields()->FieldDescriptor(fseFieldNumber);
  TzbFieldDescriptor* target = TargetFields()->FieldDescriptor(aTargetField);
  fseSourceOffset = source->Offset();
  fseSourceName = source->Name();
  fseTargetName = target->Name();
  fseMapper = TzbMappingMethod();
  fseMapperInst.reset();
  fseMapperInst = TzbBaseFieldMapper::CreateMapper(source, Parent()->Parent()->Cursor(), target, aTargetCursor,
                                                   nullptr, fseMapper);
}

uint32_t TzbFieldSourceEngine::SetValueTo(TzbValueUseType, uint8_t* aTargetBuffer, const uint8_t* aSourceBuffer,
                                          bool* aSourceIsNull) {
  bool local = false;
  bool& isNull = aSourceIsNull ? *aSourceIsNull : local;
  isNull = SourceFields()->IsRecordFieldNullFast(fseFieldNumber, aSourceBuffer);
  TzbFieldsDescriptor* target = TargetFields();
  if (isNull) {
    target->SetRecordFieldNull(TargetField(), aTargetBuffer, true);
    return 0;
  }
  target->SetRecordFieldNull(TargetField(), aTargetBuffer, false);
  if (!fseMapper.Assigned()) return zbErr::InvalidFieldTransformation;
  const uint32_t result =
      fseMapper(aSourceBuffer + fseSourceOffset, aTargetBuffer + TargetOffset());
  if (result == zbMapStoreNull) {
    target->SetRecordFieldNull(TargetField(), aTargetBuffer, true);
    return 0;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Actions

std::unique_ptr<TzbBaseActionEngine> TzbBaseActionEngine::CreateFor(TzbReferenceEngine* aParent,
                                                                    TzbBaseActionDescriptor* aDescriptor) {
  return EngineClassFor<TzbBaseActionEngine>(aDescriptor, "Action")->Create(aParent, aDescriptor);
}

uint32_t TzbBaseActionEngine::PerformAction(TzbEngineAction, bool, TzbActionArgs) { return 0; }

void TzbBaseActionEngine::RequestNestedTransactions() {
  if (TzbAbstractCursor* cursor = baeParent->Parent()->Cursor()) zbCheck(cursor->RequestNestedTransactions());
}

void TzbBaseActionEngine::CheckCall(TzbEngineAction aAction, bool aBefore) {
  const TzbEngineActions served = aBefore ? RequiredBeforeActions() : RequiredAfterActions();
  if ((served & zbEngineActionBit(aAction)) == 0) zbAssertionFailure("zbseRefIntEngine", __LINE__);
}

void TzbBaseActionEngine::CheckCall(TzbEngineAction aAction, bool aBefore, TzbEngineAction aServed,
                                    bool aServedBefore) const {
  if (aAction != aServed || aBefore != aServedBefore) zbAssertionFailure("zbseRefIntEngine", __LINE__);
}

namespace {

TzbAbstractCursor* TargetOf(TzbBaseActionEngine& aEngine) { return aEngine.Parent()->TargetCursor()->GetCursor(); }

// 0 when the range holds a record, 8706 when it holds none, else the error.
uint32_t FirstRelated(TzbAbstractCursor* aTarget) {
  if (const uint32_t result = aTarget->SetToBegin()) return result;
  return aTarget->RecordGetNext(zbltNoLock, nullptr);
}

}  // namespace

uint32_t TzbBlockDeleteActionEngine::PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs) {
  CheckCall(aAction, aBefore, eaRecordDelete, true);
  const uint32_t result = FirstRelated(TargetOf(*this));
  if (result == 0) return zbErr::MasterHasDetails;
  return result == zbErr::AtEndOfTable ? 0 : result;
}

TzbCascadeDeleteActionEngine::TzbCascadeDeleteActionEngine(TzbReferenceEngine* aParent,
                                                           TzbBaseActionDescriptor* aDescriptor)
    : TzbBaseActionEngine(aParent, aDescriptor) {
  RequestNestedTransactions();
}

uint32_t TzbCascadeDeleteActionEngine::PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs) {
  CheckCall(aAction, aBefore, eaRecordDelete, false);
  TzbAbstractCursor* target = TargetOf(*this);
  const uint32_t result = target->DeleteRecords();
  if (result != 0) {
    TzbKeepLastConvertedException keep;
    target->Database()->TransactionCorrupted();
  }
  return result;
}

TzbBlockModifyActionEngine::TzbBlockModifyActionEngine(TzbReferenceEngine* aParent,
                                                       TzbBaseActionDescriptor* aDescriptor)
    : TzbBaseActionEngine(aParent, aDescriptor) {
  RequestNestedTransactions();
}

uint32_t TzbBlockModifyActionEngine::PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs) {
  CheckCall(aAction, aBefore, eaRecordModify, false);
  TzbAbstractCursor* target = TargetOf(*this);
  const uint32_t result = FirstRelated(target);
  if (result == 0) {
    // The change is made already: only a rollback may end it.
    target->Database()->TransactionCorrupted();
    return zbErr::MasterHasDetails;
  }
  return result == zbErr::AtEndOfTable ? 0 : result;
}

TzbTargetRequiredActionEngine::TzbTargetRequiredActionEngine(TzbReferenceEngine* aParent,
                                                             TzbBaseActionDescriptor* aDescriptor)
    : TzbBaseActionEngine(aParent, aDescriptor) {
  RequestNestedTransactions();
}

uint32_t TzbTargetRequiredActionEngine::PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs) {
  CheckCall(aAction, aBefore);
  TzbAbstractCursor* target = TargetOf(*this);
  if (FirstRelated(target) == 0) return 0;
  target->Database()->TransactionCorrupted();
  return zbErr::MasterRecordMissing;
}

TzbBaseChangeTargetsActionEngine::TzbBaseChangeTargetsActionEngine(TzbReferenceEngine* aParent,
                                                                   TzbBaseActionDescriptor* aDescriptor)
    : TzbBaseActionEngine(aParent, aDescriptor) {
  RequestNestedTransactions();
}

uint32_t TzbBaseChangeTargetsActionEngine::PerformAction(TzbEngineAction aAction, bool aBefore,
                                                         TzbActionArgs aArgs) {
  CheckCall(aAction, aBefore, ServedAction(), false);
  TzbReferenceEngine* reference = Parent();
  TzbAbstractCursor* target = TargetOf(*this);
  uint8_t* buffer = reference->TargetRecordBuffer1();
  std::vector<uint8_t> before(reference->TargetRecordLength());
  // Whether the action changes the record in buffer (then left changed).
  auto change = [&]() {
    std::memcpy(before.data(), buffer, before.size());
    for (int32_t i = 0; i < reference->SourceCount(); ++i)
      if (const uint32_t code = ChangeField(reference->Source(i), buffer, aArgs)) {
        target->RecordLockRelease(false);
        RaiseSourceError(code);
      }
    return std::memcmp(before.data(), buffer, before.size()) != 0;
  };
  uint32_t result = target->SetToBegin();
  if (result == 0) result = target->RecordGetNext(zbltWriteLock, buffer);
  while (result == 0) {
    if (!change()) {
      // Holds the value already (a null cleared, a default equal to the old
      // key): nothing to write.
      target->RecordLockRelease(false);
    } else {
      result = target->RecordModify(buffer, true);
      if (result != 0) {
        TzbKeepLastConvertedException keep;
        target->RecordLockRelease(false);
        break;
      }
    }
    result = target->RecordGetNext(zbltWriteLock, buffer);
  }
  if (result != zbErr::AtEndOfTable) return result;
  // What is left in the range holds the value written; a record that does
  // not was never changed.
  result = target->SetToBegin();
  if (result == 0) result = target->RecordGetNext(zbltNoLock, buffer);
  while (result == 0) {
    if (change())
      return EzbBaseException::zbSetMessage(zbErr::MasterHasDetails,
                                            "A detail record still refers to the master after the action");
    result = target->RecordGetNext(zbltNoLock, buffer);
  }
  return result == zbErr::AtEndOfTable ? 0 : result;
}

uint32_t TzbClearDeleteActionEngine::ChangeField(TzbBaseSourceEngine* aSource, uint8_t* aBuffer, TzbActionArgs) {
  return aSource->ClearField(vutRecordDelete, aBuffer);
}
void TzbClearDeleteActionEngine::RaiseSourceError(uint32_t aCode) {
  throw EzbClearDeleteActionEngineException(aCode);
}

uint32_t TzbClearModifyActionEngine::ChangeField(TzbBaseSourceEngine* aSource, uint8_t* aBuffer, TzbActionArgs) {
  return aSource->ClearField(vutRecordModify, aBuffer);
}
void TzbClearModifyActionEngine::RaiseSourceError(uint32_t aCode) {
  throw EzbClearModifyActionEngineException(aCode);
}

uint32_t TzbSetDefaultDeleteActionEngine::ChangeField(TzbBaseSourceEngine* aSource, uint8_t* aBuffer,
                                                      TzbActionArgs) {
  return aSource->SetFieldToDefault(vutRecordDelete, Parent()->TargetCursor()->GetCursor(), aBuffer);
}
void TzbSetDefaultDeleteActionEngine::RaiseSourceError(uint32_t aCode) {
  throw EzbSetDefaultDeleteActionEngineException(aCode);
}

uint32_t TzbSetDefaultModifyActionEngine::ChangeField(TzbBaseSourceEngine* aSource, uint8_t* aBuffer,
                                                      TzbActionArgs) {
  return aSource->SetFieldToDefault(vutRecordModify, Parent()->TargetCursor()->GetCursor(), aBuffer);
}
void TzbSetDefaultModifyActionEngine::RaiseSourceError(uint32_t aCode) {
  throw EzbSetDefaultModifyActionEngineException(aCode);
}

uint32_t TzbCascadeModifyActionEngine::ChangeField(TzbBaseSourceEngine* aSource, uint8_t* aBuffer,
                                                   TzbActionArgs aArgs) {
  return aSource->SetValueTo(vutRecordModify, aBuffer, RecordArg(aArgs, 0), nullptr);
}
void TzbCascadeModifyActionEngine::RaiseSourceError(uint32_t aCode) {
  throw EzbCascadeModifyActionEngineException(aCode);
}

// ---------------------------------------------------------------------------
// Registrations

namespace {

const TzbRegistration<TzbRefIntegrityEngine> sRefIntegrity;
const TzbRegistration<TzbReferenceEngine> sReference;
const TzbRegistration<TzbTableTargetCursorEngine> sTableTarget;
const TzbRegistration<TzbRelativeTargetCursorEngine> sRelativeTarget;
const TzbRegistration<TzbCloneTargetCursorEngine> sCloneTarget;
const TzbRegistration<TzbFieldSourceEngine> sFieldSource;
const TzbRegistration<TzbBlockDeleteActionEngine> sBlockDelete;
const TzbRegistration<TzbCascadeDeleteActionEngine> sCascadeDelete;
const TzbRegistration<TzbClearDeleteActionEngine> sClearDelete;
const TzbRegistration<TzbSetDefaultDeleteActionEngine> sSetDefaultDelete;
const TzbRegistration<TzbBlockModifyActionEngine> sBlockModify;
const TzbRegistration<TzbCascadeModifyActionEngine> sCascadeModify;
const TzbRegistration<TzbClearModifyActionEngine> sClearModify;
const TzbRegistration<TzbSetDefaultModifyActionEngine> sSetDefaultModify;
const TzbRegistration<TzbTargetRequiredActionEngine> sTargetRequired;

}  // namespace
