// The encrypted entry forms of the server list: DNS over TLS as
// systemd-resolved writes it, DNS over HTTPS as a URL, and DNS stamps.

#include <gtest/gtest.h>

#include <string>

#include "entry/DnsStamp.h"
#include "entry/ServerEntry.h"

namespace {

using net::Transport;

// One list entry and the fields it must parse into. The address stays empty when a URL names its
// server by host name, since parsing looks nothing up.
struct Valid {
    std::string text;
    Transport transport;
    std::string address;
    int port;
    // The name is kept as written, with its capitals and a closing dot. For a URL with an IP
    // address it is that address without brackets.
    std::string tlsName;
    std::string path;
};

// Without a port in the text, DNS over TLS gets 853 and HTTPS gets 443. A bare IPv6 address keeps
// all its colons as address, so "2001:db8::53#dot.test" has no port of its own; one can follow
// only after brackets.
TEST(ServerEntry, ReadsEveryValidForm) {
    const Valid cases[] = {
        {"9.9.9.9#dns.quad9.net", Transport::Dot, "9.9.9.9", 853, "dns.quad9.net", ""},
        {"127.0.0.53:8853#dot.test", Transport::Dot, "127.0.0.53", 8853, "dot.test", ""},
        {"[2001:db8::53]:853#dot.test", Transport::Dot, "2001:db8::53", 853, "dot.test", ""},
        {"[2001:db8::53]#dot.test", Transport::Dot, "2001:db8::53", 853, "dot.test", ""},
        {"2001:db8::53#dot.test.", Transport::Dot, "2001:db8::53", 853, "dot.test.", ""},
        {"::1#1.2.3.4", Transport::Dot, "::1", 853, "1.2.3.4", ""},
        {"https://dns.example/dns-query", Transport::Doh, "", 443, "dns.example", "/dns-query"},
        {"HTTPS://Dns.Example:8443/q?x=1", Transport::Doh, "", 8443, "Dns.Example", "/q?x=1"},
        {"https://127.0.0.53/dns-query", Transport::Doh, "127.0.0.53", 443, "127.0.0.53",
         "/dns-query"},
        {"https://[2001:db8::53]:444/", Transport::Doh, "2001:db8::53", 444, "2001:db8::53", "/"},
    };
    for (const Valid& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(net::IsEncryptedEntryForm(c.text));
        std::string error;
        const auto entry = net::ParseServerEntry(c.text, error);
        // A failed assertion leaves the whole test here, which keeps the lines below from reading
        // an empty optional.
        ASSERT_TRUE(entry.has_value()) << error;
        EXPECT_EQ(entry->transport, c.transport);
        EXPECT_EQ(entry->address, c.address);
        EXPECT_EQ(entry->port, c.port);
        EXPECT_EQ(entry->tlsName, c.tlsName);
        EXPECT_EQ(entry->path, c.path);
    }
}

// The messages are compared byte for byte. Umlauts and the ellipsis are single bytes, such as
// \xFC, not UTF-8, so saving a changed text in another encoding breaks the match.
TEST(ServerEntry, NamesWhatIsWrongWithAFaultyForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"9.9.9.9#", "der Name nach \"#\" fehlt"},
        {"9.9.9.9#bad_name", "\"bad_name\" ist kein Servername"},
        {"dns.quad9.net#dns.quad9.net", "\"dns.quad9.net\" ist keine IP-Adresse"},
        {"9.9.9.9:0#dot.test", "Port \"0\" liegt nicht zwischen 1 und 65535"},
        {"9.9.9.9:65536#dot.test", "Port \"65536\" liegt nicht zwischen 1 und 65535"},
        {"9.9.9.9:#dot.test", "Port \"\" liegt nicht zwischen 1 und 65535"},
        {"[2001:db8::53:853#dot.test", "\"]\" fehlt"},
        {"[9.9.9.9]:853#dot.test", "\"9.9.9.9\" ist keine IPv6-Adresse"},
        {"[::1]853#dot.test", "nach \"]\" darf nur \":PORT\" folgen"},
        {"fe80::1%eth0#dot.test", "eine Schnittstelle (%\x85) wird nicht unterst\xFCtzt"},
        {"127.1#dot.test", "\"127.1\" ist keine IP-Adresse"},
        {"https://dns.example", "der Pfad fehlt (etwa /dns-query)"},
        {"https://dns.example?dns=x", "der Pfad fehlt (etwa /dns-query)"},
        {"https:///dns-query", "der Server fehlt"},
        {"https://user@dns.example/dns-query", "Benutzerangaben (\"@\") sind nicht erlaubt"},
        {"https://dns.example/dns query", "der Pfad enth\xE4lt Leer-, Steuer- oder \"#\"-Zeichen"},
        {"https://dns.example/q#frag", "der Pfad enth\xE4lt Leer-, Steuer- oder \"#\"-Zeichen"},
        {"https://dns..example/q", "\"dns..example\" ist kein Servername"},
        {"sdns://", "DNS-Stempel ist leer"},
        {"sdns://!!", "DNS-Stempel ist kein g\xFCltiges Base64url"},
        {"sdns://AgcAAAAAAAAA", "DNS-Stempel ist unvollst\xE4ndig"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        // A faulty entry must still be recognised as an encrypted form, because only then does the
        // parser get to give the precise reason.
        EXPECT_TRUE(net::IsEncryptedEntryForm(text));
        std::string error;
        EXPECT_FALSE(net::ParseServerEntry(text, error).has_value());
        EXPECT_EQ(error, reason);
    }
}

