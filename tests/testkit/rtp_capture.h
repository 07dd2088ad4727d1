#pragma once
// What travels as UDP on the loopback while a test runs: a packet socket
// (AF_PACKET) on "lo" sees every datagram any process there sends, so a
// test can look at the media two phones exchange without being in their
// path. Opening one needs CAP_NET_RAW (root); without it a test skips with
// the reason from lastError().
//
// Each datagram is kept once (as the receiving side sees it), with its
// ports and UDP payload; rtpPackets() parses those that look like RTP
// (version 2, the 12-byte header, CSRCs, header extension and padding
// taken off). SRTP keeps that header in the clear, so an encrypted stream
// parses too: its payloads are what is encrypted.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvid::testkit {

struct UdpDatagram {
    int sourcePort = 0;
    int destinationPort = 0;
    std::vector<uint8_t> payload;
};

struct RtpPacket {
    int sourcePort = 0;
    int destinationPort = 0;
    int payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::vector<uint8_t> payload;
};

// The RTP packet a UDP payload holds; nullopt when it is none (too short,
// another version, RTCP, lengths that do not add up).
std::optional<RtpPacket> parseRtp(const uint8_t* data, size_t size);

// G.711 A-law, one sample each way.
uint8_t alawEncode(int16_t sample);
int16_t alawDecode(uint8_t code);

class UdpCapture {
public:
    // Which datagrams are kept: with `onlyPorts`, those from or to one of
    // them; never those from or to one of `exceptPorts`.
    struct Filter {
        std::vector<int> onlyPorts;
        std::vector<int> exceptPorts;
    };

    UdpCapture() = default;
    ~UdpCapture() { stop(); }
    UdpCapture(const UdpCapture&) = delete;
    UdpCapture& operator=(const UdpCapture&) = delete;

    // Opens the socket and captures on a thread of its own from now on;
    // false (and lastError()) when the socket cannot be opened.
    bool start(const Filter& filter = {});
    // Ends capturing; what was captured stays.
    void stop();
    const std::string& lastError() const { return m_error; }

    // What was captured so far, in the order it came.
    std::vector<UdpDatagram> datagrams() const;
    std::vector<RtpPacket> rtpPackets() const;
    // Datagrams left out because the store was full (a bound, so a test
    // that runs long cannot fill the memory).
    size_t dropped() const { return m_dropped; }

private:
    void run();
    bool wanted(int sourcePort, int destinationPort) const;

    Filter m_filter;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<UdpDatagram> m_datagrams;
    std::atomic<size_t> m_dropped{0};
    std::string m_error;
};

} // namespace corvid::testkit
