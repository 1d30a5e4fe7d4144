// The remote engine, session, transaction context and database over a
// scripted transport: what each call sends, or that it sends nothing, and
// what it makes of the reply.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "tests/client/zbreTestTransport.h"
#include "tests/engine/zbsdServerEngineDouble.h"

namespace {

using namespace zbreTest;

// The four bytes are copied in the machine's own order. The tests count on the low byte coming
// first: U32(9) has to equal the {9, 0, 0, 0} that opens the TransactionStart body below.
Bytes U32(uint32_t aValue) {
  Bytes out(4);
  std::memcpy(out.data(), &aValue, 4);
  return out;
}

// The tagged values a request body holds, as the handler's reader sees them.
class TBody {
 public:
  explicit TBody(const Bytes& aBytes)
      : fStream(const_cast<uint8_t*>(aBytes.data()), static_cast<int32_t>(aBytes.size())), fReader(fStream) {}
  // body->ReadString() goes straight to the reader, and each read moves it on, so the values must
  // be read in exactly the order they were written. The dot form, body.AtEnd(), reaches TBody
  // itself.
  TzbReader* operator->() { return &fReader; }
  // True only once the reads have used up the whole body. Checking it last catches extra values at
  // the end, which the single reads would not notice.
  bool AtEnd() { return fReader.Position() == fStream.Size(); }