TEST(ServerEntry, PlainAddressesAndOtherLinesAreNoEncryptedForm) {
    for (const char* text :
         {"9.9.9.9", "2001:db8::53", "http://dns.example/dns-query", "dns.example", "9.9.9.9:853"})
        EXPECT_FALSE(net::IsEncryptedEntryForm(text)) << text;
}

TEST(DnsStamp, DecodesTheDohAndDotKindsIntoEntries) {
    net::DnsStamp doh;
    doh.protocol = net::DnsStamp::Protocol::Doh;
    doh.properties = 0x7;
    // The port sits in the address field here, and the entry must come out with 8443 and the
    // address free of its brackets.
    doh.address = "[2001:db8::53]:8443";
    doh.hostName = "doh.test";
    doh.path = "/dns-query";
    doh.bootstrap = {"192.0.2.1", "192.0.2.2"};

    net::DnsStamp dot;
    dot.protocol = net::DnsStamp::Protocol::Dot;
    // With no address the port comes from the host name field: "dot.test:8853" splits into the
    // name "dot.test" and port 8853, and the entry's address stays empty.
    dot.hostName = "dot.test:8853";  // no address: looked up by name

    net::DnsStamp dotByAddress;
    dotByAddress.protocol = net::DnsStamp::Protocol::Dot;
    dotByAddress.address = "127.0.0.53";
    dotByAddress.hostName = "dot.test";

    struct Case {
        net::DnsStamp stamp;
        Transport transport;
        std::string address;
        int port;
        std::string tlsName;
        std::string path;
    };
    const Case cases[] = {
        {doh, Transport::Doh, "2001:db8::53", 8443, "doh.test", "/dns-query"},
        {dot, Transport::Dot, "", 8853, "dot.test", ""},
        {dotByAddress, Transport::Dot, "127.0.0.53", 853, "dot.test", ""},
    };
    for (const Case& c : cases) {
        const std::string text = net::EncodeDnsStamp(c.stamp);
        SCOPED_TRACE(text);
        std::string error;
        // Decoded separately as well, because properties and bootstrap addresses are checked on
        // the stamp itself, not on the entry.
        const auto decoded = net::DecodeDnsStamp(text, error);
        ASSERT_TRUE(decoded.has_value()) << error;
        EXPECT_EQ(decoded->properties, c.stamp.properties);
        EXPECT_EQ(decoded->bootstrap, c.stamp.bootstrap);
        const auto entry = net::ParseServerEntry(text, error);
        ASSERT_TRUE(entry.has_value()) << error;
        EXPECT_EQ(entry->transport, c.transport);
        EXPECT_EQ(entry->address, c.address);
        EXPECT_EQ(entry->port, c.port);
        EXPECT_EQ(entry->tlsName, c.tlsName);
        EXPECT_EQ(entry->path, c.path);
    }
}

