#pragma once
// What the TLS tests share: a throw-away certificate and key made with
// OpenSSL in a scratch folder, and a TLS client over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

// A self-signed certificate for localhost and 127.0.0.1 with its key,
// written as PEM files; the key file is readable by its owner only.
inline void zbMakeCertificate(const std::string& aCertFile, const std::string& aKeyFile,
                              const std::string& aCommonName = "localhost") {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(aCommonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3{};
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(cert, key, EVP_sha256());
  ::unlink(aKeyFile.c_str());
  if (FILE* file = std::fopen(aCertFile.c_str(), "w")) {
    PEM_write_X509(file, cert);
    std::fclose(file);
  }
  const mode_t previous = ::umask(077);
  if (FILE* file = std::fopen(aKeyFile.c_str(), "w")) {
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
  }
  ::umask(previous);
  X509_free(cert);
  EVP_PKEY_free(key);
}

inline int zbConnectLoopback(uint16_t aPort) {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(aPort);
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(handle);
    return -1;
  }
  return handle;
}

// A TLS client that trusts only aCAFile; aMaxVersion 0: any version. An
// empty aCAFile makes it a client in clear.
class TTLSClient {
 public:
  TTLSClient(uint16_t aPort, const std::string& aCAFile, int aMaxVersion = 0) {
    if (aCAFile.empty()) {
      Handle = zbConnectLoopback(aPort);
      Connected = Handle >= 0;
      return;
    }
    fContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(fContext, aCAFile.c_str(), nullptr);
    SSL_CTX_set_verify(fContext, SSL_VERIFY_PEER, nullptr);
    if (aMaxVersion != 0) {
      // Old versions are offered only at the lowest security level.
      SSL_CTX_set_security_level(fContext, 0);
      SSL_CTX_set_min_proto_version(fContext, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(fContext, aMaxVersion);
    }
    Handle = zbConnectLoopback(aPort);
    if (Handle < 0) return;
    timeval limit{30, 0};
    ::setsockopt(Handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    fSSL = SSL_new(fContext);
    SSL_set_fd(fSSL, Handle);
    SSL_set_tlsext_host_name(fSSL, "localhost");
    Connected = SSL_connect(fSSL) == 1;
    ERR_clear_error();
  }
  ~TTLSClient() {
    SSL_free(fSSL);
    SSL_CTX_free(fContext);
    if (Handle >= 0) ::close(Handle);
  }
  TTLSClient(const TTLSClient&) = delete;
  TTLSClient& operator=(const TTLSClient&) = delete;

  bool Send(const std::string& aBytes) {
    if (Connected && !fSSL)
      return ::send(Handle, aBytes.data(), aBytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aBytes.size());
    const int size = static_cast<int>(aBytes.size());
    return Connected && SSL_write(fSSL, aBytes.data(), size) == size;
  }
  // One reply, read to its Content-length; empty when the server closed
  // first or said nothing for 30 s.
  std::string Reply() {
    for (;;) {
      const size_t end = fPending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = fPending.find("Content-length: ");
        const size_t length = at < end ? std::stoul(fPending.substr(at + 16)) : 0;
        if (fPending.size() >= end + 4 + length) {
          std::string reply = fPending.substr(0, end + 4 + length);
          fPending.erase(0, end + 4 + length);
          return reply;
        }
      }
      if (!Fill()) return {};
    }
  }
  // Reads up to aSize bytes of the reply.
  std::string Some(size_t aSize) {
    while (fPending.size() < aSize && Fill()) {
    }
    return fPending.substr(0, aSize);
  }
  // The subject's common name of the server's certificate.
  std::string PeerName() const {
    X509* cert = SSL_get1_peer_certificate(fSSL);
    if (!cert) return {};
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return name;
  }

  int Handle = -1;
  bool Connected = false;

 private:
  bool Fill() {
    if (!Connected) return false;
    char buffer[16384];
    int n = 0;
    if (fSSL) {
      n = SSL_read(fSSL, buffer, sizeof buffer);
      ERR_clear_error();
    } else {
      pollfd p{Handle, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      n = static_cast<int>(::recv(Handle, buffer, sizeof buffer, 0));
    }
    if (n <= 0) return false;
    fPending.append(buffer, static_cast<size_t>(n));
    return true;
  }
  SSL_CTX* fContext = nullptr;
  SSL* fSSL = nullptr;
  std::string fPending;
};

// Everything the server sends on a raw connection until it closes it (or
// says nothing for 30 s); aClosed tells which.
inline std::string zbReadToClose(int aHandle, bool& aClosed) {
  std::string got;
  aClosed = false;
  for (;;) {
    pollfd p{aHandle, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return got;
    char buffer[4096];
    const ssize_t n = ::recv(aHandle, buffer, sizeof buffer, 0);
    if (n <= 0) {
      aClosed = true;
      return got;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
}
