/*
 * Tests the web server's sessions and authentication with requests made from raw text, which are
 * parsed or served through a fake adapter. The session tests link requests by putting the session
 * number of one into the cookie header of the next, and step a settable clock to let sessions age.
 * The authentication tests share a fixture that serves one page, accepts one user and notes what
 * its callback heard. Tests hold on to their requests, because the session pointers they compare
 * come from them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/zbllBase64.h"
#include "tests/web/zbwsTestSupport.h"

namespace {

// A parsed request of aServer carrying aHeaders.
std::unique_ptr<TzbHTTPRequest> Parse(TzbBaseWebServer& aServer, const std::string& aHeaders = "") {
  // Each header in aHeaders must bring its own CRLF, because the one added here is the empty line
  // that ends the header block.
  auto request = std::make_unique<TzbHTTPRequest>(&aServer, "GET / HTTP/1.1\r\n" + aHeaders + "\r\n",
                                                  aServer.BaseDir());
  // The adapter is gone on return, so callers use just the session and the variables of the
  // request from here on.
  TFakeAdapter adapter;
  request->ParseRequest(adapter, nullptr);
  return request;
}

std::string CookieOf(TzbBaseWebServer& aServer, const zbws::TzbBaseSession* aSession) {
  return "Cookie: " + aServer.CookieName() + "=" + std::to_string(aSession->ID()) + "\r\n";
}

// Takes the time from Clock, so a test can age sessions without waiting. Clock counts in the same
// unit as the idle timeout.
struct TClockedServer : TTestWebServer {
  TClockedServer() {
    // The lambda holds this, so the object must stay where it was built; the atomic member already
    // rules out copying and moving.
    SetClock([this] { return Clock.load(); });
  }
  std::atomic<uint64_t> Clock{1000000};
};

TEST(WebSession, TheCookieBringsBackTheSessionAndItsVariables) {
  TTestWebServer server;
  auto first = Parse(server);
  ASSERT_NE(first->Session(), nullptr);
  first->SetVar("user", "ann");
  first->SetVar("n", "1");
  auto second = Parse(server, CookieOf(server, first->Session()));
  EXPECT_EQ(second->Session(), first->Session());
  EXPECT_EQ(second->GetVar("user"), "ann");
  // Both requests share one session, so a change through either shows in the other. An empty value
  // reads back just like a variable that was never set.
  second->SetVar("user", "");
  EXPECT_EQ(first->GetVar("user"), "");
  EXPECT_EQ(first->GetVar("n"), "1");
  EXPECT_EQ(first->GetVar("absent"), "");
}

TEST(WebSession, UnknownForeignAndMalformedCookiesGiveANewSession) {
  TTestWebServer server;
  TTestWebServer other;
  // Both requests stay in scope to the end, so a new session cannot take the address of either one
  // and upset the pointer comparisons.
  auto mine = Parse(server);
  auto theirs = Parse(other);
  const std::string foreignNumber = std::to_string(theirs->Session()->ID());
  // The last two entries probe how the number is read. With its minus sign dropped the fifth would
  // match mine, and the sixth lies beyond the 64-bit limit of about 9.2e18, so it must not wrap
  // round or throw.
  const std::vector<std::string> cookies = {
      // the other server's session under this server's cookie name
      "Cookie: " + server.CookieName() + "=" + foreignNumber + "\r\n",
      // this server's session under the other server's cookie name
      "Cookie: " + other.CookieName() + "=" + std::to_string(mine->Session()->ID()) + "\r\n",
      "Cookie: " + server.CookieName() + "=abc\r\n",
      "Cookie: " + server.CookieName() + "=0\r\n",
      "Cookie: " + server.CookieName() + "=-" + std::to_string(mine->Session()->ID()) + "\r\n",
      "Cookie: " + server.CookieName() + "=99999999999999999999999\r\n",
  };
  for (const std::string& cookie : cookies) {
    auto request = Parse(server, cookie);
    EXPECT_NE(request->Session(), mine->Session()) << cookie;
    EXPECT_NE(request->Session(), theirs->Session()) << cookie;
    EXPECT_EQ(request->Session()->WebServer(), &server) << cookie;
  }
}

TEST(WebSession, AnIdleSessionGoesButARequestHoldingItKeepsIt) {
  TClockedServer server;
  server.SetSessionIdleTimeout(60000);
  auto holder = Parse(server);
  // A raw pointer will do, because holder outlives each use of it and keeps the session whole
  // after the server has let it go.
  zbws::TzbBaseSession* session = holder->Session();
  holder->SetVar("k", "v");
  server.Clock += 60000;
  EXPECT_EQ(Parse(server, CookieOf(server, session))->Session(), session);  // at the limit: kept
  // The clock goes from 1000000 to 1060000 and then 1120001. This step alone passes the limit of
  // 60000, so the session ends even if the request just before counted as use.
  server.Clock += 60001;
  auto later = Parse(server, CookieOf(server, session));
  EXPECT_NE(later->Session(), session);
  EXPECT_FALSE(session->Live());
  EXPECT_EQ(holder->GetVar("k"), "v");  // still whole for the request that has it
}

TEST(WebSession, AtTheLimitTheLongestIdleSessionMakesRoom) {
  TClockedServer server;
  server.SetMaxSessions(3);
  std::vector<std::unique_ptr<TzbHTTPRequest>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(Parse(server));
    server.Clock += 10;
  }
  // The clock reads 1000030 here, which becomes the last use of the first session. The second was
  // last used at 1000010, so it has to go when the fourth arrives at 1000040.
  requests[0]->Session()->Touch();  // now the second is the longest idle
  server.Clock += 10;
  requests.push_back(Parse(server));
  EXPECT_TRUE(requests[0]->Session()->Live());
  EXPECT_FALSE(requests[1]->Session()->Live());
  EXPECT_TRUE(requests[2]->Session()->Live());
  EXPECT_TRUE(requests[3]->Session()->Live());
  // Another server's sessions do not count against this one's limit.
  TClockedServer other;
  other.SetMaxSessions(1);
  // A count shared between servers would already be past 1 here and would push out older sessions.
  auto foreign = Parse(other);
  EXPECT_TRUE(requests[2]->Session()->Live());
}

TEST(WebSession, SessionNumbersArePositiveAndDistinct) {
  TTestWebServer server;
  std::vector<std::unique_ptr<TzbHTTPRequest>> requests;
  std::set<int64_t> numbers;
  for (int i = 0; i < 64; ++i) {
    // Keeping the requests holds all 64 sessions at once, so a number given twice would leave the
    // set smaller than the vector.
    requests.push_back(Parse(server));
    EXPECT_GT(requests.back()->Session()->ID(), 0);
    numbers.insert(requests.back()->Session()->ID());
  }
  EXPECT_EQ(numbers.size(), requests.size());
}

// --- Authentication -----------------------------------------------------------------------------

TEST(WebAuthentication, MethodsAreFoundWithoutRegardToCaseAndUnknownOnesFallBack) {
  TTestWebServer server;
  server.SetAuthenticationMethod("basic");
  ASSERT_NE(server.Authentication(), nullptr);
  EXPECT_EQ(server.Authentication()->Realm(), "ZorbeDB Server");
  EXPECT_EQ(server.Authentication()->Challenge(), "WWW-Authenticate: Basic realm=\"ZorbeDB Server\"");
  try {
    server.SetAuthenticationMethod("x");
    // The expectations stand in the catch block, so without this a call that did not throw would
    // pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown authentication method \"x\"");
  }
  // A failed change does not keep the earlier method: the server that had Basic now has none.
  EXPECT_EQ(server.AuthenticationMethod(), "NONE");
  EXPECT_EQ(server.Authentication(), nullptr);
  EXPECT_NO_THROW(server.SetAuthenticationMethod("NONE"));
  EXPECT_FALSE(server.Authenticate(nullptr, "a", "b"));
  try {
    // The name alone decides here; the null descriptor draws no complaint of its own.
    TzbBaseAuthentication::Register("Basic", nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The descriptor \"Basic\" is already registered");
  }
}

// Serves p.txt under the Basic method and notes each pair the callback gets as user|password, so a
// test can tell credentials that were turned down from credentials that were never looked at.
struct TAuthFixture : ::testing::Test {
  TAuthFixture() {
    Server.SetBaseDir(Scratch.DocRoot);
    Scratch.Write("p.txt", "page");
    Server.SetAuthenticationMethod("BASIC");
    Server.SetOnAuthenticate([this](TzbBaseWebServer*, TzbHTTPRequest*, const std::string& aUser,
                                    const std::string& aPassword, bool& aOk) {
      Calls.push_back(aUser + "|" + aPassword);
      aOk = aUser == "ann" && aPassword == "pw";
    });
  }
  // The caller brings the adapter so that it can set the peer address and the security first. Each
  // caller passes a new one, so Sent holds just this reply.
  TReply Get(const std::string& aHeaders, TFakeAdapter& aAdapter, const std::string& aPath = "/p.txt") {
    Server.ServeRequests(aAdapter, "GET " + aPath + " HTTP/1.1\r\n" + aHeaders + "\r\n");
    return TReply(aAdapter.Sent);
  }
  TReply Get(const std::string& aHeaders, const std::string& aPath = "/p.txt") {
    TFakeAdapter adapter;
    return Get(aHeaders, adapter, aPath);
  }
  // Declared before Server, so it is built first and destroyed after it.
  TScratch Scratch;
  TTestWebServer Server;
  std::vector<std::string> Calls;
};

// For "ann:pw" the header value is "Basic YW5uOnB3".
std::string Basic(const std::string& aCredentials) {
  return "Authorization: Basic " + zbStrToBase64(aCredentials) + "\r\n";
}

TEST_F(TAuthFixture, BasicCredentialsDecideBeforeAnythingIsLookedAt) {
  struct TCase {
    const char* Name;
    std::string Headers;
    std::string Path;
    int Status;
    std::string Call;  // what the callback heard; "-" for no call
  };
  // A value with no blank in it is taken whole as Base64 text. So "Authorization: Basic" fails
  // like "abcde" does: both have 5 characters, not a multiple of 4, and the callback is not
  // reached. The missing document gives 401 before it gives 404, so an unauthorised client does
  // not learn whether a file exists.
  const std::vector<TCase> cases = {
      {"none", "", "/p.txt", 401, "-"},
      {"good", Basic("ann:pw"), "/p.txt", 200, "ann|pw"},
      {"good, blanks trimmed", Basic(" ann : pw "), "/p.txt", 200, "ann|pw"},
      {"wrong", Basic("ann:no"), "/p.txt", 401, "ann|no"},
      {"no colon", Basic("annpw"), "/p.txt", 401, "|"},
      {"no scheme word", "Authorization: " + zbStrToBase64("ann:pw") + "\r\n", "/p.txt", 200, "ann|pw"},
      {"scheme alone", "Authorization: Basic\r\n", "/p.txt", 500, "-"},
      {"bad length", "Authorization: Basic abcde\r\n", "/p.txt", 500, "-"},
      {"missing document unauthorised", "", "/none.txt", 401, "-"},
      {"missing document authorised", Basic("ann:pw"), "/none.txt", 404, "ann|pw"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Calls.clear();
    const TReply reply = Get(c.Headers, c.Path);
    EXPECT_EQ(reply.Status, c.Status);
    // Comparing the whole list also catches a callback that ran twice.
    EXPECT_EQ(Calls, c.Call == "-" ? std::vector<std::string>{} : std::vector<std::string>{c.Call});
    EXPECT_EQ(reply.Head.find("WWW-Authenticate") != std::string::npos, c.Status == 401);
    if (c.Status == 401) {
      EXPECT_EQ(reply.Head.substr(0, reply.Head.find("\r\n")), "HTTP/1.1 401 UNAUTHORIZED");
      EXPECT_TRUE(reply.Has("WWW-Authenticate: Basic realm=\"ZorbeDB Server\""));
    }
    if (c.Status == 500) {
      EXPECT_EQ(reply.Body, "Base64ToStr: illegal input length!");
    }
    EXPECT_TRUE(reply.Has("Content-length: " + std::to_string(reply.Body.size())));
  }
}

TEST_F(TAuthFixture, CredentialsOverAnOpenLineAreRefusedUnread) {
  TTestLog log;
  Server.SetEventLog(&log);
  auto get = [&](const std::string& aAddress, bool aSecure) {
    TFakeAdapter adapter(aAddress);
    adapter.IsSecure = aSecure;
    return Get(Basic("ann:pw"), adapter);
  };
  // The first address comes twice, so three refusals should leave two warnings.
  for (const char* address : {"192.0.2.7", "192.0.2.7", "198.51.100.1"}) {
    const TReply reply = get(address, false);
    EXPECT_EQ(reply.Status, 403);
    EXPECT_EQ(reply.Body, "Basic authentication is accepted only over TLS or from this computer");
    EXPECT_EQ(reply.Head.find("WWW-Authenticate"), std::string::npos);
  }
  EXPECT_TRUE(Calls.empty());
  std::vector<std::string> warnings;
  for (const TTestLog::TEntry& entry : log.Entries())
    if (entry.Priority == lpWarn) warnings.push_back(entry.Text);
  ASSERT_EQ(warnings.size(), 2u);  // once for each peer
  EXPECT_NE(warnings[0].find("192.0.2.7"), std::string::npos);
  EXPECT_NE(warnings[1].find("198.51.100.1"), std::string::npos);
  // Base64 is no encryption, so the encoded form in the log would give the password away.
  EXPECT_EQ(log.All().find(zbStrToBase64("ann:pw")), std::string::npos);

  EXPECT_EQ(get("192.0.2.7", true).Status, 200);  // TLS carries them
  EXPECT_EQ(get("::1", false).Status, 200);
  EXPECT_EQ(get("127.8.9.10", false).Status, 200);
  // The log is destroyed before the fixture's server, so the server has to be parted from it
  // first.
  Server.SetEventLog(nullptr);
}

// --- Pages that ask for credentials ---------------------------------------------------------

class TDemandingProcessor : public TzbWebScriptProcessor {
 public:
  using TzbWebScriptProcessor::TzbWebScriptProcessor;
  int32_t ProcessFile(const std::string&, const std::string&, const std::string& aResultFile,
                      TzbHTTPRequest* aRequest) override {
    // The page is written in full before 901 is set, so on a refusal the server has a finished
    // result that it must hold back.
    std::ofstream(aResultFile) << "members only";
    aRequest->SetError(901, "");
    return 0;
  }
};

TEST_F(TAuthFixture, Status901BecomesThePageWhenAuthorisedElseAChallenge) {
  TzbProcessorRegistry::Register(".demand", [](TzbHTTPRequest* aRequest) -> std::unique_ptr<TzbWebScriptProcessor> {
    return std::make_unique<TDemandingProcessor>(aRequest);
  });
  Scratch.Write("m.demand", "");
  // With NONE the server does not ask up front, so the processor runs and its 901 starts the
  // check. The fixture's callback still judges the credentials, and the challenge is still Basic.
  Server.SetAuthenticationMethod("NONE");
  const TReply authorised = Get(Basic("ann:pw"), "/m.demand");
  EXPECT_EQ(authorised.Status, 200);
  EXPECT_EQ(authorised.Body, "members only");
  const TReply refused = Get(Basic("ann:bad"), "/m.demand");
  EXPECT_EQ(refused.Status, 401);
  EXPECT_TRUE(refused.Has("WWW-Authenticate: Basic realm=\"ZorbeDB Server\""));
  EXPECT_EQ(refused.Body.find("members"), std::string::npos);
  // No credentials are sent here. Over an open line the answer is 403, since a 401 would invite
  // the client to send them in clear.
  TFakeAdapter open("192.0.2.7");
  EXPECT_EQ(Get("", open, "/m.demand").Status, 403);
  // The registration is not tied to the fixture and would otherwise last into later tests.
  TzbProcessorRegistry::Unregister(".demand");
}

}  // namespace
