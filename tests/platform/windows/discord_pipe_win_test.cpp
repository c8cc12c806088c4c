// Discord's pipe on Windows: the first of discord-ipc-0..9 that opens is the
// one used; bytes cross both ways in any amount; a silent or full pipe ends
// at the deadline; shutdown from another thread ends a blocked call and
// every later one; the peer's end is an error, after what it wrote.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/utf16_win.h"
#include "support/case_name.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::string discordName(int index) { return "\\\\.\\pipe\\discord-ipc-" + std::to_string(index); }

// Whether anything serves the pipe name now (a Discord client on this machine).
bool served(const std::string& name) {
  return WaitNamedPipeW(platform::win::widen(name).c_str(), 1) ||
         GetLastError() != ERROR_FILE_NOT_FOUND;
}

// The server's end of a pipe, driven by the test.
class PipeServer {
 public:
  explicit PipeServer(const std::string& name, DWORD buffer = 4096) {
    h_ = CreateNamedPipeW(platform::win::widen(name).c_str(),
                          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer, buffer, 0,
                          nullptr);
    if (h_ == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot serve " + name + ": " + platform::win::lastErrorText());
  }
  ~PipeServer() { close(); }

  // Takes in the client that opened the pipe.
  void accept() {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD unused = 0;
    if (!ConnectNamedPipe(h_, &ov) && GetLastError() == ERROR_IO_PENDING)
      GetOverlappedResult(h_, &ov, &unused, TRUE);
    CloseHandle(ov.hEvent);
  }
  std::string read(size_t n) {
    std::string out(n, '\0');
    size_t at = 0;
    while (at < n) {
      DWORD got = 0;
      if (!io(false, out.data() + at, static_cast<DWORD>(n - at), got)) break;
      at += got;
    }
    out.resize(at);
    return out;
  }
  bool write(std::string bytes) {
    for (size_t at = 0; at < bytes.size();) {
      DWORD put = 0;
      if (!io(true, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), put)) return false;
      at += put;
    }
    return true;
  }
  // Closes the server's end; what it wrote stays readable.
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  bool io(bool write, char* buf, DWORD n, DWORD& moved) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL started =
        write ? WriteFile(h_, buf, n, nullptr, &ov) : ReadFile(h_, buf, n, nullptr, &ov);
    bool ok = started || GetLastError() == ERROR_IO_PENDING;
    if (ok) ok = GetOverlappedResult(h_, &ov, &moved, TRUE);
    CloseHandle(ov.hEvent);
    return ok;
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A DiscordPipe on a pipe of this test's own, whose name no Discord client
// can hold.
class DiscordPipeWin : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    const std::string name = "\\\\.\\pipe\\dalvo-test-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(++serial);
    server_ = std::make_unique<PipeServer>(name);
    HANDLE client = CreateFileW(platform::win::widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << platform::win::lastErrorText();
    pipe_ = std::make_unique<platform::DiscordPipe>(reinterpret_cast<std::intptr_t>(client));
    server_->accept();
  }

  std::unique_ptr<PipeServer> server_;
  std::unique_ptr<platform::DiscordPipe> pipe_;
};

std::string pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + i % 23);
  return out;
}

struct SizeCase {
  std::string name;
  size_t size;
};

class DiscordPipeSizes : public DiscordPipeWin, public ::testing::WithParamInterface<SizeCase> {};

// Sizes within one buffer of the pipe and far past it (the write waits for
// the peer to read).
TEST_P(DiscordPipeSizes, BytesCrossBothWays) {
  const std::string bytes = pattern(GetParam().size);
  auto heard = std::async(std::launch::async, [&] { return server_->read(bytes.size()); });
  ASSERT_TRUE(pipe_->writeAll(bytes).ok());
  EXPECT_EQ(heard.get(), bytes);

  auto said = std::async(std::launch::async, [&] { return server_->write(bytes); });
  std::string got(bytes.size(), '\0');
  ASSERT_TRUE(pipe_->readExact(got.data(), got.size()).ok());
  EXPECT_TRUE(said.get());
  EXPECT_EQ(got, bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DiscordPipeSizes,
                         ::testing::Values(SizeCase{"one byte", 1}, SizeCase{"one buffer", 4096},
                                           SizeCase{"many buffers", 300000}),
                         testing::CaseName{});

enum class Call { kRead, kWrite };

// A read from a peer that says nothing, a write of more than the pipe holds
// to a peer that reads nothing.
std::string callOnce(platform::DiscordPipe& pipe, Call call) {
  if (call == Call::kWrite) {
    Status s = pipe.writeAll(pattern(1 << 20));
    return s ? "ok" : s.error();
  }
  char buf[8];
  Status s = pipe.readExact(buf, sizeof buf);
  return s ? "ok" : s.error();
}

struct CallCase {
  std::string name;
  Call call;
};

class DiscordPipeStalls : public DiscordPipeWin, public ::testing::WithParamInterface<CallCase> {};

TEST_P(DiscordPipeStalls, EndAtTheDeadline) {
  const auto start = Steady::now();
  pipe_->setDeadline(start + 200ms);
  EXPECT_EQ(callOnce(*pipe_, GetParam().call), "discord ipc: batas waktu habis");
  EXPECT_GE(Steady::now() - start, 190ms);
}

TEST_P(DiscordPipeStalls, ShutdownEndsTheBlockedCallAndEveryLaterOne) {
  auto blocked = std::async(std::launch::async, [&] { return callOnce(*pipe_, GetParam().call); });
  // Whether the call has begun to wait or not, it must end.
  std::this_thread::sleep_for(100ms);
  pipe_->shutdown();
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready) << "the call was not woken";
  EXPECT_EQ(blocked.get(), "discord ipc: koneksi ditutup");
  ASSERT_TRUE(server_->write("late"));
  pipe_->setDeadline(Steady::now() + 5s);  // a failure here ends instead of hanging
  EXPECT_EQ(callOnce(*pipe_, Call::kRead), "discord ipc: koneksi ditutup");
  EXPECT_EQ(callOnce(*pipe_, Call::kWrite), "discord ipc: koneksi ditutup");
}

