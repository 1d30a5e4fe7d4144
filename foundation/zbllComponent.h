#pragma once
// The engine's component model: components with display names, categories
// and statistics, two-way links between them and the notifications that
// travel over those links, walks and broadcasts over the linked graph, raise
// operations whose messages name the component, the registry of component
// classes by name, the event-log link, the information objects that remote
// administration reads, and the plain persistent base of engines and
// descriptors.
//
// Destroying a component: Free() or `delete` (see platform/zbClasses.h), or
// its owner does it. Everything that needs the whole object happens in
// BeforeDestruction: the information object lets go of the component, the
// destruction is announced once to every linked component (each unlinks it
// and clears its reference to it), the lifetime monitor learns of the end,
// and the owned components are destroyed. Components are heap objects only;
// a destructor never throws and never calls a virtual operation of the dying
// component.
//
// Links: every property that refers to another component follows one
// pattern in its setter: nothing when the value is unchanged; unlink the old
// one; store; link the new one. Its zbcNotification clears the reference
// when the referenced component announces its destruction.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"
#include "foundation/zbllList.h"
#include "foundation/zbllLogWriter.h"
#include "foundation/zbllTypes.h"
#include "platform/zbClasses.h"
#include "platform/zbInterface.h"

// Names the build in version texts: build type, edition and word size.
const char* zbBuildDescription() noexcept;

class IzbLogData;
class TStringList;
class TzbBaseComponentConfiguration;
class TzbBaseLog;
class TzbBaseSettings;
class TzbComponent;
class TzbReader;
class TzbRegisterableComponent;
class TzbWriter;

// What a notification tells. Codes not named here pass through untouched and
// belong to descendants.
enum TzbNotifyOp : uint8_t {
  zbnoDestroying = 1,     // the sender is being destroyed
  zbnoStateChanging = 4,  // the sender's state is about to change (TzbStateChange)
  zbnoStateChanged = 5,   // the sender's state has changed (TzbStateChange)
  zbnoIterate = 6,        // graph walk (TzbIterationData)
  zbnoBroadcast = 9,      // broadcast (TzbBroadcastData)
};

// ---------------------------------------------------------------------------
// Exceptions

// Messages read "ZorbeDB: <component>: <text> [$code/code]", or end in
// "[no error code]" for the forms without a code. The component is its Name,
// "<unnamed <class> instance>" without one, "<nil pointer>" without a
// component. The forms with a code alone take the thread's pending text for
// that code, else the code's standard text.
class EzbComponentException : public EzbBaseException {
 public:
  EzbComponentException(const TComponent* aComponent, const std::string& aMsg);
  EzbComponentException(const TComponent* aComponent, const std::string& aMsg, TzbFormatArgs aArgs);
  EzbComponentException(const TComponent* aComponent, int64_t aErrorCode);
  EzbComponentException(const TComponent* aComponent, int64_t aErrorCode, const std::string& aAltMsg);
  EzbComponentException(const TComponent* aComponent, int64_t aErrorCode, const std::string& aAltMsg,
                        TzbFormatArgs aArgs);
  EzbComponentException(const TComponent* aComponent, const char* aMsg)
      : EzbComponentException(aComponent, std::string(aMsg)) {}

  const char* ClassName() const noexcept override { return "EzbComponentException"; }

  // How a message names aComponent.
  static std::string zbcComponentDescription(const TComponent* aComponent);

 private:
  // The base made the message without the component; this adds it.
  void ComposeMessage(const TComponent* aComponent, bool aCoded);
};

// A class reference for component exceptions: a component raises the
// exception class of its own level without knowing it statically.
class TzbComponentExceptionClass {
 public:
  // An exception of the class carrying what aPrototype carries.
  virtual std::exception_ptr Create(const EzbComponentException& aPrototype) const = 0;
  [[noreturn]] void Raise(const EzbComponentException& aPrototype) const {
    std::rethrow_exception(Create(aPrototype));
  }

 protected:
  ~TzbComponentExceptionClass() = default;
};

template <class E>
class TzbComponentExceptionClassOf final : public TzbComponentExceptionClass {
  static_assert(std::is_base_of_v<EzbComponentException, E>, "a component exception class");

