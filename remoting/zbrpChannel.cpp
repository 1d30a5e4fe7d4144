/*
 * Lets objects in one process be called from another over a session. An object handed out gets a
 * class stub and a channel exit, whose 16-byte ID goes into the message; the other side opens a
 * channel entrance on that ID and puts a class proxy above it. Calls run from the entrance's
 * request writer through the session to zbHandleChannelCallMessage, which finds the exit in a
 * process-wide table, checks its session and hands reader and writer to the stub. Values must be
 * read in the order the matching writer wrote them. The static sChannelUnit installs the hooks and
 * factories.
 */
#include "remoting/zbrpChannel.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "remoting/zbllKeepAliveService.h"
#include "remoting/zbllSessionNotifierIsolator.h"
#include "remoting/zbrbCallContext.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClassProxy.h"
#include "remoting/zbrdClassStub.h"
#include "remoting/zbrdInterfaceStub.h"
#include "client/zbreRemoteServerEngine.h"
#include "command/zbRemotingRegistry.h"
#include "platform/zbUnicode.h"
#include "transport/zbptBasePooledTransport.h"
#include <vector>

// Packs three words and a check word, their XOR, into an ID. Handle 5 with words 3 and 9 gives 5 ^
// 3 ^ 9 = 15 as the fourth word, which zbSplitHandleID computes again to tell such an ID from one
// of another layout.
TGUID zbMakeHandleID(uint32_t aHandle, uint32_t aWord1, uint32_t aWord2) noexcept {
  const uint32_t words[4] = {aHandle, aWord1, aWord2, aHandle ^ aWord1 ^ aWord2};
  TGUID id;
  static_assert(sizeof words == sizeof id);
  std::memcpy(&id, words, sizeof id);
  return id;
}

// The three words are filled in even when the check word does not fit, so a caller must look at
// the result before it uses them.
bool zbSplitHandleID(const TGUID& aID, uint32_t& aHandle, uint32_t& aWord1, uint32_t& aWord2) noexcept {
  uint32_t words[4];
  std::memcpy(words, &aID, sizeof words);
  aHandle = words[0];
  aWord1 = words[1];
  aWord2 = words[2];
  return words[3] == (words[0] ^ words[1] ^ words[2]);
}

namespace {

// Null stands for zbLocalServerID. Otherwise it points into the innermost TzbServerIDScope of this
// thread, so it is valid as long as that scope lives.
thread_local const TGUID* tServerID = nullptr;

// --- Client sessions ---------------------------------------------------------

// On the client, the server's calls arrive with a session callback that
// names the session by its ID only and keeps no notifier list; the exits
// the client made for that session belong to the list of its remote session.
// A remote session that takes part in remoting is entered here under its
// transport and session ID, and leaves when its list tells of its end.
struct TClientSession {
  IzbSessionRequests* Requests;  // not counted: the entry leaves with the session
  TzbIntf<IzbSessionNotifications> Notifications;
};
using TClientSessionKey = std::pair<TzbBaseTransport*, TzbSessionID>;
struct TClientSessions {
  std::mutex Lock;
  std::map<TClientSessionKey, TClientSession> Map;  // GUARDED_BY(Lock)
};
// Never freed: sessions may end after any module's static objects.
TClientSessions& ClientSessions() {
  static TClientSessions* sSessions = new TClientSessions;
  return *sSessions;
}

// The notifier that takes a session's entry out of the client session map when the session's list
// tells of its end. EnterClientSession adds one for each entry it makes.
class TClientSessionEntry final : public TzbInterfacedObject, public IzbSessionNotifier {
 public:
  TClientSessionEntry(const TClientSessionKey& aKey, IzbSessionNotifications* aList) : fKey(aKey), fList(aList) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionNotifier>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  void SessionDisconnected() override {
    // Declared before the guard so that it is destroyed after it: the list's reference is released
    // once the map's lock is free.
    TClientSession gone{};
    TClientSessions& sessions = ClientSessions();
    std::lock_guard guard(sessions.Lock);
    auto it = sessions.Map.find(fKey);
    // The same transport and session ID may by now name a newer session with another list. Its
    // entry must stay, so the entry is removed only while it still holds the list this notifier
    // was made for.
    if (it == sessions.Map.end() || it->second.Notifications.Get() != fList) return;
    gone = std::move(it->second);
    sessions.Map.erase(it);
    // The list is still held by its session while it tells its notifiers.
  }

 private:
  TClientSessionKey fKey;
  IzbSessionNotifications* fList;  // not counted: only compared
};

// Enters a remote session in the map so that FindClientSession can match later calls from the
// server. A session without an engine, a transport or a list is left out, as it could not be found
// or could not tell its end.
void EnterClientSession(TzbRemoteSession* aSession, IzbSessionNotifications* aList) {
  TzbRemoteServerEngine* engine = aSession->RemoteEngine();
  TzbBaseTransport* transport = engine ? engine->Transport() : nullptr;
  if (!transport || !aList) return;
  const TClientSessionKey key{transport, aSession->SessionID()};
  TClientSessions& sessions = ClientSessions();
  {
    std::lock_guard guard(sessions.Lock);
    auto it = sessions.Map.find(key);
    // zbSessionNotificationsOf comes here on each query of a remote session. An entry with the
    // same list is left as it is, which keeps the list from collecting one notifier per query.
    if (it != sessions.Map.end() && it->second.Notifications.Get() == aList) return;
    sessions.Map[key] = TClientSession{static_cast<IzbSessionRequests*>(aSession), TzbIntf<IzbSessionNotifications>(aList)};
  }
  // Added after the lock is released, so the list's code does not run under the map's lock. The
  // temporary reference holds the new notifier until Add returns.
  aList->Add(TzbIntf<IzbSessionNotifier>(zbNew<TClientSessionEntry>(key, aList)).Get());
}

// The client session a server's call names, when the calling thread serves
// one: its requests and its list.
bool FindClientSession(IInterface* aCallback, TClientSession& aSession) {
  TzbIntf<IzbSessionInfo> info;
  if (!aCallback || !Supports(aCallback, info)) return false;
  // Session IDs are told apart per transport, so without a current transport the ID alone names
  // nothing and the lookup fails.
  TzbBaseTransport* transport = TzbBaseTransport::CurrentTransport();
  if (!transport) return false;
  TClientSessions& sessions = ClientSessions();
  std::lock_guard guard(sessions.Lock);
  auto it = sessions.Map.find(TClientSessionKey{transport, info->GetSessionID()});
  if (it == sessions.Map.end()) return false;
  // Copied under the lock: the copy counts the list, which therefore outlives the entry for the
  // caller's use. Requests is copied as the plain pointer it is.
  aSession = it->second;
  return true;
}

}  // namespace

const TGUID& zbThreadServerID() noexcept { return tServerID ? *tServerID : zbLocalServerID(); }

// Scopes nest on one thread: each remembers the pointer it found and puts it back, so they must
// end in the reverse order of their making. The thread's pointer refers to the scope's own
// fServerID, not to the argument.
TzbServerIDScope::TzbServerIDScope(const TGUID& aServerID) noexcept : fBefore(tServerID), fServerID(aServerID) {
  tServerID = &fServerID;
}
TzbServerIDScope::~TzbServerIDScope() { tServerID = fBefore; }

TzbIntf<IzbSessionNotifications> zbSessionNotificationsOf(IInterface* aSession) {
  TzbIntf<IzbSessionNotifications> notifications;
  if (!aSession) return notifications;
  if (Supports(aSession, notifications)) return notifications;
  // An engine session counts nothing and offers its list by itself.
  if (auto* session = dynamic_cast<TzbAbstractSession*>(aSession)) {
    // Such a session is asked directly. If it is a remote one it is also entered in the client
    // session map, a side effect on which later calls from the server depend.
    notifications = session->SessionNotifications();
    if (auto* remote = dynamic_cast<TzbRemoteSession*>(session)) EnterClientSession(remote, notifications.Get());
    return notifications;
  }
  // What is left is a callback that knows its session by ID alone; the list then comes from the
  // map, or stays nil if the session was not entered.
  TClientSession client;
  if (FindClientSession(aSession, client)) notifications = client.Notifications;
  return notifications;
}