INSTANTIATE_TEST_SUITE_P(Calls, DiscordPipeStalls,
                         ::testing::Values(CallCase{"read of a silent peer", Call::kRead},
                                           CallCase{"write to a peer that reads nothing",
                                                    Call::kWrite}),
                         testing::CaseName{});

TEST_F(DiscordPipeWin, ThePeersEndComesAfterWhatItWrote) {
  ASSERT_TRUE(server_->write("abc"));
  server_->close();
  char buf[3];
  ASSERT_TRUE(pipe_->readExact(buf, 3).ok());
  EXPECT_EQ(std::string(buf, 3), "abc");
  Status s = pipe_->readExact(buf, 1);
  EXPECT_EQ(s.error(), "discord ipc: koneksi ditutup");
  s = pipe_->writeAll("x");
  EXPECT_EQ(s.error().rfind("discord ipc write: ", 0), 0u) << s.error();
}

TEST(DiscordPipeLookup, TenNumbersInOrder) {
  auto names = platform::discordPipeCandidates();
  ASSERT_EQ(names.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(names[i], discordName(i));
}

// Peers on 5 and 3 (made in that order): 3 is opened, past 0 to 2 that
// nothing serves; with them gone nothing is found.
TEST(DiscordPipeLookup, TheFirstNumberServedIsOpened) {
  for (int i = 0; i <= 9; ++i) {
    if (served(discordName(i))) GTEST_SKIP() << "a Discord client serves " << discordName(i);
  }
  {
    PipeServer five(discordName(5)), three(discordName(3));
    auto opened = platform::openDiscordPipe();
    ASSERT_TRUE(opened.ok()) << opened.error();
    three.accept();
    ASSERT_TRUE((*opened)->writeAll("ping").ok());
    EXPECT_EQ(three.read(4), "ping");
  }
  auto none = platform::openDiscordPipe();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "discord ipc pipe tidak ditemukan");
}

// discord-ipc-1 has one instance, taken by another client: it is passed over
// at once, never waited on, and discord-ipc-3 is opened.
TEST(DiscordPipeLookup, ABusyPipeIsPassedOver) {
  for (int i = 0; i <= 9; ++i) {
    if (served(discordName(i))) GTEST_SKIP() << "a Discord client serves " << discordName(i);
  }
  PipeServer busy(discordName(1)), three(discordName(3));
  HANDLE other = CreateFileW(platform::win::widen(discordName(1)).c_str(),
                             GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  busy.accept();
  auto opened = std::async(std::launch::async, [] { return platform::openDiscordPipe(); });
  ASSERT_EQ(opened.wait_for(3s), std::future_status::ready) << "waited on the busy pipe";
  auto pipe = opened.get();
  CloseHandle(other);
  ASSERT_TRUE(pipe.ok()) << pipe.error();
  three.accept();
  ASSERT_TRUE((*pipe)->writeAll("ping").ok());
  EXPECT_EQ(three.read(4), "ping");
}

// The stable, test and canary clients' folders under APPDATA.
TEST(DiscordPipeLookup, ClientFoldersUnderAppData) {
  const wchar_t* saved = _wgetenv(L"APPDATA");
  const std::wstring before = saved ? saved : L"";
  _wputenv_s(L"APPDATA", L"C:\\Users\\Pemain\\AppData\\Roaming");
  EXPECT_EQ(platform::discordClientFolders(),
            (std::vector<std::string>{"C:\\Users\\Pemain\\AppData\\Roaming\\discord",
                                      "C:\\Users\\Pemain\\AppData\\Roaming\\discordptb",
                                      "C:\\Users\\Pemain\\AppData\\Roaming\\discordcanary"}));
  _wputenv_s(L"APPDATA", L"");
  EXPECT_TRUE(platform::discordClientFolders().empty());
  _wputenv_s(L"APPDATA", before.c_str());
}

}  // namespace
}  // namespace dalvo
