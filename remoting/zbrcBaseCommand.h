#pragma once
// Named commands that a client runs inside the server with message 2560,
// and the process-wide registry that maps a command type to its class.
//
//   "cmdEcho"        TzbrcEchoCommand: answers at once with its input
//   "cmdExecScript"  the script command (bindings/zbrcRopsScriptCommand): runs as
//                    a server task
//
// The registry is written only while units start and end and is read
// without a lock; lookups ignore letter case.
//
// A command's parameters are name=value lines; the script command reads
// "/Script" (a file of the script folder) and "/Direct" (the script text).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"

class TStringList;
class TzbBaseServerEngine;
class TzbSimpleOutputCache;
class TzbrcBaseCommand;

// What the registry keeps of a command class: how to make one, and its
// class functions.
struct TzbrcBaseCommandClass {
  std::string Descriptor;
  TzbrcBaseCommand* (*Create)() = nullptr;
  // True: the command runs inside the request; false: as a server task.
  bool Block = true;
  // The command runs script text with the server's full power: only an
  // administrator's session may ask for it.
  bool RunsScripts = false;
};

class TzbrcBaseCommand : public TzbObject {
  ZB_CLASS(TzbrcBaseCommand, TzbObject)

 public:
  TzbrcBaseCommand();
  ~TzbrcBaseCommand() override;

  virtual void Execute(const std::string& aCommand, const std::string& aParams, int32_t& aErrorCode,
                       std::string& aErrorMessage) = 0;

  TzbSimpleOutputCache& Output() const noexcept { return *bcOutput; }
  TStringList& Options() const noexcept { return *bcOptions; }
  // Commands with a script folder take it; the others ignore it.
  virtual bool HasScriptDir() const noexcept { return false; }
  virtual void SetScriptDir(const std::string&) {}
  // The server engine of the session the command runs for; commands that
  // reach the engine take it.
  virtual void SetServerEngine(TzbBaseServerEngine*) {}
  // Run by long commands at their own checkpoints; what it raises ends the
  // command (a task's cancellation).
  const std::function<void()>& OnCheck() const noexcept { return bcOnCheck; }
  void SetOnCheck(std::function<void()> aValue) { bcOnCheck = std::move(aValue); }

  // Adds T under aDescriptor; a descriptor already there raises "The
  // descriptor "<descriptor>" is already registered".
  template <class T>
  static void Register(const std::string& aDescriptor, bool aBlock = true, bool aRunsScripts = false) {
    RegisterClass({aDescriptor, []() -> TzbrcBaseCommand* { return zbNew<T>(); }, aBlock, aRunsScripts});
  }
  static void RegisterClass(const TzbrcBaseCommandClass& aClass);
  // Removes aDescriptor (a unit that ends); unknown ones are ignored.
  static void Unregister(const std::string& aDescriptor) noexcept;
  // Nil when the registry does not exist or holds no such descriptor.
  static const TzbrcBaseCommandClass* FindCommand(const std::string& aDescriptor);

 private:
  std::unique_ptr<TzbSimpleOutputCache> bcOutput;
  std::unique_ptr<TStringList> bcOptions;
  std::function<void()> bcOnCheck;
};

class TzbrcEchoCommand : public TzbrcBaseCommand {
  ZB_CLASS(TzbrcEchoCommand, TzbrcBaseCommand)

 public:
  // 0 and aCommand + ", " + aParams.
  void Execute(const std::string& aCommand, const std::string& aParams, int32_t& aErrorCode,
               std::string& aErrorMessage) override;
};

// The script a command line names: a non-empty aCommand, else the value of
// its "/Script" line; empty for a direct script.
std::string zbrcScriptName(const std::string& aCommand, const std::string& aParams);
// True when aName may name a file of the script folder: not empty, and no
// "/", "\", ".." or NUL in it.
bool zbrcIsPlainScriptName(const std::string& aName) noexcept;
