/*
 * Moves a component between Inactive, Stopped and Started, one step per pass of the loop in
 * scSetState. The activation calls, the state checks and linked components' notifications all end
 * in that loop, which takes the next state and its step from the two tables in the header. A pass
 * asks the linked components, runs the step work, stores the new state and then tells them.
 * scStateTransition is set for the whole pass and restored afterwards, because scRunStep refuses
 * to begin a step inside another. Loaded settings only park a wish in scSavedActive, which
 * SwitchToSavedActive carries out later.
 */
#include "foundation/zbllStateComponent.h"

#include <cxxabi.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <typeinfo>

#include "foundation/zbllPlatformInterface.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllUtils.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

constexpr const char* kInvalidTransition = "Invalid state transition.";
constexpr const char* kDisabled = "The Component is disabled.";
constexpr const char* kMustBeInactive = "This component must be inactive when performing this operation.";
constexpr const char* kMustBeInactiveOrStopped =
    "This component must be inactive or stopped when performing this operation.";
constexpr const char* kMustBeStarted = "This component must be started when performing this operation.";
constexpr const char* kStateChangeError = "Error while changing state (%s -> %s): %s: %s";

// Only the upper bound needs a test, since the type is unsigned. The tables have four rows and
// columns, so a value that did not pass here must not index them.
bool IsState(uint8_t aValue) noexcept { return aValue <= zbsStarted; }

// An Exception supplies its own class name, other types are demangled from their type info.
// __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. If demangling fails,
// the raw type name is used.
std::string ExceptionClassName(const std::exception& aError) {
  if (const auto* e = dynamic_cast<const Exception*>(&aError)) return e->ClassName();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(aError).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(aError).name());
}

// Runs a counter-step after failed step work; the step's own error is the
// one that goes on.
template <class F>
void RunCounterStep(F&& aStep) noexcept {
  try {
    aStep();
  } catch (...) {
  }
}

}  // namespace

// The span counts days, and a negative one is shown as zero. A span of 1.5 gives 129600000 ms, so
// 129600 seconds, which print as "1.12:00:00".
std::string zbFormatUptime(TDateTime aSpan) {
  // Whole milliseconds first, so that a span a hair below a second still
  // counts that second.
  const long long ms = std::max(0LL, std::llround(aSpan * 86400000.0));
  const long long seconds = ms / 1000;
  return Format("%d.%.2d:%.2d:%.2d",
                {seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60, seconds % 60});
}

// ---------------------------------------------------------------------------
// The progress hook

TzbStateChangeProgressHook zbStateChangeProgressHook;

void TzbStateChangeProgressHook::Set(std::function<void()> aHook) {
  // Read before the move, because a moved-from function no longer tells whether it held a target.
  const bool set = static_cast<bool>(aHook);
  zbSetStateChangeHook(std::move(aHook));
  fSet = set;
}

void TzbStateChangeProgressHook::operator()() const { zbCallStateChangeHook(); }

// ---------------------------------------------------------------------------
// TzbStateComponentInfo

HRESULT TzbStateComponentInfo::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbStateComponentInfo31000>(this, aIID, aObj)) return S_OK;
  return TzbLoggableComponentInfo::QueryInterface(aIID, aObj);
}

// The cast relies on the info object having been made for a TzbStateComponent, as
// zbcGetComponentInfo does.
TzbState TzbStateComponentInfo::GetState() {
  return WithComponent([](TzbComponent& c) { return static_cast<TzbStateComponent&>(c).State(); },
                       zbsInactive);
}

// ---------------------------------------------------------------------------
// TzbStateComponent

TzbStateComponent::TzbStateComponent(TComponent* aOwner) : TzbLoggableComponent(aOwner) {}

TzbStateComponent::~TzbStateComponent() = default;

TzbIntf<IzbComponentInfo31000> TzbStateComponent::zbcGetComponentInfo() {
  return TzbIntf<IzbComponentInfo31000>(zbNew<TzbStateComponentInfo>(this));
}

