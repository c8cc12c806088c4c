/*
 * Builds the population figures from the server document and keeps the last good result.
 * MetricsCache::get answers from memory while that is fresh, otherwise calls the fetch it is
 * given, and falls back to the old result when that fails.
 */
#include "gates/metrics.h"

#include "gates/rfc3339.h"

namespace dalvo {

void to_json(nlohmann::ordered_json& j, const Metrics& m) {
  j = {{"ok", m.ok},   {"players", m.players}, {"avg", m.avg},      {"peak", m.peak},
       {"min", m.min}, {"rank", m.rank},       {"series", nullptr}, {"updated", m.updated}};
  if (!m.series.empty()) {
    auto& s = j["series"] = nlohmann::ordered_json::array();
    for (const MetricPoint& p : m.series) s.push_back({{"t", p.t}, {"n", p.n}});
  }
  if (!m.error.empty()) j["error"] = m.error;
}

Metrics metricsFromDoc(const ServerDoc& doc) {
  Metrics m;
  m.ok = true;
  m.players = doc.players;
  m.avg = doc.avgPlayers;
  m.peak = doc.maxPlayers;
  m.min = doc.minPlayers;
  m.rank = doc.rank;
  m.series.reserve(doc.playerCounts.size());
  for (const PlayerCount& pc : doc.playerCounts) {
    // Points whose time does not parse are dropped, so the series may be shorter than
    // playerCounts.
    if (auto t = parseRFC3339Millis(pc.timestmap)) m.series.push_back({*t, pc.playerCount});
  }
  // Takes the last point kept, not the latest time: the document's order decides.
  m.updated = m.series.empty() ? 0 : m.series.back().t;
  return m;
}

Result<Metrics> fetchMetrics(const std::string& metricsId) {
  auto doc = fetchServerDoc(metricsId);
  if (!doc) return fail(doc.error());
  return metricsFromDoc(*doc);
}

Metrics MetricsCache::get(const Fetch& fetch) {
  // Held during the fetch as well, so callers arriving meanwhile wait and then find the fresh
  // answer instead of asking again.
  std::lock_guard lock(metricsMu_);
  if (metricsCache_ && clock_.steadyNow() - metricsAt_ < kMetricsFresh) return *metricsCache_;
  auto fresh = fetch();
  if (fresh) {
    metricsCache_ = *fresh;
    metricsAt_ = clock_.steadyNow();
    return *fresh;
  }
  // A stale answer is still an answer; the next call tries the site again.
  if (metricsCache_) return *metricsCache_;
  Metrics m;
  m.error = fresh.error();
  return m;
}

}  // namespace dalvo
