#include "cache/download.h"

#include <charconv>
#include <cinttypes>
#include <filesystem>
#include <map>
#include <memory>

#include "base/http.h"
#include "base/textutil.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace dalvo::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kProgressInterval = 500ms;

// A size for a message: GB with one decimal, MB below a tenth of a GB, so a
// small shortfall never reads "0.0 GB".
std::string sizeText(double bytes) {
  constexpr double kMiB = 1024.0 * 1024.0, kGiB = kMiB * 1024.0;
  if (bytes >= 0.1 * kGiB) return text::format("%.1f GB", bytes / kGiB);
  return text::format("%.1f MB", bytes / kMiB);
}

// The file's size; nothing when it does not exist (or is not a file).
std::optional<std::int64_t> fileSize(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

std::optional<std::string> readVersion(const std::string& path) {
  auto bytes = platform::readFile(path, 4096);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void writeVersion(const std::string& path, const CacheInfo& info) {
  (void)platform::replaceFile(path, versionTag(info));
}

std::string headerOf(const std::map<std::string, std::string>& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::int64_t> parseCount(std::string_view v) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 0) return std::nullopt;
  return n;
}

// A Content-Range of "bytes FIRST-LAST/TOTAL"; total is -1 for "*".
struct ContentRange {
  std::int64_t first = 0, total = -1;
};

std::optional<ContentRange> contentRange(const std::map<std::string, std::string>& headers) {
  const std::string value = headerOf(headers, "content-range");
  std::string_view v = text::trim(value);
  if (v.substr(0, 6) != "bytes ") return std::nullopt;
  v.remove_prefix(6);
  const auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  ContentRange r;
  auto first = parseCount(v.substr(0, dash));
  if (!first || !parseCount(v.substr(dash + 1, slash - dash - 1))) return std::nullopt;
  r.first = *first;
  const std::string_view total = v.substr(slash + 1);
  if (total != "*") {
    auto t = parseCount(total);
    if (!t) return std::nullopt;
    r.total = *t;
  }
  return r;
}

// An entity tag without its weak marker: two answers about the same bytes.
std::string_view tagOf(std::string_view etag) {
  etag = text::trim(etag);
  if (etag.substr(0, 2) == "W/") etag.remove_prefix(2);
  return etag;
}

// If-Range asks for the rest only while the CDN's file is still the probed
// one; otherwise the answer is the whole new file. A weak tag may not be
// used there, so the date stands in for it.
std::optional<std::string> ifRangeValue(const CacheInfo& info) {
  std::string_view etag = text::trim(info.etag);
  if (!etag.empty() && etag.substr(0, 2) != "W/") return std::string(etag);
  if (!info.lastModified.empty()) return info.lastModified;
  return std::nullopt;
}

bool isHttps(std::string_view url) { return text::toLower(url.substr(0, 8)) == "https://"; }

const char* const kChanged =
    "File cache di CDN berubah sejak versinya dicek. Mulai unduhan lagi untuk versi terbaru.";

}  // namespace

std::string dataFilePath(const std::string& folder, bool isZip) {
  return (fs::path(folder) / (isZip ? kZipFile : kBinFile)).string();
}

std::string versionFilePath(const std::string& dataFile) { return dataFile + ".ver"; }

std::string versionTag(const CacheInfo& info) {
  const std::string_view etag = text::trim(info.etag);
  if (etag.empty()) return info.binVersion;
  return info.binVersion + "\n" + std::string(etag);
}

bool versionMatches(std::string_view fileText, const CacheInfo& info) {
  const std::string_view stored = text::trim(fileText);
  if (stored == versionTag(info)) return true;
  return stored.find('\n') == std::string_view::npos && stored == info.binVersion;
}

std::string fallbackDownloadDir() {
  const std::string home = platform::homeFolder();
  fs::path base = home.empty() ? fs::path() : fs::path(home);
  return (base / "Downloads" / "DalvoCache").string();
}

