// One request: parsing, the document's path, page processors and the reply.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/zbCodePage.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"
#include "web/zbwsBaseWebServer.h"
#include "web/zbwsBaseWebServerInternal.h"

using namespace zbwsDetail;

namespace zbwsDetail {

// Characters are compared as unsigned, so bytes of 0x80 and above, such as those of UTF-8 letters,
// count as text and are kept. Text made up only of blanks gives an empty string.
std::string Trim(std::string_view aText) {
  size_t begin = 0;
  size_t end = aText.size();
  while (begin < end && static_cast<unsigned char>(aText[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(aText[end - 1]) <= ' ') --end;
  return std::string(aText.substr(begin, end - begin));
}

// Goes through UTF-16. If the conversion fails, the input comes back unchanged, so callers get no
// sign of the failure.
std::string ToAnsi(const std::string& aText) {
  std::string out;
  if (!zbUtf16ToCodePage(zbGetAnsiCodePage(), zbUtf8ToUtf16(aText), out)) return aText;
  return out;
}

std::string FromAnsi(const std::string& aBytes) {
  std::u16string wide;
  if (!zbCodePageToUtf16(zbGetAnsiCodePage(), aBytes, wide)) return aBytes;
  return zbUtf16ToUtf8(wide);
}

// Independent of the locale: bytes outside a to z stay as they are. ParseRequest uses it to match
// header names in any case.
std::string UpperAscii(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace zbwsDetail

namespace {

constexpr const char* kNoMethod = "GET or POST not found in header. If GET was used, replace with POST.";
// The %s takes the requested address, which has to pass through zbHTMLEscape first because it
// comes from the client.
constexpr const char* kNotFoundPage =
    "<html><body><h1><b>ERROR 404</b> - Document not found</h1><p>%s</body></html>";

// The value 0 to 15 of a hex digit in either case, or -1 for another character, which zbURLDecode
// uses to spot a broken escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Follows symbolic links and accepts regular files only, so a folder named index.html does not
// count.
bool FileExists(const std::string& aPath) {
  struct stat info {};
  return ::stat(aPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The extension of a path's last name, with its dot; empty without one.
std::string ExtractFileExt(const std::string& aPath) {
  const size_t slash = aPath.rfind('/');
  const size_t dot = aPath.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while
  // "/a/x.tar.gz" gives ".gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return aPath.substr(dot);
}

// Resolves links and relative parts into an absolute path. The result is empty if the path does
// not exist, and callers rely on that as their existence check.
std::string RealPath(const std::string& aPath) {
  // Given a null buffer, realpath allocates the result itself, so it has to be freed here after
  // copying.
  char* real = ::realpath(aPath.c_str(), nullptr);
  if (!real) return {};
  std::string result(real);
  std::free(real);
  return result;
}

// A new empty file "tmpXXXXXX" in aFolder (mode 0600); empty on failure.
std::string MakeTempFile(const std::string& aFolder) {
  std::string path = aFolder + "tmpXXXXXX";
  // mkstemp replaces the X characters in place and creates the file, which reserves the name. Only
  // the name is needed, so the descriptor is closed again.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

// Ends in a slash so that MakeTempFile can append a name directly. An unset or empty TMPDIR means
// /tmp.
std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// Turns "%41+b" into "A b". The escapes are undone on bytes, and the finished bytes are then read
// as UTF-8, since one character may span several escapes. If that reading fails the result is
// empty, which ResolveDocument treats as no document.
std::string zbURLDecode(std::string_view aText) {
  const std::string bytes = ToAnsi(std::string(aText));
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '%') {
      // A digit missing at the end of the text counts as invalid: "a%2" gives high 2 and low -1,
      // so only "a" remains.
      const int high = i + 1 < bytes.size() ? HexDigit(bytes[i + 1]) : -1;
      const int low = i + 2 < bytes.size() ? HexDigit(bytes[i + 2]) : -1;
      if (high >= 0 && low >= 0) out += static_cast<char>(high * 16 + low);
      i += 2;  // the three characters are used or dropped together
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  std::u16string wide;
  if (!zbCodePageToUtf16(zbCP_UTF8, out, wide)) return {};
  return zbUtf16ToUtf8(wide);
}

// The single quote passes through unchanged, so the result suits element text and attributes in
// double quotes.
std::string zbHTMLEscape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (const char c : aText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// --- Page processors --------------------------------------------------------------------

void TzbWebScriptProcessor::SetBaseDir(const std::string& aValue) {
  // The folder is kept with a closing slash, so names can be appended directly: "www" becomes
  // "www/". An empty value becomes "/".
  fBaseDir = aValue;
  if (fBaseDir.empty() || fBaseDir.back() != '/') fBaseDir += '/';
}

namespace {

struct TProcessorRegistry {
  std::mutex Lock;
  std::vector<std::pair<std::string, TzbWebScriptProcessorClass>> Classes;  // guarded by Lock
};

TProcessorRegistry& Processors() {
  // Built on first use, so units may register processors from their own static initializers
  // whatever the order in which those run.
  static TProcessorRegistry registry;
  return registry;
}

}  // namespace

// Extensions are compared without regard to ASCII case and need their dot, because ProcessRequest
// searches with the result of ExtractFileExt. A duplicate throws and leaves the first entry in
// place.
void TzbProcessorRegistry::Register(const std::string& aExtension, TzbWebScriptProcessorClass aClass) {
  TProcessorRegistry& registry = Processors();
  std::lock_guard guard(registry.Lock);
  for (const auto& entry : registry.Classes)
    if (zbCompareTextAscii(entry.first, aExtension) == 0)
      throw EzbWebServerError(Format("The extension \"%s\" is already registered", {aExtension}));
  registry.Classes.emplace_back(aExtension, aClass);
}

// An extension that is not registered is ignored.
void TzbProcessorRegistry::Unregister(const std::string& aExtension) {
  TProcessorRegistry& registry = Processors();
  std::lock_guard guard(registry.Lock);
  std::erase_if(registry.Classes, [&](const auto& entry) { return zbCompareTextAscii(entry.first, aExtension) == 0; });
}

// Null means that no processor handles the extension; ProcessRequest then sends the document
// itself.
TzbWebScriptProcessorClass TzbProcessorRegistry::FindProcessor(const std::string& aExtension) {
  TProcessorRegistry& registry = Processors();
  std::lock_guard guard(registry.Lock);
  for (const auto& entry : registry.Classes)
    if (zbCompareTextAscii(entry.first, aExtension) == 0) return entry.second;
  return nullptr;
}

// Takes over the file as well as opening it: destroying the stream deletes the file, so the name
// must not be needed afterwards.
TzbTempFileStream::TzbTempFileStream(const std::string& aFileName, uint16_t aMode)
    : TFileStream(aFileName, aMode), _fFileName(aFileName) {}

TzbTempFileStream::~TzbTempFileStream() {
  // The base closes the file after this body; a name can go while open.
  ::unlink(_fFileName.c_str());
}

// --- TzbHTTPRequest -------------------------------------------------------------------------

TzbHTTPRequest::TzbHTTPRequest(TzbBaseWebServer* aServer, const std::string& aRawRequest,
                               const std::string& aBaseDir)
    : TzbLoggableComponent(nullptr), fRawRequest(aRawRequest), fWebServer(aServer), fBaseDir(aBaseDir) {
  // Parsing is left to ParseRequest, which must run before ProcessRequest: it fills in the
  // document, the session and the authorization.
  fRawHeaderInfo.SetText(aRawRequest);
  fAuthentication = aServer->Authentication();
  // The setting is copied once. The logging methods below test this copy, so a later change on the
  // server does not reach a request that already exists.
  SetEventLogEnabled(aServer->GetEventLogEnabled());
  // The default way to make a session. CreateSession calls whatever is stored here when
  // ParseRequest finds no existing session.
  fSessionClass = [](TzbBaseWebServer* aServer) { return zbws::TzbBaseSession::Create(aServer); };
}

void TzbHTTPRequest::lcLog(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                           const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) {
  if (GetEventLogEnabled()) fWebServer->lcLog(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbHTTPRequest::lcLog(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber,
                           TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                           int32_t aWhenBias) {
  if (GetEventLogEnabled()) fWebServer->lcLog(aMsg, aArgs, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbHTTPRequest::lcLog(const std::string& aMsg, const void* aData, int32_t aDataLen, uint32_t aMsgNumber,
                           TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                           int32_t aWhenBias) {
  if (GetEventLogEnabled())
    fWebServer->lcLog(aMsg, aData, aDataLen, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbHTTPRequest::lcLogs(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                            const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) {
  if (GetEventLogEnabled()) fWebServer->lcLogs(aMsgs, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

TzbHTTPRequest::~TzbHTTPRequest() {
  // A name still held here means that no reply stream took the file over, for example after a
  // processor failed, so the request deletes it.
  if (!fResultFile.empty()) ::unlink(fResultFile.c_str());
}

// Splits at each '&' without decoding: "a=1&b=2" gives two entries, and "a=1&" gives "a=1" and an
// empty one. Empty text leaves the list empty. Earlier parameters are replaced.
void TzbHTTPRequest::SetParams(const std::string& aText) {
  fParams = aText;
  fParamList.Clear();
  if (aText.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t amp = aText.find('&', start);
    fParamList.Add(aText.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
}

// Walks the header text in one pass, treating the request line like any other line: a name up to
// the first blank, then a value up to the line end. The body, the session and the login come after
// the loop because they depend on headers that may arrive in any order. Throws if neither GET nor
// POST was seen.
void TzbHTTPRequest::ParseRequest(IzbSocketAdapter& aAdapter, TzbBaseAuthentication* aAuthentication) {
  (void)aAdapter;
  const std::string& r = fRawRequest;
  const size_t found = r.find("\r\n\r\n");
  // Without a blank line the whole text is taken as headers, and a POST then has an empty body.
  const size_t headerEnd = found == std::string::npos ? r.size() : found;
  auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
  bool haveCredentials = false;
  std::string authUser;
  std::string authPassword;
  size_t i = 0;
  while (i < headerEnd) {
    size_t j = i;
    while (j < r.size() && !isLineEnd(r[j]) && r[j] != ' ') ++j;
    std::string name = r.substr(i, j - i);
    // "Host: a.b" gives the name "Host" and the value "a.b". The request line has no colon, so
    // "GET" stays as it is.
    if (!name.empty() && name.back() == ':') name.pop_back();
    // Steps over the single character that ended the name, which also guarantees that every round
    // of the loop moves forward.
    size_t k = j < r.size() ? j + 1 : j;
    size_t valueEnd = k;
    while (valueEnd < r.size() && !isLineEnd(r[valueEnd])) ++valueEnd;
    const std::string value = k < r.size() ? r.substr(k, valueEnd - k) : std::string();
    const std::string upper = UpperAscii(name);

    if (name == "GET" || name == "POST") {
      const size_t protocolMark = value.find(" HTTP");
      // For "GET /a.html?x=1 HTTP/1.1" this leaves "/a.html?x=1". Without a protocol mark the
      // whole value is the address.
      std::string uri = Trim(value.substr(0, protocolMark));
      const size_t protocol = value.find("HTTP");
      fHttpVersion = protocol == std::string::npos ? std::string() : value.substr(protocol);
      fHeaderInfo.SetValue("HTTP_VERSION", fHttpVersion);
      const size_t query = uri.find('?');
      SetParams(query == std::string::npos ? std::string() : uri.substr(query + 1));
      if (query != std::string::npos) {
        // This copy is decoded and keeps its leading '?', while SetParams above received the text
        // after the '?' undecoded.
        fHeaderInfo.SetValue("REQUEST_PARAMS", zbURLDecode(uri.substr(query)));
        uri.erase(query);
      }
      fHeaderInfo.SetValue("HTTP_METHOD", name);
      // A bare "/" is replaced by a start page that exists, with index.html taking precedence. The
      // names are appended directly, so fBaseDir must end in a slash. If neither file exists, "/"
      // remains and ResolveDocument refuses it as a folder.
      if (Trim(uri) == "/") {
        if (FileExists(fBaseDir + "index.html"))
          uri = "/index.html";
        else if (FileExists(fBaseDir + "index.zbscript"))
          uri = "/index.zbscript";
      }
      fRequestDocument = uri;
      fHeaderInfo.SetValue("REQUEST_DOCUMENT", uri);
    }
    if (aAuthentication && upper == "AUTHORIZATION") {
      const std::string trimmed = Trim(value);
      const size_t blank = trimmed.find(' ');
      // Drops the scheme word, so "Basic abc" leaves "abc" for the decoder.
      const std::string credentials = Trim(blank == std::string::npos ? trimmed : trimmed.substr(blank + 1));
      const std::string decoded = aAuthentication->DecodeCredentials(credentials);
      std::string user;
      std::string password;
      // Splits at the first colon, so a password may contain colons itself. Without a colon both
      // user and password stay empty, yet the login is still checked.
      const size_t colon = decoded.find(':');
      if (colon != std::string::npos) {
        user = Trim(decoded.substr(0, colon));
        password = Trim(decoded.substr(colon + 1));
      }
      // Checked once the request knows its web session, so that a login
      // kept with the session can be found.
      haveCredentials = true;
      fHadCredentials = true;
      fCredentialUser = user;
      authUser = std::move(user);
      authPassword = std::move(password);
    }
    if (upper == "COOKIE") {
      // Puts each cookie on a line of its own so the list can look it up by name: "a=1; b=2"
      // becomes "a=1" and "b=2".
      std::string lines;
      for (const char c : value)
        if (c != ' ') lines += c == ';' ? '\n' : c;
      fCookies.SetText(lines);
    } else if (!name.empty()) {
      fHeaderInfo.SetValue(name, value);
    }
    i = valueEnd;
    while (i < r.size() && (isLineEnd(r[i]) || r[i] == ' ')) ++i;
  }
  // Only the presence of the length header matters here; the body is everything after the blank
  // line. Its parameters replace those from the address.
  if (fHeaderInfo.Values("HTTP_METHOD") == "POST" && fHeaderInfo.IndexOfName("Content-length") >= 0) {
    const std::string body = found == std::string::npos ? std::string() : zbURLDecode(r.substr(found + 4));
    SetParams(body);
    fHeaderInfo.SetValue("REQUEST_PARAMS", body);
  }
  if (fHeaderInfo.Values("HTTP_METHOD").empty()) throw EzbWebServerError(kNoMethod);

  const std::string cookie = fCookies.Values(fWebServer->CookieName());
  char* end = nullptr;
  errno = 0;
  const long long id = cookie.empty() ? 0 : std::strtoll(cookie.c_str(), &end, 10);
  // The cookie must be a number from its first digit to its end: "12x" stops at the x, and a value
  // too large for the type sets errno. Either one leads to a new session.
  const bool number = !cookie.empty() && errno == 0 && end && *end == '\0';
  if (number && id > 0) fSession = zbws::TzbBaseSession::Lookup(fWebServer, id);
  // Covers a missing or malformed cookie as well as a number that Lookup no longer knows. From
  // here on fSession is expected to be set.
  if (!fSession) CreateSession();
  fSession->Touch();
  if (haveCredentials) fIsAuthorized = fWebServer->Authenticate(this, authUser, authPassword);
}

void TzbHTTPRequest::CreateSession() { fSession = fSessionClass(fWebServer); }

std::string TzbHTTPRequest::GetVar(const std::string& aName) const {
  return fSession ? fSession->GetVar(aName) : std::string();
}

// Without a session, as before ParseRequest, the value is dropped silently and GetVar returns an
// empty string.
void TzbHTTPRequest::SetVar(const std::string& aName, const std::string& aValue) {
  if (fSession) fSession->SetVar(aName, aValue);
}

std::string TzbHTTPRequest::URIEncode(const std::string& aText) {
  std::string out;
  for (const char16_t unit : zbUtf8ToUtf16(aText)) {
    if ((unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z') || (unit >= '0' && unit <= '9') ||
        unit == '-' || unit == '.' || unit == '_' || unit == '~')
      out += static_cast<char>(unit);
    else
      out += Format("%%%.2X", {static_cast<int64_t>(unit)});
  }
  return out;
}

// Maps the requested address to a real file below fBaseDir. An empty result stands for every
// refusal, and ProcessRequest answers it with 404.
std::string TzbHTTPRequest::ResolveDocument() const {
  // Decoding comes before the checks, so that "%2e%2e" is seen as "..".
  const std::string decoded = zbURLDecode(fRequestDocument);
  if (decoded.empty() || decoded[0] != '/' || decoded.find('\0') != std::string::npos ||
      decoded.find('\\') != std::string::npos)
    return {};
  size_t start = 1;
  for (;;) {
    const size_t slash = decoded.find('/', start);
    // Compares whole path parts, so "/a/../b" is refused while a name such as "a..b" is allowed.
    if (decoded.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0)
      return {};
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string base = RealPath(fBaseDir);
  if (base.empty()) return {};
  // The closing slash makes the prefix test below stop at a folder boundary: with "/srv/www/" as
  // base, "/srv/www-old/x" does not match.
  if (base.back() != '/') base += '/';
  const std::string real = RealPath(fBaseDir + decoded.substr(1));
  // Tested on the resolved path, so a symbolic link leading out of the base folder is refused too.
  if (real.size() <= base.size() || real.compare(0, base.size(), base) != 0) return {};
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
  return real;
}

// Starts the list afresh from fErrorCode and fReplyMessage, so both must be final before the call.
// The length, type and challenge headers are added later by the senders.
void TzbHTTPRequest::CreateReplyHeaders() {
  fReplyHeaders.Clear();
  // A request that never named its protocol still gets a readable status line.
  fReplyHeaders.Add((fHttpVersion.empty() ? std::string("HTTP/1.0") : fHttpVersion) + " " + std::to_string(fErrorCode) + " " + fReplyMessage);
  fReplyHeaders.Add("Server: ZorbeDB WebServer /1.0");
  fReplyHeaders.Add("Accept-ranges: none");
  if (fSession)
    fReplyHeaders.Add("Set-Cookie:" + fWebServer->CookieName() + "=" + std::to_string(fSession->ID()) +
                      "; path=/");
}

// Runs the processor into a temporary file and leaves the outcome in fErrorCode, fContentLength
// and fErrorMessage. ProcessRequest opens the file after this method has returned and the
// processor is gone.
void TzbHTTPRequest::ExecuteProcessor(TzbWebScriptProcessorClass aClass) {
  std::unique_ptr<TzbWebScriptProcessor> processor = aClass(this);
  // "Spool/" is relative to the process's current folder; the system's temporary folder is the
  // fallback.
  std::string result = MakeTempFile("Spool/");
  if (result.empty()) result = MakeTempFile(TempFolder());
  if (result.empty()) throw EzbWebServerError("Spool directory does not exist");
  // A relative name would change meaning if the process's folder did.
  if (result[0] != '/') {
    const std::string real = RealPath(result);
    if (!real.empty()) result = real;
  }
  // Stored before the processor runs, so the destructor removes the file even if the run fails.
  fResultFile = result;
  try {
    processor->SetBaseDir(fBaseDir);
    BeforeProcessor(processor.get());
    // Set beforehand as the default, because the processor receives this request and may choose
    // another code.
    fErrorCode = 200;
    processor->ProcessFile(fLocalPath, fHeaderInfo.Values("REQUEST_PARAMS"), fResultFile, this);
    struct stat info {};
    // The size taken here is sent as the content length, so ProcessFile must have written
    // everything by the time it returns. A processor that removed its file gets a 404.
    if (::stat(fResultFile.c_str(), &info) != 0) {
      fErrorCode = 404;
    } else if (fErrorCode == 200 || fErrorCode == 901) {
      fContentLength = info.st_size;
    }
  } catch (Exception& e) {
    fErrorCode = 500;
    std::string message = e.Message();
    std::string replaced;
    // Carriage returns become HTML breaks, while line feeds stay: "a", CR, LF, "b" turns into
    // "a<BR>", LF, "b".
    for (const char c : message) replaced += c == '\r' ? std::string("<BR>") : std::string(1, c);
    fErrorMessage = replaced;
  }
}

// A complete reply of its own. The code and message are set first because CreateReplyHeaders and
// LogResult read them.
void TzbHTTPRequest::SendTextReply(IzbSocketAdapter& aAdapter, int32_t aCode, const std::string& aBody) {
  fErrorCode = aCode;
  fReplyMessage = aCode == 401 ? "UNAUTHORIZED" : " Reply from server";
  CreateReplyHeaders();
  LogResult();
  SendReplyBlock(aAdapter, aBody);
}

void TzbHTTPRequest::LogResult() {
  lcLog("HTTPRequest - Result: %d; Url: %s; Host: %s",
        {static_cast<int64_t>(fErrorCode), fRequestDocument, fHeaderInfo.Values("Host")}, 0,
        fErrorCode == 500 ? lpError : lpInfo, "default");
}

void TzbHTTPRequest::SendReplyBlock(IzbSocketAdapter& aAdapter, const std::string& aBody) {
  if (fErrorCode == 401) {
    // A 401 reply has to carry a challenge, so the default realm serves when the server has no
    // authentication object.
    const TzbBasicAuthentication fallback(zbwsDefaultRealm);
    fReplyHeaders.Add(fAuthentication ? fAuthentication->Challenge() : fallback.Challenge());
  }
  // Converted before it is measured, since the length header must count the bytes sent, not those
  // of the UTF-8 text.
  const std::string body = ToAnsi(aBody);
  fReplyHeaders.Add("Content-length: " + std::to_string(body.size()));
  std::string block;
  for (int i = 0; i < fReplyHeaders.Count(); ++i) block += fReplyHeaders.Strings(i) + "\r\n";
  block = ToAnsi(block) + "\r\n" + body;
  // After a partial send the client could not tell where the next reply begins, so the connection
  // is closed.
  if (aAdapter.SendText(block) != static_cast<int32_t>(block.size())) aAdapter.Close();
}

// Settles the status code first, then builds and logs the headers, and sends last. Failures while
// preparing the document can therefore still become a 500 reply.
void TzbHTTPRequest::ProcessRequest(IzbSocketAdapter& aAdapter) {
  fReplyMessage = " Reply from server";
  std::unique_ptr<TStream> document;
  bool processed = false;
  try {
    fLocalPath = ResolveDocument();
    if (fLocalPath.empty()) {
      fErrorCode = 404;
    } else {
      struct stat info {};
      fErrorCode = ::stat(fLocalPath.c_str(), &info) == 0 ? 200 : 404;
      fContentLength = info.st_size;
    }
    // Comes after the lookup and overrides its result, so a client without a login gets 401
    // whether or not the document exists.
    if (fWebServer->AuthenticationMethod() != "NONE" && !fIsAuthorized) {
      fErrorCode = 401;
      fReplyMessage = "UNAUTHORIZED";
    }
    if (fErrorCode == 200) {
      if (TzbWebScriptProcessorClass processor = TzbProcessorRegistry::FindProcessor(ExtractFileExt(fLocalPath))) {
        processed = true;
        ExecuteProcessor(processor);
      } else {
        if (fContentLength > INT32_MAX) throw EzbWebServerError("The document is too large to be sent");
        // Opened before the headers are built, so a file that cannot be opened is reported as 500
        // and not found out halfway through a 200 reply.
        document = std::make_unique<TFileStream>(fLocalPath, fmOpenRead | fmShareDenyWrite);
      }
    }
  } catch (Exception& e) {
    fErrorCode = 500;
    fErrorMessage = e.Message();
  }
  // 901 is internal and never goes out from here: it becomes 200 for a trusted, authorized
  // request, 401 for a trusted one without authorization, and 403 otherwise.
  if (fErrorCode == 901) {
    if (fIsAuthorized && fTrusted) {
      fErrorCode = 200;
    } else if (fTrusted) {
      fErrorCode = 401;
      fReplyMessage = "UNAUTHORIZED";
    } else {
      fErrorCode = 403;
      fErrorMessage = "Basic authentication is accepted only over TLS or from this computer";
    }
  }
  CreateReplyHeaders();
  // The handler sees the status line and the common headers; type and length are added afterwards.
  if (fOnReplyHeadersCreated) fOnReplyHeadersCreated(this);
  LogResult();

  if (fErrorCode == 200) {
    std::unique_ptr<TStream> body;
    std::string type;
    try {
      if (processed) {
        // If opening throws, fResultFile still holds the name and the request's destructor deletes
        // the file.
        body = std::make_unique<TzbTempFileStream>(fResultFile, fmOpenRead);
        fResultFile.clear();  // the stream deletes it now
        type = "text/html";
      } else {
        body = std::move(document);
        type = zbwsMimeType(ExtractFileExt(fLocalPath));
        if (type.empty()) type = "application/octet-stream";
      }
    } catch (Exception& e) {
      fReplyHeaders.Clear();
      fErrorMessage = e.Message();
      SendTextReply(aAdapter, 500, fErrorMessage);
      return;
    }
    fReplyHeaders.Add("Content-type: " + type);
    fReplyHeaders.Add("Content-length: " + std::to_string(fContentLength));
    std::string block;
    for (int i = 0; i < fReplyHeaders.Count(); ++i) block += fReplyHeaders.Strings(i) + "\r\n";
    block = ToAnsi(block) + "\r\n";
    if (aAdapter.SendText(block) != static_cast<int32_t>(block.size())) {
      aAdapter.Close();
      // Returning destroys the body, which also deletes a processor's temporary file.
      return;
    }
    // Ownership of the stream passes to the adapter with this call, so the body must not be used
    // afterwards.
    if (!aAdapter.SendStream(std::move(body))) aAdapter.Close();
    return;
  }
  // A 401 goes out with an empty body, its challenge header being the message. Codes other than
  // 404 and 401 send fErrorMessage.
  std::string text;
  if (fErrorCode == 404)
    text = Format(kNotFoundPage, {zbHTMLEscape(fRequestDocument)});
  else if (fErrorCode != 401)
    text = fErrorMessage;
  SendReplyBlock(aAdapter, text);
}
