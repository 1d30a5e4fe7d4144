#pragma once
// Status reports of a daemon to the service manager that started it: one
// datagram of "KEY=value" lines to the socket named by $NOTIFY_SOCKET (a
// path, or an abstract name written with a leading "@"). Without the
// variable nothing is sent, so a server started by hand reports to no one.

#include <cstdint>
#include <string>

// Sends aState ("READY=1", "STOPPING=1", "STATUS=...", several lines
// separated by "\n"). True when it was sent; false when there is no
// $NOTIFY_SOCKET, when its value is not a usable socket name, or when the
// send failed (the last OS error says why). Never raises: a report that does
// not arrive must not stop the server. Any thread.
bool zbServiceNotify(const std::string& aState);

// "EXTEND_TIMEOUT_USEC=<microseconds>": asks for that much more time for
// the start or stop under way.
bool zbServiceNotifyExtendTimeout(uint64_t aMicroseconds);