Status fetchSmall(const std::string& address, const std::string& destination, std::stop_token stop,
                  std::int64_t maxBytes) {
  // Whatever a crash left at the ".part" name, link or file, is not written through.
  auto created = platform::StagedFile::create(destination + ".part", 0644);
  if (!created) return fail(created.error());
  std::unique_ptr<platform::StagedFile> out = std::move(*created);
  std::string writeError;
  std::int64_t written = 0;
  http::Request req;
  req.url = address;
  req.timeout = 300s;
  req.stop = stop;
  req.onData = [&](std::string_view chunk) {
    written += static_cast<std::int64_t>(chunk.size());
    if (written > maxBytes) {
      writeError = "berkas lebih besar dari " + sizeText(double(maxBytes));
      return false;
    }
    if (Status s = out->write(chunk); !s.ok()) {
      writeError = s.error();
      return false;
    }
    return true;
  };
  // The body of an error answer is not the installer: stop before writing it.
  long answered = 0;
  req.onResponse = [&answered](long status, const auto&) {
    answered = status;
    return status == 200;
  };
  auto resp = http::fetch(req);
  Status result;
  if (!writeError.empty()) {
    result = fail(writeError);
  } else if (answered != 0 && answered != 200) {
    result = fail("HTTP " + std::to_string(answered));
  } else if (resp && resp->status != 200) {
    result = fail("HTTP " + std::to_string(resp->status));
  } else if (!resp) {
    result = fail(resp.error());
  }
  // A failed fetch drops out, and with it the ".part" file.
  if (result.ok()) result = out->commit(destination);
  return result;
}

Downloader::Downloader(Clock& clock, Hooks hooks) : clock_(clock), hooks_(std::move(hooks)) {
  if (!hooks_.freeSpace) hooks_.freeSpace = platform::freeDiskSpace;
}

Downloader::~Downloader() {
  close();
  wait();
}

Status Downloader::start() {
  std::lock_guard order(joinMu_);
  std::stop_token token;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("launcher sedang ditutup");
    if (cancel_) return fail("download sedang berjalan");
    heldByStatus_ = resumeWhenEnded_ = false;
    cancel_.emplace();
    token = cancel_->get_token();
  }
  // The previous job has given up its stop source; only its last publish
  // may be left, so this join is short.
  if (job_.joinable()) job_.join();
  job_ = std::thread([this, token] { runJobs(token); });
  return {};
}

void Downloader::runJobs(std::stop_token token) {
  for (;;) {
    Status s = runDownload(token);
    DLProgress copy;
    {
      std::lock_guard lock(mu_);
      if (resumeWhenEnded_ && !closed_) {
        // The status that stopped this job let the launcher in again before
        // it had ended: carry on as a fresh job.
        resumeWhenEnded_ = false;
        cancel_.emplace();
        token = cancel_->get_token();
        continue;
      }
      cancel_.reset();
      copy = last_;
    }
    if (s.ok()) return;
    copy.speed = 0;
    copy.eta = -1;
    if (token.stop_requested()) {
      copy.state = "paused";
      copy.message = "Dijeda";
    } else {
      copy.state = "error";
      copy.message = s.error();
    }
    publish(copy);
    return;
  }
}

void Downloader::pause() {
  std::lock_guard lock(mu_);
  heldByStatus_ = resumeWhenEnded_ = false;
  if (cancel_) cancel_->request_stop();
}

void Downloader::holdForStatus() {
  std::lock_guard lock(mu_);
  if (!cancel_) return;
  if (!cancel_->stop_requested()) {
    cancel_->request_stop();
    heldByStatus_ = true;
  } else if (resumeWhenEnded_) {
    resumeWhenEnded_ = false;
    heldByStatus_ = true;
  }
}

void Downloader::releaseStatusHold() {
  {
    std::lock_guard lock(mu_);
    if (!heldByStatus_ || closed_) return;
    heldByStatus_ = false;
    if (cancel_) {
      resumeWhenEnded_ = true;
      return;
    }
  }
  (void)start();  // "download sedang berjalan" only if the player was quicker
}

void Downloader::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  pause();
}

bool Downloader::whileIdle(const std::function<void()>& f) {
  std::lock_guard lock(mu_);
  if (cancel_) return false;
  f();
  return true;
}

void Downloader::wait() {
  std::lock_guard order(joinMu_);
  if (job_.joinable()) job_.join();
}

DLProgress Downloader::state() {
  std::lock_guard lock(mu_);
  return last_;
}

void Downloader::publish(const DLProgress& p) {
  {
    std::lock_guard lock(mu_);
    last_ = p;
  }
  if (hooks_.emit) hooks_.emit(p);
}

