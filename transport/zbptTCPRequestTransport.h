#pragma once
// The host of the external connector that lets ADO/.NET clients reach the
// server. The component moves no messages itself: it loads the connector
// library, hands it a setup string with the connector's own port and the
// address of the server's TCP transport, and starts and stops it with its
// own state. The connector's counters join its statistics.
//
// The library is "libTarvenlinkV4_64.so", else "libTarvenlinkV4.so", taken
// from the ConnectorFolder setting when that is an absolute folder, or from
// the program's folder; no other place is searched. Entry points:
//
//   name             required  call
//   Initialize       yes       once after each load, with an empty 8-bit text
//   Finalize         no        after a successful Stop
//   ChangeSetup      yes       before every start, with the setup string
//   IsActive         yes       never called
//   Start            yes       int32 result; negative means failure
//   Stop             yes       int32 result; negative means failure
//   GetStatsValues   no        (record, 1): fills the statistics record
//
// Statistics record (32 bytes, little-endian):
//   offset size field
//    0      4  version (the record is used only when it is 1)
//    4      4  not used
//    8      8  command count
//   16      8  messages received
//   24      8  messages sent
//
// Setup string: "Port=" Port ";ServerPort=" RemoteServerPort ";ServerName="
// RemoteServerName ";" AdditionalSettings.
//
// The library handle and its entry points are process-wide: one library
// serves every instance. All calls come from the thread that drives the
// component's state or reads its statistics.
//
//            scStarting: load, ChangeSetup, Start
//   Stopped ------------------------------------> Started
//           <------------------------------------
//            scStopping: Stop, Finalize, forget the handle (not unloaded)

#include <cstdint>
#include <string>

#include "transport/zbllTransport.h"

class TzbBaseServerEngine;

inline constexpr const char* zbConnectorLibrary64 = "TarvenlinkV4_64";
inline constexpr const char* zbConnectorLibrary = "TarvenlinkV4";
inline constexpr const char* zbConnectorNotFound = "Transport DLL (TarvenlinkV4_64.dll) not found!";
inline constexpr const char* zbConnectorStartFailed = "Problem starting Transport";
inline constexpr const char* zbConnectorStopFailed = "Error stopping";

// Forgets the process's connector as a stop does (for tests, which load
// several libraries in one process).
void zbForgetConnector() noexcept;

class TzbptTCPRequestTransport : public TzbBaseDirectTransport {
  ZB_CLASS(TzbptTCPRequestTransport, TzbBaseDirectTransport)

 public:
  // ServerName "ZorbeDB", Port 16080, RemoteServerPort 16000, the default
  // RemoteServerName; then the connector is loaded when it can be.
  explicit TzbptTCPRequestTransport(TComponent* aOwner);
  ~TzbptTCPRequestTransport() override;

  // The setters store the value only: it reaches the connector at the next
  // start.
  int32_t Port() const noexcept { return fPort; }
  virtual void SetPort(int32_t aValue) { fPort = aValue; }
  int32_t RemoteServerPort() const noexcept { return fServerPort; }
  void SetRemoteServerPort(int32_t aValue) { fServerPort = aValue; }
  // "name@address".
  const std::string& RemoteServerName() const noexcept { return fRemoteServerName; }
  void SetRemoteServerName(const std::string& aValue) { fRemoteServerName = aValue; }
  const std::string& AdditionalSettings() const noexcept { return fAdditionalSettings; }
  void SetAdditionalSettings(const std::string& aValue) { fAdditionalSettings = aValue; }
  // An absolute folder to load the connector from; empty: the program's.
  const std::string& ConnectorFolder() const noexcept { return fConnectorFolder; }
  void SetConnectorFolder(const std::string& aValue) { fConnectorFolder = aValue; }
  // The message of the last failed activation; cleared by a successful one.
  const std::string& Error() const noexcept { return fError; }
  // The library was found with all required entry points.
  bool DllLoaded() const noexcept { return fDLLLoaded; }
  TzbBaseServerEngine* ServerEngine() const noexcept { return fServerEngine; }
  // Unlinks the old engine and links the new one both ways.
  void SetServerEngine(TzbBaseServerEngine* aValue);

  // The text ChangeSetup gets.
  std::string SetupString() const;
  // Loads the library and resolves its entry points, once per process.
  void LoadConnector();
  // Hands the setup string to ChangeSetup when the library has it.
  void SettingsChanged();

  // Activation failures are kept in Error, never raised: the component is
  // left inactive.
  void scSetActive(bool aActive) override;

  void GetStatsCaptions(TStringList& aList) override;
  void GetStatsValues(TStringList& aList) override;
  // The base transport's settings without "RespondToBroadCasts", then Port,
  // RemoteServerPort, RemoteServerName, AdditionalSettings, ConnectorFolder.
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

  // This transport discovers no servers: the list is cleared.
  void GetServerNames(TStringList& aList, uint32_t aTimeOut) override;
  // The connector moves the messages; the component carries none.
  std::string GetName() override;
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) override;
  bool IsConnected() override { return false; }
  int32_t ConnectionCount() override { return 0; }
  uint32_t EstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                               const std::string& aPassword, uint32_t aTimeOut, int32_t aClientVersion,
                               int32_t& aServerVersion, TzbSessionID& aSessionID) override;
  void Request(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint32_t aTimeOut, const void* aRequestData, int32_t aRequestDataLen,
               TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void Post(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
            TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen, uint32_t aTimeOut) override;
  void Broadcast(TzbMsgID aMsgID, TzbThreadPriority aThreadPriority, const void* aRequestData,
                 int32_t aRequestDataLen, uint32_t aTimeOut) override;
  void TerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID, uint32_t aTimeOut) override;

 protected:
  void scStarting() override;
  void scStopping() override;

 private:
  [[noreturn]] void NotCarried() const;

  int32_t fPort = 16080;
  std::string fError;
  bool fDLLLoaded = false;
  int32_t fServerPort = 16000;
  TzbBaseServerEngine* fServerEngine = nullptr;  // linked
  std::string fRemoteServerName;
  std::string fAdditionalSettings;
  std::string fConnectorFolder;
};
