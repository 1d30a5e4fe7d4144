#pragma once
// Local sockets: what stands for named pipes and mailslots on this machine.
//
//   "\\.\pipe\A\B\C"      SOCK_SEQPACKET socket <runtime>pipe/a/b/c
//   "\\.\mailslot\A\B"    SOCK_DGRAM socket     <runtime>mailslot/a/b
//
// The host may be ".", this computer's name (any letter case) or, for a
// mailslot target, "*" (every machine: here this one only). Names are
// matched without regard to case, as the platform whose names these are
// does: the path is built from the lower-cased name. Each element becomes
// one path component: "/", "%", control characters and the names "." and
// ".." are written as %XX. A path longer than a socket address holds (107
// bytes) is refused with ENAMETOOLONG.
//
// Packet sockets keep message boundaries; a packet read into a smaller
// buffer is cut, so readers receive each packet whole. Every blocking call
// here can be given an eventfd ("die event") that ends it.
//
// Routines answer 0 or an errno value; nothing here raises.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The longest socket path (sun_path less its terminating zero).
inline constexpr size_t zbLocalSocketPathMax = 107;

// This machine's name (gethostname); empty when it cannot be read.
std::string zbLocalComputerName();

// One element of a name as one lower-cased path component.
std::string zbLocalNameComponent(const std::string& aElement);

// Maps "\\host\kind\e1\e2..." below aFolder (with its trailing "/").
// EHOSTUNREACH for another host, EINVAL for a name of another form,
// ENAMETOOLONG for a path over zbLocalSocketPathMax.
int zbLocalObjectPath(const std::string& aName, const std::string& aFolder, std::string& aPath);

// The folders a connecting side looks in, in order: the runtime folder;
// with the default folder and a caller that is not root, /run/zorbedb/ first
// when it exists (where a server running as root listens).
std::vector<std::string> zbLocalSearchFolders();

// An eventfd for ending waits (non-blocking, close-on-exec); -1 on failure.
int zbLocalCreateDieEvent();
// Signals the event (it stays signalled).
void zbLocalSetDieEvent(int aEvent);

// Waits until aFd is ready for aEvents (POLLIN, POLLOUT) or aDieEvent (-1:
// none) is signalled: 1 ready, 0 die event, -1 time-out (aTimeoutMs < 0:
// none), or -errno.
int zbLocalWait(int aFd, short aEvents, int aDieEvent, int aTimeoutMs);

// Creates the folders of aPath (mode 0755 for folders it makes). A socket
// file left at aPath by a process that no longer listens is replaced; a
// live one gives EADDRINUSE. aType: SOCK_SEQPACKET (then listening with
// aBacklog) or SOCK_DGRAM; the file gets aMode. The descriptor is
// non-blocking and close-on-exec.
int zbLocalBind(const std::string& aPath, int aType, mode_t aMode, int aBacklog, int& aFd);
// Removes the socket file of a listener that stops, and then each folder
// above it that zbLocalBind made in this process, while it is empty.
void zbLocalUnlink(const std::string& aPath);

// Connects a SOCK_SEQPACKET socket to aPath (non-blocking, close-on-exec).
// While the listener's queue is full (all instances busy) it retries until
// aTimeoutMs has passed: then ETIMEDOUT. ENOENT when nothing is there,
// ECONNREFUSED when nobody listens; ECANCELED when aDieEvent fired.
int zbLocalConnect(const std::string& aPath, uint32_t aTimeoutMs, int aDieEvent, int& aFd);

// Sends one packet on a connected socket (waiting while it is full).
int zbLocalSendPacket(int aFd, const void* aData, size_t aLength, int aDieEvent);
// Sends one packet made of two pieces (either may be empty).
int zbLocalSendPacket2(int aFd, const void* aData1, size_t aLength1, const void* aData2, size_t aLength2,
                       int aDieEvent);
// Receives one packet into aBuffer; aReceived is its whole length, which
// may exceed aLength (the packet was cut: EMSGSIZE). 0 bytes with 0: the
// peer closed. ECANCELED when aDieEvent fired, ETIMEDOUT after aTimeoutMs
// (negative: no limit).
int zbLocalRecvPacket(int aFd, void* aBuffer, size_t aLength, int aDieEvent, int aTimeoutMs, size_t& aReceived);

// An unbound datagram socket for sending to socket paths.
int zbLocalDatagramSocket(int& aFd);
// One datagram to the socket at aPath; ENOENT/ECONNREFUSED when nobody is
// there.
int zbLocalSendTo(int aFd, const std::string& aPath, const void* aData, size_t aLength);
