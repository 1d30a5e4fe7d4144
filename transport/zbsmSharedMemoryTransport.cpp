#include "transport/zbsmSharedMemoryTransport.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "platform/zbSharedMemory.h"
#include "platform/zbStringList.h"
#include "transport/zbsmSharedMemoryDictionary.h"

namespace {

// What a forced disconnect posts for a connection.
constexpr uint32_t kForcedError = 0xDEADDEAD;
constexpr const char* kClientSectionForm = "TzbSharedMemoryServer_";
// Each of the two numbers of a section name: a process id and an address.
constexpr size_t kMaxDigits = 20;

[[noreturn]] void RaiseLost() { throw EzbBaseException(int64_t{zbErr::LostCommunication}); }

// Cuts an error block that would not fit piece 1 (the peer's view is 64 KiB):
// the text loses its tail, a UTF-16 text never half a surrogate pair.
void FitErrorBlock(TzbMessageFrame& aFrame) {
  std::string& block = aFrame.ErrorBlock;
  if (block.size() <= zbsmFirstPieceRoom) return;
  const uint64_t before = block.size();
  uint32_t count = 0;
  if (aFrame.Header.bhFlags & mhfErrorMessageIsUnicode) {
    count = (zbsmFirstPieceRoom - 4) / 2;
    const auto* text = reinterpret_cast<const uint8_t*>(block.data()) + 4;
    const uint16_t last = static_cast<uint16_t>(text[2 * (count - 1)] | text[2 * (count - 1) + 1] << 8);
    if (last >= 0xD800 && last <= 0xDBFF) --count;
    block.resize(4 + 2 * size_t(count));
  } else {
    count = zbsmFirstPieceRoom - 4;
    block.resize(4 + size_t(count));
  }
  zbPutUInt32(reinterpret_cast<uint8_t*>(block.data()), count);
  aFrame.Header.bhLength -= static_cast<uint32_t>(before - block.size());
}

// Reads one message from aSection into aHeader and aRest (the bytes after
// the header) and hands the last piece back.
uint64_t ReadMessage(TzbSharedMemoryServer& aSection, bool aUseNetIdle, uint64_t aMaxMessageSize,
                     TzbBaseHeader& aHeader, TzbMessageBuffer& aRest) {
  // Each Read hands back the piece before.
  const uint64_t rest = zbsmAssembleMessage([&]() -> const uint8_t* { return aSection.Read(aUseNetIdle); },
                                            aMaxMessageSize, aHeader, aRest);
  aSection.Unlock();
  return rest;
}

std::string ExistenceMutexName(const std::string& aPrefix, uint16_t aPort, const std::string& aServer) {
  return aPrefix + "zbSharedMemoryTransport_" + std::to_string(aPort) + "_" + aServer + "_Mutex";
}

bool AllDigits(std::string_view aText) noexcept {
  if (aText.empty() || aText.size() > kMaxDigits) return false;
  return std::all_of(aText.begin(), aText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// --- Pieces and names --------------------------------------------------------------

void zbsmWriteMessage(TzbSharedMemoryClient& aSection, uint8_t aVersion, TzbTransportID aTransportID,
                  TzbSessionID aSessionID, TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                  uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize, const void* aBuffer,
                  uint32_t aBufferSize) {
  const auto* body = static_cast<const uint8_t*>(aBuffer);
  const uint32_t bodySize = body ? aBufferSize : 0;
  TzbMessageFrame frame;
  zbFrameMessage(frame, aVersion, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                 aCompressType, aUncompressedSize, bodySize);
  FitErrorBlock(frame);
  frame.Header.bhParts = zbsmPieceCount(frame.Header.bhLength);
  frame.HeaderBytes = zbEncodeHeader(frame.Header);

  uint8_t* view = aSection.Write();
  std::memcpy(view, frame.HeaderBytes.data(), zbHeaderSize);
  std::memcpy(view + zbHeaderSize, frame.ErrorBlock.data(), frame.ErrorBlock.size());
  const uint32_t room = zbsmFirstPieceRoom - static_cast<uint32_t>(frame.ErrorBlock.size());
  const uint32_t first = std::min(bodySize, room);
  if (first > 0) std::memcpy(view + zbHeaderSize + frame.ErrorBlock.size(), body, first);
  aSection.Unlock();
  for (uint32_t done = first; done < bodySize;) {
    const uint32_t piece = std::min(bodySize - done, zbsmPieceSize);
    aSection.WriteBuffer(body + done, piece);
    done += piece;
  }
}


bool zbsmFirstPieceValid(const TzbBaseHeader& aHeader, uint64_t aMaxMessageSize) noexcept {
  return zbCheckHeader(aHeader, aMaxMessageSize) == TzbHeaderVerdict::Accept &&
         aHeader.bhParts == zbsmPieceCount(aHeader.bhLength);
}

uint64_t zbsmAssembleMessage(const TzbsmNextPiece& aNextPiece, uint64_t aMaxMessageSize, TzbBaseHeader& aHeader,
                             TzbMessageBuffer& aRest) {
  const uint8_t* view = aNextPiece();
  aHeader = zbDecodeHeader(view);
  if (!zbsmFirstPieceValid(aHeader, aMaxMessageSize)) RaiseLost();
  const uint64_t rest = zbRestLength(aHeader);
  if (rest == 0) return 0;
  uint8_t* out = aRest.Reserve(rest);
  uint64_t done = std::min<uint64_t>(rest, zbsmFirstPieceRoom);
  std::memcpy(out, view + zbHeaderSize, done);
  while (done < rest) {
    view = aNextPiece();
    const uint64_t piece = std::min<uint64_t>(rest - done, zbsmPieceSize);
    std::memcpy(out + done, view, piece);
    done += piece;
  }
  return rest;
}

std::string zbsmParseClientSectionName(const uint8_t* aView, size_t aSize, const std::string& aPrefix) {
  const auto* end = static_cast<const uint8_t*>(std::memchr(aView, 0, aSize));
  if (!end) return {};
  const std::string_view name(reinterpret_cast<const char*>(aView), static_cast<size_t>(end - aView));
  const std::string form = aPrefix + kClientSectionForm;
  if (name.size() <= form.size() || name.substr(0, form.size()) != form) return {};
  const std::string_view numbers = name.substr(form.size());
  const size_t separator = numbers.find('_');
  if (separator == std::string_view::npos) return {};
  if (!AllDigits(numbers.substr(0, separator)) || !AllDigits(numbers.substr(separator + 1))) return {};
  return std::string(name);
}

// --- TzbSharedMemoryTransport ---------------------------------------------------------

TzbSharedMemoryTransport::TzbSharedMemoryTransport(TComponent* aOwner) : TzbBasePooledTransport(aOwner) {
  SetPort(zbptDefaultPort);
}

TzbSharedMemoryTransport::~TzbSharedMemoryTransport() { SetActive(false); }

bool TzbSharedMemoryTransport::Supported() {
  TzbShmOpenParams params;
  params.Mode = TzbShmOpenMode::Create;
  params.PayloadSize = zbsmPieceSize;
  params.Trust = TzbShmTrust::AnyOwner;
  const std::string name = "Global\\TzbSharedMemoryTransport_" + std::to_string(::getpid()) + "_" +
                           std::to_string(reinterpret_cast<uintptr_t>(&params));
  return TzbShmObject::Open(name, params) != nullptr;
}

void TzbSharedMemoryTransport::SetTransportScope(TzbSharedMemTransportScope aValue) {
  scCheckInactive();
  smtpTransportScope = aValue;
}

std::string TzbSharedMemoryTransport::GetNamePrefix() const {
  // Linux has no privilege for global names: automatic means global (the
  // object layer limits who may create and open them).
  return smtpTransportScope == smtsLocal ? "Local\\" : "Global\\";
}

TzbGetNamePrefix TzbSharedMemoryTransport::NamePrefixFunction() const {
  return [prefix = GetNamePrefix()] { return prefix; };
}

TzbBaseClientConnection* TzbSharedMemoryTransport::btCreateClientConnection() {
  return zbNew<TzbSharedMemoryClientConnection>(this);
}

void TzbSharedMemoryTransport::GetServerNames(TStringList& aList, uint32_t) {
  TzbSharedMemoryDictionary dictionary(NamePrefixFunction(), Port());
  dictionary.GetServerNames(aList);
}

TzbIntf<IzbActiveBroadcast> TzbSharedMemoryTransport::BeginBroadcast(IzbBroadcastReplyHandler* aHandler,
                                                                     uint32_t aInterval) {
  return TzbIntf<IzbActiveBroadcast>(
      zbNew<TzbSharedMemoryActiveBroadcast>(this, NamePrefixFunction(), Port(), aHandler, aInterval));
}

void TzbSharedMemoryTransport::scStarting() {
  smtpMutexOwner.reset(zbNew<TzbSharedMemoryMutexOwner>(this));
  if (Mode() == zbtmListen)
    StartListening();
  else
    StartSending();
}

void TzbSharedMemoryTransport::StartListening() {
  TzbBasePooledTransport::scStarting();
  SetServerStarted(true);
  try {
    btCreateServerThread();
    smtpListener = zbNew<TzbSharedMemoryServerListenThread>(this);
    if (RespondToBroadcasts()) {
      smtpDictionary = std::make_unique<TzbSharedMemoryDictionary>(NamePrefixFunction(), Port());
      smtpDictionary->Add(ServerName(), ServerGUID(), zbVersionNumber);
    }
  } catch (const std::exception& e) {
    SetServerStarted(false);
    // Told whatever the logging switch says: a second server whose port and
    // name are those of a running one finds its objects taken.
    lcOperatorLog("Shared-memory transport \"" + Name() + "\" cannot listen as " +
                      zbsmListenerBaseName(GetNamePrefix(), Port(), ServerName()) + " (port " +
                      std::to_string(Port()) + ", server name \"" + ServerName() + "\"): " + e.what(),
                  lpError);
    throw;
  }
}

std::string TzbSharedMemoryTransport::ListeningOn() {
  if (Mode() != zbtmListen || !ServerStarted()) return {};
  return "shared memory " + zbsmListenerBaseName(GetNamePrefix(), Port(), ServerName());
}

void TzbSharedMemoryTransport::StartSending() {
  const std::string prefix = GetNamePrefix();
  const std::string server = ServerName();
  smtpConnectMutex = TzbSharedMemoryNamedMutex::Open(ExistenceMutexName(prefix, Port(), server));
  if (!smtpConnectMutex) throw EzbBaseException(int64_t{zbErr::CannotConnect});
  try {
    smtpConnectClient = std::make_unique<TzbSharedMemoryClient>(zbsmListenerBaseName(prefix, Port(), server), false);
  } catch (...) {
    smtpConnectMutex.reset();
    throw;
  }
  TzbBasePooledTransport::scStarting();
}

void TzbSharedMemoryTransport::scStopping() {
  SetServerStarted(false);
  if (smtpDictionary) {
    try {
      smtpDictionary->Remove(ServerName(), ServerGUID());
    } catch (const Exception&) {
      // The entry goes at the next pass once the listener is gone.
    }
  }
  if (TzbSharedMemoryServerListenThread* listener = std::exchange(smtpListener, nullptr)) {
    listener->Shutdown();
    delete listener;
  }
  // With the listener gone, a dictionary this process made and nobody else
  // is listed in goes too: a clean stop leaves no object behind.
  if (smtpDictionary) {
    try {
      smtpDictionary->RetireIfUnused();
    } catch (const Exception&) {
    }
    smtpDictionary.reset();
  }
  smtpConnectClient.reset();
  smtpConnectMutex.reset();
  TzbBasePooledTransport::scStopping();
  // Ending the owner abandons every disconnect mutex this transport made:
  // each peer still waiting wakes and disconnects.
  smtpMutexOwner.reset();
}

void TzbSharedMemoryTransport::AcceptConnection(const std::string& aName) {
  // The client's section may be any local user's.
  auto client = std::make_unique<TzbSharedMemoryClient>(aName, true, TzbShmTrust::AnyOwner);
  // Beyond MaxConnections: the client's wait ends at once, unanswered.
  if (!btAdmitConnection()) {
    client->Disconnect();
    return;
  }
  auto server = std::make_unique<TzbSharedMemoryServer>(NamePrefixFunction(), nullptr, smtpMutexOwner.get(), "");
  server->LinkWith(client.get());
  if (WaitingThreads() <= 0) btCreateServerThread();
  // The connection keeps itself until it closes.
  (void)zbNew<TzbSharedMemoryServerConnection>(this, std::move(server), std::move(client));
}

void TzbSharedMemoryTransport::AnnounceClient(const std::string& aName) {
  TzbSharedMemoryNamedMutex* mutex = smtpConnectMutex.get();
  TzbSharedMemoryClient* listener = smtpConnectClient.get();
  if (!mutex || !listener || !mutex->Lock(zbsmAnnounceTimeout)) RaiseLost();
  // Clients of every process take turns on the listener section.
  try {
    listener->WriteBuffer(aName.c_str(), static_cast<TzbSharedBufferSize>(aName.size() + 1));
  } catch (...) {
    mutex->Unlock();
    throw;
  }
  mutex->Unlock();
}

// --- TzbSharedMemoryServerListenThread ------------------------------------------------

TzbSharedMemoryServerListenThread::TzbSharedMemoryServerListenThread(TzbSharedMemoryTransport* aTransport)
    : TzbInitThread(zbThreadPriorityNormal), smsltTransport(aTransport) {
  zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName();
}

// The listener section and the existence mutex go with the thread object,
// once the thread has ended (Shutdown may still reach the section).
TzbSharedMemoryServerListenThread::~TzbSharedMemoryServerListenThread() = default;

void TzbSharedMemoryServerListenThread::Shutdown() {
  Terminate();
  if (smsltServer) smsltServer->Disconnect();
  if (!Suspended()) WaitFor();
}

void TzbSharedMemoryServerListenThread::DoBeforeExecute() {
  TzbInitThread::DoBeforeExecute();
  const std::string prefix = smsltTransport->GetNamePrefix();
  const std::string server = smsltTransport->ServerName();
  smsltMutex = TzbSharedMemoryNamedMutex::Create(ExistenceMutexName(prefix, smsltTransport->Port(), server),
                                                 ClassName());
  smsltServer = std::make_unique<TzbSharedMemoryServer>(smsltTransport->NamePrefixFunction(), nullptr,
                                                        smsltTransport->MutexOwner(),
                                                        zbsmListenerBaseName(prefix, smsltTransport->Port(), server));
}

void TzbSharedMemoryServerListenThread::InnerExecute() {
  const std::string prefix = smsltTransport->GetNamePrefix();
  while (!Terminated() && !smsltServer->Disconnected()) {
    try {
      const uint8_t* view = smsltServer->Read(false);
      // A name in any other form is ignored: the listener must not open or
      // write objects of another user's choosing.
      const std::string name = zbsmParseClientSectionName(view, zbsmPieceSize, prefix);
      smsltServer->Unlock();
      if (!name.empty()) smsltTransport->AcceptConnection(name);
    } catch (Exception& e) {
      if (smsltServer->Disconnected()) break;
      HandleException(e);
    }
  }
}


// --- TzbSharedMemoryServerConnection ---------------------------------------------------

TzbSharedMemoryServerConnection::TzbSharedMemoryServerConnection(TzbSharedMemoryTransport* aTransport,
                                                                 std::unique_ptr<TzbSharedMemoryServer> aServer,
                                                                 std::unique_ptr<TzbSharedMemoryClient> aClient)
    : TzbBaseServerConnection(aTransport), smscServer(std::move(aServer)), smscClient(std::move(aClient)) {}

TzbSharedMemoryServerConnection::~TzbSharedMemoryServerConnection() = default;

void TzbSharedMemoryServerConnection::AfterConstruction() {
  TzbBaseServerConnection::AfterConstruction();
  MarkOpened();
  try {
    btPostCompletion(0, 0);
  } catch (const Exception&) {
    // The transport stops: nothing will serve the connection.
    Close();
  }
}

void TzbSharedMemoryServerConnection::BeforeDestruction() {
  smscServer->Disconnect();
  smscClient->Disconnect();
  TzbBaseServerConnection::BeforeDestruction();
}

std::string TzbSharedMemoryServerConnection::RemoteAddressText() {
  char name[257] = {};
  if (::gethostname(name, 256) != 0) return {};
  return name;
}

void TzbSharedMemoryServerConnection::DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                              TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                              uint32_t aErrorCode, uint8_t aCompressType,
                                              uint32_t aUncompressedSize, const void* aBuffer,
                                              uint32_t aBufferSize) {
  TzbBaseRemoteTransport* record = RemoteTransport();
  const uint8_t version = record ? record->RemoteMsgVersion() : 0;
  try {
    zbsmWriteMessage(*smscClient, version, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                 aCompressType, aUncompressedSize, aBuffer, aBufferSize);
  } catch (...) {
    smscServer->Disconnect();
    smscClient->Disconnect();
    throw;
  }
}

uint64_t TzbSharedMemoryServerConnection::Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) {
  // Before a logon only the small limit holds.
  return ReadMessage(*smscServer, false, MessageLimit(), aHeader, aBuffer);
}

void TzbSharedMemoryServerConnection::Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  TzbBaseHeader header;
  TzbMessageBuffer buffer;
  const uint64_t rest = Read(header, buffer);
  bcTransport->btDeliverAnswer(header, buffer.Data(), rest, aReplyCallback, aReplyCookie);
}

