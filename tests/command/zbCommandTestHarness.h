#pragma once
// The command handler's unit-test harness: a listening transport without a
// medium that hands requests to a TzbServerCommandHandler linked to the fake
// engine and records every reply, serving each request as the pooled
// transport does: an exception that leaves the handler is answered with its
// converted code and no data, a request nobody answered with 15522.
//
//   TCommandHarness h;                       // started, logging off
//   auto* session = h.Engine->Open();
//   auto replies = h.Send(session, 769, Fixed(cursorID));
//   ASSERT_EQ(replies.size(), 1u);           // every request answered once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "tests/command/zbCommandFakeEngine.h"
#include "transport/zbllTransport.h"

namespace zbCommandFake {

struct TReply {
  TzbMsgID MsgID = 0;
  uint32_t ErrorCode = 0;
  std::vector<uint8_t> Data;
};

// One part of a combined reply.
struct TPart {
  TzbMsgID MsgID = 0;
  int32_t Length = 0;  // with the 12-byte header
  uint32_t ErrorCode = 0;
  std::vector<uint8_t> Data;
};

// The parts of a combined reply's data; a part that runs past the data ends
// the list (a test then sees fewer parts than it expects).
inline std::vector<TPart> SplitCombined(const std::vector<uint8_t>& aData) {
  std::vector<TPart> parts;
  size_t pos = 0;
  while (pos + 12 <= aData.size()) {
    int32_t header[3];
    std::memcpy(header, aData.data() + pos, sizeof(header));
    if (header[1] < 12 || pos + static_cast<size_t>(header[1]) > aData.size()) break;
    TPart part;
    part.MsgID = static_cast<TzbMsgID>(header[0]);
    part.Length = header[1];
    part.ErrorCode = static_cast<uint32_t>(header[2]);
    part.Data.assign(aData.begin() + static_cast<ptrdiff_t>(pos + 12),
                     aData.begin() + static_cast<ptrdiff_t>(pos + static_cast<size_t>(header[1])));
    parts.push_back(std::move(part));
    pos += static_cast<size_t>(header[1]);
  }
  return parts;
}

// A transport without a medium: it serves one request at a time on the
// calling thread and records the replies.
class TCommandTestTransport : public TzbBaseDirectTransport {
  ZB_CLASS(TCommandTestTransport, TzbBaseDirectTransport)

 public:
  TCommandTestTransport() : TzbBaseDirectTransport(nullptr) { SetName("CommandTestTransport"); }

  std::string GetName() override { return "CommandTest"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override { return nullptr; }
  bool IsConnected() override { return true; }
  int32_t ConnectionCount() override { return 1; }
  uint32_t EstablishConnection(TzbTransportID, const std::string&, const std::string&, uint32_t, int32_t, int32_t&,
                               TzbSessionID&) override {
    return zbErr::NotSupported;
  }
  void Request(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t,
               TzbReplyCallback, void*) override {}
  void Post(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) override {}
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) override {}

  void btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen) override {
    TzbBaseDirectTransport::btReply(aMsgID, aErrorCode, aReplyData, aReplyDataLen);
    const auto* bytes = static_cast<const uint8_t*>(aReplyData);
    std::lock_guard guard(Lock);
    Replies.push_back({aMsgID, aErrorCode,
                       bytes && aReplyDataLen > 0 ? std::vector<uint8_t>(bytes, bytes + aReplyDataLen)
                                                  : std::vector<uint8_t>()});
  }
  TzbIntf<IInterface> btGetSessionCallback() override { return SessionCallback; }
  uint64_t btMaxMessageSize() override { return MaxMessage; }

  // Serves aMsg as a pooled transport does and returns what was replied.
  std::vector<TReply> Serve(TzbDataMessage& aMsg) {
    {
      std::lock_guard guard(Lock);
      Replies.clear();
    }
    try {
      btProcessMessage(aMsg);
    } catch (...) {
      const uint32_t code = zbConvertException(std::current_exception());
      std::lock_guard guard(Lock);
      // After an answer the exception's reply shows as one more.
      Replies.push_back({aMsg.dmMsg, code, {}});
      return Replies;
    }
    std::lock_guard guard(Lock);
    if (Replies.empty()) Replies.push_back({aMsg.dmMsg, zbErr::MessageUnrecognized, {}});
    return Replies;
  }

  std::mutex Lock;
  std::vector<TReply> Replies;
  TzbIntf<IInterface> SessionCallback;
  uint64_t MaxMessage = zbDefaultMaxMessageSize;
};

// Records the event log's entries as text: one string per entry, the lines
// of a several-line entry joined by "\n", a data block as its title and
// "<block N bytes>".
class TRecordingLog : public TzbBaseLog {
  ZB_CLASS(TRecordingLog, TzbBaseLog)

 public:
  TRecordingLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string& aMsg, const void*, int32_t aLen, uint32_t, TzbLogPriority, const std::string&,
                  TDateTime, int32_t) override {
    Add(aMsg + "<block " + std::to_string(aLen) + " bytes>");
  }
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                   int32_t) override {
    Add(aMsg);
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t, TzbLogPriority, const std::string&,
                   TDateTime, int32_t) override {
    Add(Format(aMsg, aArgs));
  }
  void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {
    std::string joined;
    for (const std::string& line : aMsgs) joined += (joined.empty() ? "" : "\n") + line;
    Add(joined);
  }
  std::vector<std::string> Get() {
    std::lock_guard guard(fLock);
    return fEntries;
  }
  void Clear() {
    std::lock_guard guard(fLock);
    fEntries.clear();
  }

 private:
  void Add(std::string aEntry) {
    std::lock_guard guard(fLock);
    fEntries.push_back(std::move(aEntry));
  }
  std::mutex fLock;
  std::vector<std::string> fEntries;
};

