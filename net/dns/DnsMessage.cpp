#include "DnsMessage.h"

#include <ldns/ldns.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace net::dns {
namespace {

struct PacketFree {
    void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};
struct RdfFree {
    void operator()(ldns_rdf* rdf) const { ldns_rdf_deep_free(rdf); }
};
struct TextFree {
    void operator()(char* text) const { std::free(text); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketFree>;
using Rdf = std::unique_ptr<ldns_rdf, RdfFree>;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A name in the wire's presentation form, lower case, with its final dot.
std::string NameText(const ldns_rdf* name) {
    const std::unique_ptr<char, TextFree> text(ldns_rdf2str(name));
    return text ? Lower(text.get()) : std::string();
}

// At most 253 characters, and the final dot that may follow them.
Rdf NameOf(const std::string& name) {
    const std::size_t length = name.size() - (!name.empty() && name.back() == '.');
    if (name.empty() || length > 253)
        return nullptr;
    return Rdf(ldns_dname_new_frm_str(name.c_str()));
}

// A message carries at most one OPT and one TSIG record, in its additional
// section (RFC 6891, RFC 8945). ldns keeps only the last of either and loses
// the memory of the ones before; so a message with more is refused before
// ldns reads it. Walked record by record with ldns's own reader, as its
// message reader walks it (a name in a record's data may run past the
// record's length), up to where the message ends.
bool RepeatsOptOrTsig(std::span<const std::uint8_t> message) {
    constexpr std::size_t kHeaderSize = 12;
    if (message.size() < kHeaderSize)
        return false;
    const auto word = [&](std::size_t at) {
        return static_cast<std::size_t>(message[at] << 8 | message[at + 1]);
    };
    const std::pair<ldns_pkt_section, std::size_t> sections[] = {
        {LDNS_SECTION_QUESTION, word(4)},
        {LDNS_SECTION_ANSWER, word(6)},
        {LDNS_SECTION_AUTHORITY, word(8)},
        {LDNS_SECTION_ADDITIONAL, word(10)}};
    std::size_t at = kHeaderSize;
    int opt = 0, tsig = 0;
    for (const auto& [section, count] : sections) {
        for (std::size_t i = 0; i < count; ++i) {
            ldns_rr* record = nullptr;
            if (ldns_wire2rr(&record, message.data(), message.size(), &at, section) !=
                LDNS_STATUS_OK)
                return opt > 1 || tsig > 1;
            const ldns_rr_type type = ldns_rr_get_type(record);
            ldns_rr_free(record);
            if (section != LDNS_SECTION_ADDITIONAL)
                continue;
            // ldns reads one record less for each TSIG it meets; the records
            // it reads are the first of these.
            opt += type == LDNS_RR_TYPE_OPT;
            tsig += type == LDNS_RR_TYPE_TSIG;
        }
    }
    return opt > 1 || tsig > 1;
}

}  // namespace

bool IsQueryableName(const std::string& name) {
    // A host name as a user types it: letters, digits, hyphens, underscores
    // (as in service names) and dots, in ASCII whatever the locale. That
    // leaves out ldns's escapes such as "\\032" and the characters its text
    // form escapes; names outside ASCII are written in their ASCII form (xn--).
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    };
    if (name == "." || !std::all_of(name.begin(), name.end(), plain))
        return false;
    const Rdf rdf = NameOf(name);
    return rdf && ldns_dname_label_count(rdf.get()) > 0;
}

namespace {

std::vector<std::uint8_t> WireOf(const ldns_pkt* packet) {
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    if (ldns_pkt2wire(&wire, packet, &size) != LDNS_STATUS_OK)
        return {};
    std::vector<std::uint8_t> bytes(wire, wire + size);
    std::free(wire);
    return bytes;
}

// A query of `type` for `name` under `id`, recursion desired; nothing for
// a name ldns cannot read.
Packet QueryPacket(const std::string& name, ldns_rr_type type, std::uint16_t id) {
    Rdf rdf = NameOf(name);
    if (!rdf)
        return nullptr;
    // The packet takes the name over.
    Packet packet(ldns_pkt_query_new(rdf.release(), type, LDNS_RR_CLASS_IN, LDNS_RD));
    if (packet)
        ldns_pkt_set_id(packet.get(), id);
    return packet;
}

}  // namespace

std::vector<std::uint8_t> BuildTxtQuery(const std::string& name, std::uint16_t id) {
    const Packet packet = QueryPacket(name, LDNS_RR_TYPE_TXT, id);
    return packet ? WireOf(packet.get()) : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> BuildQuery(const std::string& name, std::uint16_t id, QueryFlags flags) {
    const Packet packet = QueryPacket(name, LDNS_RR_TYPE_A, id);
    if (!packet)
        return {};
    if (flags.dnssecOk) {
        // The size DNS Flag Day 2020 settled on: no fragments on any path.
        ldns_pkt_set_edns_udp_size(packet.get(), 1232);
        ldns_pkt_set_edns_do(packet.get(), true);
    }
    ldns_pkt_set_cd(packet.get(), flags.checkingDisabled);
    return WireOf(packet.get());
}

// The least TTL of the records of `type` (any for LDNS_RR_TYPE_ANY) in `records`.
std::optional<std::uint32_t> LeastTtl(const ldns_rr_list* records, ldns_rr_type type) {
    std::optional<std::uint32_t> least;
    const std::size_t count = records ? ldns_rr_list_rr_count(records) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ldns_rr* record = ldns_rr_list_rr(records, i);
        if (type != LDNS_RR_TYPE_ANY && ldns_rr_get_type(record) != type)
            continue;
        const std::uint32_t ttl = ldns_rr_ttl(record);
        if (!least || ttl < *least)
            least = ttl;
    }
    return least;
}

// The first Extended DNS Error option: two bytes of code, then text.
static void ReadExtendedError(ldns_pkt* packet, Reply& reply) {
    if (!ldns_pkt_edns(packet))
        return;
    // The list belongs to the packet.
    const ldns_edns_option_list* options = ldns_pkt_edns_get_option_list(packet);
    const std::size_t count = options ? ldns_edns_option_list_get_count(options) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ldns_edns_option* option = ldns_edns_option_list_get_option(options, i);
        if (!option || ldns_edns_get_code(option) != LDNS_EDNS_EDE)
            continue;
        const std::size_t size = ldns_edns_get_size(option);
        const std::uint8_t* data = ldns_edns_get_data(option);
        if (size < 2 || !data)
            continue;
        reply.edeCode = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
        // Some servers end the text with a NUL, which no reader wants.
        std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        reply.edeText = std::move(text);
        return;
    }
}