namespace {

uint32_t Tick() noexcept { return zbKeepAliveTickCount(); }

// Folds an address to 32 bits by XOR of its halves: 0x00007F1234567890 gives 0x34567890 ^
// 0x00007F12 = 0x34560782. The value is widened to 64 bits before the shift, since shifting a
// 32-bit value by 32 is undefined.
uint32_t PointerWord(const void* aPointer) noexcept {
  const auto value = reinterpret_cast<uintptr_t>(aPointer);
  return static_cast<uint32_t>(value) ^ static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
}

// The notifications of the session whose request the calling thread serves.
TzbIntf<IzbSessionNotifications> CurrentSessionNotifications() {
  return zbSessionNotificationsOf(TzbBaseTransport::GetSessionCallback().Get());
}

// The session through which the calling thread's request came, to call
// back through: on the client the remote session the server's call names.
TzbIntf<IzbSessionRequests> CurrentSessionRequests() {
  TzbIntf<IInterface> callback = TzbBaseTransport::GetSessionCallback();
  TzbIntf<IzbSessionRequests> requests;
  TzbIntf<IzbSessionNotifications> own;
  TClientSession client;
  // A callback with its own list is the session itself and is asked for its requests. One without
  // is looked up in the client map; if that fails too, the direct query decides, and the result
  // may be nil.
  if (!Supports(callback.Get(), own) && FindClientSession(callback.Get(), client))
    requests = TzbIntf<IzbSessionRequests>(client.Requests);
  else
    Supports(callback.Get(), requests);
  return requests;
}

// --- The filers -------------------------------------------------------------

struct TRequestStreamHolder {
  // Held in a base class rather than as a member: bases are built in the order listed, so the
  // stream exists before TzbTaggedWriter receives a reference to it, and it is destroyed after the
  // writer.
  TzbMemoryStream rwBody;
};

// Collects one request body and sends it once. The call context goes in at construction, the
// caller writes its values, and Send turns the body into a reply reader bound to the same session
// and server ID.
class TzbInterfacedRequestWriter final : private TRequestStreamHolder,
                                         public TzbTaggedWriter,
                                         public IzbRequestWriter,
                                         public IzbInterfaceWriter {
 public:
  TzbInterfacedRequestWriter(const TGUID* aServerID, IzbSessionRequests* aSession)
      : TzbTaggedWriter(rwBody), irwSession(aSession) {
    // Without a server ID the writer still serves plain values, but WriteInterface returns
    // E_NOTIMPL, because a channel exit needs to know its peer.
    if (aServerID) {
      irwServerID = *aServerID;
      irwHasServerID = true;
    }
    zbGetCallContext(irwContext);
    // The context block has to be the first thing in the body, since
    // TzbInterfacedRequestReader::ReadContext reads it before any other value. The double cast
    // says through which base IzbWriter is reached.
    irwContext->WriteTo(static_cast<IzbWriter*>(static_cast<TzbTaggedWriter*>(this)));
  }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbRequestWriter, IzbInterfaceWriter>(this, aIID, aObj)) return S_OK;
    return TzbTaggedWriter::QueryInterface(aIID, aObj);
  }
  // The tagged writer's count serves all the interfaces of this object, so a reference taken
  // through one may be released through another.
  int32_t _AddRef() override { return TzbTaggedWriter::_AddRef(); }
  int32_t _Release() override { return TzbTaggedWriter::_Release(); }

// Overrides each write method once for all bases that declare it, so a call reaches the tagged
// writer whichever interface it came through. The Base:: qualifier makes the inner call
// non-virtual; without it the method would call itself.
#define ZB_FORWARD_WRITER(Base)                                                                              \
  void WriteValue(TValueType v) override { Base::WriteValue(v); }                                           \
  void WriteBoolean(bool v) override { Base::WriteBoolean(v); }                                             \
  void WriteAnsiChar(char v) override { Base::WriteAnsiChar(v); }                                           \
  void WriteWideChar(char16_t v) override { Base::WriteWideChar(v); }                                       \
  void WriteFloat(double v) override { Base::WriteFloat(v); }                                               \
  void WriteSingle(float v) override { Base::WriteSingle(v); }                                              \
  void WriteDouble(double v) override { Base::WriteDouble(v); }                                             \
  void WriteCurrency(TzbCurrency v) override { Base::WriteCurrency(v); }                                    \
  void WriteDate(TDateTime v) override { Base::WriteDate(v); }                                              \
  void WriteIdent(std::string_view v) override { Base::WriteIdent(v); }                                     \
  void WriteInteger(int32_t v) override { Base::WriteInteger(v); }                                          \
  void WriteInteger(int64_t v) override { Base::WriteInteger(v); }                                          \
  void WriteListBegin() override { Base::WriteListBegin(); }                                                \
  void WriteListEnd() override { Base::WriteListEnd(); }                                                    \
  void WriteString(std::u16string_view v) override { Base::WriteString(v); }                                \
  void WriteWideString(std::u16string_view v) override { Base::WriteWideString(v); }                        \
  void WriteVariant(const Variant& v) override { Base::WriteVariant(v); }                                   \
  void WriteGuid(const TGUID& v) override { Base::WriteGuid(v); }                                           \
  void WriteBinary(const void* b, int32_t n) override { Base::WriteBinary(b, n); }
  ZB_FORWARD_WRITER(TzbTaggedWriter)

  HRESULT Send(TzbMsgID aMsgID, TzbIntf<IzbReader>& aReader) override;

  HRESULT WriteInterface(const TGUID& aInterfaceID, IInterface* aObject) override {
    if (!irwSession || !irwHasServerID) return E_NOTIMPL;
    // The list is needed because the exit made for aObject must be told of the session's end.
    // zbWriteNewObject then makes that exit and writes the object's block into this same body.
    TzbIntf<IzbSessionNotifications> notifications = zbSessionNotificationsOf(irwSession);
    if (!notifications) return E_NOTIMPL;
    return zbWriteNewObject(notifications.Get(), irwServerID, static_cast<IzbRequestWriter*>(this), aInterfaceID,
                            aObject);
  }

 private:
  TzbIntf<IzbCallContext> irwContext;
  TGUID irwServerID;
  bool irwHasServerID = false;
  IzbSessionRequests* irwSession;  // the sender keeps the session alive while it sends
};

// As with the request writer, the stream lives in the first base so that it is in place when
// TzbTaggedReader is constructed on it. It owns the reply's bytes for as long as the reader is
// held.
struct TReplyStreamHolder {
  std::unique_ptr<TStream> irrStream;
};

class TzbInterfacedReplyReader final : private TReplyStreamHolder,
                                       public TzbTaggedReader,
                                       public IzbInterfaceReader {
 public:
  TzbInterfacedReplyReader(const TGUID& aServerID, bool aHasServerID, IzbSessionRequests* aSession,
                           std::unique_ptr<TStream> aStream)
      : TReplyStreamHolder{std::move(aStream)},
        TzbTaggedReader(*irrStream),
        irrServerID(aServerID),
        irrHasServerID(aHasServerID),
        irrSession(aSession) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbInterfaceReader>(this, aIID, aObj)) return S_OK;
    return TzbTaggedReader::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbTaggedReader::_AddRef(); }
  int32_t _Release() override { return TzbTaggedReader::_Release(); }

  // Builds a proxy, or finds the own object, from the block at the current position. The reply
  // must have come through a session and from a known server, or there is nothing to open a
  // channel on.
  HRESULT ReadInterface(const TGUID& aInterfaceID, TzbIntf<IInterface>& aObject) override {
    aObject.Reset();
    if (!irrSession || !irrHasServerID) return E_NOTIMPL;
    return zbReadNewObject(irrSession, irrServerID, this, aInterfaceID, aObject);
  }

 private:
  TGUID irrServerID;
  bool irrHasServerID;
  IzbSessionRequests* irrSession;
};

