#pragma once
// Channels: the road every remote call takes. A class proxy on the calling
// side writes a request through its channel entrance; the entrance sends it
// as message 4609 through a session; on the side that owns the object the
// transport hands the message to zbHandleChannelCallMessage, which finds the
// channel exit named in it and passes the request on to the exit's class
// stub. The same unit holds the four filers every remoting request and reply
// is written and read with: they open each request with the caller's call
// context block, put the result first in each reply, and pass interface
// references as new-object blocks.
//
// Channel IDs and stub instance IDs are four 32-bit words: a handle, two
// words of the named object, and their exclusive-or as check word. They are
// not secret, so an exit answers only requests that come over the session it
// was made for, and a new-object block names a stub of this process only
// when that stub has an exit on the session the block came through.
//
// Exit lifecycle:
//
//   zbCreateChannelExit ──► new (the keep-alive service holds it 30 s)
//        │ first call: holds itself (chKeepAlive)       │ no call in 30 s
//        ▼                                              ▼
//     in use ──► closed (close request, Close, the session's end, the
//                stub's DisconnectAll) ──► destroyed with its last reference
//
// Threads: requests through one channel run in parallel on the transport's
// worker threads; a filer belongs to one call on one thread. The exit table's
// padlock guards only lookups and the last-release decision of an exit.

#include <cstdint>
#include <memory>

#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSessionNotifications.h"
#include "remoting/zbrbTypes.h"
#include "transport/zbllTransport.h"

inline constexpr TzbMsgID zbRemotingCreateInstanceMsgID = 4608;
inline constexpr TzbMsgID zbRemotingChannelCallMsgID = 4609;

// The result placeholder a reply writer puts first, patched by SendReply.
inline constexpr int32_t zbReplyResultPlaceholder = 2147483647;

// The channel commands of message 4609.
inline constexpr int32_t zbChannelCommandClose = 0;
inline constexpr int32_t zbChannelCommandCall = 1;

class IzbRequestWriter : public IzbWriter {
 public:
  static constexpr TGUID IID{"{3D8FA06E-B7C8-4765-ABA5-F1F0856B3763}"};
  // Sends the request as aMsgID: the remote result, and the reply's reader
  // positioned after it. A transport failure raises its engine error.
  virtual HRESULT Send(TzbMsgID aMsgID, TzbIntf<IzbReader>& aReader) = 0;

 protected:
  ~IzbRequestWriter() = default;
};

class IzbReplyWriter : public IzbWriter {
 public:
  static constexpr TGUID IID{"{C9150151-114E-472D-8E3B-AADC2099546F}"};
  virtual void SendReply(HRESULT aResult) = 0;

 protected:
  ~IzbReplyWriter() = default;
};

class IzbRequestReader : public IzbReader {
 public:
  static constexpr TGUID IID{"{83BB8CAC-B3A8-4D12-81CE-C494FA09ABED}"};
  virtual TzbIntf<IzbReplyWriter> GetReplyWriter() = 0;

 protected:
  ~IzbRequestReader() = default;
};

class IzbTransportChannelExit : public IzbChannelExit {
 public:
  static constexpr TGUID IID{"{2D652E58-F0E1-4DF1-B6A3-2517EA15E6B3}"};
  virtual HRESULT Process(IzbReader* aReader, IzbWriter* aWriter) = 0;

 protected:
  ~IzbTransportChannelExit() = default;
};

// A request writer over aSession with no peer server ID: it has written the
// calling thread's call context block. S_OK.
HRESULT zbCreateRequestWriter(IzbSessionRequests* aSession, TzbIntf<IzbRequestWriter>& aWriter);
// Wraps a received request: the reader has read the call context block
// (which is the thread's current one while the reader lives) and the reply
// writer has written the result placeholder. S_OK.
HRESULT zbCreateRequestReader(const TzbDataMessage& aMsg, TzbIntf<IzbRequestReader>& aReader,
                              TzbIntf<IzbReplyWriter>& aWriter);
// Marshals aObject as a new-object block: its class stub and a new channel
// exit for aPeerServerID on aNotifications' session.
HRESULT zbWriteNewObject(IzbSessionNotifications* aNotifications, const TGUID& aPeerServerID, IzbWriter* aWriter,
                         const TGUID& aInterfaceID, IInterface* aObject);
// Unmarshals a new-object block that came over aSession from aPeerServerID:
// an object of this process itself (only when its stub has an exit on that
// session), else a class proxy over a new entrance.
HRESULT zbReadNewObject(IzbSessionRequests* aSession, const TGUID& aPeerServerID, IzbReader* aReader,
                        const TGUID& aInterfaceID, TzbIntf<IInterface>& aObject);

HRESULT zbCreateChannelEntrance(IzbSessionRequests* aSession, const TGUID& aServerID, const TGUID& aChannelID,
                                TzbIntf<IzbChannelEntrance>& aEntrance);
HRESULT zbCreateChannelExit(const TGUID& aPeerServerID, IzbSessionNotifications* aNotifications,
                            IzbChannelSink* aSink, TzbIntf<IzbTransportChannelExit>& aExit);
HRESULT zbFindChannelExit(const TGUID& aChannelID, TzbIntf<IzbTransportChannelExit>& aExit);
// Routes a 4609 request (after its call context block) to its exit.
HRESULT zbDispatchChannelCall(IzbReader* aReader, IzbWriter* aWriter);
// The whole handling of message 4609, reply included.
void zbHandleChannelCallMessage(TzbDataMessage& aMsg);

// Whether aStub has an open channel exit on aNotifications' session.
bool zbStubHasExitOn(IzbChannelSink* aStub, IzbSessionNotifications* aNotifications);

// The notifications of the session behind aSession: its own when it offers
// them, else those of the engine session it is; nil when it has none.
TzbIntf<IzbSessionNotifications> zbSessionNotificationsOf(IInterface* aSession);

// The server ID the calling thread speaks for: zbLocalServerID, unless a
// TzbServerIDScope on the thread names another. One process can so hold both
// ends of a call, each with its own ID, as a server and a client of it over
// loopback do in tests; the channels, the new-object blocks and the class
// stubs name this process by it.
const TGUID& zbThreadServerID() noexcept;
class TzbServerIDScope {
 public:
  explicit TzbServerIDScope(const TGUID& aServerID) noexcept;
  ~TzbServerIDScope();
  TzbServerIDScope(const TzbServerIDScope&) = delete;
  TzbServerIDScope& operator=(const TzbServerIDScope&) = delete;

 private:
  const TGUID* fBefore;
  TGUID fServerID;
};

// The four words of a remote object handle: a handle, two words and their
// exclusive-or.
TGUID zbMakeHandleID(uint32_t aHandle, uint32_t aWord1, uint32_t aWord2) noexcept;
// False when the check word is wrong.
bool zbSplitHandleID(const TGUID& aID, uint32_t& aHandle, uint32_t& aWord1, uint32_t& aWord2) noexcept;