// Closes here and not in the destructor, because the step work is virtual and a derived class's
// overrides are gone once its own destructor has run. An error from Close does not keep the base
// class from its part. The first error is held and raised at the end.
void TzbStateComponent::BeforeDestruction() {
  // Marked first, so that no linked component can veto the close.
  Destroying();
  std::exception_ptr error;
  try {
    Close();
  } catch (...) {
    error = std::current_exception();
  }
  try {
    TzbLoggableComponent::BeforeDestruction();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

void TzbStateComponent::SetEnabled(bool aValue) {
  if (aValue == scEnabled) return;
  // Closes before the flag changes, so an exception from closing leaves the component enabled.
  // Enabling only lifts the bar and starts nothing.
  if (!aValue) scSetActive(false);
  scEnabled = aValue;
}

bool TzbStateComponent::GetActive() { return scState == zbsStopped || scState == zbsStarted; }

// Going up, an Unsupported component still makes one pass, which ends with the state unchanged.
// Going down, the test leaves it out, which also spares the transition events of such a pass.
void TzbStateComponent::scSetActive(bool aActive) {
  if (aActive)
    scSetState(zbsStarted);
  else if (scState != zbsUnsupported)
    scSetState(zbsInactive);
}

// Outside the designer, or while loading, only the wish is stored, and Loaded reads it later.
// Otherwise the change runs at once.
void TzbStateComponent::SetActiveDesigntime(bool aValue) {
  scActiveDesigntime = aValue;
  if (!HasState(csDesigning) || HasState(csLoading)) return;
  try {
    scSetActive(aValue);
  } catch (...) {
    scActiveDesigntime = GetActive();
    throw;
  }
  // Read back from the state, because a veto ends scSetActive without an exception and may leave
  // the component where it was. Stopped counts as active here too.
  scActiveDesigntime = GetActive();
}

// Runtime twin of SetActiveDesigntime: in a designer or while loading the flag is only kept for
// later.
void TzbStateComponent::SetActiveRuntime(bool aValue) {
  scActiveRuntime = aValue;
  if (HasState(csDesigning) || HasState(csLoading)) return;
  try {
    scSetActive(aValue);
  } catch (...) {
    scActiveRuntime = GetActive();
    throw;
  }
  scActiveRuntime = GetActive();
}

void TzbStateComponent::Loaded() {
  TzbLoggableComponent::Loaded();
  // A component that is already up when loading ends is left alone. Otherwise the flag stored
  // during loading is applied now, and at runtime an error goes on to the caller.
  if (GetActive()) return;
  if (!HasState(csDesigning)) {
    scSetActive(scActiveRuntime);
    return;
  }
  // A designer shows the error and keeps the component as it is.
  try {
    scSetActive(scActiveDesigntime);
  } catch (...) {
    if (zbHandleExceptionHook) zbHandleExceptionHook(this);
  }
}

void TzbStateComponent::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbLoggableComponent::GetConfigSettings(aSettings);
  for (const char* name : {"Active", "EventLogEnabled"})
    aSettings.AddSetting(std::make_unique<TzbSetting>(name, zbstBoolean, Variant("false"), name));
}

void TzbStateComponent::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbLoggableComponent::LoadConfig(aConfig);
  // Settings files are edited by hand: a value that does not convert is
  // refused naming its key, and neither value is taken.
  auto read = [&](const char* aName, const Variant& aDefault, const char* aKind, auto aConvert) {
    const Variant value = aConfig.GetValue(aName, aDefault);
    try {
      return aConvert(value);
    } catch (const EVariantError&) {
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold %s: \"%s\"",
                       {aName, aKind, VarToStr(value)});
    }
  };
  const bool logEnabled = read("EventLogEnabled", Variant(GetEventLogEnabled()), "a Boolean",
                               [](const Variant& aValue) { return aValue.AsBoolean(); });
  // Converted as an integer, so any non-zero number means active. The default is the activation
  // still pending, not the current state.
  const bool active = read("Active", Variant(scSavedActive), "a number or a Boolean",
                           [](const Variant& aValue) { return aValue.AsInteger() != 0; });
  SetEventLogEnabled(logEnabled);
  scSavedActive = active ? 1 : 0;
}

