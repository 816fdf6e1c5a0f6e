// HttpFetcher against a real HTTP server on 127.0.0.1.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "ChildProcess.h"
#include "HttpTestServer.h"
#include "http/Charset.h"
#include "http/HttpFetcher.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Runs the fetcher against a live server: the constructor registers one route per situation
// (charsets, status codes, oversized bodies, a stall, cookies) and starts the server, and a test
// then fetches a route and compares the returned text or expects net::HttpError. The server
// records the requests it gets, so tests can also check what was sent and that a redirection
// target was not asked for. The tests outside this fixture cover failures that need no server and
// call the charset helpers directly. The destructor body sets stop_ while server_ still exists, so
// a handler waiting in /stall ends early.
class HttpFetcherTest : public ::testing::Test {
protected:
    HttpFetcherTest() {
        auto& r = server_.routes();
        r.Get("/list", [](const auto&, auto& res) {
            res.set_content("1.1.1.1\r\n9.9.9.9\r\n", "text/plain");
        });
        // Three umlauts of two bytes each and a three-byte euro sign. Latin-1 has the umlauts but
        // no euro sign, so the decoded text is the bytes E4 F6 FC, a blank and one question mark.
        r.Get("/utf8", [](const auto&, auto& res) {
            res.set_content("\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC", "text/plain; charset=utf-8");
        });
        // The same text as /utf8, with the euro sign at A4 as ISO-8859-15 has it. Latin-1 has
        // another character at A4, so passing the byte through undecoded would show up as a
        // difference.
        r.Get("/latin9", [](const auto&, auto& res) {
            res.set_content("\xE4\xF6\xFC \xA4", "text/plain; charset=\"ISO-8859-15\"");
        });
        r.Get("/cp1252", [](const auto&, auto& res) {
            res.set_content("\xE4\xF6\xFC \x80", "text/plain;charset=windows-1252");
        });
        // Upper case, blanks around the semicolon and the equals sign, quotes and a trailing blank
        // must not keep the charset from being found.
        r.Get("/cp1252-spaced", [](const auto&, auto& res) {
            res.set_content("\xE4\xF6\xFC \x80", "text/plain");
            res.set_header("Content-Type", "text/plain ; CHARSET = \"windows-1252\" ");
        });
        // No charset is declared, so the bytes must come back as they are, 80 and FF included.
        r.Get("/raw",
              [](const auto&, auto& res) { res.set_content("\xE4\x80\xFF", "text/plain"); });
        r.Get("/unknown", [](const auto&, auto& res) {
            res.set_content("\xE4\x80", "text/plain; charset=x-no-such-set");
        });
        r.Get("/missing", [](const auto&, auto& res) {
            res.status = 404;
            res.set_content("no", "text/plain");
        });
        r.Get("/moved",
              [this](const auto&, auto& res) { res.set_redirect(server_.url("/list"), 301); });
        r.Get("/found",
              [this](const auto&, auto& res) { res.set_redirect(server_.url("/list"), 302); });
        // A Location on a 201 names what was created and is no redirection, so this body must be
        // returned, unlike the one of /ok-with-location.
        r.Get("/created", [](const auto&, auto& res) {
            res.status = 201;
            res.set_header("Location", "/new");
            res.set_content("made", "text/plain");
        });
        r.Get("/created-plain", [](const auto&, auto& res) {
            res.status = 201;
            res.set_content("made", "text/plain");
        });
        r.Get("/ok-with-location", [](const auto&, auto& res) {
            res.set_header("Location", "/elsewhere");
            res.set_content("body", "text/plain");
        });
        // A body of known size, twice the 1024 bytes that BodyOverTheCapFails allows.
        r.Get("/big", [](const auto&, auto& res) {
            res.set_content(std::string(2048, 'x'), "text/plain");
        });
        // Sends eight chunks of 512 bytes, at offsets 0 to 3584, and ends at offset 4096. A
        // chunked response announces no total length, so the cap can only take effect by counting
        // what arrives.
        r.Get("/big-chunked", [](const auto&, auto& res) {
            res.set_chunked_content_provider("text/plain",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= 4096) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const std::string chunk(512, 'y');
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
        });
        // Waits up to 500 times 10 ms, about 5 s, which is longer than the 2 s the stall test
        // allows for the whole fetch. Polling stop_ in short steps spares the teardown the rest of
        // that wait.
        r.Get("/stall", [this](const auto&, auto& res) {
            for (int i = 0; i < 500 && !stop_; ++i)
                std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        r.Get("/set-cookie", [](const auto&, auto& res) {
            res.set_header("Set-Cookie", "session=abc; Path=/");
            res.set_content("ok", "text/plain");
        });
        // Returns the Cookie header as the body, so a test can see what the fetcher sent without
        // looking into its cookie store.
        r.Get("/echo-cookie", [](const auto& req, auto& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
        server_.start();
    }
    ~HttpFetcherTest() override { stop_ = true; }

    std::atomic<bool> stop_{false};
    HttpTestServer server_;
};

TEST_F(HttpFetcherTest, SendsTheProgramsRequest) {
    net::HttpFetcher fetcher;
    fetcher.setBasicAuthentication(true);
    fetcher.setAgent("www.kavrosil.example Lumidra 0.98");
    EXPECT_EQ(fetcher.fetch(server_.url("/list")), "1.1.1.1\r\n9.9.9.9\r\n");
    // Exactly one request shows that the Authorization header went out with the first attempt and
    // not after a challenge from the server.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].header("User-Agent"), "www.kavrosil.example Lumidra 0.98");
    EXPECT_EQ(requests[0].header("Accept"), "text/html, */*");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic Og==");
    EXPECT_EQ(requests[0].header("Proxy-Authorization"), "<absent>");
}

TEST_F(HttpFetcherTest, IgnoresProxySettingsOfTheEnvironment) {
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    // With the variables set, a fetcher that obeyed them would connect to port 9 instead of the
    // test server, and the body below would not come back.
    net::HttpFetcher fetcher;
    EXPECT_EQ(fetcher.fetch(server_.url("/list")), "1.1.1.1\r\n9.9.9.9\r\n");
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
}

// Characters that Latin-1 lacks turn into a question mark. Without a declared charset, or with an
// unknown one, the bytes pass through unchanged.
TEST_F(HttpFetcherTest, DecodesTheDeclaredCharsetIntoLatin1) {
    net::HttpFetcher fetcher;
    EXPECT_EQ(fetcher.fetch(server_.url("/utf8")), "\xE4\xF6\xFC ?");
    EXPECT_EQ(fetcher.fetch(server_.url("/latin9")), "\xE4\xF6\xFC ?");
    EXPECT_EQ(fetcher.fetch(server_.url("/cp1252")), "\xE4\xF6\xFC ?");
    EXPECT_EQ(fetcher.fetch(server_.url("/cp1252-spaced")), "\xE4\xF6\xFC ?");
    EXPECT_EQ(fetcher.fetch(server_.url("/raw")), "\xE4\x80\xFF");
    EXPECT_EQ(fetcher.fetch(server_.url("/unknown")), "\xE4\x80");
}

TEST_F(HttpFetcherTest, OnlyA2xxWithoutRedirectionSucceeds) {
    net::HttpFetcher fetcher;
    for (const char* path : {"/missing", "/moved", "/found", "/ok-with-location"}) {
        EXPECT_THROW(fetcher.fetch(server_.url(path)), net::HttpError) << path;
    }
    EXPECT_EQ(fetcher.fetch(server_.url("/created")), "made");
    EXPECT_EQ(fetcher.fetch(server_.url("/created-plain")), "made");
    // The redirections were not followed.
    for (const auto& request : server_.requests())
        EXPECT_NE(request.path, "/list");
}

TEST_F(HttpFetcherTest, BodyOverTheCapFails) {
    // The cap lies between the 18 bytes of /list and the 2048 and 4096 bytes of the two big
    // routes.
    net::HttpLimits limits;
    limits.maxBodyBytes = 1024;
    net::HttpFetcher fetcher(limits);
    EXPECT_THROW(fetcher.fetch(server_.url("/big")), net::HttpError);
    EXPECT_THROW(fetcher.fetch(server_.url("/big-chunked")), net::HttpError);
    // The same fetcher must still work after two aborted transfers.
    EXPECT_EQ(fetcher.fetch(server_.url("/list")), "1.1.1.1\r\n9.9.9.9\r\n");
}

TEST_F(HttpFetcherTest, StalledServerEndsTheFetchWithinTheLimit) {
    net::HttpLimits limits;
    // No byte arrives from /stall, so the stall limit of 1 s or the total of 2 s has to end the
    // fetch. The 3 s bound below leaves slack for a slow machine and is still shorter than the
    // handler's wait.
    limits.stalled = 1s;
    limits.total = 2000ms;
    net::HttpFetcher fetcher(limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(fetcher.fetch(server_.url("/stall")), net::HttpError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HttpFetcherTest, KeepsCookiesAcrossFetches) {
    // One fetcher serves both requests, because the cookie has to survive from the first to the
    // second.
    net::HttpFetcher fetcher;
    fetcher.fetch(server_.url("/set-cookie"));
    EXPECT_EQ(fetcher.fetch(server_.url("/echo-cookie")), "session=abc");
}

TEST(HttpFetcherFailureTest, RefusedConnectionFails) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero, so bind lets the system pick a free one and getsockname reads back
    // which it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);  // nothing listens on this port now
    net::HttpFetcher fetcher;
    EXPECT_THROW(fetcher.fetch("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"),
                 net::HttpError);
}

TEST(HttpFetcherFailureTest, OtherSchemesAndNoHostFail) {
    net::HttpFetcher fetcher;
    // Each of these must fail as net::HttpError, so a caller needs no other handler for a URL that
    // is malformed or has another scheme.
    for (const char* url :
         {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "http://", ""}) {
        EXPECT_THROW(fetcher.fetch(url), net::HttpError) << url;
    }
}

TEST(HttpFetcherFailureTest, HostThatDoesNotResolveFails) {
    // Inside a private network namespace the look-up fails at once and no
    // query leaves the machine.
    EXPECT_CHILD_PASSES(([] {
                            // The lambda's string is the child's verdict: empty means passed, and
                            // anything else is the reason for the failure.
                            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                                return reason;
                            net::HttpLimits limits;
                            // Both limits end before the 10 s granted to the child, so even a slow
                            // look-up is reported as a fetch error.
                            limits.connect = 3000ms;
                            limits.total = 4000ms;
                            net::HttpFetcher fetcher(limits);
                            try {
                                fetcher.fetch("http://nameserver-list.invalid/de.txt");
                                return std::string("fetch succeeded");
                            } catch (const net::HttpError&) {
                                return std::string();
                            }
                        }),
                        10s);
}

TEST(CharsetTest, ReadsTheCharsetParameter) {
    // The parameter name matches in any case and must be the whole name, so xcharset does not
    // count. Quotes and surrounding blanks are removed, a following parameter ends the value, and
    // a missing or empty value gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"text/plain; charset=UTF-8", "UTF-8"},
        {"text/plain;format=flowed; Charset=\"latin1\"", "latin1"},
        {"text/plain; charset=\"windows-1252\"\r\n", "windows-1252"},
        {" text/plain ; CHARSET = utf-8 \r\n", "utf-8"},
        {"text/plain;charset=\"iso-8859-15\";format=flowed", "iso-8859-15"},
        {"text/plain; charset=\"\"", ""},
        {"text/plain; xcharset=utf-8", ""},
        {"text/plain; charset", ""},
        {"text/plain", ""},
    };
    for (const auto& [contentType, charset] : cases)
        EXPECT_EQ(net::CharsetOf(contentType), charset) << contentType;
    EXPECT_EQ(net::HeaderValue("Content-Type:  text/plain; charset=utf-8 \r\n"),
              "text/plain; charset=utf-8");
    EXPECT_EQ(net::HeaderValue("Content-Type:\r\n"), "");
}

TEST(CharsetTest, DecodesCharsets) {
    // C3 needs a continuation byte and the bracket is none, so C3 alone becomes a question mark
    // and the bracket is kept. The cut-off E2 82 gives one question mark per byte.
    EXPECT_EQ(net::DecodeToLatin1("a\xC3(b\xE2\x82", "utf-8"),
              "a?(b??");  // invalid and cut-off sequences
    // The length is passed because the text holds zero bytes. FF FE marks little-endian order and
    // is dropped; the pairs 61 00 and E4 00 become one byte each.
    EXPECT_EQ(net::DecodeToLatin1(std::string("\xFF\xFE"
                                              "a\0\xE4\0",
                                              6),
                                  "UTF-16"),
              "a\xE4");
    // In ISO-8859-1 the byte 80 is a control character and stays, whereas /cp1252 uses it for the
    // euro sign and gets a question mark.
    EXPECT_EQ(net::DecodeToLatin1("\x80", "ISO-8859-1"), "\x80");
}

}  // namespace
