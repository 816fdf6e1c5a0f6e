// Building echo requests and reading what ICMP sockets hand back.

#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/IcmpErrors.h"
#include "icmp/IcmpPacket.h"

namespace packet = net::icmp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds ICMP messages byte by byte and checks how the packet functions read them. BuildRequest
// makes a request from a cookie and a stamp, and the helpers below turn it into a reply, put an IP
// header in front or quote it in an error. ParseMessage must then recognise it or refuse it,
// IsReplyTo decides whether a reply belongs to a given request, and IcmpErrorVerdict decides
// whether an error ends the echo. These constants are the cookie and stamp that the tests treat as
// their own.
const packet::Cookie kCookie = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Identifier, sequence and serial. The first two travel in the ICMP header; both have two
// different bytes, so a swapped byte order would be noticed.
const packet::EchoStamp kStamp = {0x1234, 0xBEEF, 77};

Bytes RequestBytes(const packet::EchoStamp& stamp = kStamp) {
    packet::Request request;
    packet::BuildRequest(request, kCookie, stamp);
    return Bytes(request.begin(), request.end());
}

// Changes the type and leaves the checksum as it was for the request, so it no longer fits the
// message. The tests therefore rely on ParseMessage not depending on it.
Bytes ReplyTo(Bytes request) {
    request[0] = ICMP_ECHOREPLY;
    return request;
}

// An IPv4 header in front of `icmpMessage`, as a raw socket delivers it.
Bytes WithIpHeader(const Bytes& icmpMessage, std::uint32_t destination = 0x0100A8C0) {
    // The total length and the header checksum stay zero; the parser has to manage with the
    // version, header length, protocol and destination.
    Bytes packet(20, 0);
    // Version 4 and a header length of 5 words of 4 bytes, which gives the 20 bytes allocated
    // above.
    packet[0] = 0x45;
    packet[9] = IPPROTO_ICMP;
    // Copied as it lies in memory, the way in_addr holds it. On a little-endian machine the
    // default 0x0100A8C0 becomes the bytes C0 A8 00 01.
    std::memcpy(&packet[16], &destination, 4);
    packet.insert(packet.end(), icmpMessage.begin(), icmpMessage.end());
    return packet;
}

// An ICMP error of `type` quoting the IP header and first 8 bytes of `request`.
Bytes ErrorAbout(const Bytes& request, int type, std::uint32_t destination) {
    // Eight bytes hold the type, code, checksum, identifier and sequence but nothing of the
    // payload, so an error can be matched by identifier and sequence only, not by cookie or
    // serial.
    Bytes quoted = WithIpHeader(Bytes(request.begin(), request.begin() + 8), destination);
    Bytes error = {static_cast<std::uint8_t>(type), 1, 0, 0, 0, 0, 0, 0};
    error.insert(error.end(), quoted.begin(), quoted.end());
    return error;
}

TEST(IcmpPacketTest, RequestCarriesItsStampAndAValidChecksum) {
    const Bytes request = RequestBytes();
    EXPECT_EQ(request.size(), packet::kPacketSize);
    EXPECT_EQ(request[0], ICMP_ECHO);
    // Both fields are in network byte order, high byte first: 12 34 and then BE EF.
    EXPECT_EQ(request[4] << 8 | request[5], 0x1234);
    EXPECT_EQ(request[6] << 8 | request[7], 0xBEEF);
    EXPECT_EQ(packet::Checksum(request), 0);  // a correct checksum sums to zero
}

TEST(IcmpPacketTest, ReplyIsRecognisedOnBothSocketKinds) {
    const Bytes reply = ReplyTo(RequestBytes());
    // With raw set, the parser must step over the IP header by itself; without it, the ICMP header
    // comes first.
    for (const bool raw : {false, true}) {
        const Bytes datagram = raw ? WithIpHeader(reply) : reply;
        const auto message = packet::ParseMessage(datagram, AF_INET, raw);
        ASSERT_TRUE(message) << raw;
        EXPECT_EQ(message->kind, packet::Message::Kind::EchoReply);
        EXPECT_EQ(message->sequence, 0xBEEF);
        EXPECT_TRUE(packet::IsReplyTo(*message, kCookie, kStamp));
    }
}