void Downloader::syncLocalDownloadState(const CacheInfo& info) {
  if (!info.ok || info.size <= 0 || info.dir.empty()) return;
  std::lock_guard lock(mu_);
  if (cancel_) return;
  const std::string data = dataFilePath(info.dir, info.isZip);
  const std::string ver = versionFilePath(data);
  const auto version = readVersion(ver);
  const auto have = fileSize(data);

  DLProgress idle;
  idle.total = info.size;
  idle.path = data;
  if (!have || *have == 0 || *have > info.size) {
    last_ = idle;
    return;
  }
  if (*have == info.size) {
    if (version && !versionMatches(*version, info)) {
      last_ = idle;
      return;
    }
    if (!version) writeVersion(ver, info);
    last_ = DLProgress{"done", *have, info.size, 100,
                       0,      0,     data,      "File cache sudah lengkap dan siap diekstrak."};
    return;
  }
  if (version && versionMatches(*version, info)) {
    last_ = DLProgress{"paused", *have, info.size, double(*have) / double(info.size) * 100,
                       0,        -1,    data,      "Unduhan sebelumnya ditemukan. Klik Lanjutkan."};
    return;
  }
  last_ = idle;
}

Status Downloader::runDownload(std::stop_token stop) {
  const CacheInfo info = hooks_.probe();
  if (!info.ok) return fail("gagal cek versi cache: " + info.error);
  if (info.size <= 0) return fail("ukuran file tidak diketahui dari CDN");

  const std::string folder = hooks_.downloadDir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("membuat folder " + folder + ": " + ec.message());
  const std::string data = dataFilePath(folder, info.isZip);
  const std::string ver = versionFilePath(data);

  std::int64_t have = 0;
  if (auto size = fileSize(data)) {
    have = *size;
    if (have == info.size) {
      writeVersion(ver, info);
      publish(DLProgress{"done", have, info.size, 100, 0, 0, data,
                         "File cache sudah lengkap dan siap diekstrak."});
      return {};
    }
    if (have > info.size) {
      fs::remove(data, ec);
      have = 0;
    }
  }
  // The version file names the build the data file is being filled with
  // before its first byte arrives, so a part of another build never continues.
  auto version = readVersion(ver);
  if (!version || !versionMatches(*version, info)) {
    if (have > 0) {
      fs::remove(data, ec);
      have = 0;
    }
    writeVersion(ver, info);
  }

  if (auto free = hooks_.freeSpace(folder)) {
    const std::int64_t need = info.size - have;
    if (static_cast<std::int64_t>(*free) < need)
      return fail("ruang disk kurang: butuh " + sizeText(double(need)) + ", tersedia " +
                  sizeText(double(*free)));
  }

  DLProgress rec{"downloading", have, info.size, 0, 0, -1, data, ""};
  publish(rec);

  std::string lastError;
  for (int attempt = 0;; ++attempt) {
    if (attempt > kRetries) return fail(lastError);
    if (attempt > 0) {
      rec.message = "Koneksi terputus, mencoba lagi (" + std::to_string(attempt) + "/" +
                    std::to_string(kRetries) + ")...";
      publish(rec);
      if (!clock_.sleepFor(std::chrono::seconds(attempt * 2), stop)) return fail("download dijeda");
    }
    Attempt got = transfer(stop, data, rec, info);
    if (got.outcome == Attempt::kDone) break;
    {
      // The pause or error published at the end shows what is in the file,
      // not what the last throttled progress said.
      std::lock_guard lock(mu_);
      last_.downloaded = rec.downloaded;
      last_.percent = double(rec.downloaded) / double(info.size) * 100;
    }
    if (stop.stop_requested() || got.outcome == Attempt::kGiveUp) return fail(got.error);
    lastError = got.error;
  }

  rec.state = "done";
  rec.percent = 100;
  rec.speed = 0;
  rec.eta = 0;
  rec.message = "Download selesai";
  publish(rec);
  return {};
}

