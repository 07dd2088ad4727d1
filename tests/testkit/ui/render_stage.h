#pragma once
// The stage the render tools and the window benchmarks set up before they
// open a window: the offscreen platform (unless QT_QPA_PLATFORM names one),
// the toolkit application with the build's skins, a work folder of its own,
// recorded message boxes and sounds, and a stub server the endpoints point at.
#include <QApplication>
#include <QByteArray>
#include <QString>

#include <memory>

#include "ui_window.h"

#include "recorders.h"
#include "stub_http_server.h"
#include "work_folder.h"

namespace corvid::testkit {

class RenderStage {
public:
    // endpoints: where the work folder's endpoints point; the stub server
    // when empty.
    RenderStage(int& argc, char** argv, const QString& endpoints = QString());
    RenderStage(const RenderStage&) = delete;
    RenderStage& operator=(const RenderStage&) = delete;

    // The replies the phone window asks for as it opens: a type 1 account,
    // the balance reply and the contact list reply given.
    void setPhoneReplies(const QByteArray& balance, const QByteArray& contacts);

    // Paints the window, once pending events are handled, to a PNG at path
    // and prints the path; false (and a message) when it cannot be written.
    static bool shoot(CWindowWnd& window, const QString& path);

private:
    std::unique_ptr<QApplication> m_app;

public:
    WorkFolder work;
    RecordingMessageBoxes boxes;
    RecordingSoundPlayer sounds;
    StubHttpServer server;
};

} // namespace corvid::testkit