HRESULT TzbInterfacedRequestWriter::Send(TzbMsgID aMsgID, TzbIntf<IzbReader>& aReader) {
  aReader.Reset();
  if (!irwContext) return E_UNEXPECTED;  // a request writer sends once
  if (!irwSession) return RPC_E_DISCONNECTED;
  // Values still in the writer's buffer must reach rwBody first, because the memory and size
  // passed on below are the stream's.
  FlushBuffer();
  // Taking the context out marks the writer as used: a second Send finds it nil and returns
  // E_UNEXPECTED, even if this one fails further down.
  TzbIntf<IzbCallContext> context = std::move(irwContext);
  context->Enter();
  // A guard object, so that Leave matches Enter also when an exception leaves the function while
  // the request is processed or its reply is read.
  struct TLeave {
    IzbCallContext* Context;
    ~TLeave() { Context->Leave(); }
  } leave{context.Get()};
  auto reply = std::make_unique<TzbMemoryStream>();
  TStream* target = reply.get();
  const uint32_t sent =
      irwSession->ProcessRequestWithoutSender(0, aMsgID, 0, rwBody.Memory(), static_cast<uint32_t>(rwBody.Size()),
                                              &target, nullptr, nmdStream);
  // The transport's code is checked before the body is read: a reply sent for an exception has a
  // code and no body, so there would be no result to read.
  zbCheck(sent);
  // The reply was written into the stream from its start, so the position goes back to the
  // beginning for the reader.
  reply->SetPosition(0);
  TzbIntf<TzbInterfacedReplyReader> reader(
      zbNew<TzbInterfacedReplyReader>(irwServerID, irwHasServerID, irwSession, std::move(reply)));
  // The first value of a reply body is the HRESULT that SendReply put in front. The reader is
  // handed out standing behind it, also when the result is a failure.
  const HRESULT result = reader->ReadInteger();
  aReader = TzbIntf<IzbReader>(static_cast<IzbReader*>(reader.Get()));
  return result;
}

class TzbInterfacedRequestReader;

// The reply writer counts on its request reader: the two live and die
// together.
class TzbInterfacedReplyWriter final : public TzbReplyWriter,
                                       public IzbReplyWriter,
                                       public IzbInterfaceWriter,
                                       public IzbInterfaceFilerInit {
 public:
  // Reserves the place of the result at the front of the body: one tag byte and four bytes of
  // value. They are written in this fixed form so that SendReply can fill in the value once the
  // outputs are already behind it.
  TzbInterfacedReplyWriter(TzbMsgID aMsgID, IInterface* aController) : TzbReplyWriter(aMsgID), irwController(aController) {
    TzbWriter::WriteTag(vaInt32);
    const int32_t placeholder = zbReplyResultPlaceholder;
    TzbWriter::Write(&placeholder, sizeof placeholder);
  }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbReplyWriter, IzbWriter, IzbInterfaceWriter, IzbInterfaceFilerInit>(this, aIID, aObj))
      return S_OK;
    // Interfaces not found here are asked of the request reader. The reader does not ask back, so
    // a query cannot run in a circle.
    return irwController->QueryInterface(aIID, aObj);
  }
  // Counting on the reader makes either reference keep both objects. The writer is a member of the
  // reader, so a count of its own could not keep it in memory.
  int32_t _AddRef() override { return irwController->_AddRef(); }
  int32_t _Release() override { return irwController->_Release(); }

  void WriteValue(TValueType v) override { TzbWriter::WriteTag(v); }
  void WriteBoolean(bool v) override { TzbWriter::WriteBoolean(v); }
  void WriteAnsiChar(char v) override { TzbWriter::WriteAnsiChar(v); }
  void WriteWideChar(char16_t v) override { TzbWriter::WriteWideChar(v); }
  void WriteFloat(double v) override { TzbWriter::WriteFloat(v); }
  void WriteSingle(float v) override { TzbWriter::WriteSingle(v); }
  void WriteDouble(double v) override { TzbWriter::WriteDouble(v); }
  void WriteCurrency(TzbCurrency v) override { TzbWriter::WriteCurrency(v); }
  void WriteDate(TDateTime v) override { TzbWriter::WriteDate(v); }
  void WriteIdent(std::string_view v) override { TzbWriter::WriteIdent(v); }
  void WriteInteger(int32_t v) override { TzbWriter::WriteInteger(v); }
  void WriteInteger(int64_t v) override { TzbWriter::WriteInteger(v); }
  void WriteListBegin() override { TzbWriter::WriteListBegin(); }
  void WriteListEnd() override { TzbWriter::WriteListEnd(); }
  void WriteString(std::u16string_view v) override { TzbWriter::WriteString(v); }
  void WriteWideString(std::u16string_view v) override { TzbWriter::WriteWideString(v); }
  void WriteVariant(const Variant& v) override { TzbWriter::WriteVariant(v); }
  void WriteGuid(const TGUID& v) override { TzbWriter::WriteGuid(v); }
  void WriteBinary(const void* b, int32_t n) override { TzbWriter::WriteBinary(b, n); }

  void SendReply(HRESULT aResult) override {
    // The flush comes first: the result is patched straight into the stream's memory, and the
    // placeholder may still be in the writer's buffer.
    FlushBuffer();
    TzbMemoryStream& body = Stream();
    // Byte 0 is the tag, so the result covers bytes 1 to 4. A result of 0 leaves a tag followed by
    // four zero bytes and then the outputs.
    std::memcpy(static_cast<uint8_t*>(body.Memory()) + 1, &aResult, sizeof aResult);
    TzbBaseTransport::Reply(MsgID(), 0, body.Memory(), static_cast<int32_t>(body.Size()));
  }

  // Called from the exit's Process once the caller is known. Until then WriteInterface returns
  // E_NOTIMPL, as it does for replies that are not channel calls.
  HRESULT SetServerID(const TGUID& aServerID) override {
    irwServerID = aServerID;
    irwHasServerID = true;
    return S_OK;
  }

  HRESULT WriteInterface(const TGUID& aInterfaceID, IInterface* aObject) override {
    if (!irwHasServerID) return E_NOTIMPL;
    // The session is taken from the calling thread, so an interface must be written on the thread
    // that serves the request. On another thread there may be no session, or a different one.
    TzbIntf<IzbSessionNotifications> notifications = CurrentSessionNotifications();
    if (!notifications) return E_NOTIMPL;
    return zbWriteNewObject(notifications.Get(), irwServerID, static_cast<IzbReplyWriter*>(this), aInterfaceID,
                            aObject);
  }

 private:
  IInterface* irwController;  // not counted
  TGUID irwServerID;
  bool irwHasServerID = false;
};

// The message's stream, again in a base so that it is built before the tagged reader that refers
// to it.
struct TMessageStreamHolder {
  explicit TMessageStreamHolder(const TzbDataMessage& aMsg) : irrBody(aMsg) {}
  TzbDataMessageStream irrBody;
};

// Reads one incoming request and owns the writer of its reply. The order of use is ReadContext,
// the header and arguments, then SendReply on the writer from GetReplyWriter.
class TzbInterfacedRequestReader final : private TMessageStreamHolder,
                                         public TzbTaggedReader,
                                         public IzbRequestReader,
                                         public IzbInterfaceReader,
                                         public IzbInterfaceFilerInit {
 public:
  // The reply writer stores the pointer to this reader and does not call through it while it is
  // constructed, which matters because the reader is not complete yet.
  explicit TzbInterfacedRequestReader(const TzbDataMessage& aMsg)
      : TMessageStreamHolder(aMsg), TzbTaggedReader(irrBody), irrReply(aMsg.dmMsg, static_cast<IzbRequestReader*>(this)) {}

  // Reads the call context block: a block of another ID or version leaves
  // no context, and the rest is read from where the block's reading stopped.
  void ReadContext() {
    // Anything but S_OK clears irrContext, so a half-read context is not kept.
    if (zbReadCallContext(static_cast<TzbTaggedReader*>(this), irrContext) != S_OK) irrContext.Reset();
  }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbRequestReader, IzbInterfaceReader, IzbInterfaceFilerInit>(this, aIID, aObj))
      return S_OK;
    return TzbTaggedReader::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbTaggedReader::_AddRef(); }
  int32_t _Release() override { return TzbTaggedReader::_Release(); }

