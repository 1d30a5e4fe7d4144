#include "bindings/zbuPSI_zbllComponent.h"

#include <string>
#include <vector>

#include "foundation/zbllComponent.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "script/zbscrBridge.h"
#include "script/zbscrStdSysUtils.h"

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }
#define ZBB_X(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.AddException<T>(#T); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;

// An object argument the native member takes by reference.
template <class T>
T& ComponentRef(T* aObject) {
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

// The message form: the text formatted with the arguments, naming the
// component as every component exception does.
TzbScriptExceptionObject* NewComponentException(TComponent* aComponent, const std::string& aMsg,
                                                const std::vector<Variant>& aArgs) {
  EzbComponentException native(aComponent, aArgs.empty() ? aMsg : zbScriptFormat(aMsg, aArgs));
  auto* e = new TzbScriptExceptionObject();
  e->NativeClass = native.ClassName();
  e->Message = native.Message();
  e->ErrorCode = static_cast<uint32_t>(native.GetErrorCode());
  return e;
}

TzbRegisterableComponentClass* const kNoClass = nullptr;

constexpr TzbBindingRow kComponentRows[] = {
    zbbConst("zbn_Destroy", "LongWord", 1),
    zbbConst("zbn_ConnectionLost", "LongWord", 2),
    zbbConst("zbn_OwnerChanged", "LongWord", 3),
    zbbConst("zbn_StateChanging", "LongWord", 4),
    zbbConst("zbn_StateChanged", "LongWord", 5),
    zbbConst("zbn_Iterate", "LongWord", 6),
    zbbConst("zbn_Release", "LongWord", 7),
    zbbConst("BIAS_UNSPECIFIED", "LongWord", zbUnknownTimeBias),
    zbbConstStr("csDefault", "default"),
    // Exception classes scripts test against; they have no members.
    zbbForward("EzbRegisterableComponentException", ZBB_X(EzbRegisterableComponentException)),
    zbbForward("EzbBaseLogException", ZBB_X(EzbBaseLogException)),
    zbbForward("EzbLoggableComponentException", ZBB_X(EzbLoggableComponentException)),
    zbbForward("EzbAbortStateChange", ZBB_X(EzbAbortStateChange)),
    zbbForward("EzbStateComponentException", ZBB_X(EzbStateComponentException)),
    zbbType("TzbNotifyOp", "Byte"),
    // Its script parent is declared nowhere, so the class has none.
    zbbClass("EzbComponentException", "EzbBaseException", ZBB_X(EzbComponentException)),
    zbbMethod("zbcCreate",
              "Constructor zbcCreate( aComponent : TComponent; const aMsg : string; const aArgs : array of const);",
              RK::Constructor, ZBB_E(zbScriptRoutine(&NewComponentException))),
    zbbClass("TzbIterationList", "TzbSortedList", ZBB_C(TzbIterationList)),
    zbbDropped(zbbMethod("LoadSetttingsFromStream", "Procedure LoadSetttingsFromStream( aReader : TzbReader)",
                         RK::VirtualMethod)),
    zbbDropped(zbbMethod("SaveSettingsToStream", "Procedure SaveSettingsToStream( aWriter : TzbWriter)",
                         RK::VirtualMethod)),
    zbbType("TzbSettingType",
            "( zbstString, zbstInteger, zbstBoolean, zbstStream, zbstList, zbstThreadPriority, zbstSingleOption, "
            "zbstMultiOption )"),
    zbbClass("TzbBaseSetting", "TObject", ZBB_C(TzbBaseSetting)),
    zbbProp("Name", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::Name)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetName))),
    zbbProp("DefaultValue", "Variant", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::DefaultValue)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetDefaultValue))),
    zbbProp("SettingType", "TzbSettingType", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::SettingType)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetSettingType))),
    zbbProp("ValueList", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::ValueList)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetValueList))),
    zbbProp("EnforceValues", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::EnforceValues)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetEnforceValues))),
    zbbProp("PropertyName", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::PropertyName)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetPropertyName))),
    zbbProp("Hint", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::Hint)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetHint))),
    zbbProp("Min", "Variant", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::Min)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetMin))),
    zbbProp("Max", "Variant", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseSetting::Max)),
            ZBB_E(zbScriptMethod(&TzbBaseSetting::SetMax))),
    zbbClass("TzbBaseSettings", "TObject", ZBB_C(TzbBaseSettings)),
    zbbMethod("AddSetting", "Function AddSetting( aSettting : TzbBaseSetting) : TzbBaseSetting", RK::DeclaredOnly),
    zbbProp("Setting", "TzbBaseSetting integer", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbBaseSettings* aSelf, int aIndex) { return &aSelf->Setting(aIndex); })),
            ZBB_E(zbScriptHelper([](TzbBaseSettings* aSelf, int aIndex, TzbBaseSetting* aValue) {
              aSelf->SetSetting(aIndex, ComponentRef(aValue));
            })),
            true),
    zbbProp("Count", "integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseSettings::Count)), nullptr),
    zbbClass("TzbBaseComponentConfiguration", "TObject", ZBB_C(TzbBaseComponentConfiguration)),
    zbbMethod("SetValueStream", "Procedure SetValueStream( aName : String; aStream : TStream)", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TzbBaseComponentConfiguration* aSelf, const std::string& aName,
                                      TStream* aStream) { aSelf->SetValueStream(aName, ComponentRef(aStream)); }))),
    zbbMethod("GetValueStream", "Procedure GetValueStream( aName : String; aStream : TStream)", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TzbBaseComponentConfiguration* aSelf, const std::string& aName,
                                      TStream* aStream) { aSelf->GetValueStream(aName, ComponentRef(aStream)); }))),
    zbbMethod("SetValue", "Procedure SetValue( aName : String; aValue : Variant)", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbBaseComponentConfiguration::SetValue))),
    zbbMethod("GetValue", "Function GetValue( aName : String; aDefault : Variant) : Variant", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbBaseComponentConfiguration::GetValue))),
    zbbClass("TzbBaseServerConfiguration", "TObject", ZBB_C(TzbBaseServerConfiguration)),
    zbbMethod("Create", "Constructor Create( aFileName : String)", RK::VirtualConstructor,
              ZBB_E(zbScriptVirtualConstructor<TzbBaseServerConfiguration, std::string>())),
    zbbMethod("EnsureComponentConfiguration",
              "Procedure EnsureComponentConfiguration( aComponent : string; aSettings : TzbBaseSettings)",
              RK::DeclaredOnly),
    zbbMethod("GetComponentConfiguration",
              "Function GetComponentConfiguration( aComponent : string) : TzbBaseComponentConfiguration",
              RK::DeclaredOnly),
    zbbClass("TzbComponent_BCB", "TComponent", ZBB_C(TzbComponent_BCB)),
    zbbClass("TzbComponent", "TzbComponent_BCB", ZBB_C(TzbComponent)),
    zbbMethod("Supported", "Function Supported : Boolean", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbComponent::Supported))),
    zbbDropped(zbbMethod("FindClassRecursive", "Function FindClassRecursive( aSuffix : String) : TClass",
                         RK::VirtualMethod)),
    zbbMethod("UISettingsVisible", "Function UISettingsVisible : Boolean", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbComponent::UISettingsVisible))),
    zbbMethod("UIStatsVisible", "Function UIStatsVisible : Boolean", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbComponent::UIStatsVisible))),
    zbbMethod("GetStatsCaptions", "Procedure GetStatsCaptions( const aList : TStrings)", RK::VirtualMethod,
              ZBB_E(zbScriptHelper(
                  [](TzbComponent* aSelf, TStringList* aList) { aSelf->GetStatsCaptions(ComponentRef(aList)); }))),
    zbbMethod("GetStatsValues", "Procedure GetStatsValues( const aList : TStrings)", RK::VirtualMethod,
              ZBB_E(zbScriptHelper(
                  [](TzbComponent* aSelf, TStringList* aList) { aSelf->GetStatsValues(ComponentRef(aList)); }))),
    zbbMethod("ClearStats", "Procedure ClearStats", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbComponent::ClearStats))),
    zbbMethod("GetConfigSettings", "Procedure GetConfigSettings( aSettings : TzbBaseSettings)", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TzbComponent* aSelf, TzbBaseSettings* aSettings) {
                aSelf->GetConfigSettings(ComponentRef(aSettings));
              }))),
    zbbMethod("LoadConfig", "Procedure LoadConfig( aConfig : TzbBaseComponentConfiguration)", RK::DeclaredOnly),
    zbbMethod("SaveConfig", "Procedure SaveConfig( aConfig : TzbBaseComponentConfiguration)", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TzbComponent* aSelf, TzbBaseComponentConfiguration* aConfig) {
                aSelf->SaveConfig(ComponentRef(aConfig));
              }))),
    zbbDropped(zbbMethod("LoadSettingsFromStream", "Procedure LoadSettingsFromStream( aReader : TzbReader)",
                         RK::VirtualMethod)),
    zbbDropped(zbbMethod("SaveSettingsToStream", "Procedure SaveSettingsToStream( aWriter : TzbWriter)",
                         RK::VirtualMethod)),
    zbbDropped(zbbMethod("IterateDependents",
                         "Function IterateDependents( aIterationListClass : TzbIterationListClass) : "
                         "TzbIterationList",
                         RK::Method)),
    zbbProp("Version", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbComponent::Version)),
            ZBB_E(zbScriptMethod(&TzbComponent::SetVersion))),
    zbbProp("DisplayName", "string", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbComponent::DisplayName)),
            ZBB_E(zbScriptMethod(&TzbComponent::SetDisplayName))),
    zbbProp("DisplayCategory", "String", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbComponent::DisplayCategory)),
            ZBB_E(zbScriptMethod(&TzbComponent::SetDisplayCategory))),
    zbbClass("TzbRegisterableComponent", "TzbComponent", ZBB_C(TzbRegisterableComponent)),
    zbbMethod("GetRegisteredClasses", "Procedure GetRegisteredClasses( aList : TStrings)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbRegisterableComponent*, TStringList* aList) {
                TzbRegisterableComponent::GetRegisteredClasses(ComponentRef(aList));
              }))),
    zbbDropped(zbbMethod("FindRegisteredClass",
                         "Function FindRegisteredClass( const aClassName : string) : TzbRegisterableComponentClass",
                         RK::Method)),
    zbbClass("TzbPersistent", "TPersistent", ZBB_C(TzbPersistent)),
    zbbType("TzbLogPriority", "( lpDebug, lpInfo, lpWarn, lpError, lpFatal )"),
    zbbType("TzbLogPriorities", "set of TzbLogPriority"),
    zbbIntf("IzbLogData", "IzbInterface", "{3E76A588-1E49-403A-9708-86DF07665D44}"),
    zbbIntfMethod("GetMsgNumber", "Function GetMsgNumber : Cardinal"),
    zbbIntfMethod("GetMsg", "Function GetMsg : string"),
    zbbIntfMethod("GetCategory", "Function GetCategory : string"),
    zbbIntfMethod("GetPriority", "Function GetPriority : TzbLogPriority"),
    zbbIntfMethod("GetWhen", "Function GetWhen : TDateTime"),
    zbbIntfMethod("GetWhenBias", "Function GetWhenBias : Integer"),
    zbbIntfMethod("GetUTCWhen", "Function GetUTCWhen : TDateTime"),
    zbbClass("TzbBaseLog", "TzbRegisterableComponent", ZBB_C(TzbBaseLog)),
    zbbMethod("Clear", "Procedure Clear", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbBaseLog::Clear))),
    zbbMethod("Flush", "Procedure Flush", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbBaseLog::Flush))),
    zbbDropped(zbbMethod("WriteBlock",
                         "Procedure WriteBlock( const S : string; Buf : Pointer; BufLen : TzbMemSize; const "
                         "aMsgNumber : Cardinal; const aPriority : TzbLogPriority; const aCategory : string; const "
                         "aWhen : TDateTime; const aWhenBias : Integer)",
                         RK::VirtualMethod)),
    zbbMethod("WriteString",
              "Procedure WriteString( const aMsg : string; const aArgs : array of const; const aMsgNumber : "
              "Cardinal; const aPriority : TzbLogPriority; const aCategory : string; const aWhen : TDateTime; const "
              "aWhenBias : Integer);",
              RK::DeclaredOnly),
    zbbMethod("WriteStrings",
              "Procedure WriteStrings( const Msgs : array of string; const aMsgNumber : Cardinal; const aPriority : "
              "TzbLogPriority; const aCategory : string; const aWhen : TDateTime; const aWhenBias : Integer)",
              RK::DeclaredOnly),
    zbbMethod("WriteLogData", "Procedure WriteLogData( LogData : IzbLogData)", RK::DeclaredOnly),
    zbbProp("Enabled", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbBaseLog::Enabled)),
            ZBB_E(zbScriptMethod(&TzbBaseLog::SetEnabled))),
    zbbClass("TzbLoggableComponent", "TzbRegisterableComponent", ZBB_C(TzbLoggableComponent)),
    zbbMethod("lcLog",
              "Procedure lcLog( const aMsgs : array of string; const aMsgNumber : Cardinal; const aPriority : "
              "TzbLogPriority; const aCategory : string; const aWhen : TDateTime; const aWhenBias : Integer);",
              RK::DeclaredOnly),
    zbbProp("EventLog", "TzbBaseLog", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbLoggableComponent::EventLog)),
            ZBB_E(zbScriptMethod(&TzbLoggableComponent::SetEventLog))),
    zbbProp("EventLogEnabled", "Boolean", A::ReadWrite,
            ZBB_E(zbScriptMethod(&TzbLoggableComponent::GetEventLogEnabled)),
            ZBB_E(zbScriptMethod(&TzbLoggableComponent::SetEventLogEnabled))),
    zbbType("TzbState", "( zbsInactive, zbsUnsupported, zbsStopped, zbsStarted )"),
    zbbType("TzbStateTransition",
            "( zbstNone, zbstInitializing, zbstDeactivating, zbstStarting, zbstStopping, zbstInvalid )"),
    zbbType("TzbStateChangeParam", "record OldState : TzbState; NewState : TzbState; end"),
    zbbClass("TzbStateComponent", "TzbLoggableComponent", ZBB_C(TzbStateComponent)),
    zbbMethod("UIStateVisible", "Function UIStateVisible : Boolean", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbStateComponent::UIStateVisible))),
    zbbMethod("SwitchToSavedActive", "Procedure SwitchToSavedActive", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbStateComponent::SwitchToSavedActive))),
    zbbMethod("Open", "Procedure Open", RK::Method, ZBB_E(zbScriptMethod(&TzbStateComponent::Open))),
    zbbMethod("Connect", "Procedure Connect", RK::Method, ZBB_E(zbScriptMethod(&TzbStateComponent::Connect))),
    zbbMethod("Close", "Procedure Close", RK::Method, ZBB_E(zbScriptMethod(&TzbStateComponent::Close))),
    zbbProp("State", "TzbState", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStateComponent::State)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::SetState))),
    zbbProp("SavedActive", "byte", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStateComponent::SavedActive)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::SetSavedActive))),
    zbbProp("StateTransition", "TzbStateTransition", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbStateComponent::StateTransition)), nullptr),
    zbbProp("Connected", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStateComponent::GetActive)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::scSetActive))),
    zbbProp("StartTime", "TDateTime", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbStateComponent::StartTime)), nullptr),
    zbbProp("Active", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStateComponent::GetActive)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::scSetActive))),
    zbbProp("Enabled", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStateComponent::Enabled)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::SetEnabled))),
    zbbProp("ActiveRuntime", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStateComponent::ActiveRuntime)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::SetActiveRuntime))),
    zbbProp("ActiveDesigntime", "Boolean", A::ReadWrite,
            ZBB_E(zbScriptMethod(&TzbStateComponent::ActiveDesigntime)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::SetActiveDesigntime))),
    zbbProp("OnStateChanged", "TNotifyEvent", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbStateComponent::OnStateChanged)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::SetOnStateChanged))),
    zbbProp("OnStateTransChanged", "TNotifyEvent", A::ReadWrite,
            ZBB_E(zbScriptMethod(&TzbStateComponent::OnStateTransChanged)),
            ZBB_E(zbScriptMethod(&TzbStateComponent::SetOnStateTransChanged))),
    // The script's argument is any ordinal: a value outside the enumeration
    // gives an empty text.
    zbbRoutine("zbMapStateToString", "Function zbMapStateToString( const aState : TzbState) : string",
               ZBB_E(zbScriptRoutine(
                   [](int64_t aState) { return zbMapStateToString(static_cast<TzbState>(aState & 0xFF)); }))),
    zbbRoutine("zbMapStateTransitionToString",
               "Function zbMapStateTransitionToString( const aStateTransition : TzbStateTransition) : string",
               ZBB_E(zbScriptRoutine([](int64_t aStep) {
                 return zbMapStateTransitionToString(static_cast<TzbStateTransition>(aStep & 0xFF));
               }))),
    zbbRoutine("zbIntToStr", "Function zbIntToStr( anInt64 : TzbInt64) : string;",
               ZBB_E(zbScriptRoutine([](int64_t aValue) { return zbIntToStr(aValue); }))),
    // Without a component the name is empty.
    zbbRoutine("GetClassName", "Function GetClassName( aComponent : TComponent) : string;",
               ZBB_E(zbScriptRoutine(
                   [](TComponent* aComponent) { return aComponent ? aComponent->ClassName() : std::string(); }))),
};

#undef ZBB_E
#undef ZBB_C
#undef ZBB_X

}  // namespace

const TzbBindingUnit kzbuPSI_zbllComponentUnit{"zbuPSI_zbllComponent", kComponentRows};
