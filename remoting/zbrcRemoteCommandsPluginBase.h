#pragma once
// The remote commands plugin's operation: run the command that a command
// type names in the registry (remoting/zbrcBaseCommand.h), inside the
// request or as a server task.

#include <cstdint>
#include <string>

#include "foundation/zbllPlugin.h"

class TzbAbstractTaskInfo;

// aErrorCode of ExecCommand.
namespace zbrcErr {
inline constexpr int32_t NotAllowed = -1;      // "Not allowed."
inline constexpr int32_t NotSupported = -2;    // "Command Type not supported."
inline constexpr int32_t ExecutionError = -3;  // "Execution Error: " and the message
inline constexpr int32_t ScriptError = -4;     // "Script Error: " and the message
}  // namespace zbrcErr

class TzbBaseRemoteCommandsPlugin : public TzbBasePluginEngine {
  ZB_CLASS(TzbBaseRemoteCommandsPlugin, TzbBasePluginEngine)

 public:
  using TzbBasePluginEngine::TzbBasePluginEngine;

  // The result is the request's own error code; the command's outcome is in
  // aErrorCode and aErrorString, and aTask is the started task or nil.
  virtual uint32_t ExecCommand(const std::string& aCommandType, const std::string& aCommand,
                               const std::string& aCmdLine, int32_t& aErrorCode, std::string& aErrorString,
                               TzbAbstractTaskInfo*& aTask) = 0;
};