// The text is fixed and does not come from EncodeDnsStamp. A mistake made alike in encoder and
// decoder would pass the round trips but fail here.
TEST(DnsStamp, ReadsAStampAsPublicListsPublishIt) {
    // A DoH stamp as encrypted-resolver lists carry it: DNSSEC, no logs, no
    // filter; address 9.9.9.9; no hashes; host dns.quad9.net; path /dns-query.
    const std::string text = "sdns://AgcAAAAAAAAABzkuOS45LjkADWRucy5xdWFkOS5uZXQKL2Rucy1xdWVyeQ";
    std::string error;
    const auto stamp = net::DecodeDnsStamp(text, error);
    ASSERT_TRUE(stamp.has_value()) << error;
    EXPECT_EQ(stamp->protocol, net::DnsStamp::Protocol::Doh);
    EXPECT_EQ(stamp->properties, 7u);
    EXPECT_EQ(stamp->address, "9.9.9.9");
    EXPECT_EQ(stamp->hostName, "dns.quad9.net");
    EXPECT_EQ(stamp->path, "/dns-query");
}

TEST(DnsStamp, OtherKindsAreFaultyWithTheirName) {
    const std::pair<char, std::string> kinds[] = {
        {'\x00', "unverschl\xFCsseltes DNS"},
        {'\x04',
         "DNS \xFC"
         "ber QUIC"},
        {'\x05', "Oblivious DoH"},
        {'\x81', "DNSCrypt-Relay"},
        {'\x42', "0x42"},
    };
    for (const auto& [kind, name] : kinds) {
        const std::string text =
            "sdns://" + net::EncodeBase64Url(std::string(1, kind) + std::string(8, '\0') + "\x00");
        std::string error;
        EXPECT_FALSE(net::ParseServerEntry(text, error).has_value());
        EXPECT_EQ(error, "DNS-Stempel der Art " + name +
                             " wird nicht unterst\xFCtzt, nur DNSCrypt und DNS \xFC"
                             "ber TLS und HTTPS");
    }
}