 private:
  // Must stay declared before fReader: members are initialised in declaration order, and fReader
  // is constructed from this stream.
  TzbStaticMemoryStream fStream;
  TzbReader fReader;
};

TEST(RemoteEngine, ActivationAndSessionOpenFollowTheEngineState) {
  TzbRemoteServerEngine engine;
  engine.SetName("RemoteEngine");
  // A try block with ADD_FAILURE is used instead of EXPECT_THROW because the text of the exception
  // is checked as well as its type.
  try {
    engine.SetActive(true);
    ADD_FAILURE() << "activated without a transport";
  } catch (const EzbBaseException& e) {
    EXPECT_NE(std::string(e.what()).find("Transport required"), std::string::npos) << e.what();
  }
  EXPECT_EQ(engine.State(), zbsInactive);
  TScriptedTransport transport;
  engine.SetTransport(&transport);
  TzbAbstractSession* session = nullptr;
  try {
    engine.SessionOpen(session, "alice", "", "", 0);
    ADD_FAILURE() << "a session of a stopped engine";
  } catch (const EzbBaseException& e) {
    EXPECT_NE(std::string(e.what()).find("This component must be started when performing this operation."),
              std::string::npos)
        << e.what();
  }
  // The test never starts the transport itself, so the zbsStarted expected next must come from
  // activating the engine.
  engine.SetActive(true);
  EXPECT_EQ(transport.State(), zbsStarted);
  engine.SetTransportID(5);
  // With the engine running and the transport ID changed to 5, the call no longer throws as it did
  // above. It returns 9990 and leaves the session pointer null.
  EXPECT_EQ(engine.SessionOpen(session, "alice", "", "", 0), 9990u);
  EXPECT_EQ(session, nullptr);
  engine.SetActive(false);
  // The transport is declared after the engine and so is destroyed first. Detaching it here keeps
  // the engine from holding a pointer to a destroyed object.
  engine.SetTransport(nullptr);
}

class RemoteSession : public ::testing::Test, protected TRemoteFixture {};

TEST_F(RemoteSession, OpeningSendsTheClientInformationAndDestroyingReportsThenTerminates) {
  TzbAbstractSession* opened = nullptr;
  ASSERT_EQ(Engine.SessionOpen(opened, "alice", "secret", "here", 5000), 0u);
  Session = static_cast<TzbRemoteSession*>(opened);
  ASSERT_EQ(Transport.Sent.size(), 1u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 500u);
  EXPECT_EQ(Transport.Sent[0].SessionID, 7u);
  TBody body(Transport.Sent[0].Body);
  EXPECT_EQ(body->ReadString(), "_CurrentClientInfo");
  const std::string info = body->ReadString();
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // check. The size and date parts are looked for separately because their values vary.
  EXPECT_EQ(info.rfind(zbGatherClientInfo(), 0), 0u);
  EXPECT_NE(info.find(";Size:"), std::string::npos);
  EXPECT_NE(info.find(";Date:"), std::string::npos);
  EXPECT_EQ(Session->GetServerVersion(), 30900);
  Transport.Sent.clear();
  // Both steps of the destructor are made to go wrong: the request is answered with 11276 and the
  // terminate call is told to raise. The delete must still let nothing escape and must attempt
  // both, 498 first and then terminate.
  Transport.TerminateRaises = true;
  Transport.Then({{0, 11276, {}}});
  // The fixture's pointer is set to null before the delete runs, so nothing can use the destroyed
  // session through it afterwards.
  delete std::exchange(Session, nullptr);
  ASSERT_EQ(Transport.Sent.size(), 2u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 498u);
  EXPECT_EQ(Transport.Sent[1].Kind, "terminate");
  EXPECT_EQ(Transport.Sent[1].SessionID, 7u);
}

TEST_F(RemoteSession, TheServerVersionReachesEveryDatabaseAndContext) {
  Transport.ServerVersion = 30900;
  Session = Open();
  ASSERT_NE(Session, nullptr);
  // Replies are queued before the call that consumes them. The second value is the code the call
  // returns, and the bytes are the reply body, here the new context's ID.
  Transport.Then({{0, 0, U32(0x44)}});
  TzbAbstractTransContext* context = nullptr;
  ASSERT_EQ(Session->TransContextCreate(context, 100), 0u);
  EXPECT_EQ(static_cast<TzbRemoteTransContext*>(context)->ServerVersion(), 30900);
  EXPECT_EQ(context->RemoteID(), 0x44u);
  TzbMemoryStream reply;
  {
    // Layout of the reply: a flag saying whether the server made a context for this database, then
    // that context's ID, then the database's ID. True, 0x55, 0x66 therefore gives an owned context
    // 0x55 and database 0x66. The inner block ends the writer before the memory is read.
    TzbWriter w(reply);
    w.WriteBoolean(true);
    w.WriteInteger(0x55);
    w.WriteInteger(0x66);
  }
  Transport.Then({{0, 0, Bytes(static_cast<const uint8_t*>(reply.Memory()),
                               static_cast<const uint8_t*>(reply.Memory()) + reply.Size())}});
  TzbAbstractDatabase* database = nullptr;
  ASSERT_EQ(Session->DatabaseOpen(database, "Path", "/any where", nullptr, omReadWrite, smShared, 100), 0u);
  auto* remote = static_cast<TzbRemoteDatabase*>(database);
  EXPECT_EQ(remote->ServerVersion(), 30900);
  EXPECT_EQ(remote->RemoteID(), 0x66u);
  ASSERT_NE(remote->RemoteOwnedTransContext(), nullptr);
  EXPECT_EQ(remote->RemoteOwnedTransContext()->RemoteID(), 0x55u);
  EXPECT_EQ(remote->TransContext(), remote->RemoteOwnedTransContext());
  TBody open(Transport.Sent[1].Body);
  EXPECT_EQ(open->ReadString(), "Path");
  EXPECT_EQ(open->ReadString(), "/any where");
  EXPECT_EQ(open->ReadInteger(), 0);
  Transport.Sent.clear();
  // The server's context goes with its database, without a request.
  delete database;
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{767}));
  EXPECT_EQ(Transport.Sent[0].Body, U32(0x66));
  Transport.Sent.clear();
  // Unlike the context owned by the database, this one was created by a request of its own, so
  // deleting it does send one, 2559.
  delete context;
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{2559}));
}

