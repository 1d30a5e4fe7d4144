#pragma once
// The entry through which the fuzzer and the seeded test run feed 2560
// bodies to the remote commands plugin's command handler, in a block of
// their exact size so that the address checker sees a read past it. The
// request comes from no session, so it must be refused: answered once under
// 2560 with reply code 0 and the body -1, "Not allowed.", task 0; or, for a
// body that is not three strings, fail with the reader's coded error. The
// strings read are also checked against the script name rules: a name that
// passes them stays inside any folder it is joined to.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/zbllException.h"
#include "remoting/zbrcBaseCommand.h"
#include "remoting/zbrcRemoteCommandsPluginCommandHandler.h"
#include "remoting/zbrcRemoteCommandsPluginMessages.h"
#include "remoting/zbrcRemoteCommandsPluginServer.h"
#include "tests/command/zbCommandTestHarness.h"
#include "tests/remoting/kvzbMessagingTestSupport.h"

namespace zbrcFuzz {

[[noreturn]] inline void Fail(const char* aWhat, size_t aDetail) {
  std::fprintf(stderr, "remote command body fuzz check failed: %s (%zu)\n", aWhat, aDetail);
  std::abort();
}

class TWorld {
 public:
  TWorld() {
    Plugin.SetName("RemoteCommands");
    Handler.SetName("RemoteCommandsHandler");
    Handler.SetPluginEngine(&Plugin);
  }

  zbkvTest::TPostTransport Transport;
  TzbServerRemoteCommandsPlugin Plugin{nullptr};
  TzbRemoteCommandsPluginCommandHandler Handler{nullptr};
};

inline TWorld& World() {
  static TWorld world;
  return world;
}

// A name the rules let through, joined to a folder, names a file directly
// in it.
inline void CheckName(const std::string& aName, size_t aLength) {
  if (!zbrcIsPlainScriptName(aName)) return;
  const std::filesystem::path folder("/scripts");
  if ((folder / aName).lexically_normal().parent_path() != folder) Fail("a plain name that leaves the folder", aLength);
}

inline void Body(const uint8_t* aData, size_t aSize) {
  TWorld& world = World();
  world.Transport.btSetCurrentTransport();
  // An exact copy, so that a read past the body is a read past a block.
  std::unique_ptr<uint8_t[]> block(aSize ? new uint8_t[aSize] : nullptr);
  if (aSize) std::memcpy(block.get(), aData, aSize);

  TzbDataMessage msg;
  msg.dmMsg = nmExecRemoteCommand;
  msg.dmSessionID = 5;
  msg.dmData = block.get();
  msg.dmDataLen = static_cast<intptr_t>(aSize);
  bool handled = false;
  try {
    world.Handler.bpchProcess(msg, handled);
  } catch (const Exception&) {
    // The reader's error, which the transport answers with its code.
    if (zbConvertException(std::current_exception()) == 0) Fail("an error without a code", aSize);
    if (!world.Transport.TakeReplies().empty()) Fail("an answer before the reader's error", aSize);
    return;
  } catch (...) {
    Fail("an error that is not the reader's", aSize);
  }
  if (!handled) Fail("not handled", aSize);
  const std::vector<zbkvTest::TReplied> replies = world.Transport.TakeReplies();
  if (replies.size() != 1 || replies[0].MsgID != nmExecRemoteCommand || replies[0].ErrorCode != 0)
    Fail("not answered once under its id", replies.size());
  zbCommandFake::TReplyReader reply(replies[0].Body);
  if (reply->ReadInteger() != -1 || reply->ReadString() != "Not allowed." || reply->ReadInteger() != 0)
    Fail("a request from no session was not refused", aSize);
  // The strings the request held, as the script command would take them.
  const std::vector<uint8_t> bytes(aData, aData + aSize);
  zbCommandFake::TReplyReader request(bytes);
  request->ReadString();
  const std::string command = request->ReadString();
  const std::string cmdLine = request->ReadString();
  CheckName(zbrcScriptName(command, cmdLine), aSize);
  CheckName(zbrcScriptName(std::string(), cmdLine), aSize);
}

}  // namespace zbrcFuzz
