#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/http.h"
#include "demo/routes.h"

namespace dalvo::demo {
namespace {

namespace fs = std::filesystem;
constexpr size_t kPiece = 64 * 1024;

std::string httpDate(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  const std::time_t secs = std::chrono::system_clock::to_time_t(sys);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kuldo CDN (demo)</title></head>"
    "<body><h1>Kuldo Roleplay CDN</h1><p>Server cache: <a href=\"/DalvoCache.zip\">"
    "DalvoCache.zip</a></p></body></html>";

}  // namespace

void addCdnRoutes(httplib::Server& server, const std::string& archive,
                  std::uint64_t bytesPerSecond) {
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPage, "text/html; charset=utf-8");
  });
  server.Get("/DalvoCache.zip", [archive, bytesPerSecond](const httplib::Request&,
                                                          httplib::Response& res) {
    std::error_code ec;
    const auto size = fs::file_size(archive, ec);
    const auto mtime = fs::last_write_time(archive, ec);
    if (ec) {
      res.status = 404;
      return;
    }
    res.set_header("Last-Modified", httpDate(mtime));
    // One reader per answer, paced from the moment it starts sending.
    auto file = std::make_shared<std::ifstream>(archive, std::ios::binary);
    auto start = std::make_shared<std::chrono::steady_clock::time_point>();
    auto sent = std::make_shared<std::uint64_t>(0);
    res.set_content_provider(
        size, "application/zip",
        [file, start, sent, bytesPerSecond](size_t offset, size_t length, httplib::DataSink& sink) {
          if (*sent == 0) *start = std::chrono::steady_clock::now();
          std::string buf(std::min(length, kPiece), '\0');
          file->seekg(static_cast<std::streamoff>(offset));
          file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
          if (file->gcount() <= 0) return false;
          buf.resize(static_cast<size_t>(file->gcount()));
          if (!sink.write(buf.data(), buf.size())) return false;
          *sent += buf.size();
          if (bytesPerSecond > 0) {
            const auto due = *start + std::chrono::microseconds(*sent * 1'000'000 / bytesPerSecond);
            std::this_thread::sleep_until(due);
          }
          return true;
        });
  });
}

}  // namespace dalvo::demo
