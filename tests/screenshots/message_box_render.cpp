// Renders the client's message box to PNG files, for looking at them:
//   message_box_render [folder]   writes message-box.png (a notice over the
//                                 sign-in window) and message-box-question.png
// Offscreen; the sign-in window's requests go to a stub server here.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cstdio>

#include "login_win.h"
#include "render_stage.h"
#include "toolkit.h"
#include "ui_driver.h"
#include "ui_message_box.h"
#include "wait.h"

using namespace corvid;

namespace {

// The box as it is shown: laid out, polished, painted.
QImage grabBox(const MessageBoxRequest& request)
{
    MessageBoxDialog box(request);
    box.adjustSize();
    box.show();
    testkit::processEvents();
    QImage image = box.grab().toImage();
    box.hide();
    return image;
}

bool save(const QImage& image, const QString& path)
{
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "%s: could not be written\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/message-box-look";
    QDir().mkpath(out);
    testkit::RenderStage stage(argc, argv);
    stage.server.setReply("/msglist", testkit::StubReply::text("result:0"));

    int failures = 0;
    // A sign-in failure, centred over the sign-in window as the box places it.
    LoginWin* login = LoginWin::open(nullptr, false);
    if (!login) {
        std::fprintf(stderr, "message_box_render: the sign-in window could not be created\n");
        return 1;
    }
    testkit::processEvents();
    QImage scene = testkit::grabWindow(*login);
    const QImage notice = grabBox({noWindow, QStringLiteral("密码错误"), QStringLiteral("提示"), MessageButtons::Ok});
    if (scene.isNull() || notice.isNull()) {
        ++failures;
    } else {
        QPainter painter(&scene);
        painter.fillRect(scene.rect(), QColor(0, 0, 0, 40));
        painter.drawImage((scene.width() - notice.width()) / 2, (scene.height() - notice.height()) / 2, notice);
        painter.end();
        if (!save(scene, out + "/message-box.png")) ++failures;
    }
    // A question with two buttons, alone.
    const QImage question = grabBox({noWindow, QStringLiteral("你确认要清空拨打记录表吗？"),
                                     QStringLiteral("提示"), MessageButtons::YesNo});
    if (!save(question, out + "/message-box-question.png")) ++failures;
    return failures == 0 ? 0 : 1;
}
