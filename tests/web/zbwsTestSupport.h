/*
 * Runs request logic in memory: a test fills the adapter's chunks, hands it to a server that opens
 * no socket, and splits what was recorded into status, head and body. The adapter never blocks, so
 * a timeout or a closed peer is played by choosing the answer given once the chunks run out. The
 * log takes a lock for each entry and hands out copies, so one thread may read it while others
 * write.
 */
#pragma once
// What the web server's tests share: a connection that records the reply
// and hands out scripted bytes, a server without a socket, a document
// folder in a scratch directory, and a log that keeps its entries.

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllComponent.h"
#include "platform/zbFormat.h"
#include "web/zbwsBaseWebServer.h"

// Bytes in, reply out; Receive hands out one scripted chunk a call and then
// answers aAtEnd.
class TFakeAdapter : public IzbSocketAdapter {
 public:
  explicit TFakeAdapter(std::string aAddress = "127.0.0.1") : Address(std::move(aAddress)) {}
  // After Close this reports 0 bytes and records nothing; otherwise the whole text is taken, so a
  // partial send never occurs.
  int32_t SendText(const std::string& aBytes) override {
    if (Closed) return 0;
    Sent += aBytes;
    return static_cast<int32_t>(aBytes.size());
  }
  bool SendStream(std::unique_ptr<TStream> aStream) override {
    if (Closed || FailStreams) return false;  // the stream is freed here, as a socket frees it
    char buffer[4096];
    for (;;) {
      const int32_t n = aStream->Read(buffer, sizeof buffer);
      if (n <= 0) break;
      Sent.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // The wait time is ignored. Waits also counts calls that find nothing: with two chunks queued,
  // three calls give rrData, rrData and AtEnd, and Waits is 3.
  TzbReceiveResult Receive(int, std::string& aOut) override {
    ++Waits;
    if (Chunks.empty()) return AtEnd;
    aOut += Chunks.front();
    Chunks.pop_front();
    return TzbReceiveResult::rrData;
  }
  void Close() override { Closed = true; }
  std::string RemoteAddress() override { return Address; }
  bool Secure() override { return IsSecure; }

  std::string Address;
  bool IsSecure = false;
  bool Closed = false;
  bool FailStreams = false;
  std::string Sent;
  std::deque<std::string> Chunks;
  TzbReceiveResult AtEnd = TzbReceiveResult::rrTimedOut;
  int Waits = 0;
};

class TTestLog : public TzbBaseLog {
  ZB_CLASS(TTestLog, TzbBaseLog)

 public:
  struct TEntry {
    std::string Text;
    TzbLogPriority Priority;
    std::string Category;
  };
  TTestLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string& aMsg, const void*, int32_t, uint32_t, TzbLogPriority aPriority,
                  const std::string& aCategory, TDateTime, int32_t) override {
    Add(aMsg, aPriority, aCategory);
  }
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority aPriority, const std::string& aCategory,
                   TDateTime, int32_t) override {
    Add(aMsg, aPriority, aCategory);
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime, int32_t) override {
    // Formatted before Add takes the lock, so the entry keeps finished text and not the arguments.
    Add(Format(aMsg, aArgs), aPriority, aCategory);
  }
  void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t, TzbLogPriority aPriority,
                    const std::string& aCategory, TDateTime, int32_t) override {
    // One entry a line: three strings give three entries, and another thread's entry may fall
    // between them, since Add locks for one line at a time.
    for (const std::string& line : aMsgs) Add(line, aPriority, aCategory);
  }
  // The copy is made under the lock, so callers can loop over it while other threads go on
  // logging.
  std::vector<TEntry> Entries() {
    std::lock_guard guard(fLock);
    return fEntries;
  }
  std::string All() {
    std::string text;
    for (const TEntry& entry : Entries()) text += entry.Text + "\n";
    return text;
  }
  // The texts of one priority.
  std::vector<std::string> Texts(TzbLogPriority aPriority) {
    std::vector<std::string> texts;
    for (const TEntry& entry : Entries())
      if (entry.Priority == aPriority) texts.push_back(entry.Text);
    return texts;
  }

 private:
  void Add(std::string aText, TzbLogPriority aPriority, const std::string& aCategory) {
    std::lock_guard guard(fLock);
    fEntries.push_back({std::move(aText), aPriority, aCategory});
  }
  std::mutex fLock;
  std::vector<TEntry> fEntries;
};

// The request logic alone.
class TTestWebServer : public TzbBaseWebServer {
  ZB_CLASS(TTestWebServer, TzbBaseWebServer)

 public:
  void SetPort(int32_t aValue) override { fPort = aValue; }
  void SetActive(bool aValue) override { fActive = aValue; }

 protected:
  // Nothing listens; tests feed requests in through ServeRequests.
  void CreateSocket() override {}
};

// A scratch folder with DocRoot/ inside, removed afterwards.
class TScratch {
 public:
  TScratch() {
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zbwsXXXXXX").string();
    Root = ::mkdtemp(pattern.data());
    // The closing slash matters: Write appends the relative path directly.
    DocRoot = Root + "/DocRoot/";
    std::filesystem::create_directories(DocRoot);
  }
  ~TScratch() {
    std::error_code ignored;
    // The error_code form reports a failed removal instead of throwing, which in a destructor
    // would end the program.
    std::filesystem::remove_all(Root, ignored);
  }
  void Write(const std::string& aRelative, const std::string& aText) const {
    const std::filesystem::path path = DocRoot + aRelative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << aText;
  }
  std::string Root;
  std::string DocRoot;
};

// The reply's parts.
struct TReply {
  explicit TReply(const std::string& aBytes) {
    const size_t end = aBytes.find("\r\n\r\n");
    // end + 2 keeps the last header line's CRLF, which Has needs to match that line. A reply
    // without a blank line is all Head, with an empty Body.
    Head = aBytes.substr(0, end == std::string::npos ? aBytes.size() : end + 2);
    Body = end == std::string::npos ? std::string() : aBytes.substr(end + 4);
    const size_t blank = Head.find(' ');
    Status = blank == std::string::npos ? 0 : std::atoi(Head.c_str() + blank + 1);
  }
  bool Has(const std::string& aLine) const { return Head.find(aLine + "\r\n") != std::string::npos; }
  std::string Head;
  std::string Body;
  int Status = 0;
};