 public:
  std::exception_ptr Create(const EzbComponentException& aPrototype) const override {
    return std::make_exception_ptr(E(aPrototype));
  }
};

template <class E>
const TzbComponentExceptionClass* zbComponentExceptionClassOf() noexcept {
  static const TzbComponentExceptionClassOf<E> sClass;
  return &sClass;
}

// A component exception class that adds nothing but its name.
#define ZB_DECLARE_COMPONENT_EXCEPTION(Name, Parent)                                 \
  class Name : public Parent {                                                       \
   public:                                                                           \
    using Parent::Parent;                                                            \
    explicit Name(const EzbComponentException& aFrom) : Parent(aFrom) {}             \
    const char* ClassName() const noexcept override { return #Name; }                \
  }

ZB_DECLARE_COMPONENT_EXCEPTION(EzbRegisterableComponentException, EzbComponentException);
ZB_DECLARE_COMPONENT_EXCEPTION(EzbLoggableComponentException, EzbRegisterableComponentException);
ZB_DECLARE_COMPONENT_EXCEPTION(EzbBaseLogException, EzbRegisterableComponentException);

// Names the exception class a component class raises; place it after ZB_CLASS.
#define ZB_COMPONENT_EXCEPTION_CLASS(E)                                                   \
 public:                                                                                  \
  static const TzbComponentExceptionClass* zbcStaticExceptionClass() noexcept {          \
    return zbComponentExceptionClassOf<E>();                                              \
  }                                                                                       \
  const TzbComponentExceptionClass* zbcExceptionClass() const noexcept override {        \
    return zbcStaticExceptionClass();                                                     \
  }

// ---------------------------------------------------------------------------
// Information objects for remote administration

// The class identifier under which zbcCreateInstance hands out the
// information object.
inline constexpr TGUID zbComponentInfoClassID{"{9A00537F-49C8-456A-8770-E2143749D2FC}"};

class IzbComponentInfo31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{62C02ED7-4544-43EC-A717-8E8DB13A0062}"};
  virtual std::string GetClassName() = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetDisplayName() = 0;
  virtual std::string GetDisplayCategory() = 0;
  virtual std::vector<std::string> GetStatsCaptions() = 0;
  virtual std::vector<std::string> GetStatsValues() = 0;

 protected:
  ~IzbComponentInfo31000() = default;
};

class IzbComponentInfoDisconnect : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{FC7190C6-1D67-4DB0-84D2-3ED4F22D8DEA}"};
  // Forgets the component; the queries answer empty values afterwards.
  virtual void Disconnect() = 0;

 protected:
  ~IzbComponentInfoDisconnect() = default;
};

class IzbLoggableComponentInfo31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{A777D270-3FF8-4CF2-929A-659CDBA2C02C}"};
  virtual bool GetLogEnabled() = 0;
  // The event log's information, nil when there is no event log.
  virtual TzbIntf<IzbComponentInfo31000> GetEventLogInfo() = 0;

 protected:
  ~IzbLoggableComponentInfo31000() = default;
};

// Remote clients may hold it after the component is gone: the component
// disconnects it when its destruction begins, and a query either runs while
// the component is alive or sees it disconnected.
class TzbComponentInfo : public TzbInterfacedObject,
                         public IzbComponentInfo31000,
                         public IzbComponentInfoDisconnect {
 public:
  explicit TzbComponentInfo(TzbComponent* aComponent) noexcept : ciComponent(aComponent) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  std::string GetClassName() override;
  std::string GetName() override;
  std::string GetDisplayName() override;
  std::string GetDisplayCategory() override;
  std::vector<std::string> GetStatsCaptions() override;
  std::vector<std::string> GetStatsValues() override;
  void Disconnect() override;

 protected:
  // aRead's answer for the connected component, else aDisconnected.
  template <class F, class R = std::invoke_result_t<F, TzbComponent&>>
  R WithComponent(F&& aRead, R aDisconnected = R()) {
    std::lock_guard guard(ciLock);
    return ciComponent ? aRead(*ciComponent) : aDisconnected;
  }

 private:
  std::mutex ciLock;
  TzbComponent* ciComponent;  // not owned; guarded by ciLock
};

