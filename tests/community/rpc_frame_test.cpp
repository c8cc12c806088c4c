/*
 * Checks the coding of RPC frames: a four-byte opcode and a four-byte body length, both
 * little-endian, then a JSON body. Headers are built by hand with le32 so that false lengths can
 * be written, and Source feeds the bytes to the decoder while counting what it asks for. That
 * count shows that an announced length is judged before the body is read.
 */
#include "community/rpc_frame.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace dalvo {
namespace {

// Lowest byte first: 2u << 20 is 0x00200000 and gives 00 00 20 00.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A byte source over a string that records how many bytes were asked for.
struct Source {
  std::string bytes;
  size_t pos = 0;
  size_t asked = 0;
  // The returned reader captures this, so the Source must outlive it and must not be moved
  // meanwhile.
  ReadExact reader() {
    return [this](char* buf, size_t n) -> Status {
      // Counted before the length test, so a request that fails shows up in asked as well.
      asked += n;
      if (bytes.size() - pos < n) return fail("unexpected end");
      std::copy_n(bytes.data() + pos, n, buf);
      pos += n;
      return Status::OK();
    };
  }
};

TEST(RPCFrame, EncodesLittleEndianHeaderAndSortedCompactBody) {
  auto frame = encodeRPCFrame(1, {{"v", 1}, {"client_id", "42"}, {"args", {{"z", 1}, {"a", 2}}}});
  ASSERT_TRUE(frame.ok());
  const std::string body = R"({"args":{"a":2,"z":1},"client_id":"42","v":1})";
  // The explicit length 4 keeps the zero bytes; built from the bare literal, the string would end
  // after \x01.
  EXPECT_EQ(*frame, std::string("\x01\0\0\0", 4) + le32(body.size()) + body);
}

TEST(RPCFrame, RefusesABodyThatIsNotUTF8) {
  // The JSON library throws by default when it dumps invalid UTF-8; the encoder has to return that
  // as a failed result.
  EXPECT_FALSE(encodeRPCFrame(1, {{"state", std::string("\xff\xfe")}}).ok());
}

TEST(RPCFrame, RoundTrip) {
  Source src{*encodeRPCFrame(0, {{"client_id", "1"}, {"v", 1}})};
  auto frame = decodeRPCFrame(src.reader());
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->opcode, 0u);
  EXPECT_EQ(frame->body, (nlohmann::json{{"client_id", "1"}, {"v", 1}}));
}

struct BadFrame {
  std::string name;
  std::string bytes;
  std::string error;  // part of the error text
  // 8 when the header settles the matter, otherwise 8 plus the announced length: 108 for a body of
  // 100, 17 for one of 9.
  size_t maxAsked;    // the most bytes the decoder may ask for
};

class RPCFrameRefuses : public ::testing::TestWithParam<BadFrame> {};

TEST_P(RPCFrameRefuses, WithoutReadingWhatWasAnnounced) {
  Source src{GetParam().bytes};
  auto frame = decodeRPCFrame(src.reader());
  ASSERT_FALSE(frame.ok());
  EXPECT_NE(frame.error().find(GetParam().error), std::string::npos) << frame.error();
  EXPECT_LE(src.asked, GetParam().maxAsked);
}

// The largest length is a case of its own because adding the 8 header bytes to it in 32 bits would
// wrap round to 7 and look small.
INSTANTIATE_TEST_SUITE_P(
    Cases, RPCFrameRefuses,
    ::testing::Values(
        BadFrame{"cut header", std::string("\x01\0\0", 3), "unexpected end", 8},
        BadFrame{"two megabytes announced", le32(1) + le32(2u << 20) + "{}",
                 "frame IPC terlalu besar", 8},
        BadFrame{"largest length field", le32(1) + le32(0xFFFFFFFFu), "frame IPC terlalu besar", 8},
        BadFrame{"one byte above the limit", le32(1) + le32(kMaxRPCBody + 1),
                 "frame IPC terlalu besar", 8},
        BadFrame{"cut body", le32(1) + le32(100) + "{\"cmd\":", "unexpected end", 108},
        BadFrame{"garbage body", le32(1) + le32(9) + "not json{", "bukan JSON", 17},
        BadFrame{"empty body", le32(1) + le32(0), "bukan JSON", 8}),
    testing::CaseName());

TEST(RPCFrame, AcceptsABodyOfExactlyTheLimit) {
  // JSON allows blanks after the value, so padding reaches the exact size (2 + limit - 2) and the
  // body still parses.
  std::string body = "{}" + std::string(kMaxRPCBody - 2, ' ');
  Source src{le32(1) + le32(kMaxRPCBody) + body};
  auto frame = decodeRPCFrame(src.reader());
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_TRUE(frame->body.is_object());
}

}  // namespace
}  // namespace dalvo
