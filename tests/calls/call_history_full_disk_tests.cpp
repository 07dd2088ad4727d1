// Calls that end while the disk is full: the failed save of the record index
// is told once, nothing stored is lost or damaged, the index does not repeat
// after a restart, and deleting one of the records that an older failure
// left with one index takes only that one.
#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <functional>
#include <optional>

#include "calls_fixture.h"
#include "full_disk.h"
#include "window_messages.h"

using namespace corvid;
using namespace corvid::callstest;
using namespace corvid::testkit;

namespace {

QByteArray record(const QString& phone, int index)
{
    return toAnsi("calledUser=,phone=" + phone + ",time=2026-12-01 10:00:00,timeLen=,calledType=callOut,state=,index="
                  + QString::number(index) + ";");
}

QStringList indexesOf(const std::vector<CallRecord>& records)
{
    QStringList indexes;
    for (const CallRecord& r : records) indexes << r.index;
    return indexes;
}

class CallHistoryOnAFullDisk : public CallsTest {
protected:
    void SetUp() override
    {
        CallsTest::SetUp();
        m_previousObserver = setWindowPostObserver([this](WindowHandle window, const WindowMessage& message) {
            if (message.message == saveFailedMessage) ++m_failurePosts;
            if (m_previousObserver) m_previousObserver(window, message);
        });
    }
    void TearDown() override
    {
        setWindowPostObserver(m_previousObserver);
        CallsTest::TearDown();
    }

    // How the disk fills up and makes room again.
    struct FullDisk {
        std::function<void()> fill;
        std::function<void()> makeRoom;
        QString told; // the box's text
    };

    void callAndHangUp()
    {
        dial("13912345678");
        ASSERT_TRUE(click(*window, "hangupBtn"));
    }

    // The settings file stays small enough for a tmpfs page but may be
    // padded so a size limit stops its rewrite while records still fit.
    void endCallsOnAFullDisk(const FullDisk& disk, const QByteArray& settings)
    {
        // An older failure left two records with the index 2.
        const QByteArray before = record("801801", 1) + record("902902", 2) + record("903903", 2);
        work.writeSettingsBytes(settings);
        ASSERT_TRUE(work.writeFile(kRecordFile, before));
        OVUI& w = open();

        // Two calls end on the full disk: the index is not saved, the
        // records still fit in the record file's last block.
        disk.fill();
        callAndHangUp();
        callAndHangUp();
        EXPECT_TRUE(boxes.waitForBoxes(1));
        processEvents();
        EXPECT_EQ(m_failurePosts.load(), 1);
        ASSERT_EQ(boxes.count(), 1);
        EXPECT_EQ(boxes.last().text, disk.told);
        EXPECT_EQ(boxes.last().caption, QString::fromUtf8("提示"));
        EXPECT_EQ(boxes.last().owner, w.GetHWND());
        EXPECT_TRUE(boxes.last().onApplicationThread);
        EXPECT_EQ(work.settingsBytes(), settings);
        EXPECT_TRUE(work.readFile(kRecordFile).startsWith(before));
        EXPECT_EQ(indexesOf(records()), QStringList({"1", "2", "2", "3", "4"}));
        EXPECT_EQ(work.entries("OVPhone").filter(".tmp-"), QStringList());

        // Restarted with room again: the next index lies above the records'
        // although the setting still says 2.
        disk.makeRoom();
        OVUI& again = open();
        callAndHangUp();
        EXPECT_EQ(indexesOf(records()), QStringList({"1", "2", "2", "3", "4", "5"}));
        EXPECT_EQ(recordIndexSetting(), 5);
        processEvents();
        EXPECT_EQ(boxes.count(), 1);

        // After a save that worked, the next failure is told again.
        disk.fill();
        callAndHangUp();
        EXPECT_TRUE(boxes.waitForBoxes(2));
        EXPECT_EQ(m_failurePosts.load(), 2);
        disk.makeRoom();

        // Deleting the newer record of index 2 keeps the older one.
        ASSERT_TRUE(click(again, "tab_heade3"));
        CListUI* list = historyList();
        int row = -1;
        for (int i = 0; i < list->GetCount(); ++i) {
            CControlUI* entry = list->GetItemAt(i)->FindSubControl("conlcalledListElement_" + QString::number(i));
            auto* content = dynamic_cast<CContainerUI*>(entry);
            if (content && content->GetItemAt(2) && content->GetItemAt(2)->GetText() == "903903") row = i;
        }
        ASSERT_GE(row, 1);
        ASSERT_TRUE(clickListRow(list, row - 1)); // its group's header opens the group
        boxes.queueAnswer(MessageAnswer::Yes);
        ASSERT_TRUE(click(list->GetItemAt(row)->FindSubControl("delBtnForCalledList")));
        const std::vector<CallRecord> left = records();
        EXPECT_EQ(indexesOf(left), QStringList({"1", "2", "3", "4", "5", "6"}));
        EXPECT_EQ(left[1].phone, "902902");
    }

    std::atomic<int> m_failurePosts{0};
    WindowPostObserver m_previousObserver;
};

} // namespace

TEST_F(CallHistoryOnAFullDisk, AFileSizeLimit)
{
    // Runs without privileges: past the limit a write fails part-way. The
    // padded settings file is past it, the record file is not.
    const QByteArray settings = "user=13800138000,CalledListIndex=2,note=" + QByteArray(3000, 'n');
    std::optional<FileSizeLimit> limit;
    const FullDisk disk{[&] { limit.emplace(2048); }, [&] { limit.reset(); },
                        QString::fromUtf8("保存失败：") + qt_error_string(EFBIG)};
    endCallsOnAFullDisk(disk, settings);
}

TEST_F(CallHistoryOnAFullDisk, ASmallTmpfsFilledUp)
{
    if (!inPrivateMounts()) {
        const ChildRun run = rerunInPrivateMounts();
        if (!run.skipped.isEmpty()) GTEST_SKIP() << run.skipped.toStdString();
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }
    // In a mount namespace of its own: the data folder is a 64 KiB tmpfs.
    const SmallTmpfs tmpfs(work.filePath("OVPhone"), 64);
    if (!tmpfs.error().isEmpty()) GTEST_SKIP() << tmpfs.error().toStdString();
    const QString filler = work.filePath("OVPhone/filler");
    const FullDisk disk{[&] { ASSERT_TRUE(fillFileSystem(filler)); }, [&] { ASSERT_TRUE(QFile::remove(filler)); },
                        QString::fromUtf8("保存失败：磁盘已满")};
    endCallsOnAFullDisk(disk, "user=13800138000,CalledListIndex=2");
}
