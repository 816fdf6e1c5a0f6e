// How exact the reported round-trip times are: echoes through the real
// RequestClient to hosts of a private test network that answer after fixed
// delays. Prints, per delay, the mean reported time and the largest absolute
// error in whole milliseconds. Needs root (a network namespace and a TUN device).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ChildProcess.h"
#include "TunResponder.h"
#include "base/DatagramSocket.h"
#include "engine/RequestClient.h"
#include "icmp/IcmpEchoClient.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    if (auto reason = testing_support::EnterPrivateNetwork(); !reason.empty()) {
        std::printf("echo accuracy skipped: %s\n", reason.c_str());
        return 0;
    }
    // No real-time priority here: measured with it, replies came
    // milliseconds late, likely because the kernel's softirq work that
    // delivers and stamps them then waits behind this process.
    net::KeepReceiveTimestampsOn();
    std::string whyNot;
    auto responder = testing_support::TunResponder::Start(whyNot);
    if (!responder) {
        std::printf("echo accuracy skipped: %s\n", whyNot.c_str());
        return 0;
    }
    auto client = net::CreateIcmpEchoClient();
    client->setReceiveTimeout(1000);
    int worst = 0;
    for (const int delay : {1, 5, 20, 100}) {
        const std::string host = "198.18.9." + std::to_string(delay);
        responder->script(host,
                          testing_support::HostBehaviour::Answer(std::chrono::milliseconds(delay)));
        client->ask(host);  // the first echo through the new device is not measured
        const int count = delay >= 100 ? std::max(rounds / 4, 1) : rounds;
        double sum = 0;
        int maxError = 0;
        int lost = 0;
        for (int i = 0; i < count; ++i) {
            const auto reply = client->ask(host);
            if (reply.kind != net::ReplyKind::Replied) {
                ++lost;
                continue;
            }
            sum += reply.msRoundTrip;
            maxError = std::max(maxError, std::abs(static_cast<int>(reply.msRoundTrip) - delay));
        }
        worst = std::max(worst, maxError);
        std::printf("delay_ms=%d echoes=%d lost=%d mean_ms=%.3f max_error_ms=%d\n", delay, count,
                    lost, sum / std::max(count - lost, 1), maxError);
    }
    std::printf("largest error %d ms (target: at most 1 ms)\n", worst);
    return 0;
}
