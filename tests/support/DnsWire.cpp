/*
 * Turns a query on the wire into a reply on the wire, with ldns doing the parsing and encoding.
 * The query is parsed first, its identifier, question and RD bit are carried into a new packet
 * unless the answer overrides them, and the records are then added and encoded. Both public
 * functions accept only queries with exactly one question.
 */
#include "DnsWire.h"

#include <ldns/ldns.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace testing_support {
namespace {

// Freeing a packet also frees the records pushed into it, so those must not be freed separately.
struct PacketFree {
    void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketFree>;

Packet Parse(std::span<const std::uint8_t> bytes) {
    ldns_pkt* packet = nullptr;
    if (ldns_wire2pkt(&packet, bytes.data(), bytes.size()) != LDNS_STATUS_OK)
        return nullptr;
    return Packet(packet);
}

}  // namespace

std::vector<std::uint8_t> DnsReply(std::span<const std::uint8_t> query, const DnsAnswer& answer) {
    const Packet asked = Parse(query);
    if (!asked || ldns_rr_list_rr_count(ldns_pkt_question(asked.get())) != 1)
        return {};
    Packet reply(ldns_pkt_new());
    ldns_pkt_set_id(reply.get(), answer.id.value_or(ldns_pkt_id(asked.get())));
    ldns_pkt_set_qr(reply.get(), true);
    ldns_pkt_set_rd(reply.get(), ldns_pkt_rd(asked.get()));
    ldns_pkt_set_ra(reply.get(), answer.recursionAvailable);
    ldns_pkt_set_tc(reply.get(), answer.truncated);
    ldns_pkt_set_ad(reply.get(), answer.authenticated);
    ldns_pkt_set_rcode(reply.get(), static_cast<std::uint8_t>(answer.rcode));
    // A clone, because the original belongs to the parsed query and both packets free their own
    // records.
    ldns_rr* question = ldns_rr_clone(ldns_rr_list_rr(ldns_pkt_question(asked.get()), 0));
    if (answer.questionName) {
        // Setting a new owner does not release the old name, so it is freed first.
        ldns_rdf_deep_free(ldns_rr_owner(question));
        ldns_rr_set_owner(question, ldns_dname_new_frm_str(answer.questionName->c_str()));
    }
    // Until it is pushed, the clone belongs to no packet and has to be freed by hand.
    if (answer.withoutQuestion)
        ldns_rr_free(question);
    else
        ldns_pkt_push_rr(reply.get(), LDNS_SECTION_QUESTION, question);
    for (const std::string& line : answer.records) {
        ldns_rr* record = nullptr;
        // 60 is the TTL for a line that gives none. A line ldns cannot parse adds no record.
        if (ldns_rr_new_frm_str(&record, line.c_str(), 60, nullptr, nullptr) == LDNS_STATUS_OK)
            ldns_pkt_push_rr(reply.get(), LDNS_SECTION_ANSWER, record);
    }
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    if (ldns_pkt2wire(&wire, reply.get(), &size) != LDNS_STATUS_OK)
        return {};
    // The encoded buffer is allocated by ldns and owned by the caller, so it is copied and then
    // freed.
    std::vector<std::uint8_t> bytes(wire, wire + size);
    std::free(wire);
    return bytes;
}

std::optional<std::string> QueriedName(std::span<const std::uint8_t> query) {
    const Packet asked = Parse(query);
    if (!asked || ldns_rr_list_rr_count(ldns_pkt_question(asked.get())) != 1)
        return std::nullopt;
    char* text = ldns_rdf2str(ldns_rr_owner(ldns_rr_list_rr(ldns_pkt_question(asked.get()), 0)));
    if (!text)
        return std::nullopt;
    std::string name(text);
    std::free(text);
    // DNS names ignore case, so lowering it lets callers compare plainly. The unsigned char
    // parameter matters because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

}  // namespace testing_support
