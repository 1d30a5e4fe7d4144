#pragma once
// TLS for the web server, with OpenSSL: the context a server loads from its
// certificate chain and private key, and the adapter a connection reads and
// writes through.
//
// A server with a context speaks only TLS on its port: a connection whose
// handshake fails or does not finish within the server's RequestTimeout is
// closed with one log line, and nothing is ever answered in clear.
// TLS 1.2 is the floor; OpenSSL's default ciphers for it are used.
//
//   context:    settings --Load--> loaded (a fresh OpenSSL context each
//               time; connections keep the one they started with)
//   connection: accepted --Handshake--> secure --Close--> closed; a failed
//               read or write leaves it broken (nothing more is sent)
//
// Threads: a context is loaded while no server that uses it is active and
// read by every connection of those servers; a connection's adapter is used
// by its client thread only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "web/zbwsBaseWebServer.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// "TLS certificate or key cannot be loaded: <file>: <reason>".
ZB_DECLARE_EXCEPTION(EzbTLSError, EzbWebServerError);

class TzbTLSContext {
 public:
  TzbTLSContext() = default;
  ~TzbTLSContext();
  TzbTLSContext(const TzbTLSContext&) = delete;
  TzbTLSContext& operator=(const TzbTLSContext&) = delete;

  // The PEM file of the server's certificate followed by its chain.
  const std::string& CertificateFile() const noexcept { return fCertificateFile; }
  void SetCertificateFile(const std::string& aValue) { fCertificateFile = aValue; }
  // The PEM file of the private key; it must be readable by its owner only.
  const std::string& KeyFile() const noexcept { return fKeyFile; }
  void SetKeyFile(const std::string& aValue) { fKeyFile = aValue; }

  // Reads both files into a new OpenSSL context; raises EzbTLSError for a
  // file that is missing or unreadable, a key readable by group or others,
  // or a key that does not match the certificate, and keeps the context it
  // had then.
  void Load();
  bool Loaded() const;
  // A connection's TLS state on the loaded context (server side); nil when
  // nothing is loaded.
  SSL* NewConnection() const;

 private:
  std::string fCertificateFile;
  std::string fKeyFile;
  mutable std::mutex fLock;
  SSL_CTX* fContext = nullptr;  // guarded by fLock
};

// A client socket of a TLS server. Sends and receives go through OpenSSL
// on the socket's handle, which it makes non-blocking; every wait ends early
// when aWakeup (may be nil) is signalled, and a send that the peer does not
// take within aSendTimeoutMs fails.
class TzbTLSSocketAdapter : public IzbSocketAdapter {
 public:
  TzbTLSSocketAdapter(TzbCustomWinSocket* aSocket, const TzbTLSContext& aContext, const TzbSocketWakeup* aWakeup,
                      int32_t aSendTimeoutMs);
  ~TzbTLSSocketAdapter() override;
  TzbTLSSocketAdapter(const TzbTLSSocketAdapter&) = delete;
  TzbTLSSocketAdapter& operator=(const TzbTLSSocketAdapter&) = delete;

  enum class THandshake : uint8_t { hsDone, hsFailed, hsTimedOut, hsStopped };
  // The server side of the handshake, until aDeadlineMs on the monotonic
  // tick; aReason says why it failed (it holds no secret).
  THandshake Handshake(uint64_t aDeadlineMs, std::string& aReason);

  int32_t SendText(const std::string& aBytes) override;
  // Sends in pieces of 4096 bytes; the stream is freed when done.
  bool SendStream(std::unique_ptr<TStream> aStream) override;
  // Bytes OpenSSL has already decrypted are taken before the socket is
  // waited on; aWaitMs -1 waits without a limit.
  TzbReceiveResult Receive(int aWaitMs, std::string& aOut) override;
  // Sends the closing alert when the connection is still sound, then
  // closes the socket.
  void Close() override;
  std::string RemoteAddress() override;
  bool Secure() override { return true; }
  bool Closed() const noexcept { return fClosed; }

 private:
  // Waits for what OpenSSL's last call asked for (aError) until aDeadlineMs
  // (0: no limit).
  TzbSocketWait WaitFor(int aError, uint64_t aDeadlineMs) const;
  // Writes all of aSize bytes; false, and broken, when it cannot.
  bool Write(const char* aData, int32_t aSize);

  TzbCustomWinSocket* fSocket;
  const TzbSocketWakeup* fWakeup;
  int32_t fSendTimeoutMs;
  int fHandle;
  SSL* fSSL;
  bool fSecure = false;  // the handshake is done
  bool fBroken = false;  // a fatal error: no closing alert, nothing more sent
  bool fClosed = false;
};
