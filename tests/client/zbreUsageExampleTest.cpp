// The client program of the top-level documentation, built and run against
// the server program in a process of its own on 127.0.0.1: the client
// components over a remote engine and TCP, a table made, rows inserted and a
// query's rows read. ClientExample is the program's body as the
// documentation quotes it; the test gives it the port and the folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "client/zbQuery.h"
#include "client/zbdb.h"
#include "client/zbreRemoteServerEngine.h"
#include "tests/client/zbreServerProgramTestSupport.h"
#include "tests/client/zbreTestMakers.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

// --- The example ------------------------------------------------------------------------

// Connects to the server listening on 127.0.0.1:aPort, makes a table in the
// database folder aFolder (on the server, below its data folder), fills it
// and prints the rows of a query.
void ClientExample(uint16_t aPort, const std::string& aFolder, std::ostream& aOut) {
  // TCP to the server: "<server name>@<address>" and the transport's port.
  TzbWinsockTransport transport(nullptr);
  transport.SetMode(zbtmSend);
  transport.SetServerName("ZorbeDB@127.0.0.1");
  transport.SetPort(aPort);
  // The server as the client components see it.
  TzbRemoteServerEngine engine(nullptr);
  engine.SetTransport(&transport);
  engine.SetActive(true);
  // A session logs on with a user of the server's security monitor.
  TzbSession session(nullptr);
  session.SetServerEngine(&engine);
  session.SetUserName("Administrator");
  session.SetPassword("Vorlind");
  // A database is a folder of the server's.
  TzbDatabase database(nullptr);
  database.SetSession(&session);
  database.SetAliasPath(aFolder);
  database.Open();

  TzbQuery query(nullptr);
  query.SetDatabase(&database);
  for (const char* statement :
       {"CREATE TABLE Items (ID INT, Name VARCHAR(20))", "INSERT INTO Items VALUES (2, 'two')",
        "INSERT INTO Items VALUES (1, 'one')", "INSERT INTO Items VALUES (3, 'three')"}) {
    query.SetSQLText(statement);
    query.ExecSQL();
  }
  query.SetSQLText("SELECT ID, Name FROM Items WHERE ID < 3 ORDER BY ID");
  query.Open();
  for (; !query.Eof(); query.Next())
    aOut << query.FieldByName("ID")->AsInteger() << " " << query.FieldByName("Name")->AsString() << "\n";
  query.Close();
  database.Close();
  session.Close();
  engine.SetActive(false);
}

// --- The test ---------------------------------------------------------------------------

class ClientExampleProgram : public zbreTest::TServerProgramTest {
 protected:
  ClientExampleProgram() : TServerProgramTest("zbClientExample") {}
  zbreTest::TRealMakers fMakers;
};

TEST_F(ClientExampleProgram, ConnectsOverTcpMakesATableAndReadsTheRowsOfAQuery) {
  // Databases lie below the server's data folder, its configuration folder.
  const std::string folder = fHome + "/shop";
  std::filesystem::create_directories(folder);
  std::ostringstream out;
  ASSERT_NO_THROW(ClientExample(fPort, folder, out));
  EXPECT_EQ(out.str(), "1 one\n2 two\n");
  // The table is a file of the server's, where the client put it.
  EXPECT_FALSE(std::filesystem::is_empty(folder));
}

}  // namespace