#define ZB_FORWARD_READER(Base)                                                 \
  TValueType ReadValue() override { return Base::ReadValue(); }                 \
  bool ReadBoolean() override { return Base::ReadBoolean(); }                   \
  char16_t ReadChar() override { return Base::ReadChar(); }                     \
  char ReadAnsiChar() override { return Base::ReadAnsiChar(); }                 \
  char16_t ReadWideChar() override { return Base::ReadWideChar(); }             \
  double ReadFloat() override { return Base::ReadFloat(); }                     \
  float ReadSingle() override { return Base::ReadSingle(); }                    \
  double ReadDouble() override { return Base::ReadDouble(); }                   \
  TzbCurrency ReadCurrency() override { return Base::ReadCurrency(); }          \
  TDateTime ReadDate() override { return Base::ReadDate(); }                    \
  std::string ReadIdent() override { return Base::ReadIdent(); }                \
  int32_t ReadInteger() override { return Base::ReadInteger(); }                \
  int64_t ReadInt64() override { return Base::ReadInt64(); }                    \
  void ReadListBegin() override { Base::ReadListBegin(); }                      \
  void ReadListEnd() override { Base::ReadListEnd(); }                          \
  std::u16string ReadString() override { return Base::ReadString(); }           \
  std::u16string ReadWideString() override { return Base::ReadWideString(); }   \
  Variant ReadVariant() override { return Base::ReadVariant(); }                \
  TGUID ReadGuid() override { return Base::ReadGuid(); }                        \
  void ReadBinary(void* b, int32_t n) override { Base::ReadBinary(b, n); }      \
  bool EndOfList() override { return Base::EndOfList(); }                       \
  TValueType NextValue() override { return Base::NextValue(); }
  ZB_FORWARD_READER(TzbTaggedReader)

  TzbIntf<IzbReplyWriter> GetReplyWriter() override { return TzbIntf<IzbReplyWriter>(&irrReply); }

  HRESULT SetServerID(const TGUID& aServerID) override {
    irrServerID = aServerID;
    irrHasServerID = true;
    return S_OK;
  }

  // Interfaces a caller passes in are reached back through its own session.
  HRESULT ReadInterface(const TGUID& aInterfaceID, TzbIntf<IInterface>& aObject) override {
    aObject.Reset();
    // Requests come from the calling thread's session, so this too must run on the thread that
    // serves the call. The server ID is the one the exit has set in Process.
    TzbIntf<IzbSessionRequests> requests = CurrentSessionRequests();
    if (!requests || !irrHasServerID) return E_NOTIMPL;
    return zbReadNewObject(requests.Get(), irrServerID, static_cast<IzbRequestReader*>(this), aInterfaceID, aObject);
  }

 private:
  TzbIntf<IzbCallContext> irrContext;
  TGUID irrServerID;
  bool irrHasServerID = false;
  TzbInterfacedReplyWriter irrReply;  // counts on this reader
};

}  // namespace

class TzbChannelExit;

namespace {

// --- The channel-exit table --------------------------------------------------

// Never freed: exits die on the keep-alive thread, which may outlive any
// module's static objects.
struct TExitTable {
  std::mutex Lock;
  std::unordered_map<uint32_t, TzbChannelExit*> Exits;  // not counted
  // The last handle given out. Open raises it under Lock and passes over 0 and handles still in
  // use.
  uint32_t NextHandle = 0;
};
TExitTable& ExitTable() {
  static TExitTable* sTable = new TExitTable;
  return *sTable;
}

}  // namespace

// --- The channel exit -------------------------------------------------------

class TzbChannelExit final : public TzbLowInterfacedObject, public IzbSessionNotifier, public IzbTransportChannelExit {
 public:
  // The sink's address word is computed once and kept, because it is part of the channel ID and
  // has to be comparable after the sink itself has been let go.
  TzbChannelExit(const TGUID& aPeerServerID, IzbSessionNotifications* aNotifications, IzbChannelSink* aSink)
      : chServerID(aPeerServerID),
        chSessionNotifications(aNotifications),
        chChannelSink(aSink),
        chChannelSinkId(PointerWord(aSink)) {}

