#pragma once
// The entry through which the fuzzer and the seeded test run feed request
// bodies to the plugins' command handlers: the first byte picks one of the
// fourteen requests (416 to 425, 5356 to 5359), the rest is its body, given
// in a block of its exact size so that the address checker sees a read past
// it. One session (77) is registered for messages, so that a send forwards.
// Each request must be handled and answered once under its own id, or, for
// the tagged 5356 body alone, fail with the reader's coded error; whatever
// is forwarded goes to 5360 posts of at least a header, counted as posted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "foundation/zbllException.h"
#include "remoting/kvzbMessagingPlugin.h"
#include "remoting/zbsiServerInfoPluginCommandHandler.h"
#include "remoting/zbsiServerInfoPluginMessages.h"
#include "remoting/zbsiServerInfoPluginServer.h"
#include "tests/remoting/kvzbMessagingTestSupport.h"

namespace zbsiFuzz {

inline constexpr TzbMsgID kRequests[] = {416, 417, 418, 419, 420, 421, 422, 423, 424, 425, 5356, 5357, 5358, 5359};
inline constexpr size_t kRequestCount = sizeof kRequests / sizeof kRequests[0];
inline constexpr TzbSessionID kSender = 5;
inline constexpr TzbSessionID kReceiver = 77;

[[noreturn]] inline void Fail(const char* aWhat, TzbMsgID aMsgID, size_t aDetail) {
  std::fprintf(stderr, "plugin body fuzz check failed for request %u: %s (%zu)\n", static_cast<unsigned>(aMsgID),
               aWhat, aDetail);
  std::abort();
}

class TWorld {
 public:
  TWorld() {
    Info.SetName("ServerInfoPlugin");
    InfoHandler.SetName("ServerInfoPluginCommandHandler");
    InfoHandler.SetPluginEngine(&Info);
    Messaging.SetName("Messaging");
    MessagingHandler.SetName("MessagingHandler");
    MessagingHandler.SetPluginEngine(&Messaging);
  }

  zbkvTest::TPostTransport Transport;
  TzbServerInfoPlugin Info{nullptr};
  TzbServerInfoPluginCommandHandler InfoHandler{nullptr};
  TkvzbServerMessagingPlugin Messaging{nullptr};
  TkvzbMessagingPluginCmdHandler MessagingHandler{nullptr};
};

inline TWorld& World() {
  static TWorld world;
  return world;
}

// The calling thread takes the world's transport as its current one: the
// fuzzer runs on its one thread, the seeded test on a thread of its own.
inline void Body(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return;
  TWorld& world = World();
  world.Transport.btSetCurrentTransport();
  // A registration of its own may have replaced or removed the receiver.
  world.Messaging.AddMsgSession(kReceiver, "receiver", true);
  const TzbMsgID id = kRequests[aData[0] % kRequestCount];
  const size_t length = aSize - 1;
  // An exact copy, so that a read past the body is a read past a block.
  std::unique_ptr<uint8_t[]> block(length ? new uint8_t[length] : nullptr);
  if (length) std::memcpy(block.get(), aData + 1, length);

  TzbDataMessage msg;
  msg.dmMsg = id;
  msg.dmSessionID = kSender;
  msg.dmData = block.get();
  msg.dmDataLen = static_cast<intptr_t>(length);
  TzbBasePluginCommandHandler& handler = id < nmMessagingRegister
                                             ? static_cast<TzbBasePluginCommandHandler&>(world.InfoHandler)
                                             : world.MessagingHandler;
  const int64_t sentBefore = world.Messaging.MessagesSent();
  const int64_t bytesBefore = world.Messaging.BytesSent();
  const int64_t postedBytesBefore = world.Transport.PostedBytes();
  bool handled = false;
  try {
    handler.bpchProcess(msg, handled);
  } catch (const Exception&) {
    // The reader's error, which the transport answers with its code.
    if (id != nmMessagingRegister) Fail("an error from a body that is not tagged", id, length);
    if (zbConvertException(std::current_exception()) == 0) Fail("an error without a code", id, length);
    world.Transport.TakeReplies();
    return;
  } catch (...) {
    Fail("an error that is not the reader's", id, length);
  }
  if (!handled) Fail("not handled", id, length);
  const std::vector<zbkvTest::TReplied> replies = world.Transport.TakeReplies();
  if (replies.size() != 1 || replies[0].MsgID != id) Fail("not answered once under its id", id, replies.size());
  if (world.Transport.BadPosts() != 0) Fail("a post that is not a delivery", id, length);
  const auto posted = static_cast<int64_t>(world.Transport.TakePosted().size());
  if (world.Messaging.MessagesSent() - sentBefore != posted ||
      world.Messaging.BytesSent() - bytesBefore != world.Transport.PostedBytes() - postedBytesBefore)
    Fail("counters apart from the posts", id, static_cast<size_t>(posted));
  if (posted > 0 && (id != nmMessagingSend || replies[0].ErrorCode != 0)) Fail("a post without a send", id, length);
}

}  // namespace zbsiFuzz