TEST_F(RemoteSession, TheAliasCacheAnswersUntilAnySessionChangesAnAlias) {
  Engine.SetCacheAliases(true);
  Session = Open();
  TzbRemoteSession* second = Open();
  ASSERT_TRUE(Session && second);
  TzbMemoryStream list;
  {
    TzbWriter w(list);
    w.WriteListBegin();
    w.WriteString("Data");
    w.WriteString("/srv/data");
    w.WriteString("Bad ");
    w.WriteString("/srv/bad");
    w.WriteListEnd();
  }
  const Bytes listBytes(static_cast<const uint8_t*>(list.Memory()),
                        static_cast<const uint8_t*>(list.Memory()) + list.Size());
  std::vector<std::unique_ptr<TzbAliasDescriptor>> aliases;
  Transport.Then({{0, 0, listBytes}});
  ASSERT_EQ(Session->AliasGetList(aliases), 0u);
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0]->adAlias, "Data");
  // The vector is passed again with its entry still in it. The count rises to 2 while the check of
  // Sent further down shows that no second request went out.
  ASSERT_EQ(Session->AliasGetList(aliases), 0u);
  EXPECT_EQ(aliases.size(), 2u);
  std::string path;
  // The alias was listed as "Data" and is found as "DATA", so the lookup ignores case.
  EXPECT_EQ(Session->AliasGetPath("DATA", path), 0u);
  EXPECT_EQ(path, "/srv/data");
  EXPECT_EQ(Session->AliasGetPath("Bad", path), 10014u);
  EXPECT_EQ(Transport.Sent.size(), 1u);
  // A failed add through the other session still invalidates.
  Transport.Then({{0, 10067, {}}});
  EXPECT_EQ(second->AliasAdd("New", "/x", false), 10067u);
  EXPECT_FALSE(Session->AliasCacheValid());
  // A failed list leaves the cache invalid.
  Transport.Then({{0, 11276, {}}});
  EXPECT_EQ(Session->AliasGetList(aliases), 11276u);
  EXPECT_FALSE(Session->AliasCacheValid());
  Transport.Then({{0, 0, listBytes}});
  ASSERT_EQ(Session->AliasGetList(aliases), 0u);
  EXPECT_TRUE(Session->AliasCacheValid());
  // The list, the failed add, the failed list and the good list. The cached list and both path
  // lookups leave no trace here.
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{260, 262, 260, 260}));
  // Switching the cache off invalidates every session's, from any thread.
  Transport.Then({{0, 0, listBytes}});
  // The thread fills a vector of its own and is joined before the main thread goes on, so the
  // transport and its script are not used by two threads at once.
  std::thread other([&] {
    std::vector<std::unique_ptr<TzbAliasDescriptor>> mine;
    EXPECT_EQ(second->AliasGetList(mine), 0u);
  });
  other.join();
  EXPECT_TRUE(second->AliasCacheValid());
  // Both caches are valid at this point, Session's since its last successful list and second's
  // since the thread, so the two checks below each see a real change.
  Engine.SetCacheAliases(false);
  EXPECT_FALSE(Session->AliasCacheValid());
  EXPECT_FALSE(second->AliasCacheValid());
  delete second;
}

