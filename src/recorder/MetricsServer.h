#pragma once

#include <QString>
#include <memory>
#include <optional>

class MetricsRegistry;
struct MHD_Daemon;

// The metrics endpoint: libmicrohttpd serves GET /metrics on its own thread, in the Prometheus
// text format, or in OpenMetrics when the scraper's Accept header asks for it.
//
// One address holds at most kPerAddressLimit connections, all together at most kConnectionLimit,
// and a connection whose request has not come whole kRequestDeadlineMs after it was accepted (or
// after its last answer) is shut down: libmicrohttpd's own time-out counts only idle time, which a
// client sending a byte now and then never reaches. A request is answered as soon as its header
// is in; a body is never read.
class MetricsServer {
 public:
  static constexpr int kDefaultPort = 9478;
  static constexpr const char* kDefaultHost = "127.0.0.1";
  static constexpr unsigned kConnectionLimit = 256;
  static constexpr unsigned kPerAddressLimit = 16;
  static constexpr int kRequestDeadlineMs = 5000;

  struct Address {
    QString host;
    int port = 0;
  };
  // "HOST:PORT", "[IPv6]:PORT" or ":PORT" (loopback); nothing when it is not of that form.
  static std::optional<Address> ParseAddress(const QString& text);

  explicit MetricsServer(const MetricsRegistry& registry);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Listens on the address (a numeric address or a host name; port 0 picks a free port). False
  // when it cannot; `reason` then tells the system's reason.
  bool Start(const Address& address, QString* reason = nullptr);
  void Stop();
  // The port listened on, once started.
  int Port() const { return port_; }

 private:
  class Deadlines;

  const MetricsRegistry& registry_;
  std::unique_ptr<Deadlines> deadlines_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};