class TzbLoggableComponentInfo : public TzbComponentInfo, public IzbLoggableComponentInfo31000 {
 public:
  using TzbComponentInfo::TzbComponentInfo;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  bool GetLogEnabled() override;
  TzbIntf<IzbComponentInfo31000> GetEventLogInfo() override;
};

// ---------------------------------------------------------------------------
// Walks

// Components kept sorted by display name, compared without regard to case
// under the system locale, so one entry per display name. The entries are
// not owned.
class TzbIterationList : public TzbSortedList {
  ZB_CLASS(TzbIterationList, TzbSortedList)

 public:
  TzbIterationList() = default;

  int8_t Compare(void* aItem1, void* aItem2) override;
  // -1 without adding when AcceptItem refuses the component.
  int32_t Add(void* aItem) override;
  virtual bool AcceptItem(TzbComponent* aComponent);

  // The settings of all listed components as one stream. Version 2 (what is
  // written): integer 2, a list of, per named component in list order, its
  // Name, the length n of its settings block as an integer, and n raw bytes
  // of the block. Reading also takes version 1 (a text of names, one per
  // line, then the blocks one after another in that order; every name must
  // be listed). Blocks of components not listed are skipped; another version
  // raises EzbBaseException 15498.
  virtual void LoadSetttingsFromStream(TzbReader& aReader);
  virtual void SaveSettingsToStream(TzbWriter& aWriter);

  TzbComponent* Items(int32_t aIndex) const { return static_cast<TzbComponent*>(blGet(aIndex)); }
};

struct TzbIterationData {
  virtual ~TzbIterationData();

  TzbIterationList* IteratonList = nullptr;  // the list being filled; not owned
  // Case-insensitive sorted class names to skip, or nil.
  std::unique_ptr<TStringList> IgnoreIterateClasses;
};

struct TzbBroadcastData : TzbIterationData {
  TzbComponent* bdSender = nullptr;  // where the broadcast started
  TzbNotifyOp bdNotifyOp = zbnoBroadcast;
  void* bdParam = nullptr;
};

// Holds the component an identifier names. Its address below 4 GB is the
// identifier; it is looked up only through the registry of live objects.
class TzbComponentIDContainer : public TzbLowObject {
  ZB_CLASS(TzbComponentIDContainer, TzbLowObject)

 public:
  explicit TzbComponentIDContainer(TzbComponent* aComponent) noexcept : cicComponent(aComponent) {}

  TzbComponent* cicComponent;
};

// ---------------------------------------------------------------------------
// Components

// Instances come from the engine allocator, zero-filled.
class TzbComponent_BCB : public TComponent {
  ZB_CLASS(TzbComponent_BCB, TComponent)

 public:
  using TComponent::TComponent;

  static void* operator new(std::size_t aSize);
  static void operator delete(TzbComponent_BCB* aObj, std::destroying_delete_t) noexcept;
  static void operator delete(void* aP) noexcept;

 protected:
  TzbInstanceDeallocator InstanceDeallocator() const noexcept override;
};

class TzbComponent : public TzbComponent_BCB, public IzbExceptionData {
  ZB_CLASS(TzbComponent, TzbComponent_BCB)

 public:
  explicit TzbComponent(TComponent* aOwner);
  ~TzbComponent() override;

  // "4.1201 " and the build description.
  std::string Version() const;
  void SetVersion(const std::string&) noexcept {}
  // The display name, else the Name, else the class name.
  std::string DisplayName() const;
  void SetDisplayName(const std::string& aValue) { zbcDisplayName = aValue; }
  // Whether the display name differs, ignoring case, from both the Name and
  // the class name (only then a stream keeps it).
  bool DisplayNameStored() const;
  // Comma-separated, e.g. "Transports,Secured".
  const std::string& DisplayCategory() const noexcept { return zbcDisplayCategory; }
  void SetDisplayCategory(const std::string& aValue) { zbcDisplayCategory = aValue; }
  // Fired by DoLoadConfig once the settings are loaded.
  const TNotifyEvent& OnSettingsLoaded() const noexcept { return zbcOnSettingsLoaded; }
  void SetOnSettingsLoaded(TNotifyEvent aValue) { zbcOnSettingsLoaded = std::move(aValue); }