TEST_F(RemoteSession, TransactionRequestsKeepTheirLayouts) {
  Session = Open();
  Transport.Then({{0, 0, U32(9)}});
  TzbAbstractTransContext* context = nullptr;
  ASSERT_EQ(Session->TransContextCreate(context, 10), 0u);
  Transport.Sent.clear();
  EXPECT_EQ(context->TransactionStart(true, false), 0u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 2305u);
  // This request is untagged: four bytes of context ID 9, then one byte for each flag, six in all.
  // TransactionStartWith, by contrast, is read back below as tagged values.
  EXPECT_EQ(Transport.Sent[0].Body, (Bytes{9, 0, 0, 0, 1, 0}));
  EXPECT_EQ(context->TransactionStartWith(false, true, {}), 0u);
  EXPECT_EQ(Transport.Sent[1].MsgID, 2306u);
  TBody with(Transport.Sent[1].Body);
  EXPECT_EQ(with->ReadInteger(), 9);
  EXPECT_FALSE(with->ReadBoolean());
  EXPECT_TRUE(with->ReadBoolean());
  // The empty cursor list is sent as a count of 0 with nothing after it, which AtEnd confirms.
  EXPECT_EQ(with->ReadInteger(), 0);
  EXPECT_TRUE(with.AtEnd());
  // A cursor that is not remote is refused before anything is sent.
  std::unique_ptr<TTestCursor> local(zbCreateServerObject<TTestCursor>(nullptr));
  EXPECT_EQ(context->TransactionStartWith(false, false, {local.get()}), 9990u);
  EXPECT_EQ(Transport.Sent.size(), 2u);
  // A level of another size breaks the protocol.
  Transport.Then({{0, 0, {1, 0}}});
  int32_t level = -1;
  EXPECT_THROW(context->TransactionGetLevel(level), EAssertionFailed);
  Transport.Then({{0, 0, U32(2)}});
  EXPECT_EQ(context->TransactionGetLevel(level), 0u);
  EXPECT_EQ(level, 2);
  Transport.Then({{0, 0, {1, 2, 3}}});
  TzbAbstractTransContext* bad = nullptr;
  EXPECT_THROW(Session->TransContextCreate(bad, 10), EAssertionFailed);
  EXPECT_EQ(bad, nullptr);
  delete context;
}

