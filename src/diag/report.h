// The diagnostic report's records and the pieces that build it without
// touching the system: rating free space and gate probes, reading FiveM's
// log tails into excerpts, and the plain-text summary for support tickets.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dalvo {

struct DiagCheck {
  std::string name;
  std::string status;  // "ok", "warn" or "err"
  std::string detail;
};

struct CrashLogEntry {
  std::string file;
  std::string path;
  std::int64_t modified = 0;  // ms since the Unix epoch
  std::int64_t size = 0;
  std::string snippet;
};

struct DiagReport {
  bool ok = true;
  std::string generatedAt;  // local "2026-12-16 13:05:09"
  std::string logsDir;      // empty when the FiveM folder is unknown
  std::vector<DiagCheck> checks;
  std::optional<std::vector<CrashLogEntry>> logs;  // null: no folder to list
  std::string summaryText;
};

void to_json(nlohmann::ordered_json& j, const DiagCheck& c);
void to_json(nlohmann::ordered_json& j, const CrashLogEntry& e);
void to_json(nlohmann::ordered_json& j, const DiagReport& r);

inline constexpr std::size_t kLogTailBytes = 65536;
inline constexpr std::size_t kSnippetLines = 14;
inline constexpr int kMaxLogs = 3;

// "Ruang Disk FiveM" from the free bytes of the FiveM folder's volume.
DiagCheck diskCheck(std::uint64_t freeBytes);

// "Gate <name>" from a probe's answer: the connection time in ms or why it failed.
DiagCheck gateCheck(const std::string& gateName, const std::string& host,
                    const Result<double>& probe);

// At most the last max bytes of the file, unchanged (may start mid-line or
// mid-character). Only a regular file that is not a link is read. Open,
// size and read failures are the error.
Result<std::string> readTailText(const std::string& path, std::size_t max);

// The lines worth a support ticket: trimmed, non-empty lines holding an error
// keyword (all non-empty lines when none does), the last 14, joined by LF.
std::string extractLogSnippet(std::string_view text);

// The newest `limit` *.log files of fiveMFolder/logs with their excerpts:
// regular files only, links left out. The logs folder (empty when
// fiveMFolder is) and the list, or nullopt when the folder cannot be listed
// or is itself a link.
struct RecentLogs {
  std::string dir;
  std::optional<std::vector<CrashLogEntry>> logs;
};
RecentLogs readRecentLogs(const std::string& fiveMFolder, int limit);

// The summary text of a report whose other fields are filled.
std::string summaryText(const DiagReport& report, std::string_view version);

}  // namespace dalvo