  // Registers and enters the table; runs while the constructor's reference
  // is still held.
  // Once listed in the table a call may close the exit, and once the
  // isolator is made the session's end may: from then on the exit's fields
  // are read under its lock, and a close that came first is honoured.
  void Open() {
    // The tick becomes the third word of the ID. It tells this exit from an earlier one that had
    // the same handle.
    chTickCount = Tick();
    TExitTable& table = ExitTable();
    {
      std::lock_guard guard(table.Lock);
      do {
        // The counter may wrap: after 4294967295 comes 0, which is skipped, then 1, which is taken
        // if no living exit has it.
        chHandle = ++table.NextHandle;
      } while (chHandle == 0 || table.Exits.count(chHandle));
      // The ID is complete before the exit is listed and the lock released, so a thread that finds
      // it through the table sees the final value.
      chChannelID = zbMakeHandleID(chHandle, chChannelSinkId, chTickCount);
      table.Exits.emplace(chHandle, this);
    }
    TzbIntf<IzbChannelSink> sink;
    TzbIntf<IzbSessionNotifications> notifications;
    {
      std::lock_guard guard(chLock);
      // The sink and the list are copied under the lock because a close on another thread may move
      // both out. The copies keep them alive for the steps below, which run outside the lock.
      sink = chChannelSink;
      notifications = chSessionNotifications;
    }
    if (sink) {
      sink->AddChannel(this);
      // The sink may thus be asked twice to remove the same exit, once here and once by CloseExit,
      // and has to bear a removal of a channel it no longer lists.
      if (chSinkTaken) sink->RemoveChannel(this);  // closed meanwhile: its removal may have come first
    }
    // An exit without a list is not told of a session's end. OpenOn is false for it, so
    // zbDispatchChannelCall refuses calls to it.
    if (!notifications) return;
    TzbIntf<IzbSessionNotifierIsolator> isolator(
        zbNew<TzbSessionNotifierIsolator>(static_cast<IzbSessionNotifier*>(this), notifications.Get()));
    bool closed;
    {
      std::lock_guard guard(chLock);
      closed = chSinkTaken;
      // Storing the isolator and testing for a close happen under one lock. Either CloseExit finds
      // the isolator in the field, or this code sees the close and detaches it below.
      if (!closed) chNotifierIsolator = std::move(isolator);
    }
    if (closed) isolator->Detach();
  }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbTransportChannelExit, IzbChannelExit, IzbChannel, IzbSessionNotifier>(this, aIID, aObj))
      return S_OK;
    // An object served through the exit calls back through the caller's session.
    if (aIID == IzbSessionRequests::IID) {
      TzbIntf<IzbSessionNotifications> notifications = Notifications();
      // After a close the list is nil and the query falls through to the base class, so an object
      // cannot reach the session through a closed exit.
      if (notifications) return notifications->QueryInterface(aIID, aObj);
    }
    return TzbLowInterfacedObject::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return ++chRefs; }
  int32_t _Release() override {
    const int32_t count = --chRefs;
    if (count != 0) return count;
    bool destroy = false;
    {
      TExitTable& table = ExitTable();
      std::lock_guard guard(table.Lock);
      // The count is read again under the table's lock, where lookups take their references: it
      // may go 1 to 0 here, 0 to 1 in a lookup, and then the exit lives on. Once chReleased is
      // set, lookups refuse it, and a count that returns to 0 during CloseExit starts nothing
      // further.
      if (chRefs.load() == 0 && !chReleased) {
        chReleased = true;
        chTickCount = 0;
        auto it = table.Exits.find(chHandle);
        // The entry is removed only if it is this exit's own. An exit that was not opened has
        // handle 0, which Open does not give out, and finds nothing.
        if (it != table.Exits.end() && it->second == this) table.Exits.erase(it);
        destroy = true;
      }
    }
    if (destroy) {
      // Closing and destruction come after the table's lock is released, because CloseExit calls
      // the sink and the isolator, whose code must not run under it.
      CloseExit();
      Destroy();
    }
    return 0;
  }
  void AfterConstruction() override {
    TzbLowInterfacedObject::AfterConstruction();
    // Drops the constructor's reference with a plain decrement: the count goes from 1 to 0 without
    // the last-release path in _Release. The creator must therefore take a counted reference at
    // once, as zbCreateChannelExit does.
    --chRefs;
  }

  // Under the table's lock: a counted reference unless the exit is in its
  // last release or the words do not match.
  bool TakeIfMatches(uint32_t aSinkId, uint32_t aTick, TzbIntf<IzbTransportChannelExit>& aExit) {
    // The table matched the handle; the sink word and the tick must match too, so an old ID whose
    // handle was given out again is refused. A closed exit is refused as well, even if somebody
    // still holds a reference to it.
    if (chReleased || chSinkTaken || chChannelSinkId != aSinkId || chTickCount != aTick) return false;
    aExit = TzbIntf<IzbTransportChannelExit>(static_cast<IzbTransportChannelExit*>(this));
    return true;
  }

  // Under the table's lock: a counted reference unless in its last release.
  bool TakeListed(TzbIntf<IzbChannelExit>& aExit) {
    // Unlike TakeIfMatches this does not look at chSinkTaken: a closed exit that is still
    // referenced can be taken, and its calls then find no sink.
    if (chReleased) return false;
    aExit = TzbIntf<IzbChannelExit>(static_cast<IzbChannelExit*>(this));
    return true;
  }

  TGUID GetChannelID() override { return chChannelID; }
  TGUID GetServerID() override { return chServerID; }
  bool IsConnected() override {
    std::lock_guard guard(chLock);
    return chChannelSink && chSessionNotifications;
  }
  // Closing an exit that is already closed is no error: CloseExit finds its fields empty and S_OK
  // comes back again.
  HRESULT Close() override {
    CloseExit();
    return S_OK;
  }
  void SessionDisconnected() override {
    // The session's end cuts the isolator itself: only its reference goes.
    TzbIntf<IzbSessionNotifierIsolator> isolator;
    {
      std::lock_guard guard(chLock);
      isolator = std::move(chNotifierIsolator);
    }
    isolator.Reset();
    // Takes care of the sink, the list and the exit's hold on itself. The isolator's field is
    // empty by now, so Detach is not called from within its own notification.
    CloseExit();
  }

  HRESULT Process(IzbReader* aReader, IzbWriter* aWriter) override {
    TzbIntf<IzbInterfaceFilerInit> init;
    // The filers learn the peer before anything else is read or written, because interfaces among
    // the arguments or results need its ID for their own channels.
    if (Supports(aReader, init)) init->SetServerID(chServerID);
    if (Supports(aWriter, init)) init->SetServerID(chServerID);
    // The command is the low byte; higher bits are ignored, so 0x0100 added to a command selects
    // the same one. The server and channel IDs ahead of it were read by zbDispatchChannelCall.
    const int32_t command = aReader->ReadInteger() & 0xFF;
    if (command == zbChannelCommandClose) {
      CloseExit();
      return S_OK;
    }
    if (command != zbChannelCommandCall) return RPC_E_INVALID_DATAPACKET;
    TzbIntf<IzbChannelSink> sink;
    {
      std::lock_guard guard(chLock);
      sink = chChannelSink;
      // The first call makes the exit hold a reference to itself, so from then on it no longer
      // depends on the keep-alive time. CloseExit gives that reference back on a close command,
      // Close or the session's end.
      if (sink && !chKeepAlive) chKeepAlive = TzbIntf<IzbChannelExit>(static_cast<IzbChannelExit*>(this));
    }
    if (!sink) return RPC_E_DISCONNECTED;
    // The call runs outside chLock on a counted copy of the sink. A close on another thread can go
    // ahead meanwhile and does not take the sink away from under the running call.
    return sink->Process(this, aReader, aWriter);
  }

  // Whether the exit is open on the session of aNotifications.
  bool OpenOn(IzbSessionNotifications* aNotifications) {
    std::lock_guard guard(chLock);
    // Sessions are told apart by the address of their list. A nil list matches nothing, not even
    // an exit that was opened without one.
    return aNotifications && chChannelSink && chSessionNotifications.Get() == aNotifications;
  }

 private:
  TzbIntf<IzbSessionNotifications> Notifications() {
    std::lock_guard guard(chLock);
    return chSessionNotifications;
  }

  // Runs its effects once, whoever comes first.
  void CloseExit() {
    TzbIntf<IzbChannelSink> sink;
    TzbIntf<IzbSessionNotifierIsolator> isolator;
    TzbIntf<IzbSessionNotifications> notifications;
    TzbIntf<IzbChannelExit> keepAlive;
    {
      std::lock_guard guard(chLock);
      // All fields are moved out in one locked step. A second caller finds them empty and has
      // nothing to do, and the sink and isolator are called below without the lock, so they may
      // ask the exit about its state.
      sink = std::move(chChannelSink);
      chSinkTaken = true;
      isolator = std::move(chNotifierIsolator);
      notifications = std::move(chSessionNotifications);
      keepAlive = std::move(chKeepAlive);
    }
    if (sink) sink->RemoveChannel(this);
    if (isolator) isolator->Detach();
    // keepAlive may hold the last reference: it goes last, after the locals above.
    sink.Reset();
    notifications.Reset();
    isolator.Reset();
    if (keepAlive) {
      // The member smart pointer is emptied and the release made by hand as the last act: it may
      // destroy this exit, so no field may be touched after it.
      IzbChannelExit* self = keepAlive.Detach();
      self->_Release();
    }
  }

  std::atomic<int32_t> chRefs{1};
  bool chReleased = false;  // under the table's lock
  uint32_t chHandle = 0;
  // The ID of the process at the other end, not of this one. GetServerID returns it and Process
  // gives it to the filers.
  TGUID chServerID;
  TGUID chChannelID;
  std::mutex chLock;
  TzbIntf<IzbSessionNotifications> chSessionNotifications;  // GUARDED_BY(chLock)
  TzbIntf<IzbChannelSink> chChannelSink;                    // GUARDED_BY(chLock)
  // Set under chLock but atomic, since TakeIfMatches reads it under the table's lock and Open
  // reads it with no lock. Once true it stays true.
  std::atomic<bool> chSinkTaken{false};
  uint32_t chChannelSinkId;
  TzbIntf<IzbSessionNotifierIsolator> chNotifierIsolator;  // GUARDED_BY(chLock)
  uint32_t chTickCount = 0;                                 // under the table's lock once open
  TzbIntf<IzbChannelExit> chKeepAlive;                      // GUARDED_BY(chLock)
};

// Turns an uncounted pointer, such as one in a sink's list, into a counted reference. The cast
// reads the object, so the caller must know that it still exists; an open exit calls RemoveChannel
// on its sink before it is destroyed. False for another implementation or during the last release.
bool zbTakeChannelExit(IzbChannelExit* aExit, TzbIntf<IzbChannelExit>& aRef) {
  auto* exit = dynamic_cast<TzbChannelExit*>(aExit);
  if (!exit) return false;
  TExitTable& table = ExitTable();
  std::lock_guard guard(table.Lock);
  return exit->TakeListed(aRef);
}

// A nil exit or one of another class gives false, so callers need not test for it beforehand.
bool zbChannelExitOpenOn(IzbChannelExit* aExit, IzbSessionNotifications* aNotifications) {
  auto* exit = dynamic_cast<TzbChannelExit*>(aExit);
  return exit && exit->OpenOn(aNotifications);
}

// --- The channel entrance ---------------------------------------------------

namespace {

// The calling end of a channel. It builds requests with the channel's header and sends them
// through the session, and it tells the other end to close when its last reference goes.
class TzbChannelEntrance final : public TzbInterfacedObject, public IzbSessionNotifier, public IzbChannelEntrance {
 public:
  // The session pointer is kept twice: chSessionRequests is cleared when the session ends, while
  // chOpenedOn keeps the address so that entrances can still be compared by session.
  TzbChannelEntrance(IzbSessionRequests* aSession, const TGUID& aServerID, const TGUID& aChannelID)
      : chSessionRequests(aSession), chOpenedOn(aSession), chChannelID(aChannelID), chServerID(aServerID) {}

  // Once the isolator is made the session's end may come on another thread.
  void Open() {
    TzbIntf<IzbSessionNotifications> notifications = zbSessionNotificationsOf(chSessionRequests);
    if (!notifications) return;
    TzbIntf<IzbSessionNotifierIsolator> isolator(
        zbNew<TzbSessionNotifierIsolator>(static_cast<IzbSessionNotifier*>(this), notifications.Get()));
    bool ended;
    {
      std::lock_guard guard(chLock);
      // A cleared pointer means that the session ended after the isolator was made and before this
      // lock. SessionDisconnected found no isolator to take then, so it is detached here instead
      // of stored.
      ended = chSessionRequests == nullptr;
      if (!ended) chNotifierIsolator = std::move(isolator);
    }
    if (ended) isolator->Detach();
  }