// A DNSCrypt stamp names the resolver's address (port 443 unless given), the
// provider's key and its name; each missing or wrong one is its fault.
TEST(DnsStamp, DnsCryptStampsGiveAddressKeyAndProviderName) {
    const auto stamp = [](std::string address, std::string key, std::string name) {
        net::DnsStamp made;
        made.protocol = net::DnsStamp::Protocol::DnsCrypt;
        made.address = std::move(address);
        made.publicKey = std::move(key);
        made.hostName = std::move(name);
        return net::EncodeDnsStamp(made);
    };
    const std::string key(32, '\x11');
    struct Case {
        std::string text;
        const char* address;  // nullptr: faulty
        std::uint16_t port;
        const char* error;
    };
    const std::vector<Case> cases = {
        {stamp("9.9.9.9", key, "2.dnscrypt-cert.quad9.net"), "9.9.9.9", 443, ""},
        {stamp("[2620:fe::fe]:8443", key, "2.dnscrypt-cert.quad9.net."), "2620:fe::fe", 8443, ""},
        {stamp("", key, "2.dnscrypt-cert.x.test"), nullptr, 0, "nennt keine Adresse"},
        {stamp("dns.example", key, "2.dnscrypt-cert.x.test"), nullptr, 0, "keine IP-Adresse"},
        {stamp("9.9.9.9", key.substr(1), "2.dnscrypt-cert.x.test"), nullptr, 0, "32 Bytes"},
        {stamp("9.9.9.9", key, ""), nullptr, 0, "keinen Anbieternamen"},
        {stamp("9.9.9.9", key, "zwei worte"), nullptr, 0, "kein Anbietername"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto entry = net::ParseServerEntry(c.text, error);
        if (!c.address) {
            EXPECT_FALSE(entry) << c.error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(entry) << error;
        EXPECT_EQ(entry->transport, net::Transport::DnsCrypt);
        EXPECT_EQ(entry->address, c.address);
        EXPECT_EQ(entry->port, c.port);
        EXPECT_EQ(entry->providerKey, key);
        EXPECT_EQ(entry->tlsName, "2.dnscrypt-cert.quad9.net");
        const auto decoded = net::DecodeDnsStamp(c.text, error);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(net::EncodeDnsStamp(*decoded), c.text) << "encodes back";
    }
}

TEST(DnsStamp, RejectsCutAndPaddedFields) {
    net::DnsStamp stamp;
    stamp.protocol = net::DnsStamp::Protocol::Doh;
    stamp.hostName = "doh.test";
    stamp.path = "/dns-query";
    const std::string whole = *net::DecodeBase64Url(net::EncodeDnsStamp(stamp).substr(7));
    // Cuts the stamp after every byte short of its full length. Size 0 is left out, as an empty
    // stamp has its own message in the table of faulty forms.
    for (std::size_t size = 1; size < whole.size(); ++size) {
        std::string error;
        EXPECT_FALSE(
            net::DecodeDnsStamp("sdns://" + net::EncodeBase64Url(whole.substr(0, size)), error))
            << size;
    }
    // An empty set of bootstrap addresses, then bytes that belong to nothing.
    std::string error;
    // The length 3 is needed because the literal begins with a NUL. That byte reads as an empty
    // bootstrap set, and the two letters after it are the surplus.
    EXPECT_FALSE(net::DecodeDnsStamp(
        "sdns://" + net::EncodeBase64Url(whole + std::string("\0zz", 3)), error));
    EXPECT_EQ(error,
              "DNS-Stempel hat \xFC"
              "bersch\xFCssige Bytes");
    // A stamp without a path, or with one that is no absolute path.
    stamp.path = "dns-query";
    // The encoder writes the relative path without complaint; it is the parser that refuses it.
    EXPECT_FALSE(net::ParseServerEntry(net::EncodeDnsStamp(stamp), error));
    EXPECT_EQ(error, "der DNS-Stempel nennt keinen Pfad");
}

// One rule for a DoH path, written out or inside a stamp: it goes out as
// the request's :path, so no blank, line end, other control or "#".
TEST(DnsStamp, ThePathRuleHoldsForBothForms) {
    // The paths are std::string so that one can hold a NUL; its length 10 counts "/dns", the NUL
    // and "query".
    const std::vector<std::pair<const char*, std::string>> faulty = {
        {"space", "/dns query"},
        {"CR", "/dns\rquery"},
        {"LF", "/dns\nquery"},
        {"header injection", "/dns query\r\nX-Injected: 1"},
        {"NUL", std::string("/dns\0query", 10)},
        {"tab", "/dns\tquery"},
        {"DEL", "/dns\x7Fquery"},
        {"hash", "/dns#query"},
        {"byte above ASCII", "/dns\xC3\xA4"},
    };
    net::DnsStamp stamp;
    stamp.protocol = net::DnsStamp::Protocol::Doh;
    stamp.hostName = "doh.test";
    for (const auto& [what, path] : faulty) {
        stamp.path = path;
        std::string error;
        EXPECT_FALSE(net::ParseServerEntry(net::EncodeDnsStamp(stamp), error)) << what;
        EXPECT_EQ(error, "der Pfad enth\xE4lt Leer-, Steuer- oder \"#\"-Zeichen") << what;
        // Paths with CR, LF or NUL are tried only inside a stamp, the other five also as a URL.
        // The length 3 keeps the NUL in the search set.
        if (path.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) {
            // Cleared first, since the stamp's message is still in it and would satisfy the check
            // for a non-empty error.
            error.clear();
            EXPECT_FALSE(net::ParseServerEntry("https://doh.test" + path, error)) << what;
            EXPECT_FALSE(error.empty()) << what;
        }
    }
    // Query characters pass, and "%20" must stay as written: decoding it would put a blank into
    // the path.
    stamp.path = "/dns-query?x=1&y=%20";
    std::string error;
    const auto entry = net::ParseServerEntry(net::EncodeDnsStamp(stamp), error);
    ASSERT_TRUE(entry) << error;
    EXPECT_EQ(entry->path, "/dns-query?x=1&y=%20");
}

// Lengths 0 to 39 cover each remainder of a division by three, and so each way the last Base64
// group can end.
TEST(DnsStamp, Base64UrlRoundTripsEveryLength) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(net::DecodeBase64Url(net::EncodeBase64Url(bytes)), bytes) << i;
        // Spreads the bytes over low and high values by wrapping at 256: 200, 237, then 274 as 18.
        bytes.push_back(static_cast<char>(i * 37 + 200));
    }
    // Padding is accepted though the encoding does without it. A single character holds only six
    // bits and makes no byte, and "+" and "/" belong to the standard alphabet, not the URL one.
    EXPECT_EQ(net::DecodeBase64Url("YQ=="), "a");
    EXPECT_FALSE(net::DecodeBase64Url("Y"));
    EXPECT_FALSE(net::DecodeBase64Url("YQ+/"));
}

}  // namespace