// The handler with its engine, transport and log, started.
struct TCommandHarness {
  std::unique_ptr<TFakeEngine> Engine{new TFakeEngine()};
  std::unique_ptr<TzbServerCommandHandler> Handler;
  std::unique_ptr<TCommandTestTransport> Transport{new TCommandTestTransport()};
  std::unique_ptr<TRecordingLog> Log{new TRecordingLog()};

  // Takes over aHandler (a handler of the tests' own class) when given.
  explicit TCommandHarness(TzbServerCommandHandler* aHandler = nullptr)
      : Handler(aHandler ? aHandler : new TzbServerCommandHandler(nullptr)) {
    Handler->SetName("CommandHandler");
    Handler->SetServerEngine(Engine.get());
    Handler->SetEventLog(Log.get());
    Transport->SetMode(zbtmListen);
    Transport->SetServerName("Server1");
    Transport->SetCommandHandler(Handler.get());
    Transport->SetActive(true);
  }
  ~TCommandHarness() {
    Transport.reset();
    Handler.reset();
    Engine.reset();
    Log.reset();
  }
  void SetLogging(bool aOn) { Handler->SetEventLogEnabled(aOn); }

  std::vector<TReply> Send(TzbSessionID aSessionID, TzbMsgID aMsgID, std::vector<uint8_t> aBody = {}) {
    TzbDataMessage msg;
    msg.dmMsg = aMsgID;
    msg.dmSessionID = aSessionID;
    msg.dmData = aBody.empty() ? nullptr : aBody.data();
    msg.dmDataLen = static_cast<intptr_t>(aBody.size());
    return Transport->Serve(msg);
  }
  std::vector<TReply> Send(TzbAbstractServerObject* aSession, TzbMsgID aMsgID, std::vector<uint8_t> aBody = {}) {
    return Send(aSession ? aSession->RemoteID() : 0, aMsgID, std::move(aBody));
  }
};

// --- Request bodies ---------------------------------------------------------

// A fixed record built field by field, little-endian.
class TFixed {
 public:
  TFixed& U8(uint8_t aValue) { return Raw(&aValue, 1); }
  TFixed& U16(uint16_t aValue) { return Raw(&aValue, 2); }
  TFixed& U32(uint32_t aValue) { return Raw(&aValue, 4); }
  TFixed& I32(int32_t aValue) { return Raw(&aValue, 4); }
  TFixed& I64(int64_t aValue) { return Raw(&aValue, 8); }
  TFixed& Bool(bool aValue) { return U8(aValue ? 1 : 0); }
  TFixed& ShortString(const std::string& aText) {
    uint8_t buffer[256];
    zbTextToShortString(aText, buffer);
    return Raw(buffer, sizeof(buffer));
  }
  TFixed& Raw(const void* aData, size_t aLen) {
    const auto* bytes = static_cast<const uint8_t*>(aData);
    fBytes.insert(fBytes.end(), bytes, bytes + aLen);
    return *this;
  }
  TFixed& Bytes(const std::vector<uint8_t>& aBytes) { return Raw(aBytes.data(), aBytes.size()); }
  operator std::vector<uint8_t>() const { return fBytes; }
  std::vector<uint8_t> Get() const { return fBytes; }

 private:
  std::vector<uint8_t> fBytes;
};

// A value stream written with the system's writer.
class TValues {
 public:
  TValues() : fWriter(new TzbWriter(fStream)) {}
  TValues& Integer(int32_t aValue) { return fWriter->WriteInteger(aValue), *this; }
  TValues& Int64(int64_t aValue) { return fWriter->WriteInteger(aValue), *this; }
  TValues& Boolean(bool aValue) { return fWriter->WriteBoolean(aValue), *this; }
  TValues& String(const std::string& aValue) { return fWriter->WriteString(aValue), *this; }
  TValues& WideString(const std::u16string& aValue) { return fWriter->WriteWideString(aValue), *this; }
  TValues& ListBegin() { return fWriter->WriteListBegin(), *this; }
  TValues& ListEnd() { return fWriter->WriteListEnd(), *this; }
  TValues& Guid(const TGUID& aValue) { return fWriter->WriteGuid(aValue), *this; }
  // A bracketed block: list begin, the bytes, list end.
  TValues& Block(const std::vector<uint8_t>& aBytes) {
    fWriter->WriteListBegin();
    if (!aBytes.empty()) fWriter->Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
    fWriter->WriteListEnd();
    return *this;
  }
  std::vector<uint8_t> Get() {
    fWriter->FlushBuffer();
    const auto* bytes = static_cast<const uint8_t*>(fStream.Memory());
    return std::vector<uint8_t>(bytes, bytes + fStream.Size());
  }
  operator std::vector<uint8_t>() { return Get(); }

 private:
  TzbMemoryStream fStream;
  std::unique_ptr<TzbWriter> fWriter;
};

// A reader over reply data.
class TReplyReader {
 public:
  explicit TReplyReader(const std::vector<uint8_t>& aData)
      : fStream(const_cast<uint8_t*>(aData.data()), static_cast<int32_t>(aData.size())), fReader(fStream) {}
  TzbReader& operator*() { return fReader; }
  TzbReader* operator->() { return &fReader; }

 private:
  TzbStaticMemoryStream fStream;
  TzbReader fReader;
};

inline std::vector<std::string> CallsOf(TFakeEngine& aEngine) { return aEngine.Calls.Get(); }

}  // namespace zbCommandFake
