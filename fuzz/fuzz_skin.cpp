// The skin loader: XML bytes as a window's skin, built into the window's
// control tree (with the shared style and any skin it includes), laid out
// and painted offscreen, then the window closed and its tree destroyed.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>

#include "fuzz_support.h"
#include "toolkit.h"

using namespace corvid;

namespace {

class FuzzWindow : public WindowImplBase {
public:
    explicit FuzzWindow(QString skin) : m_skin(std::move(skin)) {}
    QString windowClassName() const override { return QStringLiteral("FuzzWindow"); }

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override { return m_skin; }

private:
    QString m_skin;
};

} // namespace

// Qt keeps its font caches of the interface thread until the process ends:
// leaks are looked for after each input while fuzzing, not at exit.
extern "C" const char* __lsan_default_options()
{
    return "leak_check_at_exit=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietQtMessages();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    prepareToolkitApplication();
    static int argc = 1;
    static char name[] = "fuzz_skin";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    applyToolkitStyle();
    // The build's skins and images: the shared style and includes resolve there.
    CPaintManagerUI::SetInstancePath(QStringLiteral(CORVID_FUZZ_BIN_DIR));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString skin = QString::fromUtf8(fuzz::bytesOf(data, size));
    // Only skin text: anything else would be taken for a file name.
    if (!skin.trimmed().startsWith(QLatin1Char('<'))) return 0;

    FuzzWindow window(skin);
    // Not shown: a skin's "size" decides nothing about what is drawn here.
    if (window.Create(noWindow, QStringLiteral("fuzz"), WS_OVERLAPPEDWINDOW, 0, 0, 0, 320, 320) == noWindow) return 0;
    window.GetPaintManagerRef().UpdateLayout();
    if (QWidget* host = window.GetWidget()) {
        QImage image(320, 320, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        host->render(&image);
    }
    window.Close(1);
    for (int i = 0; i < 100 && window.GetHWND() != noWindow; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