  // A close request when the session is still there; nothing else is told.
  ~TzbChannelEntrance() override {
    TzbIntf<IzbSessionNotifierIsolator> isolator;
    IzbSessionRequests* session;
    {
      std::lock_guard guard(chLock);
      isolator = std::move(chNotifierIsolator);
      session = chSessionRequests;
    }
    if (isolator) isolator->Detach();
    {
      std::lock_guard guard(chLock);
      // Read again after Detach, because the session's end may have cleared the field since the
      // first look. In that case no close request is sent.
      session = chSessionRequests;
      chSessionRequests = nullptr;
    }
    if (!session) return;
    // An exception leaving a destructor would end the program, and a failed close has nobody to be
    // told, so whatever the request throws stops here.
    try {
      TzbIntf<IzbRequestWriter> writer;
      zbCreateRequestWriter(session, writer);
      writer->WriteGuid(chServerID);
      writer->WriteGuid(chChannelID);
      // Server ID, channel ID and command form the same header as in CreateRequest, so
      // zbDispatchChannelCall reads both alike. The command's value makes the exit's Process close
      // instead of calling its sink.
      writer->WriteInteger(zbChannelCommandClose);
      TzbIntf<IzbReader> reader;
      writer->Send(zbRemotingChannelCallMsgID, reader);
    } catch (...) {
    }
  }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbChannelEntrance, IzbChannel, IzbSessionNotifier>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }

  TGUID GetChannelID() override { return chChannelID; }
  TGUID GetServerID() override { return chServerID; }
  bool IsConnected() override {
    std::lock_guard guard(chLock);
    return chSessionRequests != nullptr;
  }
  // The session the entrance was opened on, for comparison only.
  const void* OpenedOn() const noexcept { return chOpenedOn; }
  void SessionDisconnected() override {
    // The session's end cut the isolator: only its reference goes. The
    // isolator holds itself while it tells, so it goes after the lock.
    TzbIntf<IzbSessionNotifierIsolator> isolator;
    {
      std::lock_guard guard(chLock);
      // From here on CreateRequest and Send return RPC_E_DISCONNECTED, IsConnected is false, and
      // the destructor has no session to send a close through.
      chSessionRequests = nullptr;
      isolator = std::move(chNotifierIsolator);
    }
  }

  // Gives a writer whose body already holds the call context and the channel header; the caller
  // adds its own values and passes it to Send. The entrance's server ID goes along so that
  // interfaces can be written among the arguments.
  HRESULT CreateRequest(TzbIntf<IzbWriter>& aWriter) override {
    aWriter.Reset();
    IzbSessionRequests* session = Session();
    if (!session) return RPC_E_DISCONNECTED;
    TzbIntf<IzbRequestWriter> writer(
        static_cast<IzbRequestWriter*>(zbNew<TzbInterfacedRequestWriter>(&chServerID, session)));
    writer->WriteGuid(chServerID);
    writer->WriteGuid(chChannelID);
    writer->WriteInteger(zbChannelCommandCall);
    aWriter = TzbIntf<IzbWriter>(static_cast<IzbWriter*>(writer.Get()));
    return S_OK;
  }

  HRESULT Send(IzbWriter* aWriter, TzbIntf<IzbReader>& aReader) override {
    aReader.Reset();
    // Tested before the writer is used: the writer keeps its own uncounted pointer to the session,
    // which must not be followed once the session has ended.
    if (!Session()) return RPC_E_DISCONNECTED;
    TzbIntf<IzbRequestWriter> writer;
    // The writer has to offer IzbRequestWriter, as those from CreateRequest do. Another kind of
    // writer gives E_INVALIDARG and nothing is sent.
    if (!Supports(aWriter, writer)) return E_INVALIDARG;
    return writer->Send(zbRemotingChannelCallMsgID, aReader);
  }

 private:
  IzbSessionRequests* Session() {
    std::lock_guard guard(chLock);
    return chSessionRequests;
  }

  std::mutex chLock;
  IzbSessionRequests* chSessionRequests;  // GUARDED_BY(chLock); not counted: the session tells its end
  const void* const chOpenedOn;
  TGUID chChannelID;
  TGUID chServerID;
  TzbIntf<IzbSessionNotifierIsolator> chNotifierIsolator;  // GUARDED_BY(chLock)
};

}  // namespace

// The address is for comparison and may belong to a session that is gone. An entrance of another
// class gives nil.
const void* zbChannelEntranceSession(IzbChannelEntrance* aEntrance) {
  auto* entrance = dynamic_cast<TzbChannelEntrance*>(aEntrance);
  return entrance ? entrance->OpenedOn() : nullptr;
}

// --- Routines ---------------------------------------------------------------

HRESULT zbCreateRequestWriter(IzbSessionRequests* aSession, TzbIntf<IzbRequestWriter>& aWriter) {
  // No server ID is passed, so this writer refuses interfaces with E_NOTIMPL. It suits requests
  // that precede a channel, such as the creation of an instance.
  aWriter = TzbIntf<IzbRequestWriter>(static_cast<IzbRequestWriter*>(zbNew<TzbInterfacedRequestWriter>(nullptr, aSession)));
  return S_OK;
}

HRESULT zbCreateRequestReader(const TzbDataMessage& aMsg, TzbIntf<IzbRequestReader>& aReader,
                              TzbIntf<IzbReplyWriter>& aWriter) {
  TzbIntf<TzbInterfacedRequestReader> reader(zbNew<TzbInterfacedRequestReader>(aMsg));
  // Must be the first read: the context block stands at the front of the body, and the caller's
  // values begin behind it.
  reader->ReadContext();
  aReader = TzbIntf<IzbRequestReader>(static_cast<IzbRequestReader*>(reader.Get()));
  // The writer is part of the reader and counts on it, so aWriter alone keeps both alive even when
  // aReader is let go.
  aWriter = reader->GetReplyWriter();
  return S_OK;
}

HRESULT zbCreateChannelEntrance(IzbSessionRequests* aSession, const TGUID& aServerID, const TGUID& aChannelID,
                                TzbIntf<IzbChannelEntrance>& aEntrance) {
  aEntrance.Reset();
  if (!aSession) return E_INVALIDARG;
  auto* entrance = zbNew<TzbChannelEntrance>(aSession, aServerID, aChannelID);
  // The entrance is held by aEntrance before Open gives it to the isolator, so that a reference
  // taken and dropped there is not the last one.
  aEntrance = TzbIntf<IzbChannelEntrance>(static_cast<IzbChannelEntrance*>(entrance));
  entrance->Open();
  return S_OK;
}

HRESULT zbCreateChannelExit(const TGUID& aPeerServerID, IzbSessionNotifications* aNotifications,
                            IzbChannelSink* aSink, TzbIntf<IzbTransportChannelExit>& aExit) {
  auto* exit = zbNew<TzbChannelExit>(aPeerServerID, aNotifications, aSink);
  // The exit's count is 0 after construction. This reference has to be taken before Open, where
  // the sink and the isolator receive the exit and may count it.
  aExit = TzbIntf<IzbTransportChannelExit>(static_cast<IzbTransportChannelExit*>(exit));
  exit->Open();
  // Nobody else holds a new exit: without a call within the keep-alive time it dies.
  zbKeepAlive(static_cast<IzbSessionNotifier*>(exit));
  return S_OK;
}

// Tells two failures apart: an ID whose check word is wrong gives RPC_E_INVALID_HEADER, a
// well-formed one without a living, open exit gives RPC_E_DISCONNECTED.
HRESULT zbFindChannelExit(const TGUID& aChannelID, TzbIntf<IzbTransportChannelExit>& aExit) {
  aExit.Reset();
  uint32_t handle, sinkId, tick;
  if (!zbSplitHandleID(aChannelID, handle, sinkId, tick)) return RPC_E_INVALID_HEADER;
  TExitTable& table = ExitTable();
  std::lock_guard guard(table.Lock);
  auto it = table.Exits.find(handle);
  // The reference is taken under the table's lock, so the exit cannot complete its last release
  // between being found and being held.
  if (it != table.Exits.end() && it->second->TakeIfMatches(sinkId, tick, aExit)) return S_OK;
  return RPC_E_DISCONNECTED;
}

