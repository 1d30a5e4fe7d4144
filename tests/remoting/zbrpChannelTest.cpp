// Channels, filers, class and interface proxies and stubs, over a loop in
// one process: two fake sessions, each the other's peer, carry every
// request to the other side's handler on the calling thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "platform/zbEvent.h"
#include "remoting/zbllKeepAliveService.h"
#include "remoting/zbrbCallContext.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClassProxy.h"
#include "remoting/zbrdClassStub.h"
#include "remoting/zbrdInterfaceHandlerClassActivator.h"
#include "client/zbreRemoteServerEngine.h"
#include "command/zbRemotingRegistry.h"
#include "remoting/zbrpChannel.h"
#include "tests/remoting/zbrbRemotingTestSupport.h"
#include "tests/remoting/zbrpChannelLoop.h"
#include "transport/zbllTransport.h"

namespace {

using namespace zbrpLoop;

Bytes ContextBlockStart() {
  TzbMemoryStream stream;
  TzbWriter writer(stream);
  writer.WriteGuid(IzbCallContext::IID);
  writer.WriteInteger(zbCallContextVersion);
  writer.FlushBuffer();
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return Bytes(bytes, bytes + stream.Size());
}

TEST_F(ChannelLoop, ACloseReplyIsTheResultAloneAndEveryRequestOpensWithTheCallContext) {
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  const TGUID channel = Serve(object.Get(), stub);
  EXPECT_EQ(Call(zbLocalServerID(), channel, zbChannelCommandClose), S_OK);
  ASSERT_EQ(Client->Replies.size(), 1u);
  EXPECT_EQ(Client->Replies[0].ErrorCode, 0u);
  EXPECT_EQ(Client->Replies[0].Body, (Bytes{4, 0, 0, 0, 0}));
  const Bytes start = ContextBlockStart();
  ASSERT_GE(Client->Sent[0].size(), start.size());
  EXPECT_EQ(Bytes(Client->Sent[0].begin(), Client->Sent[0].begin() + start.size()), start);
  // The exit is closed now.
  EXPECT_EQ(Call(zbLocalServerID(), channel, zbChannelCommandClose), RPC_E_DISCONNECTED);
}

TEST_F(ChannelLoop, RequestsThatNameNoLiveExitOfTheirSessionAreRefused) {
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  const TGUID channel = Serve(object.Get(), stub);
  TzbIntf<TLoopSession> stranger(zbNew<TLoopSession>());
  const TGUID foreign = Serve(object.Get(), stub, stranger.Get());
  TGUID badCheck = channel;
  badCheck.D4[7] ^= 1;
  struct TCase {
    const char* What;
    TGUID ServerID;
    TGUID Channel;
    int32_t Command;
    HRESULT Expected;
  };
  const TCase cases[] = {
      {"wrong check word", zbLocalServerID(), badCheck, zbChannelCommandCall, RPC_E_INVALID_HEADER},
      {"another server", zbCreateGUID(), channel, zbChannelCommandCall, RPC_E_INVALID_DATAPACKET},
      {"unknown command", zbLocalServerID(), channel, 7, RPC_E_INVALID_DATAPACKET},
      {"an exit of another session", zbLocalServerID(), foreign, zbChannelCommandClose, RPC_E_DISCONNECTED},
      {"no exit at all", zbLocalServerID(), zbMakeHandleID(0xFFFFFF, 1, 2), zbChannelCommandClose,
       RPC_E_DISCONNECTED},
  };
  for (const TCase& c : cases) EXPECT_EQ(Call(c.ServerID, c.Channel, c.Command), c.Expected) << c.What;
  stranger->End();
}

TEST_F(ChannelLoop, AProxyQueriesOnceCallsThroughTheStubAndClosesItsChannelWhenItDies) {
  auto* activator = zbNew<TActivator>();
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(activator));
  TzbIntf<IzbClassStub> stub;
  const TGUID channel = Serve(object.Get(), stub);
  {
    TzbIntf<IInterface> proxy = ProxyFor(stub.Get(), channel);
    TzbIntf<IzbClassActivator> remote = proxy.Query<IzbClassActivator>();
    ASSERT_TRUE(remote);
    const size_t sent = Client->Sent.size();
    EXPECT_TRUE(proxy.Query<IzbClassActivator>());
    EXPECT_EQ(Client->Sent.size(), sent) << "a second query sends nothing";
    // The created object comes back as a new-object block of the served
    // session, which the client cannot take as a local object.
    void* raw = nullptr;
    EXPECT_EQ(remote->CreateInstance(zbCreateGUID(), nullptr, IzbClassActivator::IID, &raw), RPC_E_INVALID_OBJREF);
    EXPECT_EQ(activator->Created, 1);
    // An exception in the object becomes an error reply with no body.
    EXPECT_THROW(remote->CreateInstance(GUID_NULL, nullptr, IzbClassActivator::IID, &raw), EzbBaseException);
    EXPECT_EQ(Client->Replies.back().ErrorCode, zbErr::NotSupported);
    EXPECT_TRUE(Client->Replies.back().Body.empty());
  }
  // One close went out when the proxy died.
  const Bytes& last = Client->Sent.back();
  EXPECT_EQ(Client->Replies.back().Body, (Bytes{4, 0, 0, 0, 0}));
  EXPECT_EQ(last.back(), zbChannelCommandClose);
  EXPECT_EQ(Call(zbLocalServerID(), channel, zbChannelCommandCall), RPC_E_DISCONNECTED);
}

