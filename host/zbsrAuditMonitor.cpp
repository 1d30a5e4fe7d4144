#include "host/zbsrAuditMonitor.h"

#include <string>

#include "dictionary/zbsdAuditDescriptor.h"
#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "foundation/zbllException.h"
#include "platform/zbVariant.h"

namespace {

constexpr uint32_t kAuditCursorTimeout = 10000;  // ms
constexpr uint32_t kWholeBlob = 0xFFFFFFFF;

const char* const kUserIDField = "Audit User ID";
const char* const kCustomDataField = "Audit Custom Data";
const char* const kUpdateTypeField = "Audit Update Type";
const char* const kUserIDOption = "AuditUserID";
const char* const kCustomDataOption = "AuditCustomData";

bool IsRecordChange(TzbEngineAction aAction) noexcept {
  return aAction == eaRecordInsert || aAction == eaRecordModify || aAction == eaRecordDelete;
}

// The record image an audit keeps: the inserted record, the new image of a
// modify, the last image of a deleted record.
uint8_t* ImageOf(TzbEngineAction aAction, TzbActionArgs aArgs) noexcept {
  const size_t index = aAction == eaRecordInsert ? 1 : 0;
  if (index >= aArgs.size()) return nullptr;
  return static_cast<uint8_t*>((aArgs.begin() + index)->P);
}

const char* UpdateTypeOf(TzbEngineAction aAction) noexcept {
  switch (aAction) {
    case eaRecordInsert: return "I";
    case eaRecordModify: return "U";
    default: return "D";
  }
}

// The cursor's effective option; empty when nothing up to the session sets
// it. Other failures raise.
std::string EffectiveOption(TzbServerTableCursor& aCursor, const char* aName) {
  std::string value;
  const uint32_t result = aCursor.OptionGetEffective(aName, value);
  if (result == zbErr::ObjectNotFound) return {};
  if (result != 0) throw EzbBaseException(result);
  return value;
}

// The audit cursor's exclusive content lock, taken for the first BLOB copy
// and held until the record is about to be inserted.
class TContentLock {
 public:
  explicit TContentLock(TzbServerTableCursor& aCursor) noexcept : fCursor(aCursor) {}
  ~TContentLock() { Release(); }
  TContentLock(const TContentLock&) = delete;
  TContentLock& operator=(const TContentLock&) = delete;

  uint32_t Ensure() {
    if (fHeld) return 0;
    const uint32_t result = fCursor.sbcBeginContentLock(true, false);
    fHeld = result == 0;
    return result;
  }
  void Release() noexcept {
    if (!fHeld) return;
    fHeld = false;
    fCursor.sbcEndContentLock();
  }

 private:
  TzbServerTableCursor& fCursor;
  bool fHeld = false;
};

}  // namespace

TzbAuditDescriptor* zbFindAuditDescriptor(TzbBaseTableDescriptor* aTable) {
  TzbCustomDescsDescriptor* customs = aTable ? aTable->CustomDescsDescriptor() : nullptr;
  if (!customs) return nullptr;
  const int32_t index = customs->GetCustomDescriptorFromName(zbAuditDescriptorName);
  if (index < 0) return nullptr;
  return dynamic_cast<TzbAuditDescriptor*>(customs->CustomDescriptor(index));
}

// ---------------------------------------------------------------------------
// TzbAuditMonitor

TzbAuditMonitor::TzbAuditMonitor(TComponent* aOwner) : TzbBaseEngineMonitor(aOwner) {
  SetDisplayName("Audit Monitor");
  SetDisplayCategory("Server Engine");
}

void TzbAuditMonitor::ExtendableObjectCreated(TzbExtendableServerObject* aObject) {
  TzbBaseEngineMonitor::ExtendableObjectCreated(aObject);
  if (!Active()) return;
  auto* cursor = dynamic_cast<TzbServerTableCursor*>(aObject);
  if (!cursor || !dynamic_cast<TzbServerEngine*>(ServerEngine())) return;
  TzbBaseTableDescriptor* table = cursor->TableDescriptor();
  if (!table || dynamic_cast<TzbNestedTableDescriptor*>(table)) return;
  TzbAuditDescriptor* descriptor = zbFindAuditDescriptor(table);
  if (!descriptor || !descriptor->UseAudit()) return;
  bemAttach(new TzbAuditExtender(this, cursor, descriptor->IncludeBlobFields()));
}

