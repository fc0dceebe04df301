#pragma once

#include <QString>
#include <optional>

class MetricsRegistry;
struct MHD_Daemon;

// The metrics endpoint: libmicrohttpd serves GET /metrics on its own thread, in the Prometheus
// text format, or in OpenMetrics when the scraper's Accept header asks for it.
class MetricsServer {
 public:
  static constexpr int kDefaultPort = 9478;
  static constexpr const char* kDefaultHost = "127.0.0.1";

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
  // when it cannot.
  bool Start(const Address& address);
  void Stop();
  // The port listened on, once started.
  int Port() const { return port_; }

 private:
  const MetricsRegistry& registry_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};
