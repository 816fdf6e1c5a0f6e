#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "PacketTap.h"
#include "ScriptedEcho.h"
#include "TunResponder.h"

namespace testing_support {

// Which ICMP socket the echo client gets in the test network.
enum class SocketKind { Raw, Ping };

std::string Name(SocketKind kind);
void PrintTo(SocketKind kind, std::ostream* os);

// The test network inside a forked test child.
struct TestNetworkSetUp {
    std::unique_ptr<TunResponder> responder;
    // The echo requests as they leave for the test network, opened before
    // the ping-socket tests give up CAP_NET_RAW.
    std::unique_ptr<PacketTap> tap;
};

// In the child: a private network with a responder, real-time priority, and
// the socket kind the test asks for. Returns "" or a "skip: " reason.
std::string PrepareNetwork(SocketKind kind, TestNetworkSetUp& setUp);

// "198.18.1.1: 31ms" -> 31, also with the rounds' spread and loss after it
// ("198.18.1.1: 31ms (30–33ms, 0 von 3 ohne Antwort)"), or -1 for any other line.
int TimeOf(const std::string& line, const std::string& entry);

// The first request that reached `address`, or nothing.
std::optional<TunResponder::Arrival> FirstArrival(
    const std::vector<TunResponder::Arrival>& arrivals, const std::string& address);

// A server list of `entries`, one per line.
std::string ListOf(const std::vector<std::string>& entries);

// Checks that line `i` of the transcript shows `entry` answering after about
// `delayMs`: never less, on a busy machine up to `slackMs` more. "" when it
// does, else what it shows.
std::string CheckTime(const RecordingView& view, std::size_t i, const std::string& entry,
                      int delayMs, int slackMs = 100);

}  // namespace testing_support