TEST(IcmpPacketTest, RepliesToOtherRequestsDoNotMatch) {
    struct Case {
        const char* what;
        packet::EchoStamp sentWith;
        packet::Cookie cookie;
    };
    // Flipping one byte of the cookie, 01 to FE, is enough to make it another program's.
    packet::Cookie otherCookie = kCookie;
    otherCookie[0] ^= 0xFF;
    // The sequence has 16 bits and comes round again after 65536 requests, so a late reply can
    // carry the current one. The second case shows that the serial then tells them apart.
    const Case cases[] = {
        {"other sequence", {0x1234, 0xBEEE, 77}, kCookie},
        {"same sequence, earlier serial", {0x1234, 0xBEEF, 76}, kCookie},
        {"another program's payload", kStamp, otherCookie},
    };
    for (const auto& c : cases) {
        packet::Request request;
        packet::BuildRequest(request, c.cookie, c.sentWith);
        const Bytes reply = ReplyTo(Bytes(request.begin(), request.end()));
        const auto message = packet::ParseMessage(reply, AF_INET);
        ASSERT_TRUE(message) << c.what;
        EXPECT_FALSE(packet::IsReplyTo(*message, kCookie, kStamp)) << c.what;
    }
    Bytes cut = ReplyTo(RequestBytes());
    // The shortened reply still parses, as the dereference below requires, but it must not count
    // as an answer.
    cut.resize(100);
    EXPECT_FALSE(packet::IsReplyTo(*packet::ParseMessage(cut, AF_INET), kCookie, kStamp));
}

TEST(IcmpPacketTest, ErrorQuotingOurRequestNamesItsDestination) {
    // The outer header has the default destination and the quoted one has 0x0A0B0C0D, so the check
    // below fails if the address is taken from the wrong header.
    const auto message = packet::ParseMessage(
        WithIpHeader(ErrorAbout(RequestBytes(), ICMP_DEST_UNREACH, 0x0A0B0C0D)), AF_INET, true);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, packet::Message::Kind::Error);
    EXPECT_EQ(message->identifier, 0x1234);
    EXPECT_EQ(message->sequence, 0xBEEF);
    in_addr destination{};
    destination.s_addr = 0x0A0B0C0D;
    EXPECT_TRUE(message->quotedDestination == net::IpAddress::V4(destination));
    EXPECT_EQ(net::IcmpErrorVerdict(AF_INET, message->type), net::ReplyKind::Unreachable);
}

TEST(IcmpPacketTest, Icmpv6ReplyAndErrorAreRecognised) {
    packet::Request request;
    // The last argument selects ICMPv6, where an echo request has type 128 and its reply 129,
    // instead of 8 and 0.
    packet::BuildRequest(request, kCookie, kStamp, true);
    EXPECT_EQ(request[0], 128);
    Bytes reply(request.begin(), request.end());
    reply[0] = 129;
    const auto answer = packet::ParseMessage(reply, AF_INET6);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(packet::IsReplyTo(*answer, kCookie, kStamp));

    // Destination unreachable quoting the IPv6 header and the request.
    Bytes error = {1, 3, 0, 0, 0, 0, 0, 0};
    // A bare IPv6 header of 40 bytes: version 6 in the first nibble, next header 58 for ICMPv6 at
    // byte 6, and the destination from byte 24 on, here starting with 20 01.
    Bytes ipv6(40, 0);
    ipv6[0] = 0x60;
    ipv6[6] = 58;
    ipv6[24] = 0x20;
    ipv6[25] = 0x01;
    error.insert(error.end(), ipv6.begin(), ipv6.end());
    error.insert(error.end(), request.begin(), request.begin() + 64);
    const auto refused = packet::ParseMessage(error, AF_INET6);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, packet::Message::Kind::Error);
    EXPECT_EQ(refused->sequence, 0xBEEF);
    EXPECT_TRUE(refused->quotedDestination.isV6());
    EXPECT_EQ(refused->quotedDestination.bytes[0], 0x20);
    EXPECT_EQ(net::IcmpErrorVerdict(AF_INET6, refused->type), net::ReplyKind::Unreachable);

    // Skips the 8 bytes of the ICMPv6 error header to reach the next-header field of the quoted
    // IPv6 header.
    error[8 + 6] = 17;  // quoting UDP, not an echo
    EXPECT_FALSE(packet::ParseMessage(error, AF_INET6));
    EXPECT_FALSE(
        packet::ParseMessage(Bytes{128, 0, 0, 0, 0, 0, 0, 0}, AF_INET6));  // our own request
}

