// The coverage-guided fuzzer of the web server's request path (libFuzzer,
// built only with clang): the receive loop with its limits, the request
// parser, cookies and session look-up, Basic credentials and the URL coder.
//
// The first byte chooses the peer (loopback or not, TLS or not) and the
// authentication method; the rest is what the peer sends, cut into the
// pieces the receive loop gets at each byte 0xFE.
//
// Run: zb_fuzz_web_requests CORPUS_DIR

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/zbRtl.h"
#include "tests/web/zbwsTestSupport.h"

namespace {

struct TFuzzServer {
  TFuzzServer() {
    Server.SetBaseDir(Scratch.DocRoot);
    Scratch.Write("a.txt", "A");
    Scratch.Write("index.html", "<p>i</p>");
    Server.SetMaxHeaderSize(2048);
    Server.SetMaxHeaderCount(16);
    Server.SetMaxRequestSize(4096);
    Server.SetOnAuthenticate([](TzbBaseWebServer*, TzbHTTPRequest*, const std::string& aUser, const std::string&,
                                bool& aOk) { aOk = aUser == "user"; });
  }
  TScratch Scratch;
  TTestWebServer Server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static TFuzzServer fuzz;
  if (aSize < 2) return 0;
  const uint8_t mode = aData[0];
  const std::string input(reinterpret_cast<const char*>(aData) + 1, aSize - 1);

  fuzz.Server.SetAuthenticationMethod((mode & 1) ? "BASIC" : "NONE");
  TFakeAdapter adapter((mode & 2) ? "127.0.0.1" : "192.0.2.1");
  adapter.IsSecure = (mode & 4) != 0;
  std::string first;
  size_t start = 0;
  for (;;) {
    const size_t cut = input.find('\xFE', start);
    const std::string piece = input.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (start == 0)
      first = piece;
    else
      adapter.Chunks.push_back(piece);
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (!first.empty()) fuzz.Server.ServeRequests(adapter, first);

  (void)zbURLDecode(input);
  (void)TzbHTTPRequest::URIEncode(input);
  try {
    (void)TzbBasicAuthentication(zbwsDefaultRealm).DecodeCredentials(input);
  } catch (const Exception&) {
    // an illegal length is the decoder's answer, not a fault
  }
  return 0;
}