Downloader::Attempt Downloader::transfer(std::stop_token stop, const std::string& path,
                                         DLProgress& rec, const CacheInfo& info) {
  std::int64_t have = fileSize(path).value_or(0);
  http::Request req;
  req.url = info.binUrl;
  req.stop = stop;
  if (have > 0) {
    req.headers.push_back({"Range", "bytes=" + std::to_string(have) + "-"});
    if (auto validator = ifRangeValue(info)) req.headers.push_back({"If-Range", *validator});
  }

  std::unique_ptr<platform::OutputFile> file;
  std::int64_t attemptStart = have;
  long answered = 0;
  // Why the attempt stopped on our side; giveUp when another attempt cannot
  // help (the CDN broke the probe's promise, the disk refused the bytes).
  std::string failure;
  bool giveUp = false;
  bool overran = false;  // the body went past the probed size
  auto stopWith = [&](std::string why, bool final) {
    failure = std::move(why);
    giveUp = final;
    return false;
  };
  auto intervalStart = clock_.steadyNow();
  std::int64_t intervalBytes = 0;

  req.allowRedirect = [&](const std::string& next) {
    if (isHttps(req.url) && !isHttps(next))
      return stopWith("CDN mengalihkan unduhan ke alamat tanpa https: " + next, true);
    return true;
  };
  req.onResponse = [&](long status, const std::map<std::string, std::string>& headers) {
    answered = status;
    if (status != 200 && status != 206) return false;
    const std::string etag = headerOf(headers, "etag");
    if (!etag.empty() && !info.etag.empty() && tagOf(etag) != tagOf(info.etag))
      return stopWith(kChanged, true);
    if (status == 206) {
      // Only a range that starts where the file ends, of the probed file,
      // continues it; anything else would splice foreign bytes in.
      auto range = contentRange(headers);
      if (!range) return stopWith("CDN mengirim 206 tanpa Content-Range yang sah", false);
      if (range->total >= 0 && range->total != info.size) return stopWith(kChanged, true);
      if (range->first != have)
        return stopWith("CDN mengirim rentang yang salah (mulai " + std::to_string(range->first) +
                            ", diminta " + std::to_string(have) + ")",
                        false);
    } else {
      // A compressed answer's length is not the file's.
      const std::string encoding = text::toLower(text::trim(headerOf(headers, "content-encoding")));
      auto length = parseCount(text::trim(headerOf(headers, "content-length")));
      if (length && (encoding.empty() || encoding == "identity") && *length != info.size)
        return stopWith(kChanged, true);
      have = attemptStart = 0;
    }
    auto opened = have > 0 ? platform::OutputFile::resume(path, have)
                           : platform::OutputFile::create(path, 0644);
    if (!opened) return stopWith("Gagal menulis file cache ke disk: " + opened.error(), true);
    file = std::move(*opened);
    rec.state = "downloading";
    rec.message.clear();
    intervalStart = clock_.steadyNow();
    intervalBytes = 0;
    return true;
  };
  req.onData = [&](std::string_view chunk) {
    // Never more than the probed size, whatever the body's length says.
    if (static_cast<std::int64_t>(chunk.size()) > info.size - have) {
      overran = true;
      return stopWith("CDN mengirim lebih dari " + std::to_string(info.size) +
                          " byte yang dijanjikan; unduhan dihentikan",
                      true);
    }
    if (Status s = file->write(chunk); !s.ok())
      return stopWith("Gagal menulis file cache ke disk: " + s.error(), true);
    have += static_cast<std::int64_t>(chunk.size());
    intervalBytes += static_cast<std::int64_t>(chunk.size());
    const auto now = clock_.steadyNow();
    if (now - intervalStart >= kProgressInterval) {
      const double secs = std::chrono::duration<double>(now - intervalStart).count();
      const double rate = intervalBytes / secs;
      rec.speed = rec.speed == 0 ? rate : 0.3 * rate + 0.7 * rec.speed;
      rec.downloaded = have;
      rec.percent = double(have) / double(info.size) * 100;
      rec.eta = rec.speed > 1 ? static_cast<std::int64_t>((info.size - have) / rec.speed) : -1;
      publish(rec);
      intervalStart = now;
      intervalBytes = 0;
    }
    return true;
  };

  auto resp = http::fetch(req);
  if (file) {
    if (Status closed = file->close(); !closed.ok() && failure.empty())
      stopWith("Gagal menulis file cache ke disk: " + closed.error(), true);
  }
  if (overran) {
    // The bytes of a body longer than the build are no part of it: a later
    // job must not find them and take the file for complete.
    std::error_code ec;
    fs::resize_file(path, static_cast<std::uintmax_t>(attemptStart), ec);
  }
  // After a failure, what reached the disk rather than what was handed over.
  if (!failure.empty()) have = fileSize(path).value_or(have);
  rec.downloaded = have;
  if (!failure.empty()) return {giveUp ? Attempt::kGiveUp : Attempt::kRetry, failure};
  if (!resp) {
    if (answered != 0 && answered != 200 && answered != 206)
      return {Attempt::kRetry, "CDN membalas HTTP " + std::to_string(answered)};
    return {Attempt::kRetry, resp.error()};
  }
  if (resp->status != 200 && resp->status != 206)
    return {Attempt::kRetry, "CDN membalas HTTP " + std::to_string(resp->status)};
  if (have != info.size)
    return {Attempt::kRetry, "ukuran tidak lengkap (" + std::to_string(have) + " dari " +
                                 std::to_string(info.size) + " byte)"};
  return {Attempt::kDone, {}};
}

}  // namespace dalvo::cache
