// Which deployment file a program reads: the environment's, the
// administrator's of an installed program, or the one among its assets.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "deployment.h"

using namespace corvid;

// Checks which path chooseDeploymentFile returns: a named file first, then the system file if the
// program is installed and that file exists, and otherwise deployment.conf in the assets folder.
TEST(DeploymentChoice, EnvironmentThenSystemFileOfAnInstallThenAssets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString present = dir.filePath("etc-corvid-deployment.conf");
    QFile file(present);
    // Opening for writing creates the file; it stays empty, since its presence alone decides.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString absent = dir.filePath("no-such.conf");
    const QString assets = dir.filePath("share/corvid");

    struct Case {
        const char* name;
        // Empty when the environment names no file; a named path is returned although the test
        // does not create it.
        QString named;
        bool installed;
        QString systemFile;
        QString expected;
    };
    const Case cases[] = {
        {"the environment wins over everything", "/x/mine.conf", true, present, "/x/mine.conf"},
        {"installed, with an administrator's file", "", true, present, present},
        {"installed, without one: the installed defaults", "", true, absent, assets + "/deployment.conf"},
        {"build tree: never the system file", "", false, present, assets + "/deployment.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseDeploymentFile(c.named, assets, c.installed, c.systemFile), c.expected);
    }
}
