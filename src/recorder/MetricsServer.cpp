/*
 * Serves the metrics over HTTP with libmicrohttpd and cuts off connections that take too long to
 * send a request. Start resolves the address, opens the listening socket itself and hands it to
 * the daemon, whose callbacks all go to one Deadlines object. Deadlines answers requests through
 * Answer and records how long each connection has waited, while its own thread shuts down the late
 * ones. Both threads share the table of open connections under a mutex. Deadlines has to exist
 * before the daemon starts and until it has stopped.
 */
#include "recorder/MetricsServer.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/SystemError.h"
#include "recorder/Metrics.h"

namespace {

#if MHD_VERSION >= 0x00097002
using HandlerResult = MHD_Result;
#else
using HandlerResult = int;
#endif

using Steady = std::chrono::steady_clock;

HandlerResult Reply(MHD_Connection* connection, unsigned status, const QByteArray& body,
                    const char* contentType) {
  // The bytes must be copied: the body is often a temporary of the caller, gone before
  // libmicrohttpd sends the answer.
  MHD_Response* response = MHD_create_response_from_buffer(
      size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
    MHD_add_response_header(response, "Allow", "GET, HEAD");
  // libmicrohttpd sends no body to a HEAD request itself.
  const HandlerResult result = MHD_queue_response(connection, status, response);
  // Gives up only this function's reference; a queued response holds one of its own until it is
  // sent.
  MHD_destroy_response(response);
  return result;
}

HandlerResult Answer(MHD_Connection* connection, const MetricsRegistry& registry, const char* url,
                     const char* method) {
  const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  const char* plain = "text/plain; charset=utf-8";
  // The method is checked before the path, so a POST to an unknown path gets 405, not 404.
  if (!get && !head) return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "", plain);
  if (std::strcmp(url, "/") == 0)
    return Reply(connection, MHD_HTTP_OK, "vestaplot-record: /metrics\n", plain);
  if (std::strcmp(url, "/metrics") != 0)
    return Reply(connection, MHD_HTTP_NOT_FOUND, "not found\n", plain);

  // The lookup gives null when the header is missing; the empty text used instead leads to the
  // text format.
  const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept");
  const MetricsRegistry::Format format = MetricsRegistry::FormatFor(accept ? accept : "");
  return Reply(connection, MHD_HTTP_OK, registry.Render(format),
               format == MetricsRegistry::Format::OpenMetrics ? MetricsRegistry::kOpenMetricsType
                                                              : MetricsRegistry::kPrometheusType);
}

}  // namespace

// The connections open now and since when each has waited for a request to come whole. A thread
// of its own shuts down the socket of one that waited too long; libmicrohttpd then closes it.
class MetricsServer::Deadlines {
 public:
  explicit Deadlines(const MetricsRegistry& registry) : registry_(registry) {
    // Started in the constructor's body, when all members exist, since Run uses the mutex and the
    // table at once.
    thread_ = std::thread([this] { Run(); });
  }
  ~Deadlines() {
    {
      // Set under the mutex, so that Run cannot miss it between its test and its wait. The lock
      // must be gone before the join, because Run needs the mutex to come out of the wait.
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // Called first when a request's header is in: it is answered at once, so that a body (which no
  // request here needs) is never read; libmicrohttpd closes the connection after such an answer.
  static HandlerResult Handle(void* context, MHD_Connection* connection, const char* url,
                              const char* method, const char* /*version*/,
                              const char* /*uploadData*/, size_t* uploadSize, void** state) {
    // Only its address matters: as a non-null state it marks a request that was already answered.
    static int answered;
    // A later call for the same request: setting the size to zero reports any uploaded bytes as
    // taken, and no second answer is queued.
    if (*state != nullptr) {
      *uploadSize = 0;
      return MHD_YES;
    }
    *state = &answered;
    auto& deadlines = *static_cast<Deadlines*>(context);
    // Marked before the answer is made, so that the time spent rendering does not count against
    // the client.
    deadlines.Answered(connection);
    return Answer(connection, deadlines.registry_, url, method);
  }

  // Called on libmicrohttpd's thread: a connection was accepted or is about to be closed (its
  // socket is still open then, so that a shutdown never reaches another one's socket).
  static void Notify(void* context, MHD_Connection* connection, void** /*socketContext*/,
                     MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<Deadlines*>(context);
    const std::lock_guard lock(self.mutex_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      // The descriptor is only borrowed for a later shutdown; closing it remains libmicrohttpd's
      // business.
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) self.open_[connection] = {info->connect_fd, Steady::now(), false};
    } else {
      self.open_.erase(connection);
    }
  }
  // A request has its answer; the connection waits no more until the answer is sent.
  void Answered(MHD_Connection* connection) {
    const std::lock_guard lock(mutex_);
    if (const auto it = open_.find(connection); it != open_.end()) it->second.answered = true;
  }
  // The answer is sent: a kept-alive connection waits for its next request from now on.
  static void Completed(void* context, MHD_Connection* connection, void** /*state*/,
                        MHD_RequestTerminationCode /*code*/) {
    auto& self = *static_cast<Deadlines*>(context);
    const std::lock_guard lock(self.mutex_);
    // The descriptor is carried over as it is, so one already shut down stays at -1 and is not
    // shut down again.
    if (const auto it = self.open_.find(connection); it != self.open_.end())
      it->second = {it->second.fd, Steady::now(), false};
  }

 private:
  struct Open {
    int fd = -1;
    Steady::time_point waitingSince;
    bool answered = false;
  };

  // Looks at the table about four times a second, so a late connection is cut up to some 250 ms
  // after its deadline. The mutex is held throughout except during the wait; thus Notify cannot
  // remove a connection, and its socket cannot be closed and its number reused, between the test
  // and the shutdown.
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // No predicate is needed: an early wake-up only means one more look at the table.
      wake_.wait_for(lock, std::chrono::milliseconds(250));
      const Steady::time_point late = Steady::now() - std::chrono::milliseconds(kRequestDeadlineMs);
      for (auto& [connection, open] : open_) {
        if (open.answered || open.fd < 0 || open.waitingSince > late) continue;
        ::shutdown(open.fd, SHUT_RDWR);
        open.fd = -1;  // once is enough
      }
    }
  }

  const MetricsRegistry& registry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<MHD_Connection*, Open> open_;
  bool stop_ = false;
  std::thread thread_;
};

