/*
 * Feeds chosen and random bytes to the server's request reading and checks the replies and whether
 * the connection stays open. The second argument of ServeRequests is what has already arrived, the
 * adapter's Chunks are what later receives deliver, and AtEnd is what a receive reports once they
 * are used up. The results are read from the adapter's Sent and Closed. Limits are set per test on
 * the fixture's own server, so they do not carry over to the next test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zbllBase64.h"
#include "tests/web/zbwsTestSupport.h"

namespace {

struct TReceiveFixture : ::testing::Test {
  TReceiveFixture() {
    Server.SetBaseDir(Scratch.DocRoot);
    // The two files differ in their single letter, so a body tells which request it answers.
    Scratch.Write("a.txt", "A");
    Scratch.Write("b.txt", "B");
  }
  TScratch Scratch;
  TTestWebServer Server;
};

TEST_F(TReceiveFixture, OversizedOrMalformedRequestsAreRefusedAndTheConnectionCloses) {
  // Small limits keep the cases below short: 1024 bytes of header, 8 header lines, 100 bytes of
  // body.
  Server.SetMaxHeaderSize(1024);
  Server.SetMaxHeaderCount(8);
  Server.SetMaxRequestSize(100);
  std::string manyHeaders = "GET /a.txt HTTP/1.1\r\n";
  // Nine lines, X-0 to X-8, are one more than the limit of eight.
  for (int i = 0; i < 9; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  struct TCase {
    const char* Name;
    std::vector<std::string> Chunks;  // the first is what arrived first
    int Status;                       // 0: closed without a reply
  };
  // The case in pieces crosses the limit with its last piece: the request line has 21 bytes, 621
  // after the second piece and 1221 after the third. The unended cases show that a refusal does
  // not wait for the blank line. Lengths are refused in two ways: 400 for a text that is no valid
  // number, 413 for a number above 100, even one too large for 64 bits.
  const std::vector<TCase> cases = {
      {"header over the size, unended", {"GET /a.txt HTTP/1.1\r\nX: " + std::string(2000, 'x')}, 431},
      {"header over the size, in pieces", {"GET /a.txt HTTP/1.1\r\n", std::string(600, 'x'), std::string(600, 'y')},
       431},
      {"header over the size, ended", {"GET /a.txt HTTP/1.1\r\nX: " + std::string(1100, 'x') + "\r\n\r\n"}, 431},
      {"too many header lines", {manyHeaders + "\r\n"}, 431},
      {"length not a number", {"POST /a.txt HTTP/1.1\r\nContent-Length: 12a\r\n\r\n"}, 400},
      {"negative length", {"POST /a.txt HTTP/1.1\r\nContent-Length: -5\r\n\r\n"}, 400},
      {"empty length", {"POST /a.txt HTTP/1.1\r\nContent-Length:  \r\n\r\n"}, 400},
      {"length over the limit", {"POST /a.txt HTTP/1.1\r\nContent-Length: 101\r\n\r\n"}, 413},
      {"length of 10^12", {"POST /a.txt HTTP/1.1\r\ncontent-length: 1000000000000\r\n\r\n"}, 413},
      {"length past 64 bits", {"POST /a.txt HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"}, 413},
      {"header never ends", {"GET /a.txt HTTP/1.1\r\n"}, 0},
      {"body never comes", {"POST /a.txt HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeAdapter adapter;
    // The first piece is passed to ServeRequests and the others wait in the adapter, so a case
    // needs at least one piece.
    adapter.Chunks.assign(c.Chunks.begin() + 1, c.Chunks.end());
    Server.ServeRequests(adapter, c.Chunks.front());
    EXPECT_TRUE(adapter.Closed);
    if (c.Status == 0) {
      EXPECT_EQ(adapter.Sent, "");
    } else {
      const TReply reply(adapter.Sent);
      EXPECT_EQ(reply.Status, c.Status);
      EXPECT_TRUE(reply.Has("Content-length: " + std::to_string(reply.Body.size())));
      // A refused request must not start a session.
      EXPECT_EQ(reply.Head.find("Set-Cookie"), std::string::npos);
    }
  }
}

TEST_F(TReceiveFixture, ARequestInPiecesIsReadWholeAndPipelinedOnesAnsweredInTurn) {
  {
    TFakeAdapter adapter;
    // The pieces split both the request path and the line ends, so the blank line is recognised
    // only when CR and LF from different receives are put together.
    adapter.Chunks = {".txt HTTP/1.1\r", "\n", "\r\n"};
    Server.ServeRequests(adapter, "GET /a");
    EXPECT_EQ(TReply(adapter.Sent).Body, "A");
    EXPECT_FALSE(adapter.Closed);
  }
  {
    TFakeAdapter adapter;
    Server.ServeRequests(adapter, "GET /a.txt HTTP/1.1\r\n\r\nGET /b.txt HTTP/1.1\r\n\r\n");
    // Sent holds both replies back to back. The first body is therefore checked by its first
    // letter and the second by the very last byte.
    EXPECT_EQ(adapter.Sent.substr(adapter.Sent.size() - 1), "B");
    EXPECT_EQ(TReply(adapter.Sent).Body.substr(0, 1), "A");
  }
}

TEST_F(TReceiveFixture, APostBodyIsReadToItsLengthAndWhatFollowsIsTheNextRequest) {
  TzbHTTPRequest* seen = nullptr;
  std::string params;
  // Replaces the class the server makes for a request, so the test can note what was parsed before
  // the normal processing goes on.
  Server.SetRequestClass([&](TzbBaseWebServer* aServer, const std::string& aRaw, const std::string& aBaseDir) {
    struct TKeeping : TzbHTTPRequest {
      TKeeping(TzbBaseWebServer* aServer, const std::string& aRaw, const std::string& aBaseDir, std::string& aOut)
          : TzbHTTPRequest(aServer, aRaw, aBaseDir), Out(aOut) {}
      void ProcessRequest(IzbSocketAdapter& aAdapter) override {
        Out += fHeaderInfo.Values("HTTP_METHOD") + ":" + fHeaderInfo.Values("REQUEST_PARAMS") + ";";
        TzbHTTPRequest::ProcessRequest(aAdapter);
      }
      std::string& Out;
    };
    auto request = std::make_unique<TKeeping>(aServer, aRaw, aBaseDir, params);
    // Kept just to show that a request was made: it is compared with null and not dereferenced,
    // since the object belongs to the server.
    seen = request.get();
    return std::unique_ptr<TzbHTTPRequest>(std::move(request));
  });
  TFakeAdapter adapter;
  // The length 9 counts the bytes as sent: "x=1&" has 4 and "y=%41" has 5. The GET that arrives in
  // the same piece as the end of the body must start the next request.
  adapter.Chunks = {"x=1&", "y=%41GET /b.txt?z=2 HTTP/1.1\r\n\r\n"};
  Server.ServeRequests(adapter, "POST /a.txt HTTP/1.1\r\nContent-Length: 9\r\n\r\n");
  EXPECT_EQ(params, "POST:x=1&y=A;GET:?z=2;");
  EXPECT_NE(seen, nullptr);
  EXPECT_FALSE(adapter.Closed);
}

TEST_F(TReceiveFixture, AStopEndsAWaitingRequest) {
  TFakeAdapter adapter;
  // When no piece is left, the receive reports a stop and not the adapter's usual end.
  adapter.AtEnd = TzbReceiveResult::rrStopped;
  Server.ServeRequests(adapter, "GET /a.txt HTTP/1.1\r\n");
  EXPECT_TRUE(adapter.Closed);
  EXPECT_EQ(adapter.Sent, "");
}

// --- Fuzzing ------------------------------------------------------------------------------------

// A seeded generator: the same inputs on every machine.
class TGenerator {
 public:
  // The lowest bit is set because a state of zero would stay zero for ever. An even seed thus
  // gives the same sequence as the next odd one, 2 the same as 3.
  explicit TGenerator(uint64_t aSeed) : fState(aSeed | 1) {}
  uint32_t Next() {
    fState ^= fState << 13;
    fState ^= fState >> 7;
    fState ^= fState << 17;
    return static_cast<uint32_t>(fState >> 16);
  }
  // A bound of 0 gives 0 and draws nothing, so it does not move the sequence on.
  uint32_t Below(uint32_t aBound) { return aBound ? Next() % aBound : 0; }

 private:
  uint64_t fState;
};

// Pieces a request is made of, so that mutations reach deep into the parser.
std::string RandomRequest(TGenerator& aGen, const std::string& aCookieName) {
  static const char* const pieces[] = {
      "GET ", "POST ", "HEAD ", "/", "/a.txt", "?", "&", "=", "%", "%4", "%41", "%zz", "+", " HTTP/1.1", "HTTP",
      "\r\n", "\r", "\n", "\r\n\r\n", " ", ":", ";", "Cookie: ", "Authorization: ", "Basic ", "Content-Length: ",
      "Content-length: 3", "Host: h", "-", "999999999999999999999", "0", "a=b", "..", "%2e%2e", "\\", "%00",
      "\xC3", "\xFF", "====", "dXNlcjpwdw==",
  };
  std::string text;
  const uint32_t count = aGen.Below(40);
  for (uint32_t i = 0; i < count; ++i) {
    // Out of 96 additions about 12 are a raw byte, 7 a cookie of the server's name with a value
    // from 0 to 2, and 77 a listed piece. The second draw happens only when the first fails;
    // changing this order changes all later inputs.
    if (aGen.Below(8) == 0)
      text += static_cast<char>(aGen.Below(256));
    else if (aGen.Below(12) == 0)
      text += aCookieName + "=" + std::to_string(aGen.Below(3));
    else
      text += pieces[aGen.Below(sizeof pieces / sizeof pieces[0])];
  }
  return text;
}

TEST_F(TReceiveFixture, FuzzedRequestsGetAnAnswerOrAClosedConnectionNeverACrash) {
  Server.SetAuthenticationMethod("BASIC");
  Server.SetMaxHeaderSize(2048);
  Server.SetMaxRequestSize(4096);
  // Any password will do for "user", so random credentials can get past the logon as well as fail
  // it.
  Server.SetOnAuthenticate([](TzbBaseWebServer*, TzbHTTPRequest*, const std::string& aUser, const std::string&,
                              bool& aOk) { aOk = aUser == "user"; });
  TGenerator gen(20240601);
  for (int round = 0; round < 3000; ++round) {
    // Half of the rounds come from the loopback address and half from a foreign one.
    TFakeAdapter adapter(gen.Below(2) ? "127.0.0.1" : "192.0.2.1");
    const std::string first = RandomRequest(gen, Server.CookieName());
    const uint32_t pieces = gen.Below(4);
    for (uint32_t i = 0; i < pieces; ++i) adapter.Chunks.push_back(RandomRequest(gen, Server.CookieName()));
    // An empty first piece is skipped after the later pieces are drawn.
    if (first.empty()) continue;
    Server.ServeRequests(adapter, first);
    // Every reply is whole: its header block ends and names the body's length.
    if (!adapter.Sent.empty()) {
      const TReply reply(adapter.Sent);
      EXPECT_NE(adapter.Sent.find("\r\n\r\n"), std::string::npos);
      EXPECT_NE(reply.Head.find("Content-length: "), std::string::npos);
    }
  }
  // The decoders alone, on raw bytes.
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const uint32_t length = gen.Below(24);
    for (uint32_t i = 0; i < length; ++i) bytes += static_cast<char>(gen.Below(256));
    (void)zbURLDecode(bytes);
    (void)TzbHTTPRequest::URIEncode(bytes);
    // Bad credentials may raise this one message; another text fails the check, and an exception
    // of another type fails the test.
    try {
      (void)TzbBasicAuthentication(zbwsDefaultRealm).DecodeCredentials(bytes);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Base64ToStr: illegal input length!");
    }
  }
}

}  // namespace