std::optional<Reply> ParseReply(std::span<const std::uint8_t> message) {
    if (RepeatsOptOrTsig(message))
        return std::nullopt;
    ldns_pkt* parsed = nullptr;
    if (ldns_wire2pkt(&parsed, message.data(), message.size()) != LDNS_STATUS_OK) {
        // A truncated reply may end inside a record: its header and question
        // still say what it answers.
        constexpr std::size_t kHeaderSize = 12;
        constexpr std::uint8_t kTruncatedBit = 0x02;
        if (message.size() < kHeaderSize || (message[2] & kTruncatedBit) == 0)
            return std::nullopt;
        std::vector<std::uint8_t> headAndQuestion(message.begin(), message.end());
        std::fill(headAndQuestion.begin() + 6, headAndQuestion.begin() + kHeaderSize, 0);
        if (ldns_wire2pkt(&parsed, headAndQuestion.data(), headAndQuestion.size()) !=
            LDNS_STATUS_OK)
            return std::nullopt;
    }
    const Packet packet(parsed);
    const ldns_rr_list* question = ldns_pkt_question(packet.get());
    const std::size_t questions = question ? ldns_rr_list_rr_count(question) : 0;
    const int rcode = static_cast<int>(ldns_pkt_get_rcode(packet.get()));
    if (!ldns_pkt_qr(packet.get()))
        return std::nullopt;
    if (questions == 0 && (rcode == kRcodeRefused || rcode == kRcodeFormErr)) {
        Reply refusal;
        refusal.id = ldns_pkt_id(packet.get());
        refusal.hasQuestion = false;
        refusal.rcode = rcode;
        ReadExtendedError(packet.get(), refusal);
        return refusal;
    }
    if (questions != 1)
        return std::nullopt;
    const ldns_rr* asked = ldns_rr_list_rr(question, 0);

    Reply reply;
    reply.id = ldns_pkt_id(packet.get());
    reply.questionName = NameText(ldns_rr_owner(asked));
    reply.questionIsAddress =
        ldns_rr_get_type(asked) == LDNS_RR_TYPE_A && ldns_rr_get_class(asked) == LDNS_RR_CLASS_IN;
    reply.rcode = rcode;
    reply.truncated = ldns_pkt_tc(packet.get());

    // Follows CNAME records from the question's name to an A record; a
    // chain longer than the answer, or a loop, finds none.
    const ldns_rr_list* answer = ldns_pkt_answer(packet.get());
    const std::size_t count = answer ? ldns_rr_list_rr_count(answer) : 0;
    const ldns_rdf* wanted = ldns_rr_owner(asked);
    for (std::size_t step = 0; step <= count && wanted && !reply.hasAddress; ++step) {
        const ldns_rdf* next = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            const ldns_rr* record = ldns_rr_list_rr(answer, i);
            if (ldns_rr_get_class(record) != LDNS_RR_CLASS_IN ||
                ldns_dname_compare(ldns_rr_owner(record), wanted) != 0)
                continue;
            if (ldns_rr_get_type(record) == LDNS_RR_TYPE_A && ldns_rr_rd_count(record) == 1) {
                reply.hasAddress = true;
                break;
            }
            if (ldns_rr_get_type(record) == LDNS_RR_TYPE_CNAME && ldns_rr_rd_count(record) == 1)
                next = ldns_rr_rdf(record, 0);
        }
        wanted = next;
    }
    reply.ttl = LeastTtl(answer, LDNS_RR_TYPE_ANY);
    if (!reply.ttl)
        reply.ttl = LeastTtl(ldns_pkt_authority(packet.get()), LDNS_RR_TYPE_SOA);
    reply.authenticated = ldns_pkt_ad(packet.get());
    ReadExtendedError(packet.get(), reply);
    return reply;
}

std::optional<std::uint16_t> QuotedQueryId(std::span<const std::uint8_t> quoted) {
    if (quoted.size() < 2)
        return std::nullopt;
    return static_cast<std::uint16_t>(quoted[0] << 8 | quoted[1]);
}

std::string CanonicalName(const std::string& name) {
    const Rdf rdf = NameOf(name);
    return rdf ? NameText(rdf.get()) : Lower(name);
}

std::string RcodeName(int rcode) {
    switch (rcode) {
        case 0:
            return "NOERROR";
        case 1:
            return "FORMERR";
        case 2:
            return "SERVFAIL";
        case 3:
            return "NXDOMAIN";
        case 4:
            return "NOTIMP";
        case 5:
            return "REFUSED";
        default:
            return "RCODE " + std::to_string(rcode);
    }
}

}  // namespace net::dns