  // The process-wide identifier, made on first use.
  TzbBaseID GetComponentID();
  // The component aID names; EInvalidCast when it names none.
  static TzbComponent* LookupByComponentID(TzbBaseID aID);
  TzbIntf<IzbLifetimeMonitorRef> GetLifetimeMontior();
  // Made on first use through zbcGetComponentInfo.
  TzbIntf<IzbComponentInfo31000> GetComponentInfo();

  void FillExceptionData(IzbExceptionDataContainer* aContainer, uint8_t aDetail) override;
  virtual void zbcAddExceptionData(IzbExceptionDataContainer* aContainer);

  static const TzbComponentExceptionClass* zbcStaticExceptionClass() noexcept {
    return zbComponentExceptionClassOf<EzbComponentException>();
  }
  virtual const TzbComponentExceptionClass* zbcExceptionClass() const noexcept {
    return zbcStaticExceptionClass();
  }

  // Raise an exception of zbcExceptionClass naming this component. The Res
  // forms take the system's own message texts; zbcRaiseError with a code
  // raises also for 0.
  void zbcRaiseIfError(int64_t aErrorCode) const;
  [[noreturn]] void zbcRaiseError(int64_t aErrorCode) const;
  [[noreturn]] void zbcRaiseError(const std::string& aMsg) const;
  [[noreturn]] void zbcRaiseError(const std::string& aMsg, TzbFormatArgs aArgs) const;
  [[noreturn]] void zbcRaiseErrorRes(const std::string& aMsgRes) const;
  [[noreturn]] void zbcRaiseErrorRes(const std::string& aMsgRes, TzbFormatArgs aArgs) const;
  [[noreturn]] void zbcRaiseErrorRes(int64_t aErrorCode, const std::string& aAltMsgRes) const;
  [[noreturn]] void zbcRaiseErrorRes(int64_t aErrorCode, const std::string& aAltMsgRes,
                                     TzbFormatArgs aArgs) const;

  // Links. Adding keeps one entry per component and never adds nil or the
  // component itself.
  virtual void zbcAddDependent(TzbComponent* aComponent);
  virtual void zbcRemoveDependent(TzbComponent* aComponent);
  void zbcLinkComponent(TzbComponent* aOther);
  void zbcUnlinkComponent(TzbComponent* aOther);
  bool zbcHasDependent(TzbComponent* aComponent);
  int32_t zbcDependentCount();

