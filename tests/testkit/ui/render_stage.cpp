/*
 * Prepares an offscreen setting for drawing toolkit windows and writes them out as PNG files. The
 * application object is made first, then the folder, recorders and stub server, and the endpoints
 * are pointed once these exist.
 */
#include "render_stage.h"

#include <cstdio>

#include "toolkit.h"
#include "ui_driver.h"

namespace corvid::testkit {

namespace {

std::unique_ptr<QApplication> offscreenApplication(int& argc, char** argv)
{
    // Qt picks its platform while the application object is constructed, so the variable has to be
    // set before that.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = createToolkitApplication(argc, argv);
    CPaintManagerUI::SetInstancePath(QStringLiteral(CORVID_BIN_DIR "/"));
    return app;
}

} // namespace

RenderStage::RenderStage(int& argc, char** argv, const QString& endpoints)
    : m_app(offscreenApplication(argc, argv))
{
    work.pointEndpointsAt(endpoints.isEmpty() ? server.baseUrl() : endpoints);
}

void RenderStage::setPhoneReplies(const QByteArray& balance, const QByteArray& contacts)
{
    server.setReply("/user_type", StubReply::text("result:0,type:1"));
    server.setReply("/search_balance", StubReply::text(balance));
    server.setReply("/pcphone/getContacts.php", StubReply::text(contacts));
}

bool RenderStage::shoot(CWindowWnd& window, const QString& path)
{
    // Lets updates posted while the window opened reach the picture.
    processEvents();
    if (!renderToPng(window, path)) {
        std::fprintf(stderr, "%s: could not be written\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace corvid::testkit