void TzbSharedMemoryServerConnection::Read(const TzbMessageReceived& aMessageReceived) {
  TzbBaseHeader header;
  TzbMessageBuffer buffer;
  const uint64_t rest = Read(header, buffer);
  aMessageReceived(this, header, rest > 0 ? buffer.Data() : nullptr, rest);
}

void TzbSharedMemoryServerConnection::ForceDisconnect() {
  MarkForcedDisconnect();
  smscServer->Disconnect();
  smscClient->Disconnect();
  // A worker closes it: the caller may hold the record's lists, which the
  // close takes.
  if (bscClosing.load(std::memory_order_acquire) != 0) return;
  try {
    btPostCompletion(0, kForcedError);
  } catch (const Exception&) {
  }
}

void TzbSharedMemoryServerConnection::SetAsCallback() {
  smscState.store(smsCallback, std::memory_order_release);
  TzbBaseServerConnection::SetAsCallback();
}

void TzbSharedMemoryServerConnection::SendServerName() {
  smscState.store(smsReading, std::memory_order_release);
  const std::string& name = smscServer->Name();
  smscClient->WriteBuffer(name.c_str(), static_cast<TzbSharedBufferSize>(name.size() + 1));
}

void TzbSharedMemoryServerConnection::IoCompleted(uintptr_t, uint32_t aError) {
  if (aError != 0 || bscClosing.load(std::memory_order_acquire) != 0) return Close();
  const TzbMessageReceived received = [this](TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                             const uint8_t* aBuffer, uint64_t aBufferSize) {
    bcTransport->btMessageReceived(aConnection, aHeader, aBuffer, aBufferSize);
  };
  try {
    do {
      switch (State()) {
        case smsInactive:
          if (!bcTransport->ServerStarted()) return Close();
          if (!Destroying()) SendServerName();
          break;
        case smsReading:
          Read(received);
          break;
        case smsCallback:
          break;
      }
    } while (State() == smsReading);
  } catch (...) {
    // A lost peer, a broken message or a stopping transport: the worker
    // lets go of the connection.
    Close();
  }
}

