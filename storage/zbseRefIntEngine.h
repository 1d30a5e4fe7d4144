#pragma once
// The referential-integrity engine of a table cursor and the engines it is
// made of: one reference engine per reference of the "RefIntegrity"
// descriptor, each with its target cursor engine (how the target table is
// opened), its source engines (which values select the target records in
// the target index) and its action engines (block, require, cascade, clear
// or default the target records). Every family registers its classes by
// class name; each is found from its descriptor's class name.
//
// All calls come from the thread that works on the owning cursor, except
// the target cursor's close request, which the server may make from any
// thread; the target cursor engine's padlock orders it against the checks:
//
//   closed --GetCursor (in a check)--> open --RequestClose, not in use--> closed
//                                       |  (a request while in use is ignored)
//
// The target cursor is an ordinary cursor of the owning cursor's database,
// so what an action changes goes through the target table's own indices and
// its own referential-integrity engine: actions cascade over chains.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFieldMapper.h"
#include "foundation/zbllSync.h"
#include "storage/zbsrRefIntEngineBase.h"

class TzbBaseActionDescriptor;
class TzbBaseSourceDescriptor;
class TzbBaseTargetCursorDescriptor;
class TzbCompKeyDescriptor;
class TzbFieldSourceDescriptor;
class TzbFieldsDescriptor;
class TzbReferenceDescriptor;
class TzbReferenceEngine;

ZB_DECLARE_EXCEPTION(EzbReferenceEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseTargetCursorEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseSourceEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseActionEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseDeleteActionEngineException, EzbBaseActionEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseModifyActionEngineException, EzbBaseActionEngineException);
ZB_DECLARE_EXCEPTION(EzbClearDeleteActionEngineException, EzbBaseDeleteActionEngineException);
ZB_DECLARE_EXCEPTION(EzbSetDefaultDeleteActionEngineException, EzbBaseDeleteActionEngineException);
ZB_DECLARE_EXCEPTION(EzbCascadeModifyActionEngineException, EzbBaseModifyActionEngineException);
ZB_DECLARE_EXCEPTION(EzbClearModifyActionEngineException, EzbBaseModifyActionEngineException);
ZB_DECLARE_EXCEPTION(EzbSetDefaultModifyActionEngineException, EzbBaseModifyActionEngineException);

// Why a source is asked for a value; the field source ignores it.
enum TzbValueUseType : uint8_t { vutRangeStart, vutRangeEnd, vutCompare, vutRecordModify, vutRecordDelete };

// ---------------------------------------------------------------------------
// The engine a table cursor owns.

class TzbRefIntegrityEngine : public TzbBaseRefIntegrityEngine {
  ZB_CLASS(TzbRefIntegrityEngine, TzbBaseRefIntegrityEngine)

 public:
  // Creates the reference engines in descriptor order; 15503 for a class
  // that is not registered.
  TzbRefIntegrityEngine(TzbRefIntegrityDescriptor* aDescriptor, TzbAbstractCursor* aCursor);
  ~TzbRefIntegrityEngine() override;

  TzbRefIntegrityDescriptor* Descriptor() const noexcept { return rieDescriptor; }
  TzbAbstractCursor* Cursor() const noexcept { return rieCursor; }
  // The actions any reference acts on, after (false) or before (true) the work.
  TzbEngineActions Actions(bool aBefore) const noexcept { return rieActions[aBefore ? 1 : 0]; }
  void AddActions(bool aBefore, TzbEngineActions aActions) noexcept { rieActions[aBefore ? 1 : 0] |= aActions; }
  int32_t ReferenceCount() const noexcept { return static_cast<int32_t>(rieReferences.size()); }
  TzbReferenceEngine* Reference(int32_t aIndex) const noexcept {
    return rieReferences[static_cast<size_t>(aIndex)].get();
  }

  // The references from the last to the first; the first non-zero answer.
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;

 private:
  TzbRefIntegrityDescriptor* rieDescriptor;  // not owned
  TzbAbstractCursor* rieCursor;              // owns this engine
  std::array<TzbEngineActions, 2> rieActions{};
  std::vector<std::unique_ptr<TzbReferenceEngine>> rieReferences;
};

// ---------------------------------------------------------------------------
// Target cursors

class TzbBaseTargetCursorEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseTargetCursorEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseTargetCursorEngine, TzbReferenceEngine*, TzbBaseTargetCursorDescriptor*)

 public:
  TzbBaseTargetCursorEngine(TzbReferenceEngine* aParent, TzbBaseTargetCursorDescriptor* aDescriptor);
  // Disconnects the close handler, unprepares the parent and frees the cursor.
  ~TzbBaseTargetCursorEngine() override;
  TzbBaseTargetCursorEngine(const TzbBaseTargetCursorEngine&) = delete;
  TzbBaseTargetCursorEngine& operator=(const TzbBaseTargetCursorEngine&) = delete;

  // The class cached by aDescriptor or found by name; 15503 when none is.
  static std::unique_ptr<TzbBaseTargetCursorEngine> CreateFor(TzbReferenceEngine* aParent,
                                                              TzbBaseTargetCursorDescriptor* aDescriptor);

  TzbReferenceEngine* Parent() const noexcept { return btceParent; }
  TzbBaseTargetCursorDescriptor* Descriptor() const noexcept { return btceDescriptor; }
  // Opens the cursor when none is open, on the reference's target index.
  // Only between BeginUse and EndUse.
  TzbAbstractCursor* GetCursor();
  TzbAbstractCursor* Cursor() { return GetCursor(); }
  // Whether a cursor is open now.
  bool HasCursor();
  // A check runs between the two: a close request then waits for the next
  // one. BeginUse also holds the thread's deadline.
  void BeginUse();
  void EndUse();
  // The server wants the target table closed: frees the cursor unless a
  // check is using it or another thread works in the owning session. Any
  // thread.
  virtual void RequestClose();

 protected:
  // Opens the target for aCursor, the owning cursor; 0 or the open's code.
  virtual uint32_t OpenTargetCursor(TzbAbstractCursor* aCursor, TzbAbstractCursor*& aTargetCursor) = 0;
  // The owning cursor.
  TzbAbstractCursor* OwningCursor() const;

 private:
  void FreeCursor() noexcept;  // under the padlock

  TzbReferenceEngine* btceParent;
  TzbBaseTargetCursorDescriptor* btceDescriptor;
  TzbIntf<IzbRequestCloseHandler> btceRequestClose;
  TzbPadlock btcePadlock;
  uint32_t btceInUse = 0;                   // under btcePadlock
  TzbAbstractCursor* btceCursor = nullptr;  // owned; under btcePadlock
};

// The table named by the descriptor, with its password.
class TzbTableTargetCursorEngine : public TzbBaseTargetCursorEngine {
  ZB_CLASS(TzbTableTargetCursorEngine, TzbBaseTargetCursorEngine)

 public:
  using TzbBaseTargetCursorEngine::TzbBaseTargetCursorEngine;

 protected:
  uint32_t OpenTargetCursor(TzbAbstractCursor* aCursor, TzbAbstractCursor*& aTargetCursor) override;
};

// A nested table by a path from the owning table or from its root.
class TzbRelativeTargetCursorEngine : public TzbBaseTargetCursorEngine {
  ZB_CLASS(TzbRelativeTargetCursorEngine, TzbBaseTargetCursorEngine)

 public:
  using TzbBaseTargetCursorEngine::TzbBaseTargetCursorEngine;

 protected:
  uint32_t OpenTargetCursor(TzbAbstractCursor* aCursor, TzbAbstractCursor*& aTargetCursor) override;
};

// The owning cursor's own table, through a duplicate of it.
class TzbCloneTargetCursorEngine : public TzbBaseTargetCursorEngine {
  ZB_CLASS(TzbCloneTargetCursorEngine, TzbBaseTargetCursorEngine)

 public:
  using TzbBaseTargetCursorEngine::TzbBaseTargetCursorEngine;

 protected:
  uint32_t OpenTargetCursor(TzbAbstractCursor* aCursor, TzbAbstractCursor*& aTargetCursor) override;
};

// ---------------------------------------------------------------------------
// Sources: source i gives the value of key field i of the target index.

class TzbBaseSourceEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseSourceEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseSourceEngine, TzbReferenceEngine*, TzbBaseSourceDescriptor*)

 public:
  TzbBaseSourceEngine(TzbReferenceEngine* aParent, TzbBaseSourceDescriptor* aDescriptor);

  static std::unique_ptr<TzbBaseSourceEngine> CreateFor(TzbReferenceEngine* aParent,
                                                        TzbBaseSourceDescriptor* aDescriptor);

  TzbReferenceEngine* Parent() const noexcept { return bseParent; }
  TzbBaseSourceDescriptor* Descriptor() const noexcept { return bseDescriptor; }
  TzbFieldsDescriptor* SourceFields() const noexcept { return bseSourceFields; }
  TzbFieldsDescriptor* TargetFields() const noexcept { return bseTargetFields; }
  int32_t TargetField() const noexcept { return bseTargetField; }
  int32_t TargetOffset() const noexcept { return bseTargetOffset; }

  // Field names for the violation message.
  virtual std::string GetSourceName() = 0;
  virtual std::string GetTargetName() = 0;
  // Binds the source to field aTargetField of aTargetCursor's table.
  virtual void Initialize(int32_t aTargetField, TzbAbstractCursor* aTargetCursor);
  // Writes the source's value of aSourceBuffer into the target field of
  // aTargetBuffer; *aSourceIsNull (when given) tells whether it was null.
  // 0 or an error code.
  virtual uint32_t SetValueTo(TzbValueUseType aType, uint8_t* aTargetBuffer, const uint8_t* aSourceBuffer,
                              bool* aSourceIsNull) = 0;
  // Sets the target field null.
  virtual uint32_t ClearField(TzbValueUseType aType, uint8_t* aTargetBuffer);
  // Sets the target field to its default in aTargetCursor's table, null
  // when it has none.
  virtual uint32_t SetFieldToDefault(TzbValueUseType aType, TzbAbstractCursor* aTargetCursor, uint8_t* aTargetBuffer);

 private:
  TzbReferenceEngine* bseParent;
  TzbBaseSourceDescriptor* bseDescriptor;
  TzbFieldsDescriptor* bseSourceFields = nullptr;  // this table's
  TzbFieldsDescriptor* bseTargetFields = nullptr;
  int32_t bseTargetField = -1;
  int32_t bseTargetOffset = 0;
};

// A field of the owning table, converted to the target field's type.
class TzbFieldSourceEngine : public TzbBaseSourceEngine {
  ZB_CLASS(TzbFieldSourceEngine, TzbBaseSourceEngine)

 public:
  TzbFieldSourceEngine(TzbReferenceEngine* aParent, TzbBaseSourceDescriptor* aDescriptor);
  ~TzbFieldSourceEngine() override;

  std::string GetSourceName() override { return fseSourceName; }
  std::string GetTargetName() override { return fseTargetName; }
  void Initialize(int32_t aTargetField, TzbAbstractCursor* aTargetCursor) override;
  uint32_t SetValueTo(TzbValueUseType aType, uint8_t* aTargetBuffer, const uint8_t* aSourceBuffer,
                      bool* aSourceIsNull) override;

 private:
  int32_t fseFieldNumber;
  int32_t fseSourceOffset = 0;
  TzbMappingMethod fseMapper;
  std::unique_ptr<TzbBaseFieldMapper> fseMapperInst;
  std::string fseSourceName;
  std::string fseTargetName;
};

// ---------------------------------------------------------------------------
// Actions

class TzbBaseActionEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseActionEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseActionEngine, TzbReferenceEngine*, TzbBaseActionDescriptor*)

 public:
  TzbBaseActionEngine(TzbReferenceEngine* aParent, TzbBaseActionDescriptor* aDescriptor) noexcept
      : baeParent(aParent), baeDescriptor(aDescriptor) {}

  static std::unique_ptr<TzbBaseActionEngine> CreateFor(TzbReferenceEngine* aParent,
                                                        TzbBaseActionDescriptor* aDescriptor);

  TzbReferenceEngine* Parent() const noexcept { return baeParent; }
  TzbBaseActionDescriptor* Descriptor() const noexcept { return baeDescriptor; }

  // Runs with the target cursor's range on the related records; 0 or an
  // error code.
  virtual uint32_t PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs);
  virtual TzbEngineActions RequiredBeforeActions() { return 0; }
  virtual TzbEngineActions RequiredAfterActions() { return 0; }
  // After a modify: the range from the new record (true) or the old one.
  virtual bool WantsNewOnAfterModify() { return false; }

 protected:
  // Asks the owning cursor to run each record change in a nested
  // transaction, so what the action does is undone with it.
  void RequestNestedTransactions();
  // An internal-error exception unless the engine serves (aAction, aBefore).
  void CheckCall(TzbEngineAction aAction, bool aBefore, TzbEngineAction aServed, bool aServedBefore) const;
  void CheckCall(TzbEngineAction aAction, bool aBefore);

 private:
  TzbReferenceEngine* baeParent;
  TzbBaseActionDescriptor* baeDescriptor;
};