void TzbAuditMonitor::amReportMismatch(TzbAuditExtender& aExtender) {
  if (aExtender.aeMismatchReported) return;
  aExtender.aeMismatchReported = true;
  lcLog("The audit log of the table \"%s\" no longer matches the table's fields: changes made through this "
        "cursor are not audited",
        {aExtender.Cursor()->FullName()}, 0, lpWarn);
}

// ---------------------------------------------------------------------------
// TzbAuditExtender

TzbAuditExtender::TzbAuditExtender(TzbAuditMonitor* aMonitor, TzbServerTableCursor* aCursor,
                                   bool aIncludeBlobFields)
    : TzbBaseEngineExtender(aMonitor, aCursor),
      aeAuditCursorEngine(std::make_unique<TzbAuditCursorEngine>(this)),
      aeCursor(aCursor),
      aeIncludeBlobFields(aIncludeBlobFields) {}

TzbAuditExtender::~TzbAuditExtender() { aeAuditCursorEngine.reset(); }

void TzbAuditExtender::PrepareCursor() {
  TzbAuditCursorEngine& engine = *aeAuditCursorEngine;
  engine.BeginUse();
  try {
    if (!aeCursorPrepared.load()) {
      engine.GetCursor();
      aeCursorPrepared.store(true);
    }
  } catch (...) {
    engine.EndUse();
    throw;
  }
  engine.EndUse();
}

uint32_t TzbAuditExtender::Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  // Every action of the cursor comes here (reads too): the cheap test first.
  if (aBefore || !IsRecordChange(aAction)) return 0;
  auto* monitor = dynamic_cast<TzbAuditMonitor*>(Monitor());
  if (!monitor || !monitor->Active()) return 0;
  TzbAuditCursorEngine& engine = *aeAuditCursorEngine;
  try {
    if (!aeCursorPrepared.load()) PrepareCursor();
    // The check, the reopen and the write under one use, so that a close
    // request cannot take the cursor away in between.
    engine.BeginUse();
    uint32_t result = 0;
    try {
      TzbServerTableCursor& audit = *engine.GetCursor();
      // The table must still carry its audit descriptor, and the audit log
      // must still hold every field of the table where it was.
      TzbBaseTableDescriptor* table = aeCursor->TableDescriptor();
      TzbFieldsDescriptor* logFields = audit.TableDescriptor()->FieldsDescriptor();
      const bool fits = table && zbFindAuditDescriptor(table) &&
                        TzbAuditDescriptor::FieldsDescriptorContainsAllFields(logFields, table->FieldsDescriptor());
      if (fits)
        result = WriteAuditRecord(audit, aAction, aArgs);
      else
        monitor->amReportMismatch(*this);
    } catch (...) {
      engine.EndUse();
      throw;
    }
    engine.EndUse();
    return result;
  } catch (...) {
    return zbConvertException(std::current_exception(), nullptr, nullptr, aeCursor->MinVersion());
  }
}

