// The frame of Discord's local IPC channel, in both directions: opcode and
// body length as unsigned 32-bit little-endian numbers, then the body, a JSON
// text. Frames read from the channel come from another program: their length
// is checked before anything is allocated and their body must be JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace dalvo {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;

// The largest body a received frame may announce.
inline constexpr std::uint32_t kMaxRPCBody = 1'048'576;

struct RPCFrame {
  std::uint32_t opcode = 0;
  nlohmann::json body;
};

// Header and compact body (object members in alphabetical order). Fails when
// the body cannot be serialised (text that is not UTF-8).
Result<std::string> encodeRPCFrame(std::uint32_t opcode, const nlohmann::json& body);

// Reads exactly n bytes into buf or fails.
using ReadExact = std::function<Status(char* buf, std::size_t n)>;

// Reads one frame. Fails on an early end or read error, with "frame IPC
// terlalu besar" (before reading the body) when the length exceeds
// kMaxRPCBody, and when the body is not JSON.
Result<RPCFrame> decodeRPCFrame(const ReadExact& read);

}  // namespace dalvo
