// The loopback capture kit the encrypted-call tests rely on: RTP headers
// taken apart as senders build them, G.711 A-law as phones code it, and
// datagrams between two local sockets seen once each, filtered by port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "ports.h"
#include "rtp_capture.h"
#include "wait.h"

namespace corvid::testkit {
namespace {

using namespace std::chrono_literals;

// Parser and codec are checked on plain byte and sample values, with no network needed, while the
// capture tests run on live loopback sockets. Those tests follow a fixed order: the Peers bind
// first because their ports go into the filter, the capture starts before anything is sent, and
// the results are polled until the expected datagrams show up. Where a capture cannot start, the
// test is skipped with its last error instead of failing.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(uint8_t(b));
    return out;
}

TEST(RtpHeader, PayloadIsWhatFollowsTheHeaderCsrcsAndExtensionWithoutPadding)
{
    // Version 2 with no padding, extension or CSRCs, then type 8, sequence 0x0102, timestamp
    // 0x1000 and the SSRC. The variants below change only the first two bytes or append data, so
    // accepted cases share the same expected fields.
    const std::vector<uint8_t> fixed = {0x80, 0x08, 0x01, 0x02, 0, 0, 0x10, 0, 0xde, 0xad, 0xbe, 0xef};
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        bool rtp;
        std::vector<uint8_t> payload;
    };
    std::vector<uint8_t> plain = fixed;
    plain.insert(plain.end(), {1, 2, 3});
    std::vector<uint8_t> marked = plain;
    marked[1] = 0x88; // marker, type 8
    std::vector<uint8_t> twoCsrcs = fixed;
    // The low four bits count the CSRCs: two of 4 bytes each are skipped, leaving 4, 5.
    twoCsrcs[0] = 0x82;
    twoCsrcs.insert(twoCsrcs.end(), {9, 9, 9, 9, 8, 8, 8, 8, 4, 5});
    std::vector<uint8_t> extension = fixed;
    extension[0] = 0x90;
    // The extension's length field counts 32-bit words after its own 4 bytes, so 1 covers the four
    // 7s and only 6 is payload.
    extension.insert(extension.end(), {0xbe, 0xde, 0, 1, 7, 7, 7, 7, 6});
    std::vector<uint8_t> padded = fixed;
    padded[0] = 0xa0;
    // The last byte gives the padding length and counts itself: 3 of the 5 bytes go, leaving 1, 2.
    padded.insert(padded.end(), {1, 2, 0, 0, 3});
    std::vector<uint8_t> badPadding = fixed;
    badPadding[0] = 0xa0;
    badPadding.insert(badPadding.end(), {1, 9});
    std::vector<uint8_t> shortCsrcs = fixed;
    shortCsrcs[0] = 0x83;
    shortCsrcs.insert(shortCsrcs.end(), {1, 2, 3, 4});
    std::vector<uint8_t> shortExtension = fixed;
    shortExtension[0] = 0x90;
    // Two words are announced, 8 bytes, but only 4 follow.
    shortExtension.insert(shortExtension.end(), {0xbe, 0xde, 0, 2, 7, 7, 7, 7});
    std::vector<uint8_t> rtcp = fixed;
    // The version bits still say 2 here, so only the second byte tells this packet from RTP.
    rtcp[1] = 200; // sender report
    std::vector<uint8_t> version1 = plain;
    version1[0] = 0x40;
    const std::vector<Case> cases = {
        {"plain", plain, true, {1, 2, 3}},
        {"marker set", marked, true, {1, 2, 3}},
        {"two CSRCs", twoCsrcs, true, {4, 5}},
        {"header extension", extension, true, {6}},
        {"padding", padded, true, {1, 2}},
        {"no payload", fixed, true, {}},
        {"padding longer than the payload", badPadding, false, {}},
        {"CSRCs cut short", shortCsrcs, false, {}},
        {"extension cut short", shortExtension, false, {}},
        {"RTCP sender report", rtcp, false, {}},
        {"version 1", version1, false, {}},
        {"shorter than a header", bytes({0x80, 0x08, 0, 1}), false, {}},
    };
    for (const Case& c : cases) {
        const auto p = parseRtp(c.packet.data(), c.packet.size());
        ASSERT_EQ(p.has_value(), c.rtp) << c.what;
        if (!p) continue;
        EXPECT_EQ(p->payload, c.payload) << c.what;
        EXPECT_EQ(p->payloadType, 8) << c.what;
        EXPECT_EQ(p->sequence, 0x0102) << c.what;
        EXPECT_EQ(p->timestamp, 0x1000u) << c.what;
        EXPECT_EQ(p->ssrc, 0xdeadbeefu) << c.what;
    }
}

