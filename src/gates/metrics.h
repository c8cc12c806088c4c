// The server's population history and figures from the statistics site, and
// the process-wide cache that serves them for 120 s (and stale on failure).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "gates/server_doc.h"

namespace dalvo {

struct MetricPoint {
  long long t = 0;  // Unix ms
  int n = 0;
};

struct Metrics {
  bool ok = false;
  int players = 0, avg = 0, peak = 0, min = 0, rank = 0;
  std::vector<MetricPoint> series;  // null in JSON when empty
  long long updated = 0;
  std::string error;
};

void to_json(nlohmann::ordered_json& j, const Metrics& m);
inline void fillLocked(Metrics& m, const std::string& msg) { m.error = msg; }

// The figures and history of a decoded server document; points whose time
// does not parse are left out, the rest kept in the site's order.
Metrics metricsFromDoc(const ServerDoc& doc);

Result<Metrics> fetchMetrics(const std::string& metricsId);

inline constexpr std::chrono::seconds kMetricsFresh{120};

// The last successful answer and when it came. Thread-safe: get holds the
// cache's mutex for the whole call, the fetch included, so one fetch runs at
// a time and concurrent callers wait for it.
class MetricsCache {
 public:
  using Fetch = std::function<Result<Metrics>()>;
  explicit MetricsCache(Clock& clock) : clock_(clock) {}

  Metrics get(const Fetch& fetch);

 private:
  Clock& clock_;
  std::mutex metricsMu_;
  std::optional<Metrics> metricsCache_;
  std::chrono::steady_clock::time_point metricsAt_;
};

}  // namespace dalvo
