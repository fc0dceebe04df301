#include "recorder/MetricsServer.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstring>

#include "recorder/Metrics.h"

namespace {

#if MHD_VERSION >= 0x00097002
using HandlerResult = MHD_Result;
#else
using HandlerResult = int;
#endif

HandlerResult Reply(MHD_Connection* connection, unsigned status, const QByteArray& body,
                    const char* contentType, bool head) {
  MHD_Response* response = MHD_create_response_from_buffer(
      size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
    MHD_add_response_header(response, "Allow", "GET, HEAD");
  Q_UNUSED(head);  // libmicrohttpd sends no body to a HEAD request itself
  const HandlerResult result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

HandlerResult Handle(void* context, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* /*uploadData*/, size_t* uploadSize,
                     void** state) {
  // The first call for a request only announces it; the answer goes with the second.
  static int announced;
  if (*state == nullptr) {
    *state = &announced;
    return MHD_YES;
  }
  const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (*uploadSize != 0) {
    *uploadSize = 0;  // a body is not wanted; it is read and dropped
    return MHD_YES;
  }
  const char* plain = "text/plain; charset=utf-8";
  if (!get && !head) return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "", plain, head);
  if (std::strcmp(url, "/") == 0)
    return Reply(connection, MHD_HTTP_OK, "vestaplot-record: /metrics\n", plain, head);
  if (std::strcmp(url, "/metrics") != 0)
    return Reply(connection, MHD_HTTP_NOT_FOUND, "not found\n", plain, head);

  const auto& registry = *static_cast<const MetricsRegistry*>(context);
  const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept");
  const MetricsRegistry::Format format = MetricsRegistry::FormatFor(accept ? accept : "");
  return Reply(connection, MHD_HTTP_OK, registry.Render(format),
               format == MetricsRegistry::Format::OpenMetrics ? MetricsRegistry::kOpenMetricsType
                                                              : MetricsRegistry::kPrometheusType,
               head);
}

}  // namespace

std::optional<MetricsServer::Address> MetricsServer::ParseAddress(const QString& text) {
  Address address;
  QString portText;
  if (text.startsWith(u'[')) {
    const qsizetype close = text.indexOf(u']');
    if (close < 0 || close + 1 >= text.size() || text[close + 1] != u':') return std::nullopt;
    address.host = text.mid(1, close - 1);
    portText = text.mid(close + 2);
  } else {
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0 || text.indexOf(u':') != colon) return std::nullopt;
    address.host = text.left(colon);
    portText = text.mid(colon + 1);
  }
  if (address.host.isEmpty()) address.host = QString::fromLatin1(kDefaultHost);
  bool ok = false;
  address.port = portText.toInt(&ok);
  if (!ok || address.port < 0 || address.port > 65535 || portText.startsWith(u'+'))
    return std::nullopt;
  return address;
}

MetricsServer::MetricsServer(const MetricsRegistry& registry) : registry_(registry) {}

MetricsServer::~MetricsServer() {
  Stop();
}

bool MetricsServer::Start(const Address& address) {
  Stop();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const QByteArray host = address.host.toUtf8();
  const QByteArray port = QByteArray::number(address.port);
  if (getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0) return false;
  for (addrinfo* a = found; a != nullptr && daemon_ == nullptr; a = a->ai_next) {
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (a->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
    daemon_ = MHD_start_daemon(flags, quint16(address.port), nullptr, nullptr, &Handle,
                               const_cast<MetricsRegistry*>(&registry_), MHD_OPTION_SOCK_ADDR,
                               a->ai_addr, MHD_OPTION_CONNECTION_LIMIT, 64u,
                               MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
  }
  freeaddrinfo(found);
  if (daemon_ == nullptr) return false;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : address.port;
  return true;
}

void MetricsServer::Stop() {
  if (daemon_ == nullptr) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  port_ = 0;
}
