#pragma once
// The component state machine: every server part that can be switched on and
// off moves between inactive, stopped and started one step at a time, asks
// and informs the components linked to it at every step, pulls up what it
// depends on before it goes up and takes down what depends on it before it
// goes down.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/zbllComponent.h"

enum TzbState : uint8_t { zbsInactive = 0, zbsUnsupported = 1, zbsStopped = 2, zbsStarted = 3 };

enum TzbStateTransition : uint8_t {
  zbstNone = 0,
  zbstInitializing = 1,  // Inactive -> Stopped
  zbstDeactivating = 2,  // Stopped -> Inactive
  zbstStarting = 3,      // Stopped -> Started
  zbstStopping = 4,      // Started -> Stopped
  zbstInvalid = 5,
};

inline constexpr const char* zbStateNames[4] = {"Inactive", "Unsupported", "Stopped", "Started"};
inline constexpr const char* zbStateTransitionNames[6] = {"None",     "Initializing", "Deactivating",
                                                          "Starting", "Stopping",     "Invalid"};

// The name of a state or a step; empty for a value outside the enumeration.
std::string zbMapStateToString(TzbState aState);
std::string zbMapStateTransitionToString(TzbStateTransition aStateTransition);

// [current][target]: the next state on the way.
inline constexpr TzbState scNextState[4][4] = {
    {zbsInactive, zbsUnsupported, zbsStopped, zbsStopped},
    {zbsUnsupported, zbsUnsupported, zbsUnsupported, zbsUnsupported},
    {zbsInactive, zbsInactive, zbsStopped, zbsStarted},
    {zbsStopped, zbsStopped, zbsStopped, zbsStarted},
};

// [current][next]: the step between them.
inline constexpr TzbStateTransition scTransitionTable[4][4] = {
    {zbstNone, zbstNone, zbstInitializing, zbstInvalid},
    {zbstInvalid, zbstNone, zbstInvalid, zbstInvalid},
    {zbstDeactivating, zbstInvalid, zbstNone, zbstStarting},
    {zbstInvalid, zbstInvalid, zbstStopping, zbstNone},
};

inline constexpr bool scUpTransition[6] = {false, true, false, true, false, false};

// The parameter of notifications zbnoStateChanging and zbnoStateChanged.
struct TzbStateChange {
  TzbState From;
  TzbState To;
};

ZB_DECLARE_COMPONENT_EXCEPTION(EzbStateComponentException, EzbLoggableComponentException);
// Raised by a linked component while it is told of a coming step, to veto
// the step. Silent: the change ends quietly.
ZB_DECLARE_EXCEPTION(EzbAbortStateChange, EAbort);

class IzbStateComponentInfo31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{D3AFD042-0815-48BA-A374-259D67884963}"};
  virtual TzbState GetState() = 0;

 protected:
  ~IzbStateComponentInfo31000() = default;
};

class TzbStateComponentInfo : public TzbLoggableComponentInfo, public IzbStateComponentInfo31000 {
 public:
  using TzbLoggableComponentInfo::TzbLoggableComponentInfo;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbState GetState() override;  // Inactive once disconnected
};