TEST(Alaw, KnownCodesAndARoundTripWithinTheStepOfItsSegment)
{
    // Codes as G.711 tables list them (even bits inverted).
    struct Case {
        int16_t sample;
        uint8_t code;
    } cases[] = {{0, 0xd5}, {-1, 0x55}, {32767, 0xaa}, {-32768, 0x2a}, {1000, 0xfa}, {-1000, 0x7a}};
    for (const Case& c : cases) EXPECT_EQ(alawEncode(c.sample), c.code) << c.sample;
    // The counter is an int because the step past 32766 would not fit in an int16_t.
    for (int s = -32768; s <= 32767; s += 7) {
        const int back = alawDecode(alawEncode(int16_t(s)));
        // The quantisation step grows with the level: 1/32 of it at most.
        const int bound = std::max(16, std::abs(s) / 16);
        ASSERT_LE(std::abs(back - s), bound) << s;
    }
}

// Two UDP sockets on reserved loopback ports.
struct Peer {
    Peer() { fd = bindReservedPort(SOCK_DGRAM, &port); }
    // The Peer owns its socket, so a copy would close the same descriptor twice.
    ~Peer()
    {
        if (fd >= 0) ::close(fd);
    }
    void sendTo(const Peer& to, const std::string& text) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(to.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int fd = -1;
    int port = 0;
};

TEST(UdpCapture, SeesEachLoopbackDatagramOnceAndKeepsOnlyThePortsAskedFor)
{
    Peer a, b, c;
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    ASSERT_GE(c.fd, 0);
    struct Case {
        const char* what;
        // The first list keeps datagrams with a listed port at either end, and when empty keeps
        // all; the second drops those touching its ports and wins over the first, which is why "c
        // to a" is missing from the third case.
        UdpCapture::Filter filter;
        std::vector<std::string> expected; // of the three sent below
    };
    const std::vector<Case> cases = {
        {"only a's port", {{a.port}, {}}, {"a to b", "c to a"}},
        {"all but c's", {{}, {c.port}}, {"a to b"}},
        {"only a's but not c's", {{a.port}, {c.port}}, {"a to b"}},
    };
    for (const Case& t : cases) {
        UdpCapture capture;
        if (!capture.start(t.filter)) GTEST_SKIP() << capture.lastError();
        a.sendTo(b, "a to b");
        c.sendTo(b, "c to b");
        c.sendTo(a, "c to a");
        // The last datagram sent is the one the capture sees last.
        std::vector<std::string> seen;
        // The list is rebuilt on each poll, and other loopback traffic is passed over by its text.
        // A timeout is not checked here; it shows as a mismatch in the comparison below.
        waitFor([&] {
            seen.clear();
            for (const UdpDatagram& d : capture.datagrams()) {
                const std::string text(d.payload.begin(), d.payload.end());
                if (text == "a to b" || text == "c to b" || text == "c to a") seen.push_back(text);
            }
            return !seen.empty() && seen.back() == t.expected.back();
        }, 5s);
        // What came by after that is no datagram of these three.
        capture.stop();
        EXPECT_EQ(seen, t.expected) << t.what;
        for (const UdpDatagram& d : capture.datagrams()) {
            if (std::string(d.payload.begin(), d.payload.end()) != "a to b") continue;
            EXPECT_EQ(d.sourcePort, a.port);
            EXPECT_EQ(d.destinationPort, b.port);
        }
    }
}

TEST(UdpCapture, RtpPacketsComeWithTheirPortsAndOtherDatagramsAreLeftOut)
{
    Peer a, b;
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    UdpCapture capture;
    if (!capture.start({{a.port}, {}})) GTEST_SKIP() << capture.lastError();
    // The explicit length, 12 header bytes plus 5 of payload, is needed because the header holds
    // zero bytes that would otherwise end the string after two.
    const std::string rtp("\x80\x08\x00\x07\x00\x00\x00\xa0\x00\x00\x00\x2a" "voice", 17);
    a.sendTo(b, "OPTIONS sip:x SIP/2.0\r\n\r\n");
    a.sendTo(b, rtp);
    // Waiting for both counts proves that the SIP text was captured and yet left out of the RTP
    // list.
    ASSERT_TRUE(waitFor([&] { return capture.rtpPackets().size() == 1 && capture.datagrams().size() == 2; }, 5s))
        << capture.datagrams().size() << " datagrams";
    const RtpPacket p = capture.rtpPackets().front();
    EXPECT_EQ(p.sourcePort, a.port);
    EXPECT_EQ(p.destinationPort, b.port);
    EXPECT_EQ(p.sequence, 7);
    EXPECT_EQ(p.ssrc, 42u);
    EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), "voice");
}

} // namespace
} // namespace corvid::testkit