TEST_F(ChannelLoop, DisconnectingAnObjectClosesItsChannels) {
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  const TGUID channel = Serve(object.Get(), stub);
  TzbIntf<IInterface> proxy = ProxyFor(stub.Get(), channel);
  ASSERT_TRUE(proxy.Query<IzbClassActivator>());
  EXPECT_EQ(stub->Disconnect(), S_OK);
  void* raw = nullptr;
  EXPECT_EQ(stub->QueryObject(IInterface::IID, &raw), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(Call(zbLocalServerID(), channel, zbChannelCommandCall), RPC_E_DISCONNECTED);
}

TEST_F(ChannelLoop, AnEntranceWhoseSessionEndedSendsNothingWhenDestroyed) {
  TzbIntf<IzbChannelEntrance> entrance;
  ASSERT_EQ(zbCreateChannelEntrance(Client.Get(), zbLocalServerID(), zbMakeHandleID(5, 6, 7), entrance), S_OK);
  Client->End();
  EXPECT_FALSE(entrance->IsConnected());
  TzbIntf<IzbWriter> writer;
  EXPECT_EQ(entrance->CreateRequest(writer), RPC_E_DISCONNECTED);
  entrance.Reset();
  EXPECT_TRUE(Client->Sent.empty());
}

TEST_F(ChannelLoop, ACallContextBlockWrittenByTheRequestWriterIsReadBackAsTheCallersPath) {
  TzbIntf<IzbCallContext> context;
  zbGetCallContext(context);
  TzbIntf<IzbRequestWriter> writer;
  zbCreateRequestWriter(Client.Get(), writer);
  writer->WriteInteger(int32_t{42});
  TzbIntf<IzbReader> reply;
  // The server has no handler for this id: no reply comes.
  EXPECT_THROW(writer->Send(4610, reply), EzbBaseException);
  TzbDataMessage msg;
  Bytes body = Client->Sent.back();
  msg.dmMsg = 4610;
  msg.dmData = body.data();
  msg.dmDataLen = static_cast<intptr_t>(body.size());
  TzbIntf<IzbRequestReader> reader;
  TzbIntf<IzbReplyWriter> replyWriter;
  ASSERT_EQ(zbCreateRequestReader(msg, reader, replyWriter), S_OK);
  EXPECT_EQ(reader->ReadInteger(), 42);
  TzbIntf<IzbCallContext> read;
  zbGetCallContext(read);
  EXPECT_TRUE(read->IsCallerOf(context.Get()));
  // The placeholder is patched in place.
  TReplied replied;
  tReply = &replied;
  replyWriter->WriteInteger(int32_t{3});
  replyWriter->SendReply(static_cast<HRESULT>(0x80010108u));
  tReply = nullptr;
  EXPECT_EQ(replied.Body, (Bytes{4, 0x08, 0x01, 0x01, 0x80, 2, 3}));
}

// The tagged bytes of values as a peer must find them, written out by hand.
Bytes TaggedGuid(const TGUID& aGuid) {
  Bytes bytes{10, 16, 0, 0, 0};
  const auto* raw = reinterpret_cast<const uint8_t*>(&aGuid);
  bytes.insert(bytes.end(), raw, raw + 16);
  return bytes;
}
Bytes Joined(std::initializer_list<Bytes> aParts) {
  Bytes all;
  for (const Bytes& part : aParts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// The calling thread's call context block as the request writer puts it;
// its stamps differ from one writing to the next, so a body is compared from
// the block's start and after its length.
Bytes ContextBlock() {
  TzbIntf<IzbCallContext> context;
  zbGetCallContext(context);
  return zbrbTest::Written([&](IzbWriter& aWriter) { context->WriteTo(&aWriter); });
}
void ExpectBlockThen(const Bytes& aBody, const Bytes& aAfter) {
  const Bytes block = ContextBlock();
  ASSERT_EQ(aBody.size(), block.size() + aAfter.size());
  const Bytes start = Joined({TaggedGuid(IzbCallContext::IID), {2, static_cast<uint8_t>(zbCallContextVersion)}});
  EXPECT_EQ(Bytes(aBody.begin(), aBody.begin() + static_cast<std::ptrdiff_t>(start.size())), start);
  EXPECT_EQ(Bytes(aBody.begin() + static_cast<std::ptrdiff_t>(block.size()), aBody.end()), aAfter);
}

TEST_F(ChannelLoop, AChannelCallAndACloseCarryTheContextBlockServerChannelAndCommand) {
  const TGUID serverID = zbCreateGUID();  // not the receiver's: refused before any exit is looked up
  const TGUID channel = zbMakeHandleID(0x01020304, 5, 6);
  {
    TzbIntf<IzbChannelEntrance> entrance;
    ASSERT_EQ(zbCreateChannelEntrance(Client.Get(), serverID, channel, entrance), S_OK);
    TzbIntf<IzbWriter> writer;
    ASSERT_EQ(entrance->CreateRequest(writer), S_OK);
    writer->WriteInteger(int32_t{300});
    TzbIntf<IzbReader> reader;
    EXPECT_EQ(entrance->Send(writer.Get(), reader), RPC_E_INVALID_DATAPACKET);
    ASSERT_EQ(Client->Sent.size(), 1u);
    ExpectBlockThen(Client->Sent[0], Joined({TaggedGuid(serverID), TaggedGuid(channel), {2, 1}, {3, 0x2C, 0x01}}));
    EXPECT_EQ(Client->Replies.back().ErrorCode, 0u);
    EXPECT_EQ(Client->Replies.back().Body, (Bytes{4, 0x09, 0x00, 0x01, 0x80}));
  }
  ASSERT_EQ(Client->Sent.size(), 2u);
  ExpectBlockThen(Client->Sent[1], Joined({TaggedGuid(serverID), TaggedGuid(channel), {2, 0}}));
}

// The keep-alive service's fake clock: time passes only when a test moves
// it, and a wait on the die event lasts until the clock has moved by its time.
std::atomic<uint32_t> gKeptTick{1000};
uint32_t KeptTick() { return gKeptTick.load(); }
uint32_t KeptWait(TzbPlatformEvent& aDieEvent, uint32_t aTimeout) {
  const uint32_t start = gKeptTick.load();
  while (gKeptTick.load() - start < aTimeout)
    if (aDieEvent.Wait(5) == zbWaitObject0) return zbWaitObject0;
  return zbWaitTimeout;
}

// Runs in a process of its own, so that the service's thread has never
// waited on the real clock: what went wrong, empty when nothing did.
std::string ExitsOnTheFakeClock(ChannelLoop& aLoop) {
  zbSetKeepAliveClock(&KeptTick, &KeptWait);
  std::string failed;
  const auto check = [&](bool aHolds, const char* aWhat) {
    if (!aHolds) failed += std::string(aWhat) + "\n";
  };
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  const TGUID idle = aLoop.Serve(object.Get(), stub);
  const TGUID used = aLoop.Serve(object.Get(), stub);
  TzbIntf<IInterface> proxy = aLoop.ProxyFor(stub.Get(), used);
  TzbIntf<IzbClassActivator> remote = proxy.Query<IzbClassActivator>();  // a call through the channel
  check(static_cast<bool>(remote), "no interface through the used channel");
  // The service holds its references in turn: once this one is gone, so
  // are those of the two above.
  const TGUID last = aLoop.Serve(object.Get(), stub);
  // An unknown command reaches a live exit without counting as a call.
  const auto alive = [&](const TGUID& aChannel) {
    return aLoop.Call(zbLocalServerID(), aChannel, 7) == RPC_E_INVALID_DATAPACKET;
  };
  // The service's thread may look at the clock only after it moved, and a
  // rest shorter than the least wait is not waited for: the last moment an
  // exit must still be there is the least wait before its deadline.
  gKeptTick += zbKeepAliveTime - zbKeepAliveMinWait;
  check(alive(idle) && alive(used) && alive(last), "an exit went before its 30 seconds");
  gKeptTick += zbKeepAliveMinWait;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (alive(last) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gKeptTick += 1000;  // a wait begun after the clock moved ends too
  }
  check(!alive(last), "an exit without a call outlived its 30 seconds");
  check(aLoop.Call(zbLocalServerID(), idle, zbChannelCommandCall) == RPC_E_DISCONNECTED,
        "a call through an exit gone by the clock was not refused as disconnected");
  check(alive(used), "an exit that received a call was closed by the clock");
  void* raw = nullptr;
  if (remote)
    check(remote->CreateInstance(zbCreateGUID(), nullptr, IzbClassActivator::IID, &raw) == RPC_E_INVALID_OBJREF,
          "a call through the exit that stayed open did not get through");
  return failed;
}

TEST_F(ChannelLoop, AnExitWithoutACallIsGoneAfterThirtySecondsAndOneThatReceivedACallStaysOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failed = ExitsOnTheFakeClock(*this);
        std::fputs(failed.c_str(), stderr);
        std::_Exit(failed.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A call of the activator's CreateInstance written by hand below the channel
// header, with the interface-level version and call flags given.
void WriteActivatorCall(IzbWriter& aWriter, IzbClassStub* aStub, int32_t aVersion, int32_t aCallFlags) {
  aWriter.WriteInteger(int32_t{1});
  zbWriteObjectIdentity(aWriter, aStub->GetPath().back());
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteGuid(IzbClassActivator::IID);
  aWriter.WriteGuid(zbClassActivatorHandlerID);
  aWriter.WriteInteger(aVersion);
  aWriter.WriteInteger(aCallFlags);
  aWriter.WriteInteger(zbClassActivatorCreateInstance);
  aWriter.WriteGuid(zbCreateGUID());
  aWriter.WriteBoolean(false);
  aWriter.WriteGuid(IzbClassActivator::IID);
}

TEST_F(ChannelLoop, TheInterfaceStubChecksTheCallersVersionAndCallFlags) {
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  const TGUID channel = Serve(object.Get(), stub);
  TzbIntf<IInterface> proxy = ProxyFor(stub.Get(), channel);
  ASSERT_TRUE(proxy.Query<IzbClassActivator>());  // the stub side now has the interface stub
  struct TCase {
    int32_t Version;
    int32_t Flags;
    HRESULT Expected;
  };
  // The created object comes back as a block the client cannot take as its
  // own: the call itself got through.
  for (const TCase& c : {TCase{1, 256, S_OK}, TCase{1, 1, RPC_E_INVALIDMETHOD}, TCase{0, 0, RPC_E_VERSION_MISMATCH}}) {
    const HRESULT result = Call(zbLocalServerID(), channel, zbChannelCommandCall,
                                [&](IzbWriter& aWriter) { WriteActivatorCall(aWriter, stub.Get(), c.Version, c.Flags); });
    EXPECT_EQ(result, c.Expected) << c.Version << "/" << c.Flags;
  }
}

TEST_F(ChannelLoop, AStubAnnouncingAVersionBelowTheProxysMinimumGetsNoProxy) {
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  const TGUID channel = Serve(object.Get(), stub);
  TzbIntf<IInterface> classProxy = ProxyFor(stub.Get(), channel);
  TzbIntf<IzbClassProxy> owner = classProxy.Query<IzbClassProxy>();
  ASSERT_TRUE(owner);
  for (const int32_t version : {0, 1}) {
    zbrbTest::TReadFrom announced(zbrbTest::Written([&](IzbWriter& aWriter) { aWriter.WriteInteger(version); }));
    TzbIntf<IInterface> proxy;
    const HRESULT result = zbGetInterfaceProxyFactoryRegistry()->CreateInterfaceProxy(
        zbClassActivatorHandlerID, GUID_NULL, IzbClassActivator::IID, owner.Get(), &announced.Reader(), proxy);
    EXPECT_EQ(result, version < 1 ? RPC_E_VERSION_MISMATCH : S_OK) << version;
    EXPECT_EQ(static_cast<bool>(proxy), version >= 1);
  }
}

TEST_F(ChannelLoop, OneRemoteObjectUnmarshalledTwiceIsOneProxyAndANewOneAfterItDied) {
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  const TGUID first = Serve(object.Get(), stub);
  {
    TzbIntf<IInterface> one = ProxyFor(stub.Get(), first);
    // The block of the second unmarshalling brought a channel of its own,
    // which closes as the proxy it found is kept.
    const TGUID duplicate = Serve(object.Get(), stub);
    TzbIntf<IInterface> two = ProxyFor(stub.Get(), duplicate);
    EXPECT_EQ(one.Get(), two.Get());
    EXPECT_EQ(Call(zbLocalServerID(), duplicate, zbChannelCommandClose), RPC_E_DISCONNECTED);
    ASSERT_TRUE(one.Query<IzbClassActivator>());
  }
  // The dead proxy closed its channel; one over a new channel works.
  EXPECT_EQ(Call(zbLocalServerID(), first, zbChannelCommandClose), RPC_E_DISCONNECTED);
  const TGUID second = Serve(object.Get(), stub);
  TzbIntf<IInterface> again = ProxyFor(stub.Get(), second);
  void* queried = nullptr;
  ASSERT_EQ(again->QueryInterface(IzbClassActivator::IID, &queried), S_OK);
  TzbIntf<IzbClassActivator> remote = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(queried));
  void* raw = nullptr;
  EXPECT_EQ(remote->CreateInstance(zbCreateGUID(), nullptr, IzbClassActivator::IID, &raw), RPC_E_INVALID_OBJREF);
}

TEST_F(ChannelLoop, AMultipleQueryWithOneUnknownInterfaceGivesSFalse) {
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  // Served first: Serve fills the stub that ProxyFor is handed.
  const TGUID channel = Serve(object.Get(), stub);
  TzbIntf<IInterface> proxy = ProxyFor(stub.Get(), channel);
  TzbIntf<IMultiQI> multi = proxy.Query<IMultiQI>();
  ASSERT_TRUE(multi);
  const TGUID unknown = zbCreateGUID();
  MULTI_QI items[] = {{&IzbClassActivator::IID, nullptr, 0}, {&unknown, nullptr, 0}};
  EXPECT_EQ(multi->QueryMultipleInterfaces(2, items), S_FALSE);
  EXPECT_EQ(items[0].hr, S_OK);
  ASSERT_NE(items[0].pItf, nullptr);
  TzbIntf<IInterface> got = TzbIntf<IInterface>::Attach(items[0].pItf);
  EXPECT_TRUE(got.Query<IzbClassActivator>());
  EXPECT_EQ(items[1].hr, E_NOINTERFACE);
  EXPECT_EQ(items[1].pItf, nullptr);
}

// A new-object block as a peer would write it, naming aIdentity.
Bytes NewObjectBlock(const TzbObjectIdentity& aIdentity, const TGUID& aChannelID) {
  return zbrbTest::Written([&](IzbWriter& aWriter) {
    aWriter.WriteGuid(GUID_NULL);
    aWriter.WriteGuid(zbStandardClassStubID);
    zbWriteRoutingPath(aWriter, TzbRoutingPath{aIdentity});
    aWriter.WriteGuid(aChannelID);
    aWriter.WriteInteger(int32_t{1});
  });
}

TEST_F(ChannelLoop, ABlockNamingAWrongOrReleasedStubOfThisProcessIsRefused) {
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
  TzbIntf<IzbClassStub> stub;
  Serve(object.Get(), stub, Client.Get());
  const TzbObjectIdentity own = stub->GetPath().back();
  const auto read = [&](const TzbObjectIdentity& aIdentity, TzbIntf<IInterface>& aObject) {
    zbrbTest::TReadFrom block(NewObjectBlock(aIdentity, zbMakeHandleID(9, 9, 9)));
    return zbReadNewObject(Client.Get(), zbLocalServerID(), &block.Reader(), IzbClassActivator::IID, aObject);
  };
  TzbIntf<IInterface> back;
  ASSERT_EQ(read(own, back), S_OK);  // handed to this session: the object itself
  EXPECT_EQ(back.Query<IzbClassActivator>().Get(), TzbIntf<IInterface>(object).Query<IzbClassActivator>().Get());
  {
    // The whole block is read: a value after it is read from its place.
    Bytes body = NewObjectBlock(own, zbMakeHandleID(9, 9, 9));
    const Bytes after = zbrbTest::Written([](IzbWriter& aWriter) { aWriter.WriteInteger(int32_t{42}); });
    body.insert(body.end(), after.begin(), after.end());
    zbrbTest::TReadFrom block(body);
    TzbIntf<IInterface> itself;
    ASSERT_EQ(zbReadNewObject(Client.Get(), zbLocalServerID(), &block.Reader(), IzbClassActivator::IID, itself), S_OK);
    EXPECT_EQ(block.Reader().ReadInteger(), 42);
  }
  TzbObjectIdentity badCheck = own;
  badCheck.oiInstanceID.D4[7] ^= 1;
  EXPECT_EQ(read(badCheck, back), RPC_E_INVALID_OBJREF);
  EXPECT_FALSE(back);
  // Released: its channels closed and its last reference gone.
  stub->DisconnectAll();
  stub.Reset();
  EXPECT_EQ(read(own, back), RPC_E_INVALID_OBJREF);
}

// The create-instance requests as the command handler hands them on.
struct CreateInstanceSeam : ChannelLoop {
  // A request body as a remote object writes it: call context, object ID,
  // candidates, name, class, interface, the client's server ID.
  Bytes Request(int32_t aCount, int32_t aWrittenKinds) {
    TzbIntf<IzbRequestWriter> writer;
    zbCreateRequestWriter(Client.Get(), writer);
    writer->WriteInteger(int32_t{77});
    writer->WriteInteger(aCount);
    std::vector<TGUID> kinds(static_cast<size_t>(aWrittenKinds), zbStandardClassStubID);
    writer->WriteBinary(kinds.data(), aWrittenKinds * 16);
    writer->WriteString(u"<Extenders>");
    writer->WriteGuid(GUID_NULL);
    writer->WriteGuid(IzbClassActivator::IID);
    writer->WriteGuid(ClientServerID);
    TzbIntf<IzbReader> reader;
    EXPECT_THROW(writer->Send(353, reader), EzbBaseException);  // nothing serves 353 on the loop
    return Client->Sent.back();
  }
  // Runs the request through the seam: the result and the reply.
  HRESULT Serve353(Bytes aBody, TReplied& aReplied) {
    TzbDataMessage msg;
    msg.dmMsg = 353;
    msg.dmData = aBody.data();
    msg.dmDataLen = static_cast<intptr_t>(aBody.size());
    TzbCreateInstanceSeam* seam = zbGetCreateInstanceSeam();
    EXPECT_NE(seam, nullptr);
    std::unique_ptr<TzbCreateInstanceRequest> request = seam->OpenRequest(msg);
    EXPECT_EQ(request->ReadObjectID(), 77);
    const HRESULT result = request->CreateInstance(
        [&](const std::string&, const TGUID&, const TGUID& aIID, void** aObj) {
          return Created->QueryInterface(aIID, aObj);
        },
        Server->Notifications());
    tReply = &aReplied;
    request->SendReply(result);
    tReply = nullptr;
    return result;
  }
  const TGUID ClientServerID = zbCreateGUID();
  TzbIntf<IInterface> Created{static_cast<IzbClassActivator*>(zbNew<TActivator>())};
};

TEST_F(CreateInstanceSeam, TheReplyHoldsTheResultServerChannelKindPathAndStubVersion) {
  TReplied replied;
  ASSERT_EQ(Serve353(Request(1, 1), replied), S_OK);
  EXPECT_EQ(replied.ErrorCode, 0u);
  TzbIntf<IzbClassStub> stub;
  ASSERT_EQ(zbGetClassStubFactoryRegistry()->FindClassStub(Created.Get(), stub), S_OK);
  // The channel ID is the new exit's: read back from its place.
  zbrbTest::TReadFrom reply(replied.Body);
  EXPECT_EQ(reply.Reader().ReadInteger(), 0);
  EXPECT_EQ(reply.Reader().ReadGuid(), zbLocalServerID());
  const TGUID channel = reply.Reader().ReadGuid();
  Bytes expected{4, 0, 0, 0, 0};  // the patched placeholder
  const Bytes rest = zbrbTest::Written([&](IzbWriter& aWriter) {
    aWriter.WriteGuid(zbLocalServerID());
    aWriter.WriteGuid(channel);
    aWriter.WriteGuid(zbStandardClassStubID);
    zbWriteRoutingPath(aWriter, stub->GetPath());
    aWriter.WriteInteger(int32_t{1});
  });
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(replied.Body, expected);
  // The exit is the server session's: the client reaches the object through it.
  EXPECT_EQ(Call(zbLocalServerID(), channel, zbChannelCommandClose), S_OK);
}

TEST_F(CreateInstanceSeam, TheRemoteObjectsRequestIsTheContextBlockObjectCandidatesNameClassInterfaceAndServer) {
  TGUID kinds[zbMaxOfferedStubIDs];
  int32_t count = 0;
  ASSERT_EQ(zbGetClassProxyFactoryRegistry()->GetClassProxyIDs(GUID_NULL, kinds, zbMaxOfferedStubIDs, count), S_OK);
  ASSERT_GE(count, 1);
  const TzbBaseID object = 0x01020304;
  void* raw = nullptr;
  // Nothing serves 609 on the loop: the request goes out and gets no reply.
  EXPECT_THROW(zbRemoteObjectMakers().CreateInstance(Client.Get(), 609, &object, "<Extenders>", GUID_NULL, nullptr,
                                                     IzbClassActivator::IID, &raw),
               EzbBaseException);
  EXPECT_EQ(raw, nullptr);
  Bytes candidates{10};
  const int32_t size = count * 16;
  const auto* sizeBytes = reinterpret_cast<const uint8_t*>(&size);
  candidates.insert(candidates.end(), sizeBytes, sizeBytes + 4);
  candidates.insert(candidates.end(), reinterpret_cast<const uint8_t*>(kinds),
                    reinterpret_cast<const uint8_t*>(kinds) + size);
  const Bytes name{6, 11, '<', 'E', 'x', 't', 'e', 'n', 'd', 'e', 'r', 's', '>'};
  ASSERT_FALSE(Client->Sent.empty());
  ExpectBlockThen(Client->Sent.back(),
                  Joined({{4, 0x04, 0x03, 0x02, 0x01}, {2, static_cast<uint8_t>(count)}, candidates, name,
                          TaggedGuid(GUID_NULL), TaggedGuid(IzbClassActivator::IID), TaggedGuid(zbThreadServerID())}));
}

TEST_F(CreateInstanceSeam, CandidateCountsFromThePeerAreChecked) {
  struct TCase {
    int32_t Count;
    int32_t Written;
    HRESULT Expected;
  };
  for (const TCase& c : {TCase{0, 0, E_INVALIDARG}, TCase{-1, 0, E_INVALIDARG}, TCase{129, 0, E_INVALIDARG},
                         TCase{100, 1, RPC_E_INVALID_DATAPACKET}}) {
    TReplied replied;
    EXPECT_EQ(Serve353(Request(c.Count, c.Written), replied), c.Expected) << c.Count;
    // Every result is the reply's first value, under error code 0.
    EXPECT_EQ(replied.ErrorCode, 0u);
    zbrbTest::TReadFrom reply(replied.Body);
    EXPECT_EQ(reply.Reader().ReadInteger(), c.Expected);
    EXPECT_EQ(reply.Left(), 0);
  }
}

// Mutated request bodies, from a fixed seed, through the channel's handler
// and the create-instance requests: each gets an answer or an error, and the
// sanitizers watch every read.
Bytes Mutated(const Bytes& aSeed, std::mt19937& aRandom) {
  Bytes body = aSeed;
  const int steps = 1 + static_cast<int>(aRandom() % 4);
  for (int i = 0; i < steps && !body.empty(); ++i) {
    const size_t at = aRandom() % body.size();
    switch (aRandom() % 4) {
      case 0:
        body[at] ^= static_cast<uint8_t>(1u << (aRandom() % 8));
        break;
      case 1:
        body[at] = static_cast<uint8_t>(aRandom());
        break;
      case 2:
        body.resize(at);
        break;
      default:
        body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(aRandom()));
    }
  }
  return body;
}

TEST_F(CreateInstanceSeam, MutatedBodiesGetAnAnswerOrAnErrorAndNothingElse) {
  TzbIntf<IzbClassStub> stub;
  const TGUID channel = Serve(Created.Get(), stub);
  TzbIntf<IInterface> proxy = ProxyFor(stub.Get(), channel);
  ASSERT_TRUE(proxy.Query<IzbClassActivator>());
  const auto channelRequest = [&](const std::function<void(IzbWriter&)>& aRest) {
    TzbIntf<IzbRequestWriter> writer;
    zbCreateRequestWriter(Client.Get(), writer);
    writer->WriteGuid(zbLocalServerID());
    writer->WriteGuid(channel);
    writer->WriteInteger(zbChannelCommandCall);
    aRest(*writer.Get());
    TzbIntf<IzbReader> reader;
    try {
      writer->Send(zbRemotingChannelCallMsgID, reader);
    } catch (...) {
    }
    return Client->Sent.back();
  };
  const Bytes call = channelRequest([&](IzbWriter& aWriter) { WriteActivatorCall(aWriter, stub.Get(), 1, 0); });
  const Bytes query = channelRequest([&](IzbWriter& aWriter) {
    aWriter.WriteInteger(int32_t{1});
    zbWriteObjectIdentity(aWriter, stub->GetPath().back());
    aWriter.WriteInteger(int32_t{2});
    aWriter.WriteListBegin();
    aWriter.WriteGuid(IzbClassActivator::IID);
    aWriter.WriteInteger(int32_t{1});
    aWriter.WriteBinary(&zbClassActivatorHandlerID, 16);
    aWriter.WriteListEnd();
  });
  const Bytes create = Request(1, 1);
  std::mt19937 random(20240611u);
  for (int round = 0; round < 3000; ++round) {
    const int which = round % 3;
    Bytes body = Mutated(which == 0 ? call : which == 1 ? query : create, random);
    TzbDataMessage msg;
    msg.dmMsg = which == 2 ? 353 : zbRemotingChannelCallMsgID;
    msg.dmData = body.empty() ? nullptr : body.data();
    msg.dmDataLen = static_cast<intptr_t>(body.size());
    TReplied replied;
    tReply = &replied;
    tServing = Server.Get();
    if (which < 2) {
      zbHandleChannelCallMessage(msg);
    } else {
      try {
        std::unique_ptr<TzbCreateInstanceRequest> request = zbGetCreateInstanceSeam()->OpenRequest(msg);
        request->ReadObjectID();
        request->SendReply(request->CreateInstance(
            [&](const std::string&, const TGUID&, const TGUID& aIID, void** aObj) {
              return Created->QueryInterface(aIID, aObj);
            },
            Server->Notifications()));
      } catch (...) {
        // The command handler turns it into an error reply.
      }
    }
    tServing = nullptr;
    tReply = nullptr;
  }
}

// Several threads through one channel, and a Disconnect racing them.
struct ChannelThreads : ChannelLoop {};

TEST_F(ChannelThreads, CallsThroughOneProxyFromEightThreadsAndADisconnectRacingThem) {
  auto* activator = zbNew<TActivator>();
  TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(activator));
  TzbIntf<IzbClassStub> stub;
  const TGUID channel = Serve(object.Get(), stub);
  TzbIntf<IInterface> proxy = ProxyFor(stub.Get(), channel);
  std::atomic<bool> go{false};
  std::atomic<int> calls{0};
  std::atomic<int> unexpected{0};
  const auto run = [&](int aCalls) {
    Transport->btSetCurrentTransport();
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < aCalls; ++i) {
      TzbIntf<IzbClassActivator> remote = proxy.Query<IzbClassActivator>();
      if (!remote) continue;  // the object went away meanwhile
      void* raw = nullptr;
      const HRESULT result = remote->CreateInstance(zbCreateGUID(), nullptr, IzbClassActivator::IID, &raw);
      ++calls;
      // The created object is not the client's own; once disconnected the
      // channel or the stub refuses.
      if (result != RPC_E_INVALID_OBJREF && result != RPC_E_DISCONNECTED && result != CO_E_OBJNOTCONNECTED)
        ++unexpected;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(run, 40);
  go = true;
  while (calls.load() < 80) std::this_thread::yield();
  EXPECT_EQ(stub->Disconnect(), S_OK);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  void* raw = nullptr;
  EXPECT_EQ(stub->QueryObject(IInterface::IID, &raw), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(Call(zbLocalServerID(), channel, zbChannelCommandCall), RPC_E_DISCONNECTED);
}

TEST_F(ChannelThreads, ASessionEndingWhileItsChannelsAreInUseClosesThemForEveryCaller) {
  // The server's session ends under its exits; the client's under its entrances.
  for (const bool serverEnds : {true, false}) {
    SCOPED_TRACE(serverEnds ? "the server's session" : "the client's session");
    if (!serverEnds) SetUp();  // a fresh pair of sessions
    auto* activator = zbNew<TActivator>();
    TzbIntf<IInterface> object(static_cast<IzbClassActivator*>(activator));
    TzbIntf<IzbClassStub> stub;
    const TGUID channel = Serve(object.Get(), stub);
    TzbIntf<IInterface> proxy = ProxyFor(stub.Get(), channel);
    TzbIntf<IzbClassActivator> remote = proxy.Query<IzbClassActivator>();
    ASSERT_TRUE(remote);
    std::atomic<bool> go{false};
    std::atomic<int> calls{0};
    std::atomic<int> unexpected{0};
    const auto run = [&] {
      Transport->btSetCurrentTransport();
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 40; ++i) {
        void* raw = nullptr;
        HRESULT result;
        try {
          result = remote->CreateInstance(zbCreateGUID(), nullptr, IzbClassActivator::IID, &raw);
        } catch (const EzbBaseException&) {
          result = RPC_E_DISCONNECTED;  // the ended session refused to send
        }
        ++calls;
        if (result != RPC_E_INVALID_OBJREF && result != RPC_E_DISCONNECTED) ++unexpected;
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(run);
    go = true;
    while (calls.load() < 80) std::this_thread::yield();
    (serverEnds ? Server : Client)->End();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected.load(), 0);
    void* raw = nullptr;
    EXPECT_EQ(remote->CreateInstance(zbCreateGUID(), nullptr, IzbClassActivator::IID, &raw), RPC_E_DISCONNECTED);
    if (serverEnds) {
      // The exit is gone for good: not even another call reopens it.
      EXPECT_EQ(Call(zbLocalServerID(), channel, zbChannelCommandCall), RPC_E_DISCONNECTED);
      EXPECT_EQ(Call(zbLocalServerID(), channel, 7), RPC_E_DISCONNECTED);
    }
    remote.Reset();
    proxy.Reset();
    TearDown();
  }
}

}  // namespace
