#include "remoting/zbrcRemoteCommandsPluginServer.h"

#include <cstdlib>
#include <exception>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsdServerEngine.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerSession.h"
#include "foundation/zbllOutputCache.h"
#include "foundation/zbllSettings.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "transport/zbptBasePooledTransport.h"

namespace {

struct TRemoteCommandsPluginServerUnit {
  TRemoteCommandsPluginServerUnit() { TzbRegisterableComponent::zbcRegister<TzbServerRemoteCommandsPlugin>(); }
  ~TRemoteCommandsPluginServerUnit() { TzbRegisterableComponent::zbcUnregister<TzbServerRemoteCommandsPlugin>(); }
} gRemoteCommandsPluginServerUnit;

constexpr int32_t kPrivateSessionClientVersion = 27000;

void Declare(TzbBaseSettings& aSettings, const std::string& aName, TzbSettingType aType, const Variant& aDefault) {
  aSettings.AddSetting(std::make_unique<TzbSetting>(aName, aType, aDefault, aName));
}

std::string MessageOf(std::exception_ptr aException) {
  try {
    std::rethrow_exception(aException);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

bool Listed(const TStringList& aList, const std::string& aText) {
  int index = 0;
  return aList.Find(aText, index);
}

// The login of aSession: 1 an administrator, 0 another login, -1 no
// security extender (the server runs without a security monitor).
int AdministratorState(TzbAbstractSession& aSession) {
  void* raw = nullptr;
  if (aSession.CreateInstanceFor("<Extenders>", zbSecurityExtenderClassID, nullptr, IzbSecurityExtender31000::IID,
                                 &raw) != S_OK ||
      !raw)
    return -1;
  const auto extender = TzbIntf<IzbSecurityExtender31000>::Attach(static_cast<IzbSecurityExtender31000*>(raw));
  const TzbIntf<IzbLoggedInUser31000> user = extender->GetLoggedInUser();
  return user && user->GetIsAdmin() ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Allow lists

void zbrcParseAllowList(const std::string& aText, TStringList& aList) {
  aList.Clear();
  aList.SetSorted(false);
  std::string text;
  for (char c : aText) {
    if (c == ';')
      text += "\r\n";
    else if (c != ' ')
      text += c;
  }
  TStringList lines;
  lines.SetText(text);
  for (int i = 0; i < lines.Count(); ++i) {
    std::string line = lines.Strings(i);
    const size_t first = line.find_first_not_of(" \t");
    const size_t last = line.find_last_not_of(" \t");
    line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    // An empty entry would match an empty origin.
    if (!line.empty()) aList.Add(line);
  }
  aList.SetCaseSensitive(false);
  aList.SetSorted(true);
}

std::string zbrcOriginHost(const std::string& aConnectedFrom) {
  return aConnectedFrom.substr(0, aConnectedFrom.find(':'));
}

// ---------------------------------------------------------------------------
// TzbServerRemoteCommandsPlugin

TzbServerRemoteCommandsPlugin::TzbServerRemoteCommandsPlugin(TComponent* aOwner)
    : TzbBaseRemoteCommandsPlugin(aOwner),
      srcpAllowedIP(std::make_unique<TStringList>()),
      srcpAllowedTransports(std::make_unique<TStringList>()) {
  srcpAllowedIP->SetCaseSensitive(false);
  srcpAllowedTransports->SetCaseSensitive(false);
  SetAllowIP("127.0.0.1");
}

TzbServerRemoteCommandsPlugin::~TzbServerRemoteCommandsPlugin() = default;

void TzbServerRemoteCommandsPlugin::SetAllowIP(const std::string& aValue) {
  srcpAllowIP = aValue;
  zbrcParseAllowList(aValue, *srcpAllowedIP);
}

void TzbServerRemoteCommandsPlugin::SetAllowTransport(const std::string& aValue) {
  srcpAllowTransport = aValue;
  zbrcParseAllowList(aValue, *srcpAllowedTransports);
}

bool TzbServerRemoteCommandsPlugin::IsRequestAllowed(const TzbrcBaseCommandClass* aClass, const std::string& aCommand,
                                                     const std::string& aCmdLine,
                                                     TzbServerObjectRef<TzbAbstractSession>& aSession,
                                                     std::string& aReason) {
  if (!aClass) {
    TzbIntf<IzbSessionInfo> info;
    const TzbIntf<IInterface> callback = TzbBaseTransport::GetSessionCallback();
    if (!callback || !Supports(callback.Get(), info)) {
      aReason = "the request has no session";
      return false;
    }
    if (TzbAbstractSession::LookupByID(info->GetSessionID(), aSession) != 0 ||
        !dynamic_cast<TzbServerSession*>(aSession.Get())) {
      aReason = "the request's session is not a live server session";
      return false;
    }
    if (!srcpAllowIP.empty()) {
      const std::string host = zbrcOriginHost(aSession->ConnectedFrom());
      if (host.empty() || !Listed(*srcpAllowedIP, host)) {
        aReason = "the origin is not in AllowIP";
        return false;
      }
    }
    if (!srcpAllowTransport.empty()) {
      TzbBaseTransport* transport = TzbBaseTransport::CurrentTransport();
      if (!transport || !Listed(*srcpAllowedTransports, transport->ClassName())) {
        aReason = "the transport is not in AllowTransport";
        return false;
      }
    }
    return true;
  }
  // A command that runs scripts: administrators only, and script text sent
  // with the request only when the server allows it.
  if (!aClass->RunsScripts) return true;
  switch (AdministratorState(*aSession.Get())) {
    case 1:
      break;
    case 0:
      aReason = "scripts need an administrator's login";
      return false;
    default:
      if (!srcpAllowUnsecuredScripts) {
        aReason = "scripts need a security monitor (AllowUnsecuredScripts is off)";
        return false;
      }
  }
  if (zbrcScriptName(aCommand, aCmdLine).empty() && !srcpAllowDirectScripts) {
    aReason = "direct scripts are off (AllowDirectScripts)";
    return false;
  }
  return true;
}

uint32_t TzbServerRemoteCommandsPlugin::ExecCommand(const std::string& aCommandType, const std::string& aCommand,
                                                    const std::string& aCmdLine, int32_t& aErrorCode,
                                                    std::string& aErrorString, TzbAbstractTaskInfo*& aTask) {
  aErrorString.clear();
  aTask = nullptr;
  TzbServerObjectRef<TzbAbstractSession> session;
  std::string reason;
  auto refuse = [&] {
    // A refused client path reaches the operator whatever the logging
    // switch says.
    lcSecurityWarning("Remote command \"%s\" refused: %s", {aCommandType, reason});
    aErrorCode = zbrcErr::NotAllowed;
    aErrorString = "Not allowed.";
    return 0u;
  };
  if (!IsRequestAllowed(nullptr, aCommand, aCmdLine, session, reason)) return refuse();
  // Names only: the command line's values and a direct script's text stay
  // out of the log.
  lcLog("Remote command \"%s\" from user \"%s\" at \"%s\", script \"%s\"",
        {aCommandType, session->UserName(), session->ConnectedFrom(), zbrcScriptName(aCommand, aCmdLine)}, 0,
        lpInfo);

  const TzbrcBaseCommandClass* found = TzbrcBaseCommand::FindCommand(aCommandType);
  if (!found) {
    aErrorCode = zbrcErr::NotSupported;
    aErrorString = "Command Type not supported.";
    return 0;
  }
  if (!IsRequestAllowed(found, aCommand, aCmdLine, session, reason)) return refuse();

  if (found->Block) {
    try {
      std::unique_ptr<TzbrcBaseCommand> command(found->Create());
      if (command->HasScriptDir()) command->SetScriptDir(srcpScriptDir);
      command->SetServerEngine(session->GetServerEngine());
      command->Execute(aCommand, aCmdLine, aErrorCode, aErrorString);
    } catch (...) {
      aErrorCode = zbrcErr::ExecutionError;
      aErrorString = "Execution Error: " + MessageOf(std::current_exception());
    }
    return 0;
  }
  try {
    auto* task = zbCreateServerObject<TzbServerRemoteCommandTaskInfo>(
        static_cast<TzbServerSession*>(session.Get()), *found, aCommand, aCmdLine, "ScriptDir=" + srcpScriptDir);
    // Frees the task when its thread cannot start.
    zbStartServerTask(task, 0);
    aTask = task;
    aErrorCode = 0;
  } catch (...) {
    aTask = nullptr;
    aErrorCode = zbrcErr::ExecutionError;
    aErrorString = "Execution Error: " + MessageOf(std::current_exception());
    lcLog("Remote command \"%s\" failed to start: %s", {aCommandType, aErrorString}, 0, lpWarn);
  }
  return 0;
}

void TzbServerRemoteCommandsPlugin::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseRemoteCommandsPlugin::GetConfigSettings(aSettings);
  Declare(aSettings, "ScriptDir", zbstString, Variant("Scripts"));
  Declare(aSettings, "AllowIP", zbstString, Variant("127.0.0.1"));
  Declare(aSettings, "AllowUnsecuredScripts", zbstBoolean, Variant("false"));
  Declare(aSettings, "AllowDirectScripts", zbstBoolean, Variant("false"));
}

void TzbServerRemoteCommandsPlugin::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseRemoteCommandsPlugin::LoadConfig(aConfig);
  srcpScriptDir = VarToStr(aConfig.GetValue("ScriptDir", Variant(srcpScriptDir)));
  SetAllowIP(VarToStr(aConfig.GetValue("AllowIP", Variant(srcpAllowIP))));
  srcpAllowUnsecuredScripts =
      aConfig.GetValue("AllowUnsecuredScripts", Variant(srcpAllowUnsecuredScripts)).AsBoolean();
  srcpAllowDirectScripts = aConfig.GetValue("AllowDirectScripts", Variant(srcpAllowDirectScripts)).AsBoolean();
}

void TzbServerRemoteCommandsPlugin::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseRemoteCommandsPlugin::SaveConfig(aConfig);
  aConfig.SetValue("ScriptDir", Variant(srcpScriptDir));
  aConfig.SetValue("AllowIP", Variant(srcpAllowIP));
  aConfig.SetValue("AllowUnsecuredScripts", Variant(srcpAllowUnsecuredScripts));
  aConfig.SetValue("AllowDirectScripts", Variant(srcpAllowDirectScripts));
}

// ---------------------------------------------------------------------------
// TzbServerRemoteCommandTaskInfo

TzbServerRemoteCommandTaskInfo::TzbServerRemoteCommandTaskInfo(TzbServerSession* aSession,
                                                               const TzbrcBaseCommandClass& aHandlerClass,
                                                               const std::string& aCommand,
                                                               const std::string& aParams,
                                                               const std::string& aOptions)
    : TzbServerTaskInfo(aSession, 0, zbThreadPriorityNormal),
      rctiHandlerClass(aHandlerClass),
      rctiCommand(aCommand),
      rctiParams(aParams),
      rctiOptions(aOptions),
      rctiTableName(zbrcProgressTablePrefix + std::to_string(RemoteID())) {
  try {
    rctiSession = zbCreateServerObject<TzbServerSession>(aSession->ServerEngineOf(), 0, std::string(),
                                                         std::string(), std::string(), kPrivateSessionClientVersion);
    // An alias that exists already is kept.
    rctiSession->AliasAdd(zbrcProgressAlias, zbrcProgressPath, false);
    if (rctiSession->DatabaseOpen(rctiDatabase, "Name", zbrcProgressAlias, nullptr, omReadWrite, smShared, 0) != 0 ||
        !rctiDatabase) {
      rctiDatabase = nullptr;
      throw Exception("Error creating progress database");
    }
    TzbDataDictionary dictionary;
    // The memo field keeps its text in the table's BLOB store.
    dictionary.AddBlobDescriptor();
    dictionary.FieldsDescriptor()->AddField(zbrcProgressField, std::string(), zbtBlobMemo, 1000, 0, false);
    const uint32_t built = rctiDatabase->TableBuild(false, rctiTableName, std::string(), &dictionary, tsTempGlobal,
                                                    false);
    if (built != 0 ||
        rctiDatabase->CursorOpen(rctiCursor, rctiTableName, std::string(), omReadWrite, smShared, 0, false) != 0 ||
        !rctiCursor) {
      rctiCursor = nullptr;
      throw Exception("Error opening progress table");
    }
  } catch (...) {
    FreeProgressStore();
    throw;
  }
}

TzbServerRemoteCommandTaskInfo::~TzbServerRemoteCommandTaskInfo() { FreeProgressStore(); }

void TzbServerRemoteCommandTaskInfo::FreeProgressStore() noexcept {
  TzbAbstractServerObject::FreeObject(std::exchange(rctiCursor, nullptr));
  if (rctiDatabase) {
    try {
      rctiDatabase->TableDelete(rctiTableName, std::string());
    } catch (...) {
    }
  }
  TzbAbstractServerObject::FreeObject(std::exchange(rctiDatabase, nullptr));
  TzbAbstractServerObject::FreeObject(std::exchange(rctiSession, nullptr));
}

uint32_t TzbServerRemoteCommandTaskInfo::Execute() {
  stiBeginExecute();
  rctiErrorCode = -1;
  try {
    std::unique_ptr<TzbrcBaseCommand> command(rctiHandlerClass.Create());
    command->Output().SetOnFlush([this](TObject* aSender, const std::string& aText) { DoWrite(aSender, aText); });
    command->Options().SetText(rctiOptions);
    command->SetServerEngine(rctiSession->ServerEngineOf());
    // A cancelled task (also one whose client session ends) stops at the
    // command's next check.
    command->SetOnCheck([this] {
      if (Cancelled()) throw Exception("Cancelled");
    });
    command->Execute(rctiCommand, rctiParams, rctiErrorCode, rctiErrorString);
    command->Output().Flush();
  } catch (...) {
    rctiErrorCode = -1;
    rctiErrorString = MessageOf(std::current_exception());
  }
  {
    TzbPadlockHold guard(stiPadlock);
    stiStatus.tsErrorCode = static_cast<uint32_t>(std::abs(rctiErrorCode));
    stiStatus.tsErrorMessage = rctiErrorCode != 0 ? rctiErrorString : std::string();
  }
  stiEndExecute();
  return 0;
}

void TzbServerRemoteCommandTaskInfo::DoWrite(TObject*, const std::string& aText) {
  std::unique_ptr<TzbsdCursorWrapper> wrapper(zbNew<TzbsdCursorWrapper>(rctiCursor, rctiTableName, false));
  wrapper->SetOwnCursor(false);
  wrapper->_Insert();
  wrapper->SetBlobValue(zbrcProgressField, aText);
  wrapper->_Post();
}