TEST(IcmpPacketTest, WhatIsNoReplyNorErrorAboutAnEchoIsIgnored) {
    Bytes notAboutEcho = RequestBytes();
    notAboutEcho[0] = 13;  // a timestamp request quoted
    // Every case is parsed as raw input, so where a header is present it goes through the IP
    // checks first. An echo request belongs here because a raw socket on the loopback can also see
    // the requests themselves.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"shorter than a header", {0, 0, 0}},
        {"an echo request", WithIpHeader(RequestBytes())},
        {"error quoting no echo", WithIpHeader(ErrorAbout(notAboutEcho, ICMP_DEST_UNREACH, 1))},
        {"error with its quote cut",
         WithIpHeader(Bytes{ICMP_DEST_UNREACH, 0, 0, 0, 0, 0, 0, 0, 0x45})},
        {"IPv6 version nibble",
         [] {
             Bytes b = WithIpHeader(ReplyTo(RequestBytes()));
             // Only the version changes to 6; the header length of 5 words still fits, so the
             // version alone must cause the refusal.
             b[0] = 0x65;
             return b;
         }()},
        {"IP header longer than the packet",
         [] {
             Bytes b = WithIpHeader(Bytes{0});
             // A header length of 15 words means 60 bytes, but the packet has 21. The parser must
             // compare the two before it reads beyond the header.
             b[0] = 0x4F;
             return b;
         }()},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE(packet::ParseMessage(bytes, AF_INET, true)) << what;
}

TEST(IcmpPacketTest, OnlyErrorsThatEndAnEchoAreVerdicts) {
    struct Case {
        int family;
        int type;
        std::optional<net::ReplyKind> verdict;
    };
    // An empty verdict means that the echo goes on: a redirect, a source quench or a
    // packet-too-big message does not settle whether the target answers. The same type number can
    // differ by family, so both are passed; 3 is unreachable in IPv4 and time exceeded in IPv6.
    const Case cases[] = {
        {AF_INET, ICMP_DEST_UNREACH, net::ReplyKind::Unreachable},
        {AF_INET, ICMP_TIME_EXCEEDED, net::ReplyKind::TimeExceeded},
        {AF_INET, ICMP_PARAMETERPROB, net::ReplyKind::OtherError},
        {AF_INET, ICMP_REDIRECT, std::nullopt},
        {AF_INET, ICMP_SOURCE_QUENCH, std::nullopt},
        {AF_INET6, 1, net::ReplyKind::Unreachable},  // destination unreachable
        {AF_INET6, 3, net::ReplyKind::TimeExceeded},
        {AF_INET6, 4, net::ReplyKind::OtherError},  // parameter problem
        {AF_INET6, 2, std::nullopt},                // packet too big
        {AF_INET6, 137, std::nullopt},              // redirect
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::IcmpErrorVerdict(c.family, c.type), c.verdict) << c.family << "/" << c.type;
    // A raw socket hands a Redirect over like any error; the engine asks for its verdict.
    const auto redirect = packet::ParseMessage(
        WithIpHeader(ErrorAbout(RequestBytes(), ICMP_REDIRECT, 0x0A0B0C0D)), AF_INET, true);
    ASSERT_TRUE(redirect);
    EXPECT_FALSE(net::IcmpErrorVerdict(AF_INET, redirect->type));
}

TEST(IcmpPacketTest, ErrorQueueEntryNamesTheRequestItQuotes) {
    const Bytes request = RequestBytes();
    // The input starts at the ICMP header, with no IP header and no enclosing error. The 8 header
    // bytes are the minimum, so 7 bytes give nothing.
    const auto quoted = packet::ParseQuotedRequest(request, AF_INET);
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->identifier, 0x1234);
    EXPECT_EQ(quoted->sequence, 0xBEEF);
    EXPECT_FALSE(packet::ParseQuotedRequest(Bytes(request.begin(), request.begin() + 7), AF_INET));
    EXPECT_FALSE(packet::ParseQuotedRequest(request, AF_INET6));  // type 8 is no ICMPv6 echo
    packet::Request request6;
    packet::BuildRequest(request6, kCookie, kStamp, true);
    EXPECT_TRUE(packet::ParseQuotedRequest(request6, AF_INET6));
}

}  // namespace