void TzbSharedMemoryServerConnection::Close() {
  int32_t open = 0;
  if (!bscClosing.compare_exchange_strong(open, 1, std::memory_order_acq_rel)) return;
  MarkForcedDisconnect();
  smscState.store(smsInactive, std::memory_order_release);
  smscServer->Disconnect();
  smscClient->Disconnect();
  if (RemoteTransport()) Detach();
  Unhold();
}

// --- TzbSharedMemoryClientConnection ----------------------------------------------------

TzbSharedMemoryClientConnection::TzbSharedMemoryClientConnection(TzbSharedMemoryTransport* aTransport)
    : TzbBaseClientConnection(aTransport) {}

TzbSharedMemoryClientConnection::~TzbSharedMemoryClientConnection() = default;

void TzbSharedMemoryClientConnection::BeforeDestruction() {
  ForceDisconnect();
  TzbBaseClientConnection::BeforeDestruction();
}

void TzbSharedMemoryClientConnection::Initialize() {
  auto* transport = static_cast<TzbSharedMemoryTransport*>(bcTransport);
  smccUseNetIdle = transport->OverlappedClient();
  smccServer =
      std::make_unique<TzbSharedMemoryServer>(transport->NamePrefixFunction(), nullptr, transport->MutexOwner(), "");
  transport->AnnounceClient(smccServer->Name());
  // The listener answers once a worker takes the connection; a listener that
  // goes away or refuses disconnects the section, one that never answers
  // runs out the transport's time-out.
  const uint32_t timeout = transport->Timeout();
  const uint8_t* view = nullptr;
  try {
    view = smccServer->Read(smccUseNetIdle, timeout);
  } catch (const EzbSharedMemoryDisconnected&) {
    throw EzbBaseException(int64_t{zbErr::CannotConnect}, "The shared-memory server closed the connection unanswered");
  }
  if (!view) {
    smccServer->Disconnect();
    throw EzbBaseException(int64_t{zbErr::CannotConnect},
                           "The shared-memory server did not take the connection within " + std::to_string(timeout) +
                               " ms");
  }
  const std::string name = zbsmParseClientSectionName(view, zbsmPieceSize, transport->GetNamePrefix());
  if (name.empty()) RaiseLost();
  smccClient = std::make_unique<TzbSharedMemoryClient>(name, true);
  smccClient->LinkWith(smccServer.get());
  smccServer->Unlock();
}

