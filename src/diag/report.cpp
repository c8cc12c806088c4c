#include "diag/report.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/textutil.h"
#include "base/utf8.h"
#include "platform/files.h"

namespace dalvo {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const DiagCheck& c) {
  j = {{"name", c.name}, {"status", c.status}, {"detail", c.detail}};
}

void to_json(nlohmann::ordered_json& j, const CrashLogEntry& e) {
  j = {{"file", e.file},
       {"path", e.path},
       {"modified", e.modified},
       {"size", e.size},
       {"snippet", e.snippet}};
}

void to_json(nlohmann::ordered_json& j, const DiagReport& r) {
  j = {{"ok", r.ok}, {"generatedAt", r.generatedAt}, {"logsDir", r.logsDir}, {"checks", r.checks}};
  if (r.logs)
    j["logs"] = *r.logs;
  else
    j["logs"] = nullptr;
  j["summaryText"] = r.summaryText;
}

namespace {

constexpr std::string_view kKeywords[] = {"error",  "crash",  "exception", "fatal",
                                          "assert", "failed", "disconnect"};

std::int64_t epochMillis(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

}  // namespace

DiagCheck diskCheck(std::uint64_t freeBytes) {
  const double gb = static_cast<double>(freeBytes) / static_cast<double>(1ull << 30);
  const char* status = gb < 5 ? "err" : gb < 15 ? "warn" : "ok";
  return {"Ruang Disk FiveM", status, text::format("%.1f GB tersedia", gb)};
}

DiagCheck gateCheck(const std::string& gateName, const std::string& host,
                    const Result<double>& probe) {
  DiagCheck c{"Gate " + gateName, "", ""};
  if (!probe) {
    c.status = "err";
    c.detail = host + " — gagal (" + probe.error() + ")";
    return c;
  }
  // The rating uses the exact time; the detail shows whole milliseconds.
  c.status = *probe >= 120.0 ? "warn" : "ok";
  c.detail = host + text::format(" — terhubung (%.0f ms)", *probe);
  return c;
}

Result<std::string> readTailText(const std::string& path, std::size_t max) {
  return platform::readFileTail(path, max);
}

std::string extractLogSnippet(std::string_view text) {
  std::vector<std::string_view> lines, picked;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  for (std::string_view line : lines) {
    const std::string lower = text::toLower(line);
    if (std::any_of(std::begin(kKeywords), std::end(kKeywords),
                    [&](std::string_view k) { return lower.find(k) != std::string::npos; }))
      picked.push_back(line);
  }
  if (picked.empty()) picked = lines;
  const std::size_t from = picked.size() > kSnippetLines ? picked.size() - kSnippetLines : 0;
  std::string out;
  for (std::size_t i = from; i < picked.size(); ++i) {
    if (i > from) out += '\n';
    out.append(picked[i]);
  }
  return out;
}

RecentLogs readRecentLogs(const std::string& fiveMFolder, int limit) {
  RecentLogs out;
  if (fiveMFolder.empty()) return out;
  out.dir = (fs::path(fiveMFolder) / "logs").string();
  std::error_code ec;
  // The report prints what it reads: a logs folder that is a link could show
  // any folder's files, so only FiveM's own folder is listed.
  if (fs::is_symlink(fs::symlink_status(out.dir, ec))) return out;
  fs::directory_iterator it(out.dir, ec);
  if (ec) return out;
  struct Candidate {
    fs::path path;
    fs::file_time_type modified;
    std::uintmax_t size;
  };
  std::vector<Candidate> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return out;
    std::error_code infoErr;
    // Regular files only, and never through a link: opening a pipe named
    // *.log would block the report, and a link could put any file the user
    // may read into a report meant to be pasted into a support ticket.
    if (!fs::is_regular_file(it->symlink_status(infoErr)) || infoErr) continue;
    if (!text::endsWith(text::toLower(it->path().filename().string()), ".log")) continue;
    const auto modified = it->last_write_time(infoErr);
    if (infoErr) continue;
    const auto size = it->file_size(infoErr);
    if (infoErr) continue;
    found.push_back({it->path(), modified, size});
  }
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
  if (found.size() > static_cast<std::size_t>(limit)) found.resize(limit);
  std::vector<CrashLogEntry> logs;
  for (const Candidate& c : found) {
    CrashLogEntry e;
    e.file = utf8::replaceInvalid(c.path.filename().string());
    e.path = utf8::replaceInvalid(c.path.string());
    e.modified = epochMillis(c.modified);
    e.size = static_cast<std::int64_t>(c.size);
    auto tail = readTailText(c.path.string(), kLogTailBytes);
    e.snippet = utf8::replaceInvalid(extractLogSnippet(tail ? *tail : std::string()));
    logs.push_back(std::move(e));
  }
  out.logs = std::move(logs);
  return out;
}

std::string summaryText(const DiagReport& report, std::string_view version) {
  std::string s;
  const auto line = [&s](std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts) s.append(p);
    s += '\n';
  };
  line({"=== Laporan Diagnostik Dalvo Launcher v", version, " ==="});
  line({"Waktu: ", report.generatedAt});
  line({});
  for (const DiagCheck& c : report.checks)
    line({"[", text::toUpper(c.status), "] ", c.name, ": ", c.detail});
  if (report.logs && !report.logs->empty()) {
    const CrashLogEntry& newest = report.logs->front();
    line({});
    line({"--- Log Terbaru (", newest.file, ") ---"});
    line({newest.snippet});
  }
  return s;
}

}  // namespace dalvo