// Refuses the delete while related records exist (9734).
class TzbBlockDeleteActionEngine : public TzbBaseActionEngine {
  ZB_CLASS(TzbBlockDeleteActionEngine, TzbBaseActionEngine)

 public:
  using TzbBaseActionEngine::TzbBaseActionEngine;
  uint32_t PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
  TzbEngineActions RequiredBeforeActions() override { return zbEngineActionBit(eaRecordDelete); }
};

// Deletes the related records.
class TzbCascadeDeleteActionEngine : public TzbBaseActionEngine {
  ZB_CLASS(TzbCascadeDeleteActionEngine, TzbBaseActionEngine)

 public:
  TzbCascadeDeleteActionEngine(TzbReferenceEngine* aParent, TzbBaseActionDescriptor* aDescriptor);
  uint32_t PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
  TzbEngineActions RequiredAfterActions() override { return zbEngineActionBit(eaRecordDelete); }
};

// The loop the clear, set-default and cascade-modify engines share: each
// related record, write-locked, changed by ChangeField and modified; one
// that holds the value written already is left as it is. What is left in
// the range must hold that value, else the action fails with 9734.
class TzbBaseChangeTargetsActionEngine : public TzbBaseActionEngine {
  ZB_CLASS(TzbBaseChangeTargetsActionEngine, TzbBaseActionEngine)

 public:
  TzbBaseChangeTargetsActionEngine(TzbReferenceEngine* aParent, TzbBaseActionDescriptor* aDescriptor);
  uint32_t PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
  TzbEngineActions RequiredAfterActions() override { return zbEngineActionBit(ServedAction()); }

 protected:
  virtual TzbEngineAction ServedAction() const = 0;
  // 0 or a source's error code, which PerformAction raises.
  virtual uint32_t ChangeField(TzbBaseSourceEngine* aSource, uint8_t* aBuffer, TzbActionArgs aArgs) = 0;
  [[noreturn]] virtual void RaiseSourceError(uint32_t aCode) = 0;
};

#define ZB_DETAIL_RI_CHANGE_ACTION(Name, Action)                                                        \
  class Name : public TzbBaseChangeTargetsActionEngine {                                                \
    ZB_CLASS(Name, TzbBaseChangeTargetsActionEngine)                                                    \
   public:                                                                                              \
    using TzbBaseChangeTargetsActionEngine::TzbBaseChangeTargetsActionEngine;                          \
                                                                                                        \
   protected:                                                                                           \
    TzbEngineAction ServedAction() const override { return Action; }                                   \
    uint32_t ChangeField(TzbBaseSourceEngine* aSource, uint8_t* aBuffer, TzbActionArgs aArgs) override; \
    [[noreturn]] void RaiseSourceError(uint32_t aCode) override;                                        \
  }

// Set the related records' reference fields null.
ZB_DETAIL_RI_CHANGE_ACTION(TzbClearDeleteActionEngine, eaRecordDelete);
ZB_DETAIL_RI_CHANGE_ACTION(TzbClearModifyActionEngine, eaRecordModify);
// Set them to their defaults (null without one).
ZB_DETAIL_RI_CHANGE_ACTION(TzbSetDefaultDeleteActionEngine, eaRecordDelete);
ZB_DETAIL_RI_CHANGE_ACTION(TzbSetDefaultModifyActionEngine, eaRecordModify);
// Carry the new referenced values into them.
ZB_DETAIL_RI_CHANGE_ACTION(TzbCascadeModifyActionEngine, eaRecordModify);

#undef ZB_DETAIL_RI_CHANGE_ACTION

// Refuses a change of the referenced values while related records exist:
// 9734, and the transaction can only be rolled back.
class TzbBlockModifyActionEngine : public TzbBaseActionEngine {
  ZB_CLASS(TzbBlockModifyActionEngine, TzbBaseActionEngine)

 public:
  TzbBlockModifyActionEngine(TzbReferenceEngine* aParent, TzbBaseActionDescriptor* aDescriptor);
  uint32_t PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
  TzbEngineActions RequiredAfterActions() override { return zbEngineActionBit(eaRecordModify); }
};