// States and the step work that moves between them:
//
//              scInitializing              scStarting
//   Inactive -----------------> Stopped -----------------> Started
//      |     <-----------------         <-----------------
//      |       scDeactivating              scStopping
//      |  (no step work)
//      v
//   Unsupported        final: every later request is ignored
//
// scSetState moves one step per pass through scNextState and
// scTransitionTable, so Started and Inactive are always two steps apart.
// StateTransition holds the step under way while linked components are asked
// (zbnoStateChanging, which they may veto with EzbAbortStateChange), while
// its work runs and while they are told (zbnoStateChanged). A failing step
// runs its counter-step (scDeactivating after scInitializing, scStopping
// after scStarting), logs one line, closes the component down to Inactive
// and raises the error again; going down to Inactive never fails.
//
// State changes run on the calling thread; callers serialise the changes of
// one link graph. A component already in a transition does not follow
// others, which breaks cycles in the graph. While the component is being
// destroyed (csDestroying), vetoes are ignored: it is closed either way.
class TzbStateComponent : public TzbLoggableComponent {
  ZB_CLASS(TzbStateComponent, TzbLoggableComponent)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbStateComponentException)

 public:
  explicit TzbStateComponent(TComponent* aOwner);
  // Closing needs the whole object: BeforeDestruction does it.
  ~TzbStateComponent() override;

  TzbState State() const noexcept { return scState; }
  void SetState(TzbState aValue) { scSetState(aValue); }
  TzbStateTransition StateTransition() const noexcept { return scStateTransition; }
  // When the component last entered Started; 0 when it is not Started.
  TDateTime StartTime() const noexcept { return scStartTime; }
  // An activation the host applies after loading settings (0: none).
  uint8_t SavedActive() const noexcept { return scSavedActive; }
  void SetSavedActive(uint8_t aValue) noexcept { scSavedActive = aValue; }
  bool Enabled() const noexcept { return scEnabled; }
  bool ActiveRuntime() const noexcept { return scActiveRuntime; }
  bool ActiveDesigntime() const noexcept { return scActiveDesigntime; }
  const TNotifyEvent& OnStateChanged() const noexcept { return scOnStateChanged; }
  void SetOnStateChanged(TNotifyEvent aValue) { scOnStateChanged = std::move(aValue); }
  const TNotifyEvent& OnStateTransChanged() const noexcept { return scOnStateTransChanged; }
  void SetOnStateTransChanged(TNotifyEvent aValue) { scOnStateTransChanged = std::move(aValue); }

  bool Active() { return GetActive(); }
  void SetActive(bool aValue) { scSetActive(aValue); }
  bool Connected() { return GetActive(); }
  void SetConnected(bool aValue) { scSetActive(aValue); }
  void Open() { scSetActive(true); }
  void Connect() { scSetActive(true); }
  void Close() { scSetActive(false); }

  // A disabled component cannot initialise or start; disabling closes it.
  virtual void SetEnabled(bool aValue);
  // True in Stopped and Started.
  virtual bool GetActive();
  // True: to Started. False: to Inactive, unless Unsupported.
  virtual void scSetActive(bool aActive);
  virtual void SetActiveDesigntime(bool aValue);
  virtual void SetActiveRuntime(bool aValue);
  // The driver; see the class comment.
  virtual void scSetState(TzbState aTarget);

  // Requirements of operations that need a state. While designing or
  // updating they bring the component there; otherwise they raise.
  virtual void scCheckInactive();
  virtual void scCheckInactiveOrStopped();
  virtual void scCheckStarted();

  virtual bool UIStateVisible() { return true; }
  // Activates when SavedActive is set, then clears it; a failing
  // activation leaves it set.
  virtual void SwitchToSavedActive();

  void Loaded() override;
  void BeforeDestruction() override;
  // "Uptime" first when scShowUpTime.
  void GetStatsCaptions(TStringList& aList) override;
  void GetStatsValues(TStringList& aList) override;
  void zbcAddExceptionData(IzbExceptionDataContainer* aContainer) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

  // Settings "Active" and "EventLogEnabled" (Booleans, default "false").
  // Loading applies EventLogEnabled at once and keeps Active in SavedActive
  // (1 or 0) for SwitchToSavedActive. Settings stream block: integer 1,
  // EventLogEnabled, Active.
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;

 protected:
  // Moves this component to the state a linked one is about to enter when
  // scFollowDependency agrees.
  virtual void scDependencyStateChange(TzbStateComponent* aOther, bool aChanging, TzbState aOtherFrom,
                                       TzbState aOtherTo);
  // Only announced steps are followed: up when aOther needs this component,
  // down when this component needs aOther.
  virtual bool scFollowDependency(TzbStateComponent* aOther, bool aChanging,
                                  TzbStateTransition aOtherTransition, TzbState aOtherTo);
  // Whether this component needs aOther to be up.
  virtual bool scDependsOn(TzbStateComponent* aOther);

  // Step work; the base does nothing.
  virtual void scInitializing() {}
  virtual void scDeactivating() {}
  virtual void scStarting() {}
  virtual void scStopping() {}
  virtual void scStarted() {}
  virtual void scStopped() {}

  // False when a linked component vetoes the step.
  virtual bool scAskDependents(TzbState aFrom, TzbState aTo);
  virtual void scStateChanged(TzbState aOld, TzbState aNew);
  virtual void scStateTransitionChanged();
  virtual bool scShowUpTime() { return false; }

  TzbIntf<IzbComponentInfo31000> zbcGetComponentInfo() override;

  // State, transition and start time are read by other threads (an error
  // converted on a worker names them) while a change writes them.
  std::atomic<TDateTime> scStartTime{0};
  uint8_t scSavedActive = 0;
  bool scEnabled = true;
  bool scActiveRuntime = false;
  bool scActiveDesigntime = false;
  std::atomic<TzbState> scState{zbsInactive};
  std::atomic<TzbStateTransition> scStateTransition{zbstNone};
  TNotifyEvent scOnStateChanged;
  TNotifyEvent scOnStateTransChanged;

 private:
  // Steps 3 to 5 of a pass: the step's work and the new state.
  void scRunStep(TzbState aFrom, TzbState aNext, TzbStateTransition aSaved);
  void scRestoreTransition(TzbStateTransition aSaved);
  void scLogStateChangeError(TzbState aFrom, TzbState aNext, const std::exception& aError) noexcept;
  void scCheckInvariants() const noexcept;
};

// The process-wide progress hook of the state machine: while set, it is
// called at the start of every step of every component's state change, on
// the thread that runs the change. It receives nothing: a service reports
// from it that it is still busy. Empty by default. It is the hook of
// zbSetStateChangeHook (foundation/zbllUtils.h) under its own name; set it
// through one of the two only.
class TzbStateChangeProgressHook {
 public:
  // An empty function removes the hook. Any thread; a step under way on
  // another thread may still call the hook it had.
  void Set(std::function<void()> aHook);
  void Clear() { Set(nullptr); }
  bool IsSet() const noexcept { return fSet.load(); }
  // Calls the hook when set (the state machine does this at every step).
  void operator()() const;

 private:
  std::atomic<bool> fSet{false};
};
extern TzbStateChangeProgressHook zbStateChangeProgressHook;

// A time span as whole days, "." and "hh:mm:ss" (1.02:03:04).
std::string zbFormatUptime(TDateTime aSpan);
