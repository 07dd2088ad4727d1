// Long lists of the call history's shape: each row a list row holding a
// fragment (a horizontal layout with two buttons) plus four texts, as the
// history builds them. For each size it measures: a rebuild from nothing,
// the first layout and paint, a rebuild over the existing rows (with the
// peak memory during it), finding controls by name, scrolling to the end,
// and the memory per row out of view.
// Usage: bench_toolkit_list [rows ...]   (default 1000 10000 50000; QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "process_memory.h"
#include "toolkit.h"

namespace {

// The smallest window that can hold the measured list. Its skin is inline markup, so no skin file
// takes part in the timings; main finds its controls by the names "list" and "title".
class ListWindow : public corvid::WindowImplBase {
public:
    QString windowClassName() const override { return QStringLiteral("BenchList"); }

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override
    {
        return QStringLiteral(R"(<Window size="300,550"><VerticalLayout>
            <Label name="title" height="30" text="通话记录"/>
            <List name="list" header="hidden" vscrollbar="true"/></VerticalLayout></Window>)");
    }
};

// Parsed again for each row, so the build times include the cost of reading this markup. The two
// button names repeat in every row.
const char* const rowFragment = R"(<HorizontalLayout>
    <Button name="calledListItemBtn" float="true" pos="200,8,230,28"/>
    <Button name="delBtnForCalledList" float="true" pos="240,8,260,28"/></HorizontalLayout>)";

// Fills the list and samples resident memory on the way. peakKb only grows within build; main sets
// it back to the current size before the rebuild, so the first build's peak does not count there.
struct Builder {
    corvid::CPaintManagerUI& pm;
    corvid::CListUI* list;
    long peakKb = 0;

    void build(int rows)
    {
        // Numbering starts at 0 on each call, so a rebuild creates the same control names as the
        // first build.
        for (int j = 0; j < rows; ++j) {
            auto* row = new corvid::CListContainerElementUI;
            row->SetAttribute(QStringLiteral("name"), QStringLiteral("CListContainerElementUI"));
            row->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,0,245,35"));
            row->SetUserData(QString::number(j));
            corvid::CDialogBuilder builder;
            auto* content = dynamic_cast<corvid::CContainerUI*>(
                builder.Create(QString::fromUtf8(rowFragment), QString(), nullptr, &pm));
            content->SetName(QStringLiteral("conlcalledListElement_%1").arg(j));
            // The phone name appears twice on purpose of shape: row 7 gets calledPhone7, timeLen7,
            // calledPhone7 and calledType7, so a lookup by name meets a duplicate within the row.
            const QString names[] = {QStringLiteral("calledPhone%1").arg(j), QStringLiteral("timeLen%1").arg(j),
                                     QStringLiteral("calledPhone%1").arg(j), QStringLiteral("calledType%1").arg(j)};
            for (const QString& name : names) {
                auto* text = new corvid::CTextUI;
                text->SetAttribute(QStringLiteral("name"), name);
                text->SetAttribute(QStringLiteral("float"), QStringLiteral("true"));
                text->SetAttribute(QStringLiteral("pos"), QStringLiteral("30,2,140,18"));
                text->SetAttribute(QStringLiteral("textcolor"), QStringLiteral("#009999"));
                text->SetText(QStringLiteral("13800138000"));
                // Inserting at 0 puts each text before the earlier ones, so the children end up in
                // the reverse of the array's order, ahead of the two buttons.
                content->AddAt(text, 0);
            }
            row->AddAt(content, 0);
            list->Add(row);
            // Sampled sparsely to keep the memory reading from weighing on the timed build: 50000
            // rows give 25 samples here, 1000 rows just the one at row 0. The sample after the
            // loop covers the finished list.
            if (j % 2000 == 0) peakKb = std::max(peakKb, corvid::testkit::residentKiB());
        }
        peakKb = std::max(peakKb, corvid::testkit::residentKiB());
    }
};

// Divides nanoseconds as a floating-point value, so times below one millisecond keep their
// fraction.
double msSince(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// Brings the window up to date before returning, so that a timer around the call includes the
// work. The pending events run between layout and painting, and repaint paints at once where
// update would only queue it.
void paintNow(corvid::CPaintManagerUI& pm, QWidget* host)
{
    pm.UpdateLayout();
    QCoreApplication::processEvents();
    host->repaint();
}

} // namespace

