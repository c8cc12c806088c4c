#include "cache/download.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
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
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

std::string printf1(const char* fmt, double a, double b) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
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
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  return std::string(text::trim(*bytes));
}

void writeVersion(const std::string& path, const std::string& version) {
  (void)platform::replaceFile(path, version);
}

// The first byte position of a Content-Range ("bytes 100-199/200"), if any.
std::optional<std::int64_t> rangeStart(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-range");
  if (it == headers.end()) return std::nullopt;
  std::string_view v = text::trim(it->second);
  if (v.substr(0, 6) != "bytes ") return std::nullopt;
  v.remove_prefix(6);
  std::int64_t start = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), start);
  if (ec != std::errc() || p == v.data() || p == v.data() + v.size() || *p != '-')
    return std::nullopt;
  return start;
}

}  // namespace

std::string dataFilePath(const std::string& folder, bool isZip) {
  return (fs::path(folder) / (isZip ? kZipFile : kBinFile)).string();
}

std::string versionFilePath(const std::string& dataFile) { return dataFile + ".ver"; }

std::string fallbackDownloadDir() {
  const std::string home = platform::env("HOME");
  fs::path base = home.empty() ? fs::path() : fs::path(home);
  return (base / "Downloads" / "DalvoCache").string();
}

Status fetchSmall(const std::string& address, const std::string& destination) {
  const std::string part = destination + ".part";
  std::error_code ec;
  fs::remove(part, ec);  // whatever a crash left, link or file, is not written through
  auto created = platform::OutputFile::create(part, 0644);
  if (!created) return fail(created.error());
  std::unique_ptr<platform::OutputFile> out = std::move(*created);
  std::string writeError;
  http::Request req;
  req.url = address;
  req.timeout = 300s;
  req.onData = [&](std::string_view chunk) {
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
  if (Status closed = out->close(); !closed.ok() && result.ok()) result = closed;
  if (result.ok()) {
    fs::rename(part, destination, ec);
    if (ec) result = fail("rename " + part + ": " + ec.message());
  }
  if (!result.ok()) fs::remove(part, ec);
  return result;
}

Downloader::Downloader(Clock& clock, Hooks hooks) : clock_(clock), hooks_(std::move(hooks)) {
  if (!hooks_.freeSpace) hooks_.freeSpace = platform::freeDiskSpace;
}

Downloader::~Downloader() {
  pause();
  wait();
}

Status Downloader::start() {
  std::lock_guard order(joinMu_);
  std::stop_token token;
  {
    std::lock_guard lock(mu_);
    if (cancel_) return fail("download sedang berjalan");
    cancel_.emplace();
    token = cancel_->get_token();
  }
  // The previous job has given up its stop source; only its last publish
  // may be left, so this join is short.
  if (job_.joinable()) job_.join();
  job_ = std::thread([this, token] {
    Status s = runDownload(token);
    DLProgress copy;
    {
      std::lock_guard lock(mu_);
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
  });
  return {};
}

void Downloader::pause() {
  std::lock_guard lock(mu_);
  if (cancel_) cancel_->request_stop();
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
    if (version && *version != info.binVersion) {
      last_ = idle;
      return;
    }
    if (!version) writeVersion(ver, info.binVersion);
    last_ = DLProgress{"done", *have, info.size, 100,
                       0,      0,     data,      "File cache sudah lengkap dan siap diekstrak."};
    return;
  }
  if (version && *version == info.binVersion) {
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
      writeVersion(ver, info.binVersion);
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
  if (!version || *version != info.binVersion) {
    if (have > 0) {
      fs::remove(data, ec);
      have = 0;
    }
    writeVersion(ver, info.binVersion);
  }

  if (auto free = hooks_.freeSpace(folder)) {
    const std::int64_t need = info.size - have;
    if (static_cast<std::int64_t>(*free) < need)
      return fail(printf1("ruang disk kurang: butuh %.1f GB, tersedia %.1f GB", need / kGiB,
                          static_cast<double>(*free) / kGiB));
  }

  DLProgress rec{"downloading", have, info.size, 0, 0, -1, data, ""};
  publish(rec);

  Status lastError;
  for (int attempt = 0;; ++attempt) {
    if (attempt > kRetries) return lastError;
    if (attempt > 0) {
      rec.message = "Koneksi terputus, mencoba lagi (" + std::to_string(attempt) + "/" +
                    std::to_string(kRetries) + ")...";
      publish(rec);
      if (!clock_.sleepFor(std::chrono::seconds(attempt * 2), stop)) return fail("download dijeda");
    }
    auto got = transfer(stop, data, rec, info);
    if (got) break;
    {
      // The pause or error published at the end shows what is in the file,
      // not what the last throttled progress said.
      std::lock_guard lock(mu_);
      last_.downloaded = rec.downloaded;
      last_.percent = double(rec.downloaded) / double(info.size) * 100;
    }
    if (stop.stop_requested()) return fail(got.error());
    lastError = fail(got.error());
  }

  rec.state = "done";
  rec.percent = 100;
  rec.speed = 0;
  rec.eta = 0;
  rec.message = "Download selesai";
  publish(rec);
  return {};
}

Result<std::int64_t> Downloader::transfer(std::stop_token stop, const std::string& path,
                                          DLProgress& rec, const CacheInfo& info) {
  std::int64_t have = fileSize(path).value_or(0);
  http::Request req;
  req.url = info.binUrl;
  req.stop = stop;
  if (have > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(have) + "-"});

  std::unique_ptr<platform::OutputFile> file;
  long answered = 0;
  std::string failure;
  auto intervalStart = clock_.steadyNow();
  std::int64_t intervalBytes = 0;

  req.onResponse = [&](long status, const std::map<std::string, std::string>& headers) {
    answered = status;
    if (status == 206) {
      // A range that starts elsewhere than the file ends would splice the
      // wrong bytes into the archive.
      if (auto start = rangeStart(headers); start && *start != have) {
        failure = "CDN mengirim rentang yang salah (mulai " + std::to_string(*start) +
                  ", diminta " + std::to_string(have) + ")";
        return false;
      }
    } else if (status != 200) {
      return false;
    } else {
      have = 0;
    }
    auto opened = have > 0 ? platform::OutputFile::resume(path, have)
                           : platform::OutputFile::create(path, 0644);
    if (!opened) {
      failure = opened.error();
      return false;
    }
    file = std::move(*opened);
    rec.state = "downloading";
    rec.message.clear();
    intervalStart = clock_.steadyNow();
    intervalBytes = 0;
    return true;
  };
  req.onData = [&](std::string_view chunk) {
    if (Status s = file->write(chunk); !s.ok()) {
      failure = s.error();
      return false;
    }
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
    if (Status closed = file->close(); !closed.ok() && failure.empty()) failure = closed.error();
  }
  rec.downloaded = have;
  if (!failure.empty()) return fail(failure);
  if (!resp) {
    if (answered != 0 && answered != 200 && answered != 206)
      return fail("CDN membalas HTTP " + std::to_string(answered));
    return fail(resp.error());
  }
  if (resp->status != 200 && resp->status != 206)
    return fail("CDN membalas HTTP " + std::to_string(resp->status));
  if (have != info.size)
    return fail("ukuran tidak lengkap (" + std::to_string(have) + " dari " +
                std::to_string(info.size) + " byte)");
  return have;
}

}  // namespace dalvo::cache