TEST_F(RemoteSession, DatabaseCallsSendTheirBodiesOrNothing) {
  // Has to be set before Open, because the session takes over the version. 30800 lies below the
  // 3.09.00 that the checksum call asks for further down.
  Transport.ServerVersion = 30800;
  Session = Open();
  Transport.Then({{0, 0, U32(3)}});  // the context the database asks for
  Transport.Then({{0, 0, {}}});
  TzbAbstractTransContext* context = nullptr;
  ASSERT_EQ(Session->TransContextCreate(context, 10), 0u);
  TzbMemoryStream reply;
  {
    // With the flag false no context ID follows, only the database's ID 0x21, and the database
    // keeps the context the caller passed in.
    TzbWriter w(reply);
    w.WriteBoolean(false);
    w.WriteInteger(0x21);
  }
  // Two replies were queued but creating the context needed only one. A leftover would answer
  // DatabaseOpen in place of the reply queued next.
  Transport.Script.clear();
  Transport.Then({{0, 0, Bytes(static_cast<const uint8_t*>(reply.Memory()),
                               static_cast<const uint8_t*>(reply.Memory()) + reply.Size())}});
  TzbAbstractDatabase* database = nullptr;
  ASSERT_EQ(Session->DatabaseOpen(database, "Name", "Data", context, omReadWrite, smShared, 10), 0u);
  EXPECT_EQ(database->TransContext(), context);
  Transport.Sent.clear();

  // Starts as true so that the false expected below can only have been set by the call.
  bool exists = true;
  EXPECT_EQ(database->TableExists("", "", exists, false), 0u);
  EXPECT_FALSE(exists);
  TzbAbstractTaskInfo* task = nullptr;
  EXPECT_EQ(database->TableVerifyChecksum("T", "", false, false, task), 12039u);
  uint32_t lastCode = 0;
  std::string lastText;
  // The call itself returns only the code. The text that names the required version is fetched
  // from the last converted exception.
  EzbBaseException::GetLastConvertedException(lastCode, lastText);
  EXPECT_EQ(lastCode, 12039u);
  EXPECT_NE(lastText.find("\nMinimum required Version: 3.09.00"), std::string::npos) << lastText;
  EXPECT_EQ(database->TableBackup("T", "", nullptr, task), 9986u);
  EXPECT_TRUE(Transport.Sent.empty());

  Transport.Then({{0, 0, {1}}});
  EXPECT_EQ(database->TableExists("T", "pw", exists, false), 0u);
  EXPECT_TRUE(exists);
  ASSERT_EQ(Transport.Sent.back().MsgID, 1825u);
  TBody body(Transport.Sent.back().Body);
  EXPECT_EQ(body->ReadInteger(), 0x21);
  EXPECT_EQ(body->ReadString(), "T");
  EXPECT_EQ(body->ReadWideString(), u"pw");

  const std::u16string path = u"/srv/dätä";
  // The path comes as bare UTF-16 with neither tag nor length, so the reply's size alone gives its
  // length: 9 code units make 18 bytes. The caller receives it as UTF-8.
  Transport.Then({{0, 0, Bytes(reinterpret_cast<const uint8_t*>(path.data()),
                               reinterpret_cast<const uint8_t*>(path.data()) + path.size() * 2)}});
  std::string got;
  EXPECT_EQ(database->GetPath(got), 0u);
  EXPECT_EQ(got, zbUtf16ToUtf8(path));
  EXPECT_EQ(Transport.Sent.back().Body, U32(0x21));
  Transport.Then({{0, 0, {1, 2, 3}}});
  int64_t free = 0;
  EXPECT_THROW(database->GetFreespace(free), EAssertionFailed);

  TStringList names;
  // The list must be emptied before it is filled; otherwise the count below would be 3 rather than
  // 2.
  names.Add("stale");
  TzbMemoryStream list;
  {
    TzbWriter w(list);
    w.WriteListBegin();
    w.WriteString("A");
    w.WriteString("B");
    w.WriteListEnd();
  }
  Transport.Then({{0, 0, Bytes(static_cast<const uint8_t*>(list.Memory()),
                               static_cast<const uint8_t*>(list.Memory()) + list.Size())}});
  EXPECT_EQ(database->TableGetList(names), 0u);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "A");
  EXPECT_EQ(names.Strings(1), "B");
  // A list whose count lies: the reader stops at the bytes there are.
  Transport.Then({{0, 0, {1, 6, 200, 'x'}}});
  EXPECT_ANY_THROW(database->TableGetList(names));

  // Execution with no parameters writes no format; an empty reply is 15520.
  Transport.Then({{0, 0, {}}});
  TzbAbstractCursor* cursor = nullptr;
  // Starts at a phase other than the expected sedAlloc, so the check after the call proves that
  // the call set it.
  TzbStatementExecDirectPhase phase = sedExec;
  TzbMemoryStream prepare, setParams, exec, getParams;
  EXPECT_EQ(database->StatementExecDirect(10, stQuery, u"SELECT 1", &prepare, nullptr, &setParams, cursor,
                                          omReadOnly, &exec, &getParams, phase),
            15520u);
  EXPECT_EQ(phase, sedAlloc);
  TBody exec578(Transport.Sent.back().Body);
  EXPECT_EQ(exec578->ReadInteger(), 0x21);
  EXPECT_EQ(exec578->ReadInteger(), 10);
  EXPECT_EQ(exec578->ReadInteger(), 0);
  EXPECT_EQ(exec578->ReadWideString(), u"SELECT 1");
  EXPECT_EQ(exec578->ReadInteger(), 0);
  EXPECT_EQ(exec578->ReadInteger(), omReadOnly);
  EXPECT_TRUE(exec578.AtEnd());

  // Without the remote statement class nothing is sent.
  const TzbRemoteObjectMakers makers = zbRemoteObjectMakers();
  // The makers are set through a free function tied to no session, so the change must be undone
  // before the test ends. Only EXPECTs stand in between: a failing ASSERT would return early and
  // leave later tests without the statement maker.
  TzbRemoteObjectMakers withoutStatements = makers;
  withoutStatements.CreateStatement = nullptr;
  zbSetRemoteObjectMakers(withoutStatements);
  const size_t before = Transport.Sent.size();
  TzbAbstractStatement* statement = nullptr;
  EXPECT_EQ(database->StatementAlloc(statement, 10), 12289u);
  EXPECT_EQ(Transport.Sent.size(), before);
  zbSetRemoteObjectMakers(makers);
  delete database;
  delete context;
}

}  // namespace
