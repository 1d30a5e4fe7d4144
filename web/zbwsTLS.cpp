// TLS contexts and connections of the web server over OpenSSL.

#include "web/zbwsTLS.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/zbSystem.h"
#include "transport/zbServerSocket.h"

namespace {

// A certificate chain or key is a few KiB; this is far above any real one.
constexpr off_t kMaxPemFileSize = 1024 * 1024;
// Used for both directions: SendStream reads its stream and Receive decrypts in pieces of this
// size, each into a buffer on the stack.
constexpr int32_t kPieceSize = 4096;
// As a deadline this value makes WaitFor pass -1 to the wait, so it has no limit; Receive uses it
// for a negative aWaitMs.
constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

[[noreturn]] void RaiseLoadError(const std::string& aFile, const std::string& aReason) {
  throw EzbTLSError("TLS certificate or key cannot be loaded: " + aFile + ": " + aReason);
}

// The reason of OpenSSL's latest error, and an empty queue after it.
std::string OpenSSLReason(const char* aFallback) {
  // The last error of the queue is looked at without being removed. The whole queue is emptied
  // below, because an old entry would make a later SSL_get_error report a failure that is not its
  // own.
  const unsigned long code = ERR_peek_last_error();
  std::string reason;
  if (code != 0) {
    // OpenSSL has no text for some codes and then returns null; the number is shown instead.
    const char* text = ERR_reason_error_string(code);
    reason = text ? text : "error " + std::to_string(code);
  } else {
    reason = aFallback;
  }
  ERR_clear_error();
  return reason;
}

// A PEM file's bytes; wiped when freed, since a key file's are secret.
class TPemText {
 public:
  TPemText(const std::string& aFile, bool aPrivate) {
    if (aFile.empty()) RaiseLoadError(aFile, "no file is set");
    const int handle = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (handle < 0) RaiseLoadError(aFile, std::strerror(errno));
    // Closes the handle on each way out of the constructor, also when RaiseLoadError throws.
    struct THandle {
      int Value;
      ~THandle() { ::close(Value); }
    } guard{handle};
    struct stat info {};
    if (::fstat(handle, &info) != 0) RaiseLoadError(aFile, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) RaiseLoadError(aFile, "not a regular file");
    // Checked on the file that is read, not on its name: it cannot be
    // swapped between the check and the read.
    if (aPrivate && (info.st_mode & (S_IRGRP | S_IROTH)) != 0)
      RaiseLoadError(aFile, "the key file is readable by group or others (it must be readable by its owner only)");
    if (info.st_size > kMaxPemFileSize) RaiseLoadError(aFile, "larger than 1 MiB");
    // The text gets its full size once and is only shortened later, so the bytes read stay in one
    // buffer, the one the destructor wipes.
    fText.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < fText.size()) {
      const ssize_t n = ::read(handle, fText.data() + done, fText.size() - done);
      // A signal interrupted the read before it took anything: it is repeated at the same offset.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseLoadError(aFile, std::strerror(errno));
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    // A file that became shorter after fstat ends the loop early; the unread tail of zero bytes is
    // cut off.
    fText.resize(done);
  }
  ~TPemText() { OPENSSL_cleanse(fText.data(), fText.size()); }
  TPemText(const TPemText&) = delete;
  TPemText& operator=(const TPemText&) = delete;
  // The BIO reads straight from fText and does not copy it, so it must be freed before this
  // object. Load keeps to that by holding each BIO in an inner block. The size fits an int, since
  // the constructor refuses files above 1 MiB.
  BIO* NewBio() const { return BIO_new_mem_buf(fText.data(), static_cast<int>(fText.size())); }

 private:
  std::string fText;
};

// No key file of a server asks for a passphrase: an encrypted one fails.
int NoPassphrase(char*, int, int, void*) { return 0; }

// The connection's socket for OpenSSL: sends with MSG_NOSIGNAL, so that a
// peer that has gone answers EPIPE instead of ending the process.
int SocketWrite(BIO* aBio, const char* aData, int aSize) {
  // SSL_get_error decides by the retry flag whether a failed send becomes SSL_ERROR_WANT_WRITE. A
  // flag left from an earlier call would make a hard error look like one worth waiting for.
  BIO_clear_retry_flags(aBio);
  const int handle = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(aBio)));
  const ssize_t n = ::send(handle, aData, static_cast<size_t>(aSize), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(aBio);
  return static_cast<int>(n);
}