int main(int argc, char** argv)
{
    // Has to precede the creation of the application, which chooses its platform plugin then. A
    // platform already set in the environment is kept.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = corvid::createToolkitApplication(argc, argv);
    std::vector<int> sizes;
    // Text that is no number reads as 0 and is raised to 1, because the row count is a divisor
    // further down.
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {1000, 10000, 50000};

    std::printf("sizeof: Control %zu, Label %zu, Text %zu, Button %zu, Container %zu, HorizontalLayout %zu, "
                "ListContainerElement %zu\n",
                sizeof(corvid::CControlUI), sizeof(corvid::CLabelUI), sizeof(corvid::CTextUI),
                sizeof(corvid::CButtonUI), sizeof(corvid::CContainerUI), sizeof(corvid::CHorizontalLayoutUI),
                sizeof(corvid::CListContainerElementUI));

    for (int rows : sizes) {
        ListWindow window;
        window.Create(corvid::noWindow, QStringLiteral("bench"), corvid::UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550);
        window.ShowWindow(true);
        corvid::CPaintManagerUI& pm = window.GetPaintManagerRef();
        QWidget* host = window.GetWidget();
        auto* list = pm.FindControlAs<corvid::CListUI>(QStringLiteral("list"));
        // Lays out and paints the empty list first, so the window's own start-up cost stays out of
        // the baselines and the first timing.
        paintNow(pm, host);
        Builder b{pm, list};
        const int baseControls = pm.GetControlCount();

        // Hands free heap pages back to the system. Otherwise rows could reuse pages left from the
        // previous size without raising the resident size, and would look cheaper than they are.
        malloc_trim(0);
        const long before = corvid::testkit::residentKiB();
        // Bytes in allocated heap blocks, a finer measure than the resident size, which moves in
        // whole pages.
        const std::size_t heapBefore = mallinfo2().uordblks;
        QElapsedTimer timer;
        timer.start();
        b.build(rows);
        const double buildMs = msSince(timer);
        timer.restart();
        paintNow(pm, host);
        const double firstPaintMs = msSince(timer);
        const long after = corvid::testkit::residentKiB();
        const std::size_t heapAfter = mallinfo2().uordblks;

        // Rebuild over the existing rows, as after every call.
        b.peakKb = corvid::testkit::residentKiB();
        timer.restart();
        list->RemoveAll();
        // Read before the second build adds controls again. Zero means the removed rows left
        // nothing registered with the manager.
        const int leftAfterRemove = pm.GetControlCount() - baseControls;
        b.build(rows);
        const double rebuildMs = msSince(timer);
        timer.restart();
        paintNow(pm, host);
        const double repaintMs = msSince(timer);
        const long afterRebuild = corvid::testkit::residentKiB();

        // Finding by name: rows spread over the list, a name that is missing,
        // and a control of the window outside the list.
        const int lookups = 1000;
        std::vector<QString> names;
        // Multiplying by a prime scatters the lookups: for 1000 rows the sequence starts 0, 919,
        // 838. The largest product, 999 * 7919 = 7911081, fits an int. The names are made before
        // the timer starts, so formatting them is not measured.
        for (int k = 0; k < lookups; ++k) names.push_back(QStringLiteral("calledPhone%1").arg((k * 7919) % rows));
        int found = 0;
        timer.restart();
        // found adds up over the four lookup loops. With a hit for each name except the missing
        // one, it ends at 3000.
        for (const QString& name : names) found += pm.FindControl(name) != nullptr;
        // Milliseconds for the whole loop become microseconds per lookup: 5 ms over 1000 lookups
        // is 5 us.
        const double findUs = msSince(timer) * 1000.0 / lookups;
        timer.restart();
        for (int k = 0; k < lookups; ++k) found += pm.FindControl(QStringLiteral("missing")) != nullptr;
        const double missUs = msSince(timer) * 1000.0 / lookups;
        timer.restart();
        for (int k = 0; k < lookups; ++k) found += pm.FindControl(QStringLiteral("title")) != nullptr;
        const double windowUs = msSince(timer) * 1000.0 / lookups;
        timer.restart();
        for (int k = 0; k < lookups; ++k) {
            found += pm.FindControl(QStringLiteral("CListContainerElementUI")) != nullptr;
        }
        const double sharedUs = msSince(timer) * 1000.0 / lookups;

        // Scrolling to the end and back.
        timer.restart();
        list->EnsureVisible(rows - 1);
        // Paints inside the timed part, since moving the list alone could leave the painting for
        // later.
        host->repaint();
        const double toEndMs = msSince(timer);
        timer.restart();
        list->EnsureVisible(0);
        host->repaint();
        const double toTopMs = msSince(timer);
        // processEvents, called without a running event loop, leaves deferred deletions pending.
        // They are sent here explicitly, before the rows with widgets are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int realized = static_cast<int>(list->GetRealizedRows().size());

        std::printf("rows %d: build %.1f ms, first layout+paint %.1f ms, rebuild over existing %.1f ms "
                    "(+ layout+paint %.1f ms), controls left after RemoveAll %d\n",
                    rows, buildMs, firstPaintMs, rebuildMs, repaintMs, leftAfterRemove);
        std::printf("  find by name: row control %.2f us, missing %.2f us, window control %.2f us, "
                    "name shared by every row %.2f us (found %d)\n",
                    findUs, missUs, windowUs, sharedUs, found);
        std::printf("  scroll to the end %.1f ms, back to the top %.1f ms, rows with widgets %d\n", toEndMs,
                    toTopMs, realized);
        // The resident sizes are in KiB, hence the factor 1024: a growth of 20000 over 10000 rows
        // prints as 2048 bytes per row. All the differences are taken against the empty list.
        std::printf("  memory: %.0f bytes per row (RSS +%ld KB; heap in use %.0f bytes per row), after a rebuild "
                    "%ld KB, peak during the rebuild %ld KB above the empty list\n",
                    (after - before) * 1024.0 / rows, after - before,
                    double(heapAfter - heapBefore) / rows, afterRebuild - before, b.peakKb - before);
        // Clears this size's rows and pending deletions before the next size takes its baseline.
        list->RemoveAll();
        window.Close();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