  // Descendants extend the receiver and call this one first.
  virtual void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam);
  // Sends to every dependent but aExclude, under the dependents' lock. A
  // receiver may unlink itself or others meanwhile; every dependent still
  // linked is reached. A receiver that raises ends the loop and the error
  // passes on, except for the destruction announcement, which reaches every
  // dependent first and raises the first error afterwards. The destruction
  // is announced once.
  virtual void zbcNotifyDependents(TzbNotifyOp aOp, void* aParam, TzbComponent* aExclude);
  // Delivers aOp to every component of the linked graph once (those of the
  // classes named in aIgnoreClasses and what lies only behind them aside),
  // the farthest first and this component last.
  virtual void zbcBroadcast(TzbNotifyOp aOp, void* aParam,
                            const std::vector<std::string>& aIgnoreClasses = {});

  // Every component reachable over the links, once per display name; the
  // caller owns the list.
  template <class TList = TzbIterationList>
  std::unique_ptr<TList> IterateDependents() {
    return IterateDependentsEx<TList>({});
  }
  // The same, not entering components of the named classes.
  template <class TList = TzbIterationList>
  std::unique_ptr<TList> IterateDependentsEx(const std::vector<std::string>& aIgnoreClasses) {
    static_assert(std::is_base_of_v<TzbIterationList, TList>, "an iteration list class");
    std::unique_ptr<TList> list(zbNew<TList>());
    zbcWalk(*list, aIgnoreClasses);
    return list;
  }

  // Whether the component can work in this process.
  virtual bool Supported() { return true; }
  // The class registered (platform/zbClasses.h) under the name of this
  // component's class, or else of the nearest ancestor, followed by aSuffix.
  virtual const TMetaClass* FindClassRecursive(const std::string& aSuffix);
  virtual bool UISettingsVisible() { return true; }
  virtual bool UIStatsVisible();
  virtual void GetStatsCaptions(TStringList& aList);
  // One value per caption.
  virtual void GetStatsValues(TStringList& aList);
  virtual void ClearStats() {}
  virtual std::string GetDisplayOnlyValue(const std::string& aValueName);

  // Settings (foundation/zbllSettings.h). Descendants declare, load and save
  // theirs after those of their ancestor. The base declares none.
  virtual void LoadConfig(TzbBaseComponentConfiguration& aConfig);
  // LoadConfig, then OnSettingsLoaded.
  void DoLoadConfig(TzbBaseComponentConfiguration& aConfig);
  virtual void GetConfigSettings(TzbBaseSettings& aSettings);
  virtual void SaveConfig(TzbBaseComponentConfiguration& aConfig);
  // The component's settings stream: each class writes its own version
  // number and data after its ancestor's; this one integer 1 and the Name.
  // A version other than the one a class reads raises 15498, and so does a
  // Name that is not this component's (compared without regard to case).
  virtual void LoadSettingsFromStream(TzbReader& aReader);
  virtual void SaveSettingsToStream(TzbWriter& aWriter);

  // The information object's answer for aInterfaceID when aClassID is
  // zbComponentInfoClassID and aOuter is nil; E_NOTIMPL otherwise.
  virtual HRESULT zbcCreateInstance(TObject* aSession, const TGUID& aClassID, IInterface* aOuter,
                                    const TGUID& aInterfaceID, void** aInterface);

  void BeforeDestruction() override;

 protected:
  virtual TzbIntf<IzbComponentInfo31000> zbcGetComponentInfo();
  // The component's own lock: it guards the dependents list and is held
  // while notifications go out. Re-entrant.
  TzbListPadlock& zbcLock() const noexcept { return *zbcDependentList; }

 private:
  void zbcWalk(TzbIterationList& aList, const std::vector<std::string>& aIgnoreClasses);
  // Takes this component into a walk; false when it is listed already (by
  // display name), ignored, or refused by the list.
  bool zbcJoinWalk(TzbIterationData& aData);
  void zbcDisconnectInfo() noexcept;
  void zbcReleaseComponentID() noexcept;

  std::string zbcDisplayName;
  std::string zbcDisplayCategory;
  TNotifyEvent zbcOnSettingsLoaded;
  TzbSortedList* zbcDependents;  // owned by zbcDependentList
  std::unique_ptr<TzbListPadlock> zbcDependentList;
  bool zbcDestroying = false;
  std::atomic<TzbComponentIDContainer*> zbcComponentID{nullptr};
  std::atomic<IzbComponentInfo31000*> zbcComponentInfo{nullptr};
  std::atomic<IzbLifetimeMonitorObject*> zbcLifetimeMonitor{nullptr};
};

// The value with thousands separators and no decimals, as statistics show
// counts.
std::string zbFormatCount(int64_t aValue);

// ---------------------------------------------------------------------------
// Registerable components

// A registered component class: its class reference, how to create one, and
// the exception class it raises.
class TzbRegisterableComponentClass final : public TObject {
 public:
  using TCreator = TzbRegisterableComponent* (*)(TComponent* aOwner);

  TzbRegisterableComponentClass(const TMetaClass* aClass, TCreator aCreator,
                                const TzbComponentExceptionClass* aExceptionClass) noexcept
      : rccClass(aClass), rccCreator(aCreator), rccExceptionClass(aExceptionClass) {}
  TzbRegisterableComponentClass(const TzbRegisterableComponentClass&) = delete;
  TzbRegisterableComponentClass& operator=(const TzbRegisterableComponentClass&) = delete;

  const TMetaClass* MetaClass() const noexcept { return rccClass; }
  std::string Name() const { return rccClass->ClassName(); }
  const TzbComponentExceptionClass* ExceptionClass() const noexcept { return rccExceptionClass; }
  TzbRegisterableComponent* Create(TComponent* aOwner) const { return rccCreator(aOwner); }

 private:
  const TMetaClass* rccClass;
  TCreator rccCreator;
  const TzbComponentExceptionClass* rccExceptionClass;
};

// One per class; T declares ZB_CLASS (its name is the registered name) and
// is constructed from its owner.
template <class T>
const TzbRegisterableComponentClass* zbRegisterableComponentClassOf();