// The counterpart of SocketWrite: a receive that would block sets the read retry flag, which the
// adapter sees as SSL_ERROR_WANT_READ. An answer of 0 is the peer's end of the stream and sets no
// flag.
int SocketRead(BIO* aBio, char* aData, int aSize) {
  BIO_clear_retry_flags(aBio);
  const int handle = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(aBio)));
  const ssize_t n = ::recv(handle, aData, static_cast<size_t>(aSize), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(aBio);
  return static_cast<int>(n);
}

// OpenSSL flushes its BIO during the handshake and takes 0 for a failure. Nothing is buffered
// here, so a flush has nothing to do and answers 1; other commands answer 0.
long SocketControl(BIO*, int aCommand, long, void*) { return aCommand == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write through a BIO that is not marked as initialised. The handle
// itself is set later, by the adapter's constructor.
int SocketCreate(BIO* aBio) {
  BIO_set_init(aBio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  // One method table serves all connections. It is built on first use, which C++ guards against
  // several threads arriving at once, and it stays for the life of the process.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                    "web server socket");
    BIO_meth_set_write(made, SocketWrite);
    BIO_meth_set_read(made, SocketRead);
    BIO_meth_set_ctrl(made, SocketControl);
    BIO_meth_set_create(made, SocketCreate);
    return made;
  }();
  return method;
}

}  // namespace

// --- TzbTLSContext ----------------------------------------------------------------------------

TzbTLSContext::~TzbTLSContext() { SSL_CTX_free(fContext); }

// Everything is built in a local context and only a complete one replaces fContext. A raise at any
// step before the swap therefore leaves the earlier context in use.
void TzbTLSContext::Load() {
  ERR_clear_error();
  const TPemText certificate(fCertificateFile, false);
  const TPemText key(fKeyFile, true);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!context) RaiseLoadError(fCertificateFile, OpenSSLReason("no TLS context"));
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // Renegotiation only lets a peer make the server work; the server's
  // order of ciphers holds.
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);

  {
    // The order of reading matters: the first certificate in the file becomes the server's own,
    // and the same BIO then continues with those behind it. The context takes its own reference to
    // the leaf, so the local one is freed here.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(certificate.NewBio(), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> leaf(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    if (!leaf || SSL_CTX_use_certificate(context.get(), leaf.get()) != 1)
      RaiseLoadError(fCertificateFile, OpenSSLReason("no certificate"));
    // The rest of the file is the chain, up to its end.
    while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
      if (SSL_CTX_add0_chain_cert(context.get(), next) != 1) {
        // The add0 call takes over the certificate only when it succeeds; after a failure it still
        // belongs to this code.
        X509_free(next);
        RaiseLoadError(fCertificateFile, OpenSSLReason("bad chain certificate"));
      }
    // The loop ends on a null both at the end of the file and at a damaged certificate. The PEM
    // reader reports the plain end as "no start line", so that one error is accepted and others
    // are raised.
    const unsigned long last = ERR_peek_last_error();
    if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE))
      RaiseLoadError(fCertificateFile, OpenSSLReason("bad chain certificate"));
    ERR_clear_error();
  }
  {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(key.NewBio(), &BIO_free);
    // Without a callback of its own OpenSSL would ask for the passphrase on the terminal and hold
    // up the server's start.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassphrase, nullptr), &EVP_PKEY_free);
    if (!pkey || SSL_CTX_use_PrivateKey(context.get(), pkey.get()) != 1)
      RaiseLoadError(fKeyFile, OpenSSLReason("no private key"));
    if (SSL_CTX_check_private_key(context.get()) != 1)
      RaiseLoadError(fKeyFile, OpenSSLReason("the key does not match the certificate"));
  }
  // The lock covers only the swap, not the file reading. Freeing the old context drops just this
  // object's reference; connections made from it hold their own and go on with it.
  std::lock_guard guard(fLock);
  SSL_CTX_free(fContext);
  fContext = context.release();
}

bool TzbTLSContext::Loaded() const {
  std::lock_guard guard(fLock);
  return fContext != nullptr;
}

