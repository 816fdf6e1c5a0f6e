#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "Capabilities.h"
#include "TunResponder.h"

namespace testing_support {

// Which ICMP socket the echo client gets in the test network.
enum class SocketKind { Raw, Ping };

std::string Name(SocketKind kind);
void PrintTo(SocketKind kind, std::ostream* os);

// The test network inside a forked test child.
struct TestNetworkSetUp {
    std::unique_ptr<TunResponder> responder;
    std::unique_ptr<WithoutCapabilities> noRawSockets;
};

// In the child: a private network with a responder, real-time priority, and
// the socket kind the test asks for. Returns "" or a "skip: " reason.
std::string PrepareNetwork(SocketKind kind, TestNetworkSetUp& setUp);

// "198.18.1.1: 31ms" -> 31, or -1 for any other line.
int TimeOf(const std::string& line, const std::string& entry);

}  // namespace testing_support
