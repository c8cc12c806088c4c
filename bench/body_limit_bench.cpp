// The browser shell's peak resident memory (VmHWM) while it refuses call
// bodies far over its 1 MiB limit: 64 MiB with a length, 100 MiB in chunks,
// 100 MiB without a length, and a gzip body that inflates to 64 MiB.
//
//   build/bench/body_limit_bench
#include <zlib.h>

#include <cstdio>
#include <string>
#include <thread>

#include "shell/raw_client.h"
#include "support/launcher.h"

namespace {

// A single deflate call with Z_FINISH is enough because deflateBound sizes the output for the
// worst case. The input length is cast to uInt, so the text must stay below 4 GiB.
std::string gzip(const std::string& plain) {
  z_stream z{};
  // 31 is a 15-bit window plus 16, which makes zlib write a gzip header and trailer instead of its
  // own format.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

int main() {
  dalvo::testing::Launcher l;
  // 2 + 65534 bytes make 64 KiB, so 1024 pieces equal the declared 67108864 bytes and 1600 pieces
  // make 100 MiB.
  const std::string block = "[]" + std::string(65534, ' ');
  char size[16];
  // Chunk sizes are hexadecimal: 65536 gives "10000" and a line break.
  std::snprintf(size, sizeof size, "%zx\r\n", block.size());
  const std::string chunk = size + block + "\r\n";
  const std::string bomb = gzip("[]" + std::string(64 << 20, ' '));
  struct Case {
    const char* name;
    std::string headers;
    const std::string* piece;
    int pieces;
  } cases[] = {
      {"64 MiB with a length", "Content-Length: 67108864\r\n", &block, 1024},
      {"100 MiB in chunks", "Transfer-Encoding: chunked\r\n", &chunk, 1600},
      {"100 MiB without a length", "", &block, 1600},
      {"gzip inflating to 64 MiB",
       "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n", &bomb,
       1},
  };
  // Peak RSS never falls, so each case's figure also contains the peaks of the cases before it.
  const long before = l.process().peakRssKiB();
  for (const auto& c : cases) {
    dalvo::testing::RawClient raw(l.port());
    raw.send("POST /api/call/GetConfig HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l.port()) +
             "\r\nX-Dalvo-Token: " + l.token() + "\r\n" + c.headers + "\r\n");
    // Sending on its own thread lets the answer be read while the body is still going out. A
    // failed send ends the loop early.
    std::thread sender([&] {
      for (int i = 0; i < c.pieces && raw.send(*c.piece); ++i) {
      }
      raw.endSending();
    });
    const std::string answer = raw.readToEnd();
    sender.join();
    std::printf("%-26s %s, peak RSS %.1f MB\n", c.name, answer.substr(0, answer.find('\r')).c_str(),
                l.process().peakRssKiB() / 1024.0);
  }
  std::printf("peak RSS before the bodies %.1f MB\n", before / 1024.0);
  return 0;
}