SSL* TzbTLSContext::NewConnection() const {
  // SSL_new takes a reference to the context. Doing it under the lock keeps Load from freeing the
  // context between the null test and that call.
  std::lock_guard guard(fLock);
  return fContext ? SSL_new(fContext) : nullptr;
}

// --- TzbTLSSocketAdapter ------------------------------------------------------------------

TzbTLSSocketAdapter::TzbTLSSocketAdapter(TzbCustomWinSocket* aSocket, const TzbTLSContext& aContext,
                                         const TzbSocketWakeup* aWakeup, int32_t aSendTimeoutMs)
    : fSocket(aSocket),
      fWakeup(aWakeup),
      fSendTimeoutMs(std::max(aSendTimeoutMs, 0)),
      fHandle(aSocket->SocketHandle()),
      fSSL(aContext.NewConnection()) {
  // Waits are ours, with their deadlines and the server's wakeup.
  const int flags = ::fcntl(fHandle, F_GETFL);
  // A blocking handle would keep SSL_read or SSL_accept inside the system call, where neither the
  // deadline nor the wakeup is seen. With O_NONBLOCK they return and WaitFor does the waiting.
  if (flags >= 0) ::fcntl(fHandle, F_SETFL, flags | O_NONBLOCK);
  // A constructor has no result to fail with; a null fSSL is reported by Handshake as hsFailed.
  if (!fSSL) return;
  BIO* bio = BIO_new(SocketMethod());
  if (!bio) {
    SSL_free(fSSL);
    fSSL = nullptr;
    return;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fHandle)));
  // The same BIO serves reading and writing. SSL_set_bio takes over its one reference, so SSL_free
  // frees it too; the socket handle is closed by fSocket, not by the BIO.
  SSL_set_bio(fSSL, bio, bio);
}

TzbTLSSocketAdapter::~TzbTLSSocketAdapter() {
  // Close may still send the alert through fSSL, so it must come before SSL_free.
  Close();
  SSL_free(fSSL);
}

// Turns the absolute deadline into the time that is left: with a deadline of 5000 and a tick of
// 4800 it waits 200 ms. At or past the deadline it waits 0, which also keeps the unsigned
// subtraction from wrapping.
TzbSocketWait TzbTLSSocketAdapter::WaitFor(int aError, uint64_t aDeadlineMs) const {
  int wait = -1;
  if (aDeadlineMs != kNoDeadline) {
    const uint64_t now = zbGetTickCount64();
    wait = now >= aDeadlineMs ? 0 : static_cast<int>(std::min<uint64_t>(aDeadlineMs - now, INT32_MAX));
  }
  return zbWaitSocket(fHandle, aError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, fWakeup, wait);
}

// Repeats SSL_accept, which continues where it stopped, and waits in between for the direction
// OpenSSL asks for. The deadline is absolute, so a slow peer cannot extend it by sending byte
// after byte. Every result but hsDone marks the connection broken, and Close then sends no alert.
TzbTLSSocketAdapter::THandshake TzbTLSSocketAdapter::Handshake(uint64_t aDeadlineMs, std::string& aReason) {
  if (!fSSL) {
    fBroken = true;
    aReason = "no TLS context is loaded";
    return THandshake::hsFailed;
  }
  for (;;) {
    ERR_clear_error();
    const int done = SSL_accept(fSSL);
    if (done == 1) {
      fSecure = true;
      return THandshake::hsDone;
    }
    const int error = SSL_get_error(fSSL, done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      switch (WaitFor(error, aDeadlineMs)) {
        case TzbSocketWait::Ready:
          continue;
        case TzbSocketWait::Woken:
          fBroken = true;
          return THandshake::hsStopped;
        case TzbSocketWait::TimedOut:
          fBroken = true;
          return THandshake::hsTimedOut;
        case TzbSocketWait::Failed:
          fBroken = true;
          aReason = std::strerror(errno);
          return THandshake::hsFailed;
      }
    }
    fBroken = true;
    aReason = OpenSSLReason("the peer closed the connection");
    return THandshake::hsFailed;
  }
}

