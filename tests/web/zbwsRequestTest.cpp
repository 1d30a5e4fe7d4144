/*
 * Feeds raw request text to a test web server and compares what it parses and what it sends back.
 * The parsing tests build a TzbHTTPRequest themselves and read it after ParseRequest, while most
 * reply tests go through Serve, which passes the text to ServeRequests and takes the reply from
 * the bytes the fake adapter collected. Tests on TWebFixture each get their own scratch folder and
 * server, so a file written with Scratch.Write is one the server can find under its base folder.
 * The last tests register request handlers by name and read a new server's default settings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/web/zbwsTestSupport.h"

namespace {

// As a vector the list can go into EXPECT_EQ, which compares the order and number of entries and
// prints both sides when they differ.
std::vector<std::string> Lines(const TStringList& aList) { return aList.ToVector(); }

struct TServed {
  std::string Bytes;
  TReply Reply{""};
};

// One exchange through the server's reading and reply.
TReply Serve(TzbBaseWebServer& aServer, const std::string& aRaw, TFakeAdapter* aAdapter = nullptr) {
  // Used when the caller passes no adapter. A caller that needs the exact bytes, not just the
  // parsed reply, passes its own and reads Sent afterwards.
  TFakeAdapter local;
  TFakeAdapter& adapter = aAdapter ? *aAdapter : local;
  aServer.ServeRequests(adapter, aRaw);
  return TReply(adapter.Sent);
}

// Scratch is declared before Server, so the folder exists before the server is built and is
// destroyed after it. The base folder is set in the constructor body, when both members are ready.
struct TWebFixture : ::testing::Test {
  TWebFixture() { Server.SetBaseDir(Scratch.DocRoot); }
  TScratch Scratch;
  TTestWebServer Server;
};

// --- Parsing --------------------------------------------------------------------------------

struct TParseCase {
  const char* Name;
  std::string Raw;
  // In the order they were sent. Query parameters stay as sent ("y=%41"), while those of a form
  // body are expected decoded ("a=b c" from "a=b+c").
  std::vector<std::string> Params;
  std::map<std::string, std::string> Headers;  // "" = absent
  std::vector<std::string> Cookies;
};

TEST(WebRequestParse, RequestsGiveTheirParametersHeadersAndCookies) {
  // REQUEST_PARAMS is decoded in both forms but keeps the leading "?" only for a query: "?x=1&y=A"
  // against "a=b c". The form body "a=b+c" is five bytes, which is what its Content-Length says;
  // the two must be changed together.
  const std::vector<TParseCase> cases = {
      {"query",
       "GET /a?x=1&y=%41 HTTP/1.1\r\n\r\n",
       {"x=1", "y=%41"},
       {{"REQUEST_PARAMS", "?x=1&y=A"},
        {"HTTP_METHOD", "GET"},
        {"HTTP_VERSION", "HTTP/1.1"},
        {"REQUEST_DOCUMENT", "/a"}},
       {}},
      {"form body",
       "POST /f HTTP/1.0\r\nContent-Length: 5\r\n\r\na=b+c",
       {"a=b c"},
       {{"REQUEST_PARAMS", "a=b c"}, {"HTTP_METHOD", "POST"}, {"HTTP_VERSION", "HTTP/1.0"}},
       {}},
      {"header without blank is dropped",
       "GET / HTTP/1.1\r\nHost:example\r\n\r\n",
       {},
       {{"Host", ""}, {"Host:example", ""}},
       {}},
      {"cookies", "GET / HTTP/1.1\r\nCookie: a=1; b=2\r\n\r\n", {}, {{"Cookie", ""}}, {"a=1", "b=2"}},
      {"later header wins", "GET / HTTP/1.1\r\nX-A: 1\r\nX-A: 2\r\n\r\n", {}, {{"X-A", "2"}}, {}},
      {"empty value removes", "GET / HTTP/1.1\r\nX-A: 1\r\nX-A:\r\n\r\n", {}, {{"X-A", ""}}, {}},
      {"continuation is a header of its own",
       "GET / HTTP/1.1\r\nX-A: 1\r\n Y-B: 3\r\n\r\n",
       {},
       {{"X-A", "1"}, {"Y-B", "3"}},
       {}},
  };
  TTestWebServer server;
  TFakeAdapter adapter;
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbHTTPRequest request(&server, c.Raw, server.BaseDir());
    request.ParseRequest(adapter, nullptr);
    EXPECT_EQ(Lines(request.Params()), c.Params);
    for (const auto& [name, value] : c.Headers) {
      EXPECT_EQ(request.Headers().Values(name), value) << name;
      // Values gives an empty string for a missing name, so the index is what proves that the
      // header is absent.
      if (value.empty()) {
        EXPECT_LT(request.Headers().IndexOfName(name), 0) << name;
      }
    }
    EXPECT_EQ(Lines(request.Cookies()), c.Cookies);
    // No case sends a session cookie, yet each request has a session once it is parsed.
    EXPECT_NE(request.Session(), nullptr);
  }
}

TEST(WebRequestParse, RequestReadsAParameterAndMissingOnesAreEmpty) {
  TTestWebServer server;
  TFakeAdapter adapter;
  TzbHTTPRequest request(&server, "GET /p?name=x%20y&n=2 HTTP/1.1\r\n\r\n", server.BaseDir());
  request.ParseRequest(adapter, nullptr);
  EXPECT_EQ(request.Request("n"), "2");
  // The value comes back undecoded: "x%20y", not "x y". Whoever needs the plain text has to decode
  // it.
  EXPECT_EQ(request.Request("name"), "x%20y");
  EXPECT_EQ(request.Request("none"), "");
  // Unlike REQUEST_PARAMS, this text has no leading "?" and is not decoded.
  EXPECT_EQ(request.ParamText(), "name=x%20y&n=2");
}

TEST(WebRequestParse, URLDecodingAndEncodingFollowTheirRules) {
  // A bad escape is dropped with its two digits, so "x%zzy" gives "xy", and one cut short by the
  // end of the text gives nothing. The byte FF is not valid UTF-8 and becomes the replacement
  // character. Decoding is done once: "100%25" ends as "100%".
  const std::vector<std::pair<std::string, std::string>> decode = {
      {"a+b", "a b"},         {"%41%42", "AB"},          {"x%zzy", "xy"},      {"%4", ""},
      {"%", ""},              {"%C3%A9", "\xC3\xA9"},    {"%FF", "\xEF\xBF\xBD"}, {"plain", "plain"},
      {"100%25", "100%"},     {"%2e%2e/", "../"},
  };
  for (const auto& [in, out] : decode) EXPECT_EQ(zbURLDecode(in), out) << in;
  // Outside ASCII the escape holds the code point in hex, not the UTF-8 bytes: U+00E9 gives "%E9"
  // and U+20AC gives "%20AC".
  const std::vector<std::pair<std::string, std::string>> encode = {
      {"Az09-._~", "Az09-._~"}, {"a b", "a%20b"}, {"\xC3\xA9", "%E9"}, {"\xE2\x82\xAC", "%20AC"}, {"/?", "%2F%3F"},
  };
  for (const auto& [in, out] : encode) EXPECT_EQ(TzbHTTPRequest::URIEncode(in), out) << in;
}

// --- Replies --------------------------------------------------------------------------------

TEST_F(TWebFixture, AStaticDocumentIsSentWithTheExactHeaderBlock) {
  Scratch.Write("a.txt", "hello");
  TFakeAdapter adapter;
  const TReply reply = Serve(Server, "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n", &adapter);
  // If the header is missing, find gives npos and substr throws, which fails the test here.
  const std::string cookie = adapter.Sent.substr(adapter.Sent.find("Set-Cookie:"));
  // Takes what stands between the first "=" and the first ";": from "Set-Cookie:ZBWebSession1=77;
  // path=/" it gives "77".
  const std::string session = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
  EXPECT_EQ(adapter.Sent, "HTTP/1.1 200  Reply from server\r\n"
                          "Server: ZorbeDB WebServer /1.0\r\n"
                          "Accept-ranges: none\r\n"
                          "Set-Cookie:ZBWebSession" +
                              std::to_string(Server.Number()) + "=" + session +
                              "; path=/\r\n"
                              "Content-type: text/plain\r\n"
                              "Content-length: 5\r\n"
                              "\r\n"
                              "hello");
  EXPECT_GT(std::stoll(session), 0);
}

TEST_F(TWebFixture, TheMimeTableIgnoresCaseAndUnknownTypesAreOctetStreams) {
  // The file is requested in the same capitals as it is stored, so only the lookup of its type
  // depends on ignoring case.
  Scratch.Write("P.HTML", "<p>");
  Scratch.Write("x.unknownext", "?");
  EXPECT_TRUE(Serve(Server, "GET /P.HTML HTTP/1.1\r\n\r\n").Has("Content-type: text/html"));
  EXPECT_TRUE(Serve(Server, "GET /x.unknownext HTTP/1.1\r\n\r\n").Has("Content-type: application/octet-stream"));
  // The table itself answers an unknown extension with an empty string; application/octet-stream
  // appears only in the reply.
  const std::vector<std::pair<std::string, std::string>> types = {
      {".htm", "text/html"},         {".CSS", "text/css"},         {".js", "application/x-javascript"},
      {".jpeg", "image/jpeg"},       {".png", "image/png"},        {".ico", "image/x-icon"},
      {".cer", "application/pkix-cert"}, {".gz", "application/x-compressed"}, {".mp3", "audio/mpeg3"},
      {".xml", "application/xml"},   {".nosuch", ""},
  };
  for (const auto& [extension, type] : types) EXPECT_EQ(zbwsMimeType(extension), type) << extension;
}

TEST_F(TWebFixture, TheRootServesIndexHtmlElseIndexZbscriptElseNothing) {
  EXPECT_EQ(Serve(Server, "GET / HTTP/1.1\r\n\r\n").Status, 404);
  Scratch.Write("index.zbscript", "script");
  {
    // The request is parsed but not run: the root is already replaced by the script's name after
    // ParseRequest, and "script" is no page that could run.
    TzbHTTPRequest request(&Server, "GET / HTTP/1.1\r\n\r\n", Server.BaseDir());
    TFakeAdapter adapter;
    request.ParseRequest(adapter, nullptr);
    EXPECT_EQ(request.RequestDocument(), "/index.zbscript");
  }
  // index.zbscript is still in the folder, so this reply shows that index.html comes first.
  Scratch.Write("index.html", "<h1>home</h1>");
  const TReply reply = Serve(Server, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "<h1>home</h1>");
}

TEST_F(TWebFixture, ErrorRepliesCarryTheirTextWithItsByteLength) {
  // The path is echoed in the error page with its markup characters escaped; the folder on disk
  // must not appear there.
  const TReply missing = Serve(Server, "GET /no/<b>&\"x\".html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(missing.Status, 404);
  EXPECT_EQ(missing.Body,
            "<html><body><h1><b>ERROR 404</b> - Document not found</h1><p>/no/&lt;b&gt;&amp;&quot;x&quot;.html"
            "</body></html>");
  EXPECT_TRUE(missing.Has("Content-length: " + std::to_string(missing.Body.size())));
  EXPECT_EQ(missing.Body.find(Scratch.Root), std::string::npos);

  const TReply head = Serve(Server, "HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.Status, 500);
  EXPECT_EQ(head.Body, "GET or POST not found in header. If GET was used, replace with POST.");
  EXPECT_TRUE(head.Has("Content-length: " + std::to_string(head.Body.size())));

  // A text body in the 8-bit code page: its length is of the bytes sent.
  TFakeAdapter adapter;
  TzbHTTPRequest request(&Server, "GET / HTTP/1.1\r\n\r\n", Server.BaseDir());
  request.ParseRequest(adapter, nullptr);
  // The text is five bytes as UTF-8 but four when sent, because the last letter becomes the single
  // byte E9.
  request.SendTextReply(adapter, 500, "caf\xC3\xA9");
  EXPECT_TRUE(TReply(adapter.Sent).Has("Content-length: 4"));
  EXPECT_EQ(TReply(adapter.Sent).Body, "caf\xE9");
}

TEST_F(TWebFixture, PathsThatLeaveTheFolderOrNameNoFileAre404) {
  Scratch.Write("in.txt", "in");
  Scratch.Write("sub/deep.txt", "deep");
  std::ofstream(Scratch.Root + "/secret.txt") << "TOPSECRET";
  // The link's name lies inside the folder and its target outside, so only a check on the resolved
  // path can refuse it.
  std::filesystem::create_symlink(Scratch.Root + "/secret.txt", Scratch.DocRoot + "link.txt");
  // A prefix check that leaves out the closing "/" would take DocRootSibling for a path inside
  // DocRoot.
  std::filesystem::create_directories(Scratch.Root + "/DocRootSibling");
  std::ofstream(Scratch.Root + "/DocRootSibling/s.txt") << "SIBLINGDATA";
  // %2e, %2f and %5c decode to ".", "/" and a backslash, so the path has to be judged after
  // decoding. %00 decodes to a NUL, at which a C file call would stop reading and open in.txt. "/"
  // is 404 because this folder has no index file.
  const std::vector<std::pair<std::string, int>> cases = {
      {"/in.txt", 200},
      {"/sub/deep.txt", 200},
      {"/sub/./deep.txt", 200},
      {"/../secret.txt", 404},
      {"/%2e%2e/secret.txt", 404},
      {"/sub/..%2f..%2fsecret.txt", 404},
      {"/sub%5c..%5c..%5csecret.txt", 404},
      {"/in.txt%00.png", 404},
      {"/link.txt", 404},
      {"/../DocRootSibling/s.txt", 404},
      {"/sub", 404},
      {"/sub/", 404},
      {"/", 404},
  };
  for (const auto& [path, status] : cases) {
    const TReply reply = Serve(Server, "GET " + path + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.Status, status) << path;
    EXPECT_EQ(reply.Body.find("TOPSECRET"), std::string::npos) << path;
    EXPECT_EQ(reply.Body.find("SIBLINGDATA"), std::string::npos) << path;
  }
}

TEST_F(TWebFixture, AFileThatCannotBeOpenedIs500WithTheReason) {
  Scratch.Write("locked.txt", "x");
  // A writer's lock keeps readers that deny writing out.
  TFileStream writer(Scratch.DocRoot + "locked.txt", fmOpenReadWrite);
  // The file exists, which is why this is 500 and not 404. The writer must stay in scope until the
  // request is answered, since its lock ends with it.
  const TReply reply = Serve(Server, "GET /locked.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_FALSE(reply.Body.empty());
}

TEST_F(TWebFixture, EachRequestIsLoggedAtItsPriorityWithoutSecrets) {
  TTestLog log;
  Server.SetEventLog(&log);
  Server.SetEventLogEnabled(true);
  Scratch.Write("a.txt", "a");
  Serve(Server, "GET /a.txt HTTP/1.1\r\nHost: example.org\r\nCookie: ZBWebSession1=12345\r\n"
                "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
  Serve(Server, "HEAD / HTTP/1.1\r\n\r\n");
  const std::vector<TTestLog::TEntry> entries = log.Entries();
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Text, "HTTPRequest - Result: 200; Url: /a.txt; Host: example.org");
  EXPECT_EQ(entries[0].Priority, lpInfo);
  EXPECT_EQ(entries[1].Priority, lpError);
  EXPECT_EQ(log.All().find("12345"), std::string::npos);
  EXPECT_EQ(log.All().find("dXNlcjpzZWNyZXQ"), std::string::npos);
  // The log is a local and is destroyed before the fixture's server, so the server must let go of
  // it first.
  Server.SetEventLog(nullptr);
}

// --- Handlers -------------------------------------------------------------------------------

class TRecordingHandler : public TAbstractRequestHandler {
 public:
  // Sends bare text without status line or headers, so a test has to read the adapter's Sent and
  // not a parsed reply.
  void DoExecute(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) override {
    Documents.push_back(aRequest.RequestDocument());
    aAdapter.SendText("handled");
  }
  // One entry for each call, so its size also counts the calls.
  std::vector<std::string> Documents;
};

TEST_F(TWebFixture, AFirstPathSegmentNamingAHandlerGoesToIt) {
  TRecordingHandler handler;
  Server.AddHandler("Admin", &handler);
  // A file with the handler's name, so that "/admin" and "/admin/page" can be told apart. The
  // handler is added as "Admin", requested as "ADMIN" and removed as "admin": case does not
  // matter.
  Scratch.Write("admin", "file");
  TFakeAdapter adapter;
  Serve(Server, "GET /ADMIN/page?x=1 HTTP/1.1\r\n\r\n", &adapter);
  EXPECT_EQ(adapter.Sent, "handled");
  // The handler gets the path with its own segment still in front and without the query.
  EXPECT_EQ(handler.Documents, std::vector<std::string>{"/ADMIN/page"});
  // Without a "/" after it, the name is a document.
  EXPECT_EQ(Serve(Server, "GET /admin HTTP/1.1\r\n\r\n").Body, "file");
  Server.RemoveHandler("admin");
  EXPECT_EQ(Serve(Server, "GET /admin/page HTTP/1.1\r\n\r\n").Status, 404);
  EXPECT_EQ(handler.Documents.size(), 1u);
}

TEST(WebHandler, TheBaseHandlerFailsAnAssertion) {
  TTestWebServer server;
  TzbHTTPRequest request(&server, "GET / HTTP/1.1\r\n\r\n", server.BaseDir());
  TFakeAdapter adapter;
  TAbstractRequestHandler handler;
  // The base class can be created, but its DoExecute only raises, so a handler has to override it.
  EXPECT_THROW(handler.DoExecute(adapter, request), EAssertionFailed);
}

// --- Settings -------------------------------------------------------------------------------

TEST(WebServerSettings, ANewServerHasItsDefaults) {
  TTestWebServer server;
  EXPECT_EQ(server.Port(), 10088);
  EXPECT_EQ(server.AuthenticationMethod(), "NONE");
  // "DocRoot/" is eight characters long; what stands before it is left open.
  EXPECT_EQ(server.BaseDir().substr(server.BaseDir().size() - 8), "DocRoot/");
  server.SetBaseDir("/srv/www");
  // The closing "/" is added when the given folder has none.
  EXPECT_EQ(server.BaseDir(), "/srv/www/");
  EXPECT_EQ(server.MaxHeaderSize(), 64 * 1024);
  EXPECT_EQ(server.MaxRequestSize(), 8 * 1024 * 1024);
  EXPECT_EQ(server.RequestTimeout(), 30000);
  EXPECT_EQ(server.SessionIdleTimeout(), 20 * 60 * 1000);
  EXPECT_EQ(server.MaxSessions(), 10000);
  TTestWebServer other;
  // The number is part of the session cookie's name, so two servers in one process use different
  // cookies.
  EXPECT_NE(server.Number(), other.Number());
  EXPECT_GT(other.Number(), 0);
}

}  // namespace