void TzbStateComponent::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbLoggableComponent::SaveConfig(aConfig);
  aConfig.SetValue("EventLogEnabled", Variant(GetEventLogEnabled()));
  // Stopped counts as active, so a component saved while Stopped goes all the way to Started when
  // the saved value is applied.
  aConfig.SetValue("Active", Variant(GetActive()));
}

void TzbStateComponent::LoadSettingsFromStream(TzbReader& aReader) {
  TzbLoggableComponent::LoadSettingsFromStream(aReader);
  // Must stay in step with SaveSettingsToStream: the integer 1, then the log flag, then the active
  // flag. Any other leading number is refused before a value of this block is applied.
  if (aReader.ReadInteger() != 1) zbcRaiseError(zbErr::IncompatibleStream);
  SetEventLogEnabled(aReader.ReadBoolean());
  scSavedActive = aReader.ReadBoolean() ? 1 : 0;
}

void TzbStateComponent::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbLoggableComponent::SaveSettingsToStream(aWriter);
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteBoolean(GetEventLogEnabled());
  aWriter.WriteBoolean(GetActive());
}

void TzbStateComponent::SwitchToSavedActive() {
  // Cleared only once the switch went through: a saved activation that
  // failed stays pending, and the window shows it as such.
  if (scSavedActive != 0) scSetActive(true);
  scSavedActive = 0;
}

void TzbStateComponent::scCheckInactive() {
  // Unsupported passes as well: it is entered only from Inactive, so no initialised work is left
  // to take down.
  if (scState == zbsInactive || scState == zbsUnsupported) return;
  if (HasState(csDesigning | csUpdating)) {
    scSetActive(false);
    return;
  }
  zbcRaiseErrorRes(kMustBeInactive);
}

void TzbStateComponent::scCheckInactiveOrStopped() {
  if (scState == zbsInactive || scState == zbsUnsupported || scState == zbsStopped) return;
  if (HasState(csDesigning | csUpdating)) {
    // Only Started gets this far. It goes down by a single step, so what scInitializing set up is
    // kept, which scSetActive(false) would undo.
    scSetState(zbsStopped);
    return;
  }
  zbcRaiseErrorRes(kMustBeInactiveOrStopped);
}

void TzbStateComponent::scCheckStarted() {
  if (scState != zbsStarted && HasState(csDesigning | csUpdating)) scSetActive(true);
  // Tested again after the activation, because scSetActive can return without an error and without
  // reaching Started, after a veto or in Unsupported.
  if (scState != zbsStarted) zbcRaiseErrorRes(kMustBeStarted);
}

// Loops until the target is reached, so Inactive to Started takes two passes: Initializing to
// Stopped, then Starting to Started. Going up, a step that fails with a std::exception is logged
// and the component is taken down before the error goes on.
void TzbStateComponent::scSetState(TzbState aTarget) {
  if (!IsState(aTarget)) zbcRaiseErrorRes(kInvalidTransition);
  while (scState != aTarget) {
    const TzbState from = scState;
    const TzbState next = scNextState[from][aTarget];
    const TzbStateTransition saved = scStateTransition;
    try {
      scStateTransition = scTransitionTable[from][next];
      scStateTransitionChanged();
      // Inside the loop the next state equals the current one only in Unsupported. A veto stops at
      // the last state reached: refusing the second step of Inactive to Started leaves the
      // component Stopped.
      if (next == from || !scAskDependents(from, next)) {
        // Unsupported ignores every request; a veto ends the change quietly.
        scRestoreTransition(saved);
        return;
      }
      scRunStep(from, next, saved);
      scRestoreTransition(saved);
    } catch (...) {
      try {
        // The old value is stored before the event fires, so the transition is restored even when
        // the handler throws.
        scRestoreTransition(saved);
      } catch (...) {
        // The step's own error is the one to report.
      }
      // A failed closing step counts as done and the loop goes on, or the component could never be
      // closed. If scStopping threw, scStateChanged did not run, so the start time is cleared here
      // to keep the invariant.
      if (aTarget == zbsInactive) {
        // Going down always arrives.
        scState = next;
        if (next != zbsStarted) scStartTime = 0;
        scCheckInvariants();
        continue;
      }
      try {
        throw;
      } catch (const std::exception& e) {
        scLogStateChangeError(from, next, e);
        try {
          // Works from whatever state was reached. After a failed scStarting that is Stopped, so
          // scDeactivating runs. After a failed scInitializing it is still Inactive and nothing is
          // left to do, which is why scRunStep runs the counter-step itself. This nested call can
          // run steps only because the transition was restored first.
          scSetState(zbsInactive);
        } catch (...) {
        }
      } catch (...) {
      }
      throw;
    }
    scCheckInvariants();
  }
}