bool TzbTLSSocketAdapter::Write(const char* aData, int32_t aSize) {
  if (fClosed || fBroken || !fSecure) return false;
  // One deadline covers the whole call, however often the loop waits. SendStream calls Write for
  // each piece, so there each piece gets the timeout anew.
  const uint64_t deadline = zbGetTickCount64() + static_cast<uint64_t>(fSendTimeoutMs);
  int32_t done = 0;
  while (done < aSize) {
    ERR_clear_error();
    // After a wait done is unchanged, so the call is repeated with the same pointer and length, as
    // OpenSSL requires.
    const int n = SSL_write(fSSL, aData + done, aSize - done);
    if (n > 0) {
      done += n;
      continue;
    }
    const int error = SSL_get_error(fSSL, n);
    // A write cut short must be repeated with the same bytes; one that
    // cannot be is the connection's end.
    if ((error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) &&
        WaitFor(error, deadline) == TzbSocketWait::Ready)
      continue;
    ERR_clear_error();
    fBroken = true;
    return false;
  }
  return true;
}

// Returns the full size or 0, never a part: after a failure some bytes may have gone out, but the
// connection is then broken.
int32_t TzbTLSSocketAdapter::SendText(const std::string& aBytes) {
  if (aBytes.empty()) return 0;
  return Write(aBytes.data(), static_cast<int32_t>(aBytes.size())) ? static_cast<int32_t>(aBytes.size()) : 0;
}

bool TzbTLSSocketAdapter::SendStream(std::unique_ptr<TStream> aStream) {
  if (!aStream) return false;
  char piece[kPieceSize];
  for (;;) {
    const int32_t n = aStream->Read(piece, kPieceSize);
    if (n <= 0) return true;
    if (!Write(piece, n)) return false;
  }
}

TzbReceiveResult TzbTLSSocketAdapter::Receive(int aWaitMs, std::string& aOut) {
  if (fClosed || fBroken || !fSecure) return TzbReceiveResult::rrClosed;
  const uint64_t deadline = aWaitMs < 0 ? kNoDeadline : zbGetTickCount64() + static_cast<uint64_t>(aWaitMs);
  char piece[kPieceSize];
  bool got = false;
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(fSSL, piece, kPieceSize);
    if (n > 0) {
      aOut.append(piece, static_cast<size_t>(n));
      got = true;
      // What is decrypted already has no bytes on the socket left to wake
      // a wait: it is taken now.
      if (SSL_pending(fSSL) > 0) continue;
      return TzbReceiveResult::rrData;
    }
    const int error = SSL_get_error(fSSL, n);
    // Data already taken is handed over first. A fatal error is only noted in fBroken, so the next
    // call answers rrClosed; after a closing alert the next SSL_read reports it again.
    if (got) {
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_ZERO_RETURN)
        fBroken = true;
      ERR_clear_error();
      return TzbReceiveResult::rrData;
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      switch (WaitFor(error, deadline)) {
        case TzbSocketWait::Ready:
          continue;
        // Neither a wakeup nor a timeout marks the connection broken: the caller may call Receive
        // again.
        case TzbSocketWait::Woken:
          return TzbReceiveResult::rrStopped;
        case TzbSocketWait::TimedOut:
          return TzbReceiveResult::rrTimedOut;
        case TzbSocketWait::Failed:
          fBroken = true;
          return TzbReceiveResult::rrClosed;
      }
    }
    // The peer's closing alert leaves the connection sound; anything else
    // does not.
    if (error != SSL_ERROR_ZERO_RETURN) fBroken = true;
    ERR_clear_error();
    return TzbReceiveResult::rrClosed;
  }
}

void TzbTLSSocketAdapter::Close() {
  if (fClosed) return;
  // Set before anything else, so a second Close, such as the destructor's, returns at once.
  fClosed = true;
  if (fSSL && fSecure && !fBroken) {
    // The closing alert, without waiting for the peer's.
    ERR_clear_error();
    // OpenSSL forbids a shutdown after a fatal error or before the handshake is done, hence the
    // test above. The socket does not block, so a full send buffer does not hold up the close.
    SSL_shutdown(fSSL);
    ERR_clear_error();
  }
  try {
    fSocket->Close();
  } catch (Exception&) {
    // Closing a connection that is gone already.
  }
}

std::string TzbTLSSocketAdapter::RemoteAddress() {
  try {
    return fSocket->RemoteAddress();
  } catch (Exception&) {
    // A peer that is already gone yields an empty address instead of an exception.
    return {};
  }
}