class TzbRegisterableComponent : public TzbComponent {
  ZB_CLASS(TzbRegisterableComponent, TzbComponent)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbRegisterableComponentException)

 public:
  using TzbComponent::TzbComponent;

  // Adds T under its class name; a name already registered raises T's
  // exception class with "The class "<name>" is already registered".
  template <class T>
  static void zbcRegister() {
    zbcRegisterClass(*zbRegisterableComponentClassOf<T>());
  }
  template <class T>
  static void zbcUnregister() {
    zbcUnregisterClass(*zbRegisterableComponentClassOf<T>());
  }
  static void zbcRegisterClass(const TzbRegisterableComponentClass& aClass);
  static void zbcUnregisterClass(const TzbRegisterableComponentClass& aClass);
  // Names compared without regard to case; nil when not registered.
  static const TzbRegisterableComponentClass* FindRegisteredClass(const std::string& aClassName);
  // Clears aList, then adds the name and class (the list's object) of every
  // registered class that inherits from aBase.
  static void GetRegisteredClasses(TStringList& aList, const TMetaClass* aBase = StaticClass());
};

template <class T>
const TzbRegisterableComponentClass* zbRegisterableComponentClassOf() {
  static_assert(std::is_base_of_v<TzbRegisterableComponent, T>, "a registerable component class");
  static const TzbRegisterableComponentClass sClass(
      T::StaticClass(), [](TComponent* aOwner) -> TzbRegisterableComponent* { return new T(aOwner); },
      T::zbcStaticExceptionClass());
  return &sClass;
}

// The root of the event logs: what a loggable component writes through.
class TzbBaseLog : public TzbRegisterableComponent, public IzbLogWriter {
  ZB_CLASS(TzbBaseLog, TzbRegisterableComponent)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbBaseLogException)

 public:
  using TzbRegisterableComponent::TzbRegisterableComponent;

  bool Enabled() const noexcept { return blEnabled.load(std::memory_order_acquire); }
  virtual void SetEnabled(bool aValue);
  virtual void Clear() {}
  virtual void Flush() {}

  // A hex dump of aBufLen bytes at aBuf under the heading S.
  virtual void WriteBlock(const std::string& S, const void* aBuf, int32_t aBufLen, uint32_t aMsgNumber,
                          TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                          int32_t aWhenBias) = 0;
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override = 0;
  // aMsg formatted with aArgs.
  virtual void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber,
                           TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                           int32_t aWhenBias) = 0;
  // One entry per message.
  virtual void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber,
                            TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                            int32_t aWhenBias) = 0;
  // One entry as it stands; a log that knows only texts takes it through
  // WriteString.
  virtual void WriteLogData(IzbLogData* aLogData);

 protected:
  std::atomic<bool> blEnabled{false};  // changed under the component lock
};

// A component linked to an event log. It logs only while EventLogEnabled
// (false at creation) and an event log is set.
class TzbLoggableComponent : public TzbRegisterableComponent {
  ZB_CLASS(TzbLoggableComponent, TzbRegisterableComponent)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbLoggableComponentException)

 public:
  using TzbRegisterableComponent::TzbRegisterableComponent;

  TzbBaseLog* EventLog() const noexcept { return lcEventLog; }
  virtual bool GetEventLogEnabled() { return lcLogEnabled; }
  virtual void SetEventLog(TzbBaseLog* aValue);
  virtual void SetEventLogEnabled(bool aValue) { lcLogEnabled = aValue; }

  virtual void lcLog(const std::string& aMsg, uint32_t aMsgNumber = 0, TzbLogPriority aPriority = lpInfo,
                     const std::string& aCategory = "default", TDateTime aWhen = 0,
                     int32_t aWhenBias = zbUnknownTimeBias);
  virtual void lcLog(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber = 0,
                     TzbLogPriority aPriority = lpInfo, const std::string& aCategory = "default",
                     TDateTime aWhen = 0, int32_t aWhenBias = zbUnknownTimeBias);
  virtual void lcLog(const std::string& aMsg, const void* aData, int32_t aDataLen, uint32_t aMsgNumber = 0,
                     TzbLogPriority aPriority = lpInfo, const std::string& aCategory = "default",
                     TDateTime aWhen = 0, int32_t aWhenBias = zbUnknownTimeBias);
  virtual void lcLogs(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber = 0,
                      TzbLogPriority aPriority = lpInfo, const std::string& aCategory = "default",
                      TDateTime aWhen = 0, int32_t aWhenBias = zbUnknownTimeBias);

  // A warning about a weakness in security (a built-in password or key that
  // still works, a refused client path): written to the event log whatever
  // the logging switch says and to the system log, as lpWarn in the category
  // "Security", so that it reaches the operator with the default settings.
  // The text must hold no secret.
  void lcSecurityWarning(const std::string& aMsg, uint32_t aMsgNumber = 0);
  void lcSecurityWarning(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber = 0);
  // What the operator must hear of whatever the logging switch says (a
  // listener that cannot start, connections refused at a limit, the
  // server's start and stop): zbOperatorLog with this component's log.
  void lcOperatorLog(const std::string& aMsg, TzbLogPriority aPriority, uint32_t aMsgNumber = 0);
  // Where the component takes connections while it runs ("TCP
  // 127.0.0.1:16000"), for the server's ready line; empty when it takes
  // none or does not run.
  virtual std::string ListeningOn() { return {}; }

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  TzbIntf<IzbComponentInfo31000> zbcGetComponentInfo() override;

 private:
  // The log when logging is on, else nil.
  TzbBaseLog* lcActiveLog() noexcept;

  TzbBaseLog* lcEventLog = nullptr;  // linked
  bool lcLogEnabled = false;
};

