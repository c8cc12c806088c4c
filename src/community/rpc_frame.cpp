#include "community/rpc_frame.h"

namespace dalvo {

namespace {

void putLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t getLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

Result<std::string> encodeRPCFrame(std::uint32_t opcode, const nlohmann::json& body) {
  std::string text;
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("frame IPC: ") + e.what());
  }
  if (text.size() > UINT32_MAX) return fail("frame IPC terlalu besar");
  std::string out;
  out.reserve(8 + text.size());
  putLE32(out, opcode);
  putLE32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
  return out;
}

Result<RPCFrame> decodeRPCFrame(const ReadExact& read) {
  unsigned char header[8];
  if (Status s = read(reinterpret_cast<char*>(header), sizeof header); !s) return fail(s.error());
  RPCFrame frame;
  frame.opcode = getLE32(header);
  const std::uint32_t length = getLE32(header + 4);
  if (length > kMaxRPCBody) return fail("frame IPC terlalu besar");
  std::string body(length, '\0');
  if (length > 0) {
    if (Status s = read(body.data(), length); !s) return fail(s.error());
  }
  frame.body = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (frame.body.is_discarded()) return fail("frame IPC rusak: isi bukan JSON");
  return frame;
}

}  // namespace dalvo