void TzbSharedMemoryClientConnection::DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                              TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                              uint32_t aErrorCode, uint8_t aCompressType,
                                              uint32_t aUncompressedSize, const void* aBuffer,
                                              uint32_t aBufferSize) {
  try {
    zbsmWriteMessage(*smccClient, zbHeaderVersion, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType,
                 aErrorCode, aCompressType, aUncompressedSize, aBuffer, aBufferSize);
  } catch (...) {
    ForceDisconnect();
    throw;
  }
}

uint64_t TzbSharedMemoryClientConnection::Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) {
  return ReadMessage(*smccServer, smccUseNetIdle, bcTransport->MaxMessageSize(), aHeader, aBuffer);
}

void TzbSharedMemoryClientConnection::Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  TzbBaseHeader header;
  TzbMessageBuffer buffer;
  const uint64_t rest = Read(header, buffer);
  bcTransport->btDeliverAnswer(header, buffer.Data(), rest, aReplyCallback, aReplyCookie);
}

void TzbSharedMemoryClientConnection::Read(const TzbMessageReceived& aMessageReceived) {
  TzbBaseHeader header;
  TzbMessageBuffer buffer;
  const uint64_t rest = Read(header, buffer);
  aMessageReceived(this, header, rest > 0 ? buffer.Data() : nullptr, rest);
}

void TzbSharedMemoryClientConnection::ForceDisconnect() {
  MarkForcedDisconnect();
  if (smccServer) smccServer->Disconnect();
  if (smccClient) smccClient->Disconnect();
}