uint32_t TzbAuditExtender::WriteAuditRecord(TzbServerTableCursor& aAuditCursor, TzbEngineAction aAction,
                                            TzbActionArgs aArgs) {
  TzbAuditCursorEngine& engine = *aeAuditCursorEngine;
  const uint8_t* image = ImageOf(aAction, aArgs);
  if (!image) return zbErr::InvalidParameter;
  TzbFieldsDescriptor& source = *aeCursor->TableDescriptor()->FieldsDescriptor();
  TzbFieldsDescriptor& target = *aAuditCursor.TableDescriptor()->FieldsDescriptor();
  engine.ClearBuffer();
  uint8_t* buffer = engine.RecordBuffer();
  TContentLock contentLock(aAuditCursor);
  for (int32_t i = 0; i < source.FieldCount(); ++i) {
    if (!zbcBlobTypes.Contains(target.FieldDescriptor(i)->FieldType())) {
      target.fsdSetFieldByIndexAsVariant(buffer, i, source.fsdGetFieldByIndexAsVariant(image, i));
      continue;
    }
    // The buffer starts with every field null.
    if (!aeIncludeBlobFields) continue;
    bool isNull = true;
    int64_t blobNr = 0;
    source.GetRecordField(i, image, isNull, &blobNr);
    if (isNull) continue;
    uint32_t result = contentLock.Ensure();
    int64_t copyNr = 0;
    if (result == 0) result = aAuditCursor.sbcBlobCopyPrim(aeCursor, i, blobNr, i, copyNr, kWholeBlob);
    if (result != 0) return result;
    target.SetRecordField(i, buffer, &copyNr);
  }
  contentLock.Release();
  // The session that made the change; the audit cursor lives in it.
  std::string user = aAuditCursor.Session() ? aAuditCursor.Session()->UserName() : std::string();
  if (user.empty()) user = EffectiveOption(*aeCursor, kUserIDOption);
  const std::string customData = EffectiveOption(*aeCursor, kCustomDataOption);
  target.fsdSetFieldByIndexAsVariant(buffer, engine.UpdateTypeFieldIndex(), Variant(UpdateTypeOf(aAction)));
  target.fsdSetFieldByIndexAsVariant(buffer, engine.UserIDFieldIndex(), Variant(user));
  target.fsdSetFieldByIndexAsVariant(buffer, engine.UserDataFieldIndex(), Variant(customData));
  // "Audit Changed At" is still null: the insert's default value fills it.
  return aAuditCursor.RecordInsert(zbltNoLock, buffer);
}

// ---------------------------------------------------------------------------
// TzbAuditCursorEngine

TzbAuditCursorEngine::TzbAuditCursorEngine(TzbAuditExtender* aParent) : aceParent(aParent) {}

TzbAuditCursorEngine::~TzbAuditCursorEngine() {
  // A close request that comes later finds the handler disconnected.
  if (auto* event = dynamic_cast<IzbRequestCloseHandlerEvent*>(aceRequestCloseHandler.Get())) event->Disconnect();
  TzbReleased released;
  {
    TzbPadlockHold guard(acePadlock);
    ++aceInUse;  // a close request running now leaves the cursor to us
    aceParent->UnprepareCursor();
    released = TakeCursor();
  }
  // Outside the padlock: a close request may hold the table's cursor list
  // while it waits for the padlock, and freeing the cursor needs that list.
  FreeReleased(released);
}

TzbAuditCursorEngine::TzbReleased TzbAuditCursorEngine::TakeCursor() noexcept {
  TzbReleased released;
  released.Cursor = aceCursor;
  released.Buffer = aceRecordBuffer;
  released.Allocator = aceRecordAllocator;
  aceCursor = nullptr;
  aceRecordBuffer = nullptr;
  aceRecordAllocator = TzbMemoryPool();
  // A cursor destroyed elsewhere is only forgotten.
  if (released.Cursor && aceCursorGone.load()) released.Cursor = nullptr;
  return released;
}

void TzbAuditCursorEngine::FreeReleased(TzbReleased& aReleased) noexcept {
  if (aReleased.Buffer) aReleased.Allocator.Dispose(aReleased.Buffer);
  TzbServerTableCursor* cursor = aReleased.Cursor;
  aReleased.Cursor = nullptr;
  if (!cursor) return;
  TzbKeepLastConvertedException keep;
  cursor->sbcSetOnRequestClose(nullptr);
  try {
    TzbAbstractServerObject::FreeObject(cursor);
  } catch (...) {
    // A cursor that fails to close is gone all the same.
  }
}

void TzbAuditCursorEngine::BeginUse() {
  TzbPadlockHold guard(acePadlock);
  ++aceInUse;
}

void TzbAuditCursorEngine::EndUse() {
  TzbPadlockHold guard(acePadlock);
  --aceInUse;
}