// Reads the two IDs of the channel header and leaves the reader at the command, which the exit's
// Process reads. The local reference keeps the exit alive for the whole call, even if the call
// closes it.
HRESULT zbDispatchChannelCall(IzbReader* aReader, IzbWriter* aWriter) {
  const TGUID serverID = aReader->ReadGuid();
  const TGUID channelID = aReader->ReadGuid();
  // Compared with the thread's server ID, which a TzbServerIDScope may have set, so a call meant
  // for another server identity goes no further.
  if (!(serverID == zbThreadServerID())) return RPC_E_INVALID_DATAPACKET;
  TzbIntf<IzbTransportChannelExit> exit;
  const HRESULT found = zbFindChannelExit(channelID, exit);
  if (found != S_OK) return found;
  // An exit answers only the session it was made for, as if it were unknown
  // to every other.
  TzbIntf<IzbSessionNotifications> current = CurrentSessionNotifications();
  if (!zbChannelExitOpenOn(exit.Get(), current.Get())) return RPC_E_DISCONNECTED;
  return exit->Process(aReader, aWriter);
}

void zbHandleChannelCallMessage(TzbDataMessage& aMsg) {
  try {
    TzbIntf<IzbRequestReader> reader;
    TzbIntf<IzbReplyWriter> writer;
    zbCreateRequestReader(aMsg, reader, writer);
    const HRESULT result = zbDispatchChannelCall(reader.Get(), writer.Get());
    // A failed HRESULT is sent as an ordinary reply, with the result in its body. The caller's
    // Send returns it without an exception.
    writer->SendReply(result);
  } catch (...) {
    // An exception becomes a transport code on a reply without a body, which the caller meets in
    // zbCheck. A code of 0 means that no reply is sent.
    const uint32_t code = zbConvertException(std::current_exception());
    if (code == 0) return;
    try {
      // The reply may itself throw, for instance when the first exception came from sending one,
      // and there is no further way to answer.
      TzbBaseTransport::Reply(aMsg.dmMsg, code, nullptr, 0);
    } catch (...) {
    }
  }
}

// --- New-object blocks ------------------------------------------------------

HRESULT zbWriteNewObject(IzbSessionNotifications* aNotifications, const TGUID& aPeerServerID, IzbWriter* aWriter,
                         const TGUID&, IInterface* aObject) {
  TGUID classID;
  TzbIntf<IzbClass> klass;
  // A class ID is optional: an object without IzbClass goes on with the ID as default-constructed,
  // and the registry decides which kind serves it.
  if (Supports(aObject, klass)) klass->GetClassID(classID);
  TzbIntf<IInterface> unknown;
  if (!Supports(aObject, unknown)) return E_NOINTERFACE;
  TzbIntf<IzbClassStubFactoryRegistry> registry = zbGetClassStubFactoryRegistry();
  TGUID kind;
  int32_t count = 0;
  // The buffer has room for one kind, so the first that the registry names is used. Success with a
  // count of 0 means that no kind serves the object.
  HRESULT result = registry->GetClassStubIDs(classID, &kind, 1, count);
  if (zbFailed(result)) return result;
  if (count < 1) return E_NOINTERFACE;
  TzbIntf<IzbClassStub> stub;
  result = registry->CreateClassStub(kind, classID, unknown.Get(), stub);
  if (zbFailed(result)) return result;
  TzbIntf<IzbTransportChannelExit> exit;
  result = zbCreateChannelExit(aPeerServerID, aNotifications, stub.Get(), exit);
  if (zbFailed(result)) return result;
  // Nothing is written until the stub and the exit exist, so a refusal above leaves the body
  // unchanged. The block is class ID, kind, path, channel ID and the stub's version, in the order
  // zbReadNewObject takes them.
  aWriter->WriteGuid(classID);
  aWriter->WriteGuid(kind);
  zbWriteRoutingPath(*aWriter, stub->GetPath());
  aWriter->WriteGuid(exit->GetChannelID());
  return stub->WriteVersion(aWriter);
}

// Links an incoming reference to the session that sent it: true if the stub has an exit on that
// session's list. A nil stub or one of another class gives false.
bool zbStubHasExitOn(IzbChannelSink* aStub, IzbSessionNotifications* aNotifications) {
  auto* stub = dynamic_cast<TzbClassStub*>(aStub);
  return stub && stub->HasChannelOn(aNotifications);
}

HRESULT zbReadNewObject(IzbSessionRequests* aSession, const TGUID& aPeerServerID, IzbReader* aReader,
                        const TGUID& aInterfaceID, TzbIntf<IInterface>& aObject) {
  aObject.Reset();
  // Reads a block into one of two things. If the path names an object of this process that the
  // session was handed, the object itself is returned; otherwise a proxy over a new entrance. An
  // object sent to a client and passed back thus arrives as itself, not as a proxy to a proxy.
  const TGUID classID = aReader->ReadGuid();
  const TGUID kind = aReader->ReadGuid();
  TzbRoutingPath path;
  zbReadRoutingPath(*aReader, path);
  const TGUID channelID = aReader->ReadGuid();
  TzbIntf<IzbSessionNotifications> session = zbSessionNotificationsOf(aSession);
  bool namedLocal = false;
  // The path may hold several identities. An element of this server that cannot be used is passed
  // over, but it is remembered, so that the block is refused below instead of getting a proxy.
  for (const TzbObjectIdentity& element : path) {
    if (!(element.oiServerID == zbThreadServerID())) continue;
    namedLocal = true;
    TzbIntf<IzbClassStub> stub;
    if (zbGetClassStubFactoryRegistry()->FindClassStubByReference(kind, element.oiInstanceID, stub) != S_OK) continue;
    // Only an object this session was handed: a guessed number names nothing.
    if (!zbStubHasExitOn(stub.Get(), session.Get())) continue;
    TzbIntf<IInterface> own;
    // The stub is asked through zbQueryAsInterface, because the raw pointer for aInterfaceID may
    // not be used as an IInterface without conversion. An object that lacks the interface lets the
    // search go on.
    if (zbQueryAsInterface(
            aInterfaceID, [&](const TGUID& aIID, void** aObj) { return stub->QueryObject(aIID, aObj); }, own) != S_OK)
      continue;
    aObject = std::move(own);
    // The block's last value is read too, so that values after it in the
    // same body are read from their place.
    aReader->ReadInteger();
    // The channel the peer opened for it is not needed: closed at once.
    try {
      // Making an entrance and dropping it at the end of the block is the whole close: its
      // destructor sends the close command for channelID.
      TzbIntf<IzbChannelEntrance> entrance;
      zbCreateChannelEntrance(aSession, aPeerServerID, channelID, entrance);
    } catch (...) {
    }
    return S_OK;
  }
  // A stub of this process that this session was not handed is refused.
  if (namedLocal) return RPC_E_INVALID_OBJREF;
  TzbIntf<IzbChannelEntrance> entrance;
  HRESULT result = zbCreateChannelEntrance(aSession, aPeerServerID, channelID, entrance);
  if (zbFailed(result)) return result;
  TzbIntf<IInterface> proxy;
  // The reader is passed on at the block's last value, the stub's version, which the proxy's side
  // has to take. If the creation fails, the local entrance is the last holder unless it was kept,
  // and its release closes the peer's channel.
  result = zbGetClassProxyFactoryRegistry()->CreateClassProxy(nullptr, kind, entrance.Get(), classID, path, aReader,
                                                              proxy);
  if (zbFailed(result)) return result;
  // The proxy is asked for the wanted interface here, so aObject stays nil if it does not offer
  // it.
  return zbQueryAsInterface(
      aInterfaceID, [&](const TGUID& aIID, void** aObj) { return proxy->QueryInterface(aIID, aObj); }, aObject);
}

// --- What the units install when they start ------------------------------------

namespace {

// Reads the offered class stub kinds: a count outside 1 to 128 is refused
// with nothing further read, one whose kinds cannot fit the body before
// anything is read.
HRESULT ReadOfferedKinds(IzbReader* aReader, std::vector<TGUID>& aKinds) {
  const int32_t count = aReader->ReadInteger();
  if (count < 1 || count > zbMaxOfferedStubIDs) return E_INVALIDARG;
  // A negative value means that the rest is not known, and the size test is skipped. Otherwise 2
  // kinds need 2 * 16 + 5 = 37 bytes, and a body with 36 left is refused.
  const int64_t left = zbReaderBytesLeft(*aReader);
  // The binary's tag and length come before the kinds.
  if (left >= 0 && int64_t{count} * 16 + 5 > left) return RPC_E_INVALID_DATAPACKET;
  // The count has passed both tests, so a message cannot make this vector larger than
  // zbMaxOfferedStubIDs entries of 16 bytes.
  aKinds.resize(static_cast<size_t>(count));
  aReader->ReadBinary(aKinds.data(), count * 16);
  return S_OK;
}

// The server's half of CreateRemoteInstance: reads the request in the order that routine writes it
// and answers with what it needs to open a channel.
class TCreateInstanceRequest final : public TzbCreateInstanceRequest {
 public:
  explicit TCreateInstanceRequest(const TzbDataMessage& aMsg) { zbCreateRequestReader(aMsg, fReader, fWriter); }