namespace {

// A listening socket on the address, or the errno of the failure.
int Listen(const addrinfo& a, int* fd) {
  *fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (*fd < 0) return errno;
  // SO_REUSEADDR lets a restarted recorder bind its port while old connections still linger in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Keeps an IPv6 socket from taking the IPv4 side of the port as well.
  if (a.ai_family == AF_INET6) ::setsockopt(*fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(*fd, a.ai_addr, a.ai_addrlen) == 0 && ::listen(*fd, SOMAXCONN) == 0) return 0;
  // Saved first, since close may overwrite errno.
  const int error = errno;
  ::close(*fd);
  *fd = -1;
  return error;
}

}  // namespace

// Takes "host:port" or "[host]:port": "[::1]:8080" gives ::1 and 8080, and ":8080" gives the
// default host.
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
    // A second colon means an IPv6 address without brackets, where the port could not be told from
    // the address: "::1" is refused.
    if (colon < 0 || text.indexOf(u':') != colon) return std::nullopt;
    address.host = text.left(colon);
    portText = text.mid(colon + 1);
  }
  if (address.host.isEmpty()) address.host = QString::fromLatin1(kDefaultHost);
  bool ok = false;
  // Port 0 is allowed and lets the system choose a free one. A leading plus is refused separately
  // because toInt would accept it.
  address.port = portText.toInt(&ok);
  if (!ok || address.port < 0 || address.port > 65535 || portText.startsWith(u'+'))
    return std::nullopt;
  return address;
}

MetricsServer::MetricsServer(const MetricsRegistry& registry) : registry_(registry) {}

MetricsServer::~MetricsServer() {
  Stop();
}

// Stops a running server first, so a failed Start leaves none running.
bool MetricsServer::Start(const Address& address, QString* reason) {
  Stop();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const QByteArray host = address.host.toUtf8();
  const QByteArray port = QByteArray::number(address.port);
  if (const int error = getaddrinfo(host.constData(), port.constData(), &hints, &found);
      error != 0) {
    if (reason) *reason = QString::fromLocal8Bit(gai_strerror(error));
    return false;
  }
  deadlines_ = std::make_unique<Deadlines>(registry_);
  int error = 0;
  // A name may resolve to several addresses; they are tried in order and the first on which the
  // daemon starts is the only one served. If none works, the reason is that of the last attempt.
  for (addrinfo* a = found; a != nullptr && daemon_ == nullptr; a = a->ai_next) {
    int fd = -1;
    error = Listen(*a, &fd);
    if (error != 0) continue;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (a->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
    // The timeout of 10 seconds counts idle time and starts again with activity, so a request
    // trickling in slowly is bounded by Deadlines instead. The options are variadic: each value
    // must have exactly the type libmicrohttpd expects, hence 10u.
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Deadlines::Handle, deadlines_.get(), MHD_OPTION_LISTEN_SOCKET,
        fd, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        kPerAddressLimit, MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_NOTIFY_CONNECTION,
        &Deadlines::Notify, deadlines_.get(), MHD_OPTION_NOTIFY_COMPLETED, &Deadlines::Completed,
        deadlines_.get(), MHD_OPTION_END);
    if (daemon_ == nullptr) {
      error = errno ? errno : EINVAL;
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  if (daemon_ == nullptr) {
    deadlines_.reset();
    if (reason) *reason = SystemErrorText(error);
    return false;
  }
  // Asks for the port really bound, which differs from the given one when that was 0.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : address.port;
  return true;
}

void MetricsServer::Stop() {
  if (daemon_ == nullptr) return;
  // The daemon goes first: its callbacks use Deadlines until this call returns.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  deadlines_.reset();
  port_ = 0;
}
