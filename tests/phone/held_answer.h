#pragma once
// A stub server answer held back until the test lets it go: while the
// window waits for it, the test looks at what the window shows meanwhile.
//
// Threads: the stub server's connection threads wait in the handler; the
// test thread releases them (at the latest when this object goes).
#include <QByteArray>

#include <future>
#include <memory>
#include <utility>

#include "stub_http_server.h"

namespace corvid::phonetest {

class HeldAnswer {
public:
    // Every request to `path` waits until release(), then gets `reply`;
    // other paths without a reply of their own get a 404. The server must
    // have no standing reply for `path` (it would answer first).
    HeldAnswer(testkit::StubHttpServer& server, QByteArray path, testkit::StubReply reply)
    {
        server.setHandler([released = m_released, path = std::move(path),
                           reply = std::move(reply)](const testkit::StubRequest& request) {
            if (request.path != path) return testkit::StubReply::withStatus(404);
            released.wait();
            return reply;
        });
    }
    ~HeldAnswer() { release(); }
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;

    // Lets every held request and every later one have its answer.
    void release()
    {
        if (m_done) return;
        m_done = true;
        m_release.set_value();
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    bool m_done = false;
};

} // namespace corvid::phonetest
