#include "transport/zbptTCPRequestTransport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "platform/zbDynamicLibrary.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbVariant.h"

namespace {

using TInitialize = void (*)(const char*);
using TFinalize = void (*)();
using TChangeSetup = void (*)(const char*);
using TIsActive = int32_t (*)();
using TStart = int32_t (*)();
using TStop = int32_t (*)();
using TGetStatsValues = void (*)(void*, int32_t);

// The record GetStatsValues fills.
struct TConnectorStats {
  int32_t Version;
  int32_t Unused;
  int64_t CommandCount;
  int64_t MessagesReceived;
  int64_t MessagesSent;
};
static_assert(sizeof(TConnectorStats) == 32);

// Process-wide: one library serves every instance. Not guarded, as every
// call comes from the thread that drives the components' states.
struct TConnector {
  void* Handle = nullptr;
  TInitialize Initialize = nullptr;
  TFinalize Finalize = nullptr;
  TChangeSetup ChangeSetup = nullptr;
  TIsActive IsActive = nullptr;
  TStart Start = nullptr;
  TStop Stop = nullptr;
  TGetStatsValues GetStatsValues = nullptr;

  bool Complete() const noexcept { return Initialize && ChangeSetup && IsActive && Start && Stop; }
};
TConnector gConnector;

template <class F>
F Resolve(void* aHandle, const char* aName) {
  return reinterpret_cast<F>(zbGetProcAddress(aHandle, aName));
}

const std::string kDefaultRemoteServerName = "ZorbeDB@127.0.0.1";

}  // namespace

void zbForgetConnector() noexcept { gConnector = TConnector(); }

TzbptTCPRequestTransport::TzbptTCPRequestTransport(TComponent* aOwner)
    : TzbBaseDirectTransport(aOwner), fRemoteServerName(kDefaultRemoteServerName) {
  SetServerName("ZorbeDB");
  SetDisplayCategory("Transports");
  SetDisplayName("ADO/.NET Connector");
  LoadConnector();
}

TzbptTCPRequestTransport::~TzbptTCPRequestTransport() { SetServerEngine(nullptr); }

void TzbptTCPRequestTransport::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue == fServerEngine) return;
  if (fServerEngine) zbcUnlinkComponent(fServerEngine);
  fServerEngine = aValue;
  if (fServerEngine) zbcLinkComponent(fServerEngine);
}

void TzbptTCPRequestTransport::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseDirectTransport::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && aSender == fServerEngine) fServerEngine = nullptr;
}

std::string TzbptTCPRequestTransport::SetupString() const {
  return "Port=" + std::to_string(fPort) + ";ServerPort=" + std::to_string(fServerPort) +
         ";ServerName=" + fRemoteServerName + ";" + fAdditionalSettings;
}

void TzbptTCPRequestTransport::LoadConnector() {
  if (!gConnector.Handle) {
    // Only the named folder and the program's: never the loader's search
    // path or the working directory.
    std::vector<std::string> folders;
    if (!fConnectorFolder.empty() && fConnectorFolder.front() == '/') folders.push_back(fConnectorFolder);
    folders.push_back(zbProgramFolder());
    void* handle = nullptr;
    for (const char* name : {zbConnectorLibrary64, zbConnectorLibrary}) {
      for (const std::string& folder : folders) {
        handle = zbLoadLibraryFrom(folder, zbLibraryFileName(name));
        if (handle) break;
      }
      if (handle) break;
    }
    if (!handle) {
      fDLLLoaded = false;
      return;
    }
    TConnector connector;
    connector.Handle = handle;
    connector.Initialize = Resolve<TInitialize>(handle, "Initialize");
    connector.Finalize = Resolve<TFinalize>(handle, "Finalize");
    connector.ChangeSetup = Resolve<TChangeSetup>(handle, "ChangeSetup");
    connector.IsActive = Resolve<TIsActive>(handle, "IsActive");
    connector.Start = Resolve<TStart>(handle, "Start");
    connector.Stop = Resolve<TStop>(handle, "Stop");
    connector.GetStatsValues = Resolve<TGetStatsValues>(handle, "GetStatsValues");
    if (!connector.Complete()) {
      // Held, an incomplete library would keep a complete one installed
      // later from ever being loaded.
      zbFreeLibrary(handle);
      fDLLLoaded = false;
      return;
    }
    gConnector = connector;
    gConnector.Initialize("");
  }
  fDLLLoaded = gConnector.Complete();
}

void TzbptTCPRequestTransport::SettingsChanged() {
  if (gConnector.ChangeSetup) gConnector.ChangeSetup(SetupString().c_str());
}

void TzbptTCPRequestTransport::scSetActive(bool aActive) {
  try {
    TzbBaseDirectTransport::scSetActive(aActive);
    fError.clear();
  } catch (const std::exception& e) {
    fError = e.what();
    scSetState(zbsInactive);
  }
}

void TzbptTCPRequestTransport::scStarting() {
  TzbBaseDirectTransport::scStarting();
  LoadConnector();
  if (!gConnector.Start) throw EAbort(zbConnectorNotFound);
  SettingsChanged();
  if (gConnector.Start() < 0) throw Exception(zbConnectorStartFailed);
}

