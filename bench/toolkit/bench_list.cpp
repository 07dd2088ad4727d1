// Rebuilds a list of N rows (each a fragment plus four texts, as the call
// history builds them), lays it out and looks one row's control up by name.
// Usage: bench_toolkit_list [rows] [rounds]   (QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "toolkit.h"

namespace {

class ListWindow : public corvid::WindowImplBase {
public:
    QString windowClassName() const override { return QStringLiteral("BenchList"); }

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override
    {
        return QStringLiteral(R"(<Window size="300,550"><VerticalLayout>
            <List name="list" header="hidden" vscrollbar="true"/></VerticalLayout></Window>)");
    }
};

const char* const rowFragment = R"(<HorizontalLayout>
    <Button name="calledListItemBtn" float="true" pos="200,8,230,28"/>
    <Button name="delBtnForCalledList" float="true" pos="240,8,260,28"/></HorizontalLayout>)";

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    auto app = corvid::createToolkitApplication(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    ListWindow window;
    window.Create(corvid::noWindow, QStringLiteral("bench"), corvid::UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550);
    corvid::CPaintManagerUI& pm = window.GetPaintManagerRef();
    auto* list = pm.FindControlAs<corvid::CListUI>(QStringLiteral("list"));
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        list->RemoveAll();
        for (int j = 0; j < rows; ++j) {
            auto* row = new corvid::CListContainerElementUI;
            row->SetAttribute(QStringLiteral("name"), QStringLiteral("CListContainerElementUI"));
            row->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,0,245,35"));
            corvid::CDialogBuilder builder;
            auto* content = dynamic_cast<corvid::CContainerUI*>(
                builder.Create(QString::fromUtf8(rowFragment), QString(), nullptr, &pm));
            content->SetName(QStringLiteral("conlcalledListElement_%1").arg(j));
            for (int k = 0; k < 4; ++k) {
                auto* text = new corvid::CTextUI;
                text->SetAttribute(QStringLiteral("name"), QStringLiteral("calledPhone%1").arg(j));
                text->SetAttribute(QStringLiteral("float"), QStringLiteral("true"));
                text->SetAttribute(QStringLiteral("pos"), QStringLiteral("30,2,140,18"));
                text->SetText(QStringLiteral("13800138000"));
                content->AddAt(text, 0);
            }
            row->AddAt(content, 0);
            list->Add(row);
        }
        const qint64 built = timer.elapsed();
        pm.UpdateLayout();
        QCoreApplication::processEvents();
        const qint64 laidOut = timer.elapsed();
        for (int k = 0; k < 10; ++k) pm.FindControl(QStringLiteral("calledPhone%1").arg(rows / 2));
        const qint64 found = timer.elapsed();
        std::printf("rows %d: build %lld ms, layout+paint %lld ms, 10 lookups %lld ms\n", rows,
                    static_cast<long long>(built), static_cast<long long>(laidOut - built),
                    static_cast<long long>(found - laidOut));
    }
    return 0;
}
