#pragma once

// A plain HTTP client on loopback for the tests and the benchmark of the metrics endpoint.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

// A request to the endpoint on loopback, answered whole (HTTP/1.0: the server closes). With a
// time-out, a reply that has not come whole by then is what came so far.
inline QByteArray HttpGet(int port, const QByteArray& request, int timeoutMs = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (timeoutMs > 0) {
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(quint16(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  QByteArray reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::write(fd, request.constData(), size_t(request.size())) == request.size()) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, n);
  }
  ::close(fd);
  return reply;
}

inline int StatusOf(const QByteArray& reply) {
  return reply.left(reply.indexOf('\r')).split(' ').value(1).toInt();
}

// A free port on loopback (free when asked; a test takes it at once).
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}
