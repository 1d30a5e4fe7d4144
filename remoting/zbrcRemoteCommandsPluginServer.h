#pragma once
// The server side of the remote commands plugin. Before anything runs, a
// request must come from a live server session, from an allowed host
// ("AllowIP", cut before the first ":"; empty: any) and over an allowed
// transport ("AllowTransport", class names; empty: any). Commands that run
// scripts (RunsScripts) also need a session logged in as an administrator
// ("AllowUnsecuredScripts" admits sessions of a server without a security
// monitor) and, for script text sent with the request instead of a file
// name, "AllowDirectScripts". Every request is logged (user, origin, type,
// script name), every refusal with its reason; never a script's text or the
// command line's values.
//
// A command that does not block runs as a TzbServerRemoteCommandTaskInfo of
// the client's session: its output goes, one record per flush, into the
// global temporary table "ServerRemoteCommand_<task id>" of the alias
// "ServerRemoteCommand" (the in-memory folder "#ZB_RemoteCommandStatus"),
// which the client reads while it polls the task; the table goes with the
// task.
//
// Threads: ExecCommand on the transports' workers, several at once; the
// settings and allow lists are written only at configuration time. Each
// task runs on its own task thread, which alone writes its table.

#include <memory>
#include <string>

#include "engine/zbsrServerTasks.h"
#include "remoting/zbrcBaseCommand.h"
#include "remoting/zbrcRemoteCommandsPluginBase.h"

class TStringList;
class TzbAbstractCursor;
class TzbAbstractDatabase;
class TzbServerSession;

class TzbServerRemoteCommandsPlugin : public TzbBaseRemoteCommandsPlugin {
  ZB_CLASS(TzbServerRemoteCommandsPlugin, TzbBaseRemoteCommandsPlugin)

 public:
  explicit TzbServerRemoteCommandsPlugin(TComponent* aOwner);
  ~TzbServerRemoteCommandsPlugin() override;

  bool bpeIsClientPlugin() override { return false; }

  const std::string& ScriptDir() const noexcept { return srcpScriptDir; }
  void SetScriptDir(const std::string& aValue) { srcpScriptDir = aValue; }
  const std::string& AllowIP() const noexcept { return srcpAllowIP; }
  void SetAllowIP(const std::string& aValue);
  const TStringList& AllowedIP() const noexcept { return *srcpAllowedIP; }
  const std::string& AllowTransport() const noexcept { return srcpAllowTransport; }
  void SetAllowTransport(const std::string& aValue);
  const TStringList& AllowedTransports() const noexcept { return *srcpAllowedTransports; }
  bool AllowUnsecuredScripts() const noexcept { return srcpAllowUnsecuredScripts; }
  void SetAllowUnsecuredScripts(bool aValue) noexcept { srcpAllowUnsecuredScripts = aValue; }
  bool AllowDirectScripts() const noexcept { return srcpAllowDirectScripts; }
  void SetAllowDirectScripts(bool aValue) noexcept { srcpAllowDirectScripts = aValue; }

  // On the request's thread (its transport and session callback).
  uint32_t ExecCommand(const std::string& aCommandType, const std::string& aCommand, const std::string& aCmdLine,
                       int32_t& aErrorCode, std::string& aErrorString, TzbAbstractTaskInfo*& aTask) override;

  // After the inherited ones: "ScriptDir" (text, "Scripts"), "AllowIP"
  // (text, "127.0.0.1"), "AllowUnsecuredScripts" and "AllowDirectScripts"
  // (Booleans, false). AllowTransport is not stored.
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;

 private:
  // The live server session of the request being served, held in aSession;
  // false (and aReason) when the request may not run aClass.
  bool IsRequestAllowed(const TzbrcBaseCommandClass* aClass, const std::string& aCommand,
                        const std::string& aCmdLine, TzbServerObjectRef<TzbAbstractSession>& aSession,
                        std::string& aReason);

  std::string srcpScriptDir = "Scripts";
  std::string srcpAllowIP;
  std::unique_ptr<TStringList> srcpAllowedIP;
  std::string srcpAllowTransport;
  std::unique_ptr<TStringList> srcpAllowedTransports;
  bool srcpAllowUnsecuredScripts = false;
  bool srcpAllowDirectScripts = false;
};

// The allow-list form of aText: ";" separates entries, spaces go, each
// entry trimmed, empty ones dropped; sorted, letter case ignored.
void zbrcParseAllowList(const std::string& aText, TStringList& aList);
// The host part of a connection origin: the text before its first ":".
std::string zbrcOriginHost(const std::string& aConnectedFrom);

// One script task: the command runs on a task thread with its output going
// into the task's progress table.
class TzbServerRemoteCommandTaskInfo : public TzbServerTaskInfo {
  ZB_CLASS(TzbServerRemoteCommandTaskInfo, TzbServerTaskInfo)

 public:
  // Create with zbCreateServerObject, for the client's session aSession.
  // Raises "Error creating progress database" or "Error opening progress
  // table", leaving no table behind.
  TzbServerRemoteCommandTaskInfo(TzbServerSession* aSession, const TzbrcBaseCommandClass& aHandlerClass,
                                 const std::string& aCommand, const std::string& aParams,
                                 const std::string& aOptions);
  ~TzbServerRemoteCommandTaskInfo() override;

  uint32_t Execute() override;
  // One progress record holding aText.
  void DoWrite(TObject* aSender, const std::string& aText);

  // "ServerRemoteCommand_" and the task's identifier.
  const std::string& TableName() const noexcept { return rctiTableName; }

 private:
  void FreeProgressStore() noexcept;

  TzbrcBaseCommandClass rctiHandlerClass;
  std::string rctiCommand;
  std::string rctiParams;
  int32_t rctiErrorCode = 0;
  std::string rctiErrorString;
  TzbAbstractDatabase* rctiDatabase = nullptr;  // owned
  TzbServerSession* rctiSession = nullptr;      // owned
  TzbAbstractCursor* rctiCursor = nullptr;      // owned
  std::string rctiOptions;
  std::string rctiTableName;
};

inline constexpr const char* zbrcProgressAlias = "ServerRemoteCommand";
inline constexpr const char* zbrcProgressPath = "#ZB_RemoteCommandStatus";
inline constexpr const char* zbrcProgressTablePrefix = "ServerRemoteCommand_";
inline constexpr const char* zbrcProgressField = "Lines";