// An inserted or changed record must have a related record: else 9733,
// and the transaction can only be rolled back.
class TzbTargetRequiredActionEngine : public TzbBaseActionEngine {
  ZB_CLASS(TzbTargetRequiredActionEngine, TzbBaseActionEngine)

 public:
  TzbTargetRequiredActionEngine(TzbReferenceEngine* aParent, TzbBaseActionDescriptor* aDescriptor);
  uint32_t PerformAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
  TzbEngineActions RequiredAfterActions() override {
    return zbEngineActionBit(eaRecordInsert) | zbEngineActionBit(eaRecordModify);
  }
  bool WantsNewOnAfterModify() override { return true; }
};

// ---------------------------------------------------------------------------
// One reference.

class TzbReferenceEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbReferenceEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbReferenceEngine, TzbRefIntegrityEngine*, TzbReferenceDescriptor*)

 public:
  TzbReferenceEngine(TzbRefIntegrityEngine* aParent, TzbReferenceDescriptor* aDescriptor);
  ~TzbReferenceEngine() override;
  TzbReferenceEngine(const TzbReferenceEngine&) = delete;
  TzbReferenceEngine& operator=(const TzbReferenceEngine&) = delete;

  static std::unique_ptr<TzbReferenceEngine> CreateFor(TzbRefIntegrityEngine* aParent,
                                                       TzbReferenceDescriptor* aDescriptor);

  TzbRefIntegrityEngine* Parent() const noexcept { return reParent; }
  TzbReferenceDescriptor* Descriptor() const noexcept { return reDescriptor; }
  TzbBaseTargetCursorEngine* TargetCursor() const noexcept { return reTargetCursor.get(); }
  bool TargetCursorPrepared() const noexcept { return reTargetCursorPrepared; }
  // Buffer 1 is also the work buffer of the actions.
  uint8_t* TargetRecordBuffer1() const noexcept { return reTargetRecordBuffer1.get(); }
  uint32_t TargetRecordLength() const noexcept { return reTargetRecordLength; }
  int32_t SourceCount() const noexcept { return static_cast<int32_t>(reSources.size()); }
  TzbBaseSourceEngine* Source(int32_t aIndex) const noexcept { return reSources[static_cast<size_t>(aIndex)].get(); }

  // Enters every action engine into the lists of the actions it serves.
  virtual void RegisterActions();
  virtual void AddActionEngine(TzbBaseActionEngine* aActionEngine, bool aBefore, TzbEngineActions aActions);
  // Opens the target and checks its index: 9997, 10023 or 10004.
  virtual void PrepareTarget();
  virtual void UnprepareTarget() noexcept;
  // Sets the target cursor's range to the records aRecord refers to; false
  // when a null source with SkipOnNull keeps the reference off aRecord.
  virtual bool SetTargetRange(const uint8_t* aRecord, bool& aSourceNull);
  // Whether aRecord1 and aRecord2 refer to different target keys.
  virtual bool KeysDiffer(const uint8_t* aRecord1, const uint8_t* aRecord2);
  virtual uint32_t ProcessAction(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs);
  // Puts the violation message naming both tables and field lists over the
  // thread's last error text; returns aErrorCode.
  virtual uint32_t FormatError(uint32_t aErrorCode);

 private:
  void InitTargetBuffers();

  TzbRefIntegrityEngine* reParent;
  TzbReferenceDescriptor* reDescriptor;
  TzbFieldsDescriptor* reFieldsDescriptor = nullptr;
  bool reTargetCursorPrepared = false;
  uint32_t reTargetRecordLength = 0;
  std::unique_ptr<uint8_t[]> reTargetRecordBuffer1;
  std::unique_ptr<uint8_t[]> reTargetRecordBuffer2;
  TzbCompKeyDescriptor* reTargetKeyDescriptor = nullptr;
  std::array<std::array<std::vector<TzbBaseActionEngine*>, zbEngineActionCount>, 2> reActionMapping;
  std::vector<std::unique_ptr<TzbBaseSourceEngine>> reSources;
  std::vector<std::unique_ptr<TzbBaseActionEngine>> reActions;
  // Last: it goes first, unpreparing this engine while the rest still lives.
  std::unique_ptr<TzbBaseTargetCursorEngine> reTargetCursor;
};