void TzbptTCPRequestTransport::scStopping() {
  TzbBaseDirectTransport::scStopping();
  if (!gConnector.Stop) return;
  if (gConnector.Stop() < 0) throw Exception(zbConnectorStopFailed);
  if (gConnector.Finalize) gConnector.Finalize();
  // The library stays loaded; the next start loads it again, which hands
  // back the same library, and initialises it anew.
  zbForgetConnector();
}

void TzbptTCPRequestTransport::GetStatsCaptions(TStringList& aList) {
  TzbBaseDirectTransport::GetStatsCaptions(aList);
  if (!gConnector.GetStatsValues) return;
  TConnectorStats stats{};
  gConnector.GetStatsValues(&stats, 1);
  if (stats.Version != 1) return;
  aList.Add("Command Count");
  aList.Add("Messages received");
  aList.Add("Messages sent");
}

void TzbptTCPRequestTransport::GetStatsValues(TStringList& aList) {
  TzbBaseDirectTransport::GetStatsValues(aList);
  if (!gConnector.GetStatsValues) return;
  TConnectorStats stats{};
  gConnector.GetStatsValues(&stats, 1);
  if (stats.Version != 1) return;
  aList.Add(std::to_string(stats.CommandCount));
  aList.Add(std::to_string(stats.MessagesReceived));
  aList.Add(std::to_string(stats.MessagesSent));
}

void TzbptTCPRequestTransport::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseDirectTransport::GetConfigSettings(aSettings);
  // This transport answers no broadcasts.
  for (int i = aSettings.Count() - 1; i >= 0; --i)
    if (zbCompareTextAscii(aSettings.Setting(i).Name(), "RespondToBroadCasts") == 0) aSettings.RemoveSetting(i);
  aSettings.AddSetting(std::make_unique<TzbSetting>("Port", zbstInteger, Variant(int32_t{16080}), "Port"));
  aSettings.AddSetting(
      std::make_unique<TzbSetting>("RemoteServerPort", zbstInteger, Variant(int32_t{16000}), "RemoteServerPort"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("RemoteServerName", zbstString,
                                                    Variant(kDefaultRemoteServerName), "RemoteServerName"));
  aSettings.AddSetting(
      std::make_unique<TzbSetting>("AdditionalSettings", zbstString, Variant(std::string()), "AdditionalSettings"));
  aSettings.AddSetting(
      std::make_unique<TzbSetting>("ConnectorFolder", zbstString, Variant(std::string()), "ConnectorFolder"));
}

void TzbptTCPRequestTransport::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseDirectTransport::LoadConfig(aConfig);
  auto integer = [&](const char* aName, int32_t aDefault) {
    const Variant value = aConfig.GetValue(aName, Variant(aDefault));
    int64_t number = 0;
    try {
      number = value.AsInt64();
    } catch (const EVariantError&) {
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a number: \"%s\"",
                       {aName, VarToStr(value)});
    }
    if (number < INT32_MIN || number > INT32_MAX)
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" is out of range: \"%s\"",
                       {aName, VarToStr(value)});
    return static_cast<int32_t>(number);
  };
  SetPort(integer("Port", 16080));
  SetRemoteServerPort(integer("RemoteServerPort", 16000));
  SetRemoteServerName(VarToStr(aConfig.GetValue("RemoteServerName", Variant(kDefaultRemoteServerName))));
  SetAdditionalSettings(VarToStr(aConfig.GetValue("AdditionalSettings", Variant(std::string()))));
  SetConnectorFolder(VarToStr(aConfig.GetValue("ConnectorFolder", Variant(std::string()))));
}

void TzbptTCPRequestTransport::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseDirectTransport::SaveConfig(aConfig);
  aConfig.SetValue("Port", Variant(fPort));
  aConfig.SetValue("RemoteServerPort", Variant(fServerPort));
  aConfig.SetValue("RemoteServerName", Variant(fRemoteServerName));
  aConfig.SetValue("AdditionalSettings", Variant(fAdditionalSettings));
  aConfig.SetValue("ConnectorFolder", Variant(fConnectorFolder));
}

void TzbptTCPRequestTransport::GetServerNames(TStringList& aList, uint32_t) { aList.Clear(); }

std::string TzbptTCPRequestTransport::GetName() { return DisplayName(); }

void TzbptTCPRequestTransport::NotCarried() const { zbcRaiseError(zbErr::NotSupported); }

TzbIntf<IzbActiveBroadcast> TzbptTCPRequestTransport::BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) {
  NotCarried();
}

uint32_t TzbptTCPRequestTransport::EstablishConnection(TzbTransportID, const std::string&, const std::string&,
                                                       uint32_t, int32_t, int32_t&, TzbSessionID&) {
  NotCarried();
}

void TzbptTCPRequestTransport::Request(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint32_t,
                                       const void*, int32_t, TzbReplyCallback, void*) {
  NotCarried();
}

void TzbptTCPRequestTransport::Post(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*, int32_t,
                                    uint32_t) {
  NotCarried();
}

void TzbptTCPRequestTransport::Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) {
  NotCarried();
}

void TzbptTCPRequestTransport::TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) { NotCarried(); }

namespace {

struct TTCPRequestTransportUnit {
  TTCPRequestTransportUnit() { TzbRegisterableComponent::zbcRegister<TzbptTCPRequestTransport>(); }
  ~TTCPRequestTransportUnit() { TzbRegisterableComponent::zbcUnregister<TzbptTCPRequestTransport>(); }
} gTCPRequestTransportUnit;

}  // namespace