  // To be called before CreateInstance when the message has an object ID, because the sender puts
  // it ahead of the kinds.
  int32_t ReadObjectID() override { return fReader->ReadInteger(); }

  HRESULT CreateInstance(const TzbCreateInstanceFor& aCreate, IzbSessionNotifications* aNotifications) override {
    std::vector<TGUID> offered;
    HRESULT result = ReadOfferedKinds(fReader.Get(), offered);
    if (result != S_OK) return result;
    const std::string name = zbUtf16ToUtf8(fReader->ReadString());
    const TGUID classID = fReader->ReadGuid();
    const TGUID interfaceID = fReader->ReadGuid();
    TzbIntf<IzbClassStubFactoryRegistry> registry = zbGetClassStubFactoryRegistry();
    TGUID kind;
    // The client offers the kinds it has proxies for and the registry picks one for the class. It
    // goes back in the reply, so both ends use the same kind.
    result = registry->SelectClassStub(classID, offered.data(), static_cast<int32_t>(offered.size()), kind);
    if (zbFailed(result)) return result;
    TzbIntf<IInterface> instance;
    // The object is created through aCreate with the ID that zbQueryAsInterface chooses: the
    // wanted one if its type is registered, else IInterface's.
    result = zbQueryAsInterface(
        interfaceID, [&](const TGUID& aIID, void** aObj) { return aCreate(name, classID, aIID, aObj); }, instance);
    if (result != S_OK) return result;
    TzbIntf<IzbClassStub> stub;
    result = registry->CreateClassStub(kind, classID, instance.Get(), stub);
    if (zbFailed(result)) return result;
    // The last value of the request. It is the client's own server ID, which the exit keeps as its
    // peer.
    const TGUID clientServerID = fReader->ReadGuid();
    TzbIntf<IzbTransportChannelExit> exit;
    result = zbCreateChannelExit(clientServerID, aNotifications, stub.Get(), exit);
    if (zbFailed(result)) return result;
    // Written once the exit exists, in the order CreateRemoteInstance reads: server ID, channel
    // ID, kind, path, version. The client has to make its first call within the keep-alive time,
    // or the exit goes.
    fWriter->WriteGuid(zbThreadServerID());
    fWriter->WriteGuid(exit->GetChannelID());
    fWriter->WriteGuid(kind);
    zbWriteRoutingPath(*fWriter.Get(), stub->GetPath());
    return stub->WriteVersion(fWriter.Get());
  }

  void SendReply(HRESULT aResult) override { fWriter->SendReply(aResult); }

 private:
  TzbIntf<IzbRequestReader> fReader;
  TzbIntf<IzbReplyWriter> fWriter;
};

class TCreateInstanceSeam final : public TzbCreateInstanceSeam {
 public:
  std::unique_ptr<TzbCreateInstanceRequest> OpenRequest(const TzbDataMessage& aMsg) override {
    return std::make_unique<TCreateInstanceRequest>(aMsg);
  }
};

// The remote objects' creation: an object on the server bound to the
// addressed one, and a class proxy of it over a new channel entrance.
HRESULT CreateRemoteInstance(IzbSessionRequests* aRequests, TzbMsgID aMsgID, const TzbBaseID* aObjectID,
                             const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                             const TGUID& aInterfaceID, void** aInterface) {
  *aInterface = nullptr;
  // The rule of COM aggregation: an object made for an outer one may be asked only for IInterface
  // at its creation. Nothing has been sent yet at this point.
  if (aOuter && !(aInterfaceID == IInterface::IID)) return E_INVALIDARG;
  TzbIntf<IzbClassProxyFactoryRegistry> proxies = zbGetClassProxyFactoryRegistry();
  TGUID kinds[zbMaxOfferedStubIDs];
  int32_t count = 0;
  HRESULT result = proxies->GetClassProxyIDs(aClassID, kinds, zbMaxOfferedStubIDs, count);
  if (result != S_OK) return result;
  TzbIntf<IzbRequestWriter> writer;
  result = zbCreateRequestWriter(aRequests, writer);
  if (result != S_OK) return result;
  // Written only when an object is addressed; the receiver knows from the message whether to call
  // ReadObjectID. The rest of the body is the same in both cases.
  if (aObjectID) writer->WriteInteger(static_cast<int32_t>(*aObjectID));
  writer->WriteInteger(count);
  // The kinds go as one block of 16 bytes each, 48 bytes for 3 kinds, which is the size that
  // ReadOfferedKinds works out from the count before it.
  writer->WriteBinary(kinds, count * 16);
  writer->WriteString(zbUtf8ToUtf16(aName));
  writer->WriteGuid(aClassID);
  writer->WriteGuid(aInterfaceID);
  // Tells the server who its peer is, so that interfaces passed in later calls can name this
  // process.
  writer->WriteGuid(zbThreadServerID());
  TzbIntf<IzbReader> reader;
  // The result is the server's own HRESULT. On failure the values below were not written, so they
  // must not be read.
  result = writer->Send(aMsgID, reader);
  if (result != S_OK) return result;
  const TGUID serverID = reader->ReadGuid();
  const TGUID channelID = reader->ReadGuid();
  const TGUID kind = reader->ReadGuid();
  TzbRoutingPath path;
  zbReadRoutingPath(*reader.Get(), path);
  TzbIntf<IzbChannelEntrance> entrance;
  // The channel is taken over as soon as its ID is known. If a later step fails, the entrance's
  // release sends the close, and the server does not have to wait for the keep-alive time.
  result = zbCreateChannelEntrance(aRequests, serverID, channelID, entrance);
  if (result != S_OK) return result;
  TzbIntf<IInterface> proxy;
  result = proxies->CreateClassProxy(aOuter, kind, entrance.Get(), aClassID, path, reader.Get(), proxy);
  if (result != S_OK) return result;
  // The caller's reference comes from this query and the local one goes at return. If the
  // interface is missing, the proxy is let go.
  return proxy->QueryInterface(aInterfaceID, aInterface);
}

// Installs this unit's parts through the constructor of a static object, before main in a program
// linked with it, and takes back the message hook and the seam at the end.
struct TChannelUnit {
  TChannelUnit() {
    zbRemotingMessageHook = &zbHandleChannelCallMessage;
    zbSetCreateInstanceSeam(&Seam);
    // The present makers are read, one is replaced and all are set again, so that makers installed
    // by other units stay.
    TzbRemoteObjectMakers makers = zbRemoteObjectMakers();
    makers.CreateInstance = &CreateRemoteInstance;
    zbSetRemoteObjectMakers(makers);
    zbGetClassStubFactoryRegistry()->RegisterClassStubFactory(
        zbStandardClassStubID, TzbIntf<IzbClassStubFactory>(zbNew<TzbClassStubFactory>()).Get(), StubControl);
    if (StubControl) StubControl->RegisterGeneric(0);
    // Registered under the same ID as the stub factory, since the kind written by the stub's side
    // selects the proxy factory on the other.
    zbGetClassProxyFactoryRegistry()->RegisterClassProxyFactory(
        zbStandardClassStubID, TzbIntf<IzbClassProxyFactory>(zbNew<TzbClassProxyFactory>()).Get(), ProxyControl);
    if (ProxyControl) ProxyControl->RegisterGeneric(0);
  }
  ~TChannelUnit() {
    // The hook and the seam are cleared only if they are still this unit's, so one that was
    // installed later is left in place. The seam is a member, and its pointer would not be valid
    // after this destructor.
    if (zbRemotingMessageHook == &zbHandleChannelCallMessage) zbRemotingMessageHook = nullptr;
    if (zbGetCreateInstanceSeam() == &Seam) zbSetCreateInstanceSeam(nullptr);
  }
  TCreateInstanceSeam Seam;
  TzbIntf<IzbClassStubFactoryControl> StubControl;
  TzbIntf<IzbClassProxyFactoryControl> ProxyControl;
} sChannelUnit;

}  // namespace