void TzbStateComponent::scRunStep(TzbState aFrom, TzbState aNext, TzbStateTransition aSaved) {
  // Anything but zbstNone means that a callback or step work asked for a change while another step
  // was still running.
  if (aSaved != zbstNone) {
    assert(!"a state transition started inside another");
    zbcRaiseErrorRes(kInvalidTransition);
  }
  zbStateChangeProgressHook();
  switch (scStateTransition) {
    case zbstInitializing:
      // Tested outside the try block, so a disabled component raises without running the
      // counter-step for work that never began.
      if (!scEnabled) zbcRaiseErrorRes(kDisabled);
      try {
        scInitializing();
      } catch (...) {
        // The state is still Inactive, so no later step would undo a half-done scInitializing. An
        // override of scDeactivating must therefore cope with things that were never set up.
        RunCounterStep([this] { scDeactivating(); });
        throw;
      }
      break;
    case zbstStarting:
      if (!scEnabled) zbcRaiseErrorRes(kDisabled);
      try {
        scStarting();
      } catch (...) {
        RunCounterStep([this] { scStopping(); });
        throw;
      }
      break;
    case zbstDeactivating:
      scDeactivating();
      break;
    case zbstStopping:
      scStopping();
      break;
    case zbstNone:
      break;
    case zbstInvalid:
    default:
      zbcRaiseErrorRes(kInvalidTransition);
  }
  if (scState != aFrom) {
    assert(!"the state changed under a running step");
    zbcRaiseErrorRes(kInvalidTransition);
  }
  // Stored before anyone is told, so listeners and handlers read the new state. An error from here
  // on finds the step already taken. scStopped runs on arrival from either side, after
  // initialising as well as after stopping.
  scState = aNext;
  scStateChanged(aFrom, aNext);
  if (aNext == zbsStopped)
    scStopped();
  else if (aNext == zbsStarted)
    scStarted();
}

void TzbStateComponent::scRestoreTransition(TzbStateTransition aSaved) {
  scStateTransition = aSaved;
  scStateTransitionChanged();
}

void TzbStateComponent::scLogStateChangeError(TzbState aFrom, TzbState aNext,
                                              const std::exception& aError) noexcept {
  // A log that cannot write must not replace the error being reported.
  try {
    // Only errors with the engine's interface carry a code; others are logged with 0.
    const auto* engineError = dynamic_cast<const IzbBaseException*>(&aError);
    const std::string message =
        dynamic_cast<const Exception*>(&aError) ? static_cast<const Exception&>(aError).Message()
                                                : std::string(aError.what());
    lcLog(kStateChangeError, {zbStateNames[aFrom], zbStateNames[aNext], ExceptionClassName(aError), message},
          engineError ? engineError->GetErrorCode() : 0, lpError, "default", zbNow(), zbUnknownTimeBias);
  } catch (...) {
  }
}

void TzbStateComponent::scCheckInvariants() const noexcept {
#ifndef NDEBUG
  assert(IsState(scState));
  assert(scStateTransition <= zbstInvalid);
  assert(scState == zbsStarted || scStartTime == 0);  // only a started component has an uptime
#endif
}

bool TzbStateComponent::scAskDependents(TzbState aFrom, TzbState aTo) {
  // The record lives on this stack frame, so receivers may use the pointer only during the call.
  // Errors other than EzbAbortStateChange are no veto: they pass on and count as a failed step.
  TzbStateChange change{aFrom, aTo};
  try {
    zbcNotifyDependents(zbnoStateChanging, &change, nullptr);
  } catch (const EzbAbortStateChange&) {
    return HasState(csDestroying);
  }
  return true;
}