// What TzbLoggableComponent::lcSecurityWarning does, for a caller without a
// component: aEventLog (may be nil) and the system log each get aMsg.
void zbSecurityWarning(TzbBaseLog* aEventLog, const std::string& aMsg, uint32_t aMsgNumber = 0);
// aMsg with aPriority into aEventLog (may be nil) whatever a component's
// logging switch says, as plain text into the system log, and to the
// operator's terminal while an interactive server has set one. Nothing it
// cannot write fails the caller.
void zbOperatorLog(TzbBaseLog* aEventLog, const std::string& aMsg, TzbLogPriority aPriority,
                   uint32_t aMsgNumber = 0);
// The terminal lines of zbOperatorLog go to aEcho (nil: none); it may be
// called on any thread. Answers the one set before.
std::function<void(const std::string&, TzbLogPriority)> zbSetOperatorEcho(
    std::function<void(const std::string&, TzbLogPriority)> aEcho);

// ---------------------------------------------------------------------------
// Persistent objects

// Asking a persistent object for this interface gives the object itself.
inline constexpr TGUID zbObjectIdentityIID{"{CEDF24DE-80A4-447D-8C75-EB871DC121FD}"};

// The base of engines and descriptors. Instances come from the engine
// allocator; interface references do not count (the owner frees the object).
class TzbPersistent : public TPersistent, public virtual IInterface, public IzbExceptionData {
  ZB_CLASS(TzbPersistent, TPersistent)

 public:
  TzbPersistent() noexcept = default;

  static void* operator new(std::size_t aSize);
  static void operator delete(TzbPersistent* aObj, std::destroying_delete_t) noexcept;
  static void operator delete(void* aP) noexcept;

  // zbObjectIdentityIID gives the TzbPersistent* itself; descendants answer
  // their interfaces first and then call this.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  // "SelfPtr" and "ClassName".
  virtual void AddExceptionData(IzbExceptionDataContainer* aContainer);
  void FillExceptionData(IzbExceptionDataContainer* aContainer, uint8_t aDetail) override;

 protected:
  TzbInstanceDeallocator InstanceDeallocator() const noexcept override;
};

// Observers can learn through its lifetime monitor that it died.
class TzbLifetimeTrackedPersistent : public TzbPersistent {
  ZB_CLASS(TzbLifetimeTrackedPersistent, TzbPersistent)

 public:
  TzbLifetimeTrackedPersistent() noexcept = default;
  ~TzbLifetimeTrackedPersistent() override;

  // Made on first use; every caller gets the same monitor.
  TzbIntf<IzbLifetimeMonitorRef> GetLifetimeMontior();
  void BeforeDestruction() override;

 private:
  std::atomic<IzbLifetimeMonitorObject*> ltpLifetimeMonitor{nullptr};
};