bool TzbAuditCursorEngine::HasCursor() {
  TzbPadlockHold guard(acePadlock);
  return aceCursor && !aceCursorGone.load();
}

void TzbAuditCursorEngine::ClearBuffer() {
  TzbPadlockHold guard(acePadlock);
  if (!aceCursor || !aceRecordBuffer) return;
  aceCursor->TableDescriptor()->FieldsDescriptor()->InitRecord(aceRecordBuffer);
}

TzbServerTableCursor* TzbAuditCursorEngine::GetCursor() {
  {
    TzbReleased gone;
    {
      TzbPadlockHold guard(acePadlock);
      if (aceCursor && !aceCursorGone.load()) return aceCursor;
      // Closed by someone else (its session or its table): open anew.
      if (aceCursor) gone = TakeCursor();
    }
    FreeReleased(gone);
  }
  TzbServerTableCursor* audited = aceParent->Cursor();
  auto* database = dynamic_cast<TzbServerDatabase*>(audited->Database());
  if (!database) throw EzbBaseException(zbErr::InvalidHandle);
  TzbAbstractCursor* opened = nullptr;
  const uint32_t result =
      database->CursorOpen(opened, audited->FullName() + ":" + zbAuditTableName, audited->sbcExtractPassword(),
                           omReadWrite, smShared, kAuditCursorTimeout, false);
  if (result != 0) {
    if (opened) {
      TzbKeepLastConvertedException keep;
      TzbAbstractServerObject::FreeObject(opened);
    }
    throw EzbBaseException(result);
  }
  auto* cursor = dynamic_cast<TzbServerTableCursor*>(opened);
  if (!cursor) {
    TzbAbstractServerObject::FreeObject(opened);
    throw EzbBaseException(zbErr::NotSupported);
  }
  TzbFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
  const TzbMemoryPool allocator = zbGetMemoryPool(fields.RecordLength() + 8);
  uint8_t* buffer = static_cast<uint8_t*>(allocator.Alloc());
  aceCursorGone.store(false);
  cursor->SetDestroyFlag(&aceCursorGone);
  if (!aceRequestCloseHandler) aceRequestCloseHandler = zbMakeRequestCloseHandler([this](TObject*) { RequestClose(); });
  cursor->sbcSetOnRequestClose(aceRequestCloseHandler);
  TzbPadlockHold guard(acePadlock);
  aceCursor = cursor;
  aceRecordAllocator = allocator;
  aceRecordBuffer = buffer;
  aceUserIDFieldIndex = fields.GetFieldFromName(kUserIDField);
  aceUserDataFieldIndex = fields.GetFieldFromName(kCustomDataField);
  aceUpdateType = fields.GetFieldFromName(kUpdateTypeField);
  return cursor;
}

void TzbAuditCursorEngine::RequestClose() {
  // The audit cursor takes part in the audited session's transaction, so it
  // is freed only while no other thread works in that session. A busy
  // session refuses another thread at once: the request is then ignored, as
  // one during an audit is.
  TzbServerTableCursor* owner = aceParent->Cursor();
  IzbSimpleLock* session = owner ? owner->SharedLock() : nullptr;
  if (session) {
    TzbKeepLastConvertedException keep;
    try {
      session->Lock();
    } catch (...) {
      return;
    }
  }
  TzbReleased released;
  {
    TzbPadlockHold guard(acePadlock);
    if (aceInUse == 0) {
      aceParent->UnprepareCursor();
      released = TakeCursor();
    }
  }
  FreeReleased(released);
  if (session) {
    TzbKeepLastConvertedException keep;
    uint32_t ignored = 0;
    session->Unlock(ignored);
  }
}

namespace {

struct TAuditMonitorUnit {
  TAuditMonitorUnit() { TzbRegisterableComponent::zbcRegister<TzbAuditMonitor>(); }
  ~TAuditMonitorUnit() { TzbRegisterableComponent::zbcUnregister<TzbAuditMonitor>(); }
} sUnit;

}  // namespace