void TzbStateComponent::scStateChanged(TzbState aOld, TzbState aNew) {
  if (HasState(csDesigning))
    scActiveDesigntime = aNew == zbsStarted;
  else
    scActiveRuntime = aNew == zbsStarted;
  TzbStateChange change{aOld, aNew};
  zbcNotifyDependents(zbnoStateChanged, &change, nullptr);
  if (scOnStateChanged) scOnStateChanged(this);
  // Written last, so the listeners and the handler above still see the previous start time.
  scStartTime = aNew == zbsStarted && aNew != aOld ? zbNow() : 0;
}

void TzbStateComponent::scStateTransitionChanged() {
  if (scOnStateTransChanged) scOnStateTransChanged(this);
}

void TzbStateComponent::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbLoggableComponent::zbcNotification(aSender, aOp, aParam);
  // The cast below needs a TzbStateChange behind the pointer, which only these two operations
  // carry here.
  if ((aOp != zbnoStateChanging && aOp != zbnoStateChanged) || !aParam) return;
  if (auto* other = dynamic_cast<TzbStateComponent*>(aSender)) {
    const auto* change = static_cast<const TzbStateChange*>(aParam);
    scDependencyStateChange(other, aOp == zbnoStateChanging, change->From, change->To);
  }
}

void TzbStateComponent::scDependencyStateChange(TzbStateComponent* aOther, bool aChanging,
                                                TzbState aOtherFrom, TzbState aOtherTo) {
  if (scStateTransition != zbstNone) return;
  // The states index the table in the next statement, so they are checked first. Pairs without a
  // real step, such as Inactive to Unsupported, are not followed.
  if (!IsState(aOtherFrom) || !IsState(aOtherTo)) return;
  const TzbStateTransition step = scTransitionTable[aOtherFrom][aOtherTo];
  if (step == zbstNone || step == zbstInvalid) return;
  if (scFollowDependency(aOther, aChanging, step, aOtherTo)) scSetState(aOtherTo);
}

bool TzbStateComponent::scFollowDependency(TzbStateComponent* aOther, bool aChanging,
                                           TzbStateTransition aOtherTransition, TzbState aOtherTo) {
  if (!aChanging) return false;
  // The step this component would take towards the same state. If the other one goes from Inactive
  // to Stopped, an Inactive component gets Initializing and may follow up. A Started one gets
  // Stopping, which is no way up, so it is not pulled down.
  const TzbStateTransition own = scTransitionTable[scState][scNextState[scState][aOtherTo]];
  if (scUpTransition[aOtherTransition]) return scUpTransition[own] && aOther->scDependsOn(this);
  // The mirror case: a component already below the other's target would have to go up, and so it
  // stays where it is.
  return !scUpTransition[own] && scDependsOn(aOther);
}

// Without an override nothing is followed. One override serves both directions, as the other
// component's answer is asked on the way up and this one's on the way down.
bool TzbStateComponent::scDependsOn(TzbStateComponent*) { return false; }

void TzbStateComponent::GetStatsCaptions(TStringList& aList) {
  if (scShowUpTime()) aList.Add("Uptime");
  TzbLoggableComponent::GetStatsCaptions(aList);
}

void TzbStateComponent::GetStatsValues(TStringList& aList) {
  // Adds an entry even when not started, so that the values stay in line with the captions.
  if (scShowUpTime()) aList.Add(scStartTime == 0 ? std::string() : zbFormatUptime(zbNow() - scStartTime));
  TzbLoggableComponent::GetStatsValues(aList);
}

void TzbStateComponent::zbcAddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbLoggableComponent::zbcAddExceptionData(aContainer);
  aContainer->AddString("State", zbStateNames[scState]);
  aContainer->AddString("StateTransition", zbStateTransitionNames[scStateTransition]);
}

std::string zbMapStateToString(TzbState aState) {
  const auto i = static_cast<size_t>(aState);
  return i < std::size(zbStateNames) ? zbStateNames[i] : std::string();
}

std::string zbMapStateTransitionToString(TzbStateTransition aStateTransition) {
  const auto i = static_cast<size_t>(aStateTransition);
  return i < std::size(zbStateTransitionNames) ? zbStateTransitionNames[i] : std::string();
}
