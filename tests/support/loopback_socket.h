// Raw sockets on 127.0.0.1 for the test hosts that shape their own bytes
// (the CDN with its faults, the game server's UDP query) and for clients
// that send what no HTTP library would. One implementation per system
// (loopback_socket_linux.cpp, loopback_socket_win.cpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace dalvo::testing::loopback {

// A descriptor on Linux, a SOCKET on Windows.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A TCP socket listening on 127.0.0.1 at a port the system picks, which
// lands in *port. Throws when it cannot listen. A peer that goes away
// mid-answer never ends the test process (no SIGPIPE).
Socket listenTcp(int* port);
// A UDP socket bound to 127.0.0.1:port, or kNoSocket when the port is taken.
Socket bindUdp(int port);
// A port on 127.0.0.1 where nothing listens: bound, noted, closed.
int closedPort();

// Whether the socket has something to read (a connection to accept, a
// datagram) within the wait.
bool readable(Socket socket, std::chrono::milliseconds wait);
Socket accept(Socket listener);  // kNoSocket on failure
void close(Socket socket);

// A TCP connection to 127.0.0.1:port, or kNoSocket when none is made.
Socket connectTcp(int port);
// Sends all of bytes; false once the peer no longer takes them.
bool sendAll(Socket socket, std::string_view bytes);
// Up to size bytes into data: the count, 0 at the peer's end, -1 on an error.
long receive(Socket socket, char* data, std::size_t size);
// Ends the sending direction; the peer reads the end of the stream.
void endSending(Socket socket);

// Where a datagram came from, to answer it.
struct Peer {
  alignas(8) std::array<unsigned char, 128> address{};
  int length = 0;
};
// One datagram into data; its size, or -1.
long receiveFrom(Socket socket, char* data, std::size_t size, Peer& from);
void sendTo(Socket socket, const char* data, std::size_t size, const Peer& to);

}  // namespace dalvo::testing::loopback
