// Where the program finds its assets (build tree or installed layout) and the
// data folder it works in when started with --data-folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "install_paths.h"

using namespace corvid;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // A null value means the variable is unset for the scope. The initialisers read the old state
    // before the body changes it. The name is kept as a pointer, so it must outlive this object;
    // string literals do.
    ScopedVariable(const char* name, const QByteArray* value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }

private:
    const char* m_name;
    // Tells an unset variable from one set to an empty string, since qgetenv gives an empty array
    // for both. Without it the destructor would leave an empty variable where there was none.
    bool m_had;
    QByteArray m_old;
};

// Keeps the working folder of the test program.
class WorkingFolderGuard {
public:
    // The folder to return to is read at construction, so the guard has to exist before the test
    // changes folder.
    WorkingFolderGuard() : m_old(QDir::currentPath()) {}
    ~WorkingFolderGuard() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

// Each case gets a temporary root of its own, so a Skins folder made for one case cannot decide
// the next. With Skins in both places the expected result is bin, which shows that the program's
// folder is looked at first.
TEST(AssetFolder, BuildTreeAndInstalledLayouts)
{
    struct Case {
        const char* name;
        bool skinsBeside;
        bool skinsInstalled;
        bool expectInstalled;
    };
    const Case cases[] = {
        {"build tree: Skins beside the program", true, false, false},
        {"installed: Skins under share/corvid", false, true, true},
        {"both: the program's own folder wins", true, true, false},
        {"neither: the program's folder (windows then report missing skins)", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString bin = root.path() + "/usr/bin";
        ASSERT_TRUE(QDir().mkpath(bin));
        const QString installed = installedAssetFolderFor(bin);
        // The installed folder has to be worked out from the folder passed in: for root/usr/bin it
        // must lie under root, not under a fixed system path.
        EXPECT_TRUE(installed.startsWith(root.path() + "/")) << installed.toStdString();
        if (c.skinsBeside) {
            ASSERT_TRUE(QDir().mkpath(bin + "/Skins"));
        }
        if (c.skinsInstalled) {
            ASSERT_TRUE(QDir().mkpath(installed + "/Skins"));
        }
        EXPECT_EQ(assetFolderFor(bin), c.expectInstalled ? installed : bin);
    }
}

// These prefixes are never created, so the results have to come from the path text alone.
TEST(AssetFolder, InstalledFolderIsASiblingOfTheProgramsFolder)
{
    // share/corvid and bin/ hang from one prefix, whatever the prefix is.
    for (const QString& prefix : {QStringLiteral("/usr"), QStringLiteral("/opt/corvid"),
                                 QStringLiteral("/tmp/root with space/usr/local")}) {
        SCOPED_TRACE(prefix.toStdString());
        const QString installed = installedAssetFolderFor(prefix + "/bin");
        EXPECT_TRUE(installed.startsWith(prefix + "/")) << installed.toStdString();
        EXPECT_TRUE(installed.endsWith("/corvid")) << installed.toStdString();
        // A path such as /usr/bin/../share/corvid would pass both checks above, so this one
        // demands that the step up is already resolved.
        EXPECT_FALSE(installed.contains("..")) << installed.toStdString();
        EXPECT_TRUE(moduleFolderFor(prefix + "/bin").startsWith(prefix + "/"));
    }
}

// HOME is fixed for the whole test, which makes the fallback path predictable on any machine. The
// trailing slash case expects exactly one slash before corvid, as the comparison is on text.
TEST(DataFolder, FollowsXdgDataHomeWhenAbsolute)
{
    const QByteArray home = "/home/somebody";
    ScopedVariable homeVariable("HOME", &home);
    struct Case {
        const char* name;
        // Null and "" are separate cases: null removes the variable, while "" sets it to an empty
        // value. Both must fall back to the folder under HOME.
        const char* xdg; // nullptr: unset
        QString expected;
    };
    const Case cases[] = {
        {"absolute", "/data/xdg", "/data/xdg/corvid"},
        {"absolute with a trailing slash", "/data/xdg/", "/data/xdg/corvid"},
        {"unset", nullptr, "/home/somebody/.local/share/corvid"},
        {"empty", "", "/home/somebody/.local/share/corvid"},
        {"relative (ignored, as the XDG rules say)", "rel/xdg", "/home/somebody/.local/share/corvid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray value = c.xdg ? QByteArray(c.xdg) : QByteArray();
        // Lives for one pass of the loop, so the variable is back to its earlier state before the
        // next case sets it.
        ScopedVariable xdg("XDG_DATA_HOME", c.xdg ? &value : nullptr);
        EXPECT_EQ(userDataFolder(), c.expected);
    }
}

TEST(DataFolder, CommandLineOption)
{
    const QByteArray xdg = "/data/xdg";
    ScopedVariable xdgVariable("XDG_DATA_HOME", &xdg);
    struct Case {
        const char* name;
        // The first element stands for the program name, as in argv, so options count from the
        // second on.
        QStringList arguments;
        QString expected;
        // An empty result occurs both without the option and on a bad one, so only the error text
        // tells the two apart.
        bool error;
    };
    const Case cases[] = {
        {"no option: the caller's working folder", {"corvid"}, "", false},
        {"a program name that looks like the option is not read", {"--data-folder"}, "", false},
        {"bare option: the user's data folder", {"corvid", "--data-folder"}, "/data/xdg/corvid", false},
        {"with =DIR", {"corvid", "--data-folder=/srv/phone"}, "/srv/phone", false},
        {"with DIR as the next argument", {"corvid", "--data-folder", "/srv/phone"}, "/srv/phone", false},
        {"followed by another option", {"corvid", "--data-folder", "-platform"}, "/data/xdg/corvid", false},
        {"unrelated arguments are left to Qt", {"corvid", "-platform", "offscreen"}, "", false},
        {"the last one wins", {"corvid", "--data-folder=/a", "--data-folder=/b"}, "/b", false},
        {"empty =", {"corvid", "--data-folder="}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty so that success has to clear it: with {"corvid"} the text must end up
        // empty, and a leftover "stale" would fail the check below.
        QString error = "stale";
        EXPECT_EQ(dataFolderOption(c.arguments, &error), c.expected);
        EXPECT_EQ(!error.isEmpty(), c.error) << error.toStdString();
    }
}

TEST(DataFolder, EnteringCreatesAPrivateFolder)
{
    // Declared before the temporary folder and so destroyed after it: the working folder goes back
    // once the tree has been removed.
    WorkingFolderGuard guard;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // None of xdg, data and corvid exists yet, so entering has to create the parents too.
    const QString folder = root.path() + "/xdg/data/corvid";

    QString error;
    ASSERT_TRUE(enterDataFolder(folder, &error)) << error.toStdString();
    EXPECT_EQ(QDir::currentPath(), folder);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions; 0700 gives access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // An existing folder is entered as it is, its files kept.
    ASSERT_TRUE(QDir().mkpath(folder + "/OVPhone"));
    // Steps out first, so the second call has to change the working folder itself for the check
    // below to hold.
    QDir::setCurrent(root.path());
    ASSERT_TRUE(enterDataFolder(folder, &error)) << error.toStdString();
    EXPECT_EQ(QDir::currentPath(), folder);
    EXPECT_TRUE(QFileInfo(folder + "/OVPhone").isDir());
}

TEST(DataFolder, AFolderThatCannotBeMadeIsReportedAndTheWorkingFolderKept)
{
    WorkingFolderGuard guard;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A regular file in the middle of the path makes creation fail for every user, root included,
    // which a folder without write permission would not.
    QFile blocker(root.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Gives the last check a known starting point: a failed call must leave the working folder
    // here.
    ASSERT_TRUE(QDir::setCurrent(root.path()));

    QString error;
    EXPECT_FALSE(enterDataFolder(root.path() + "/file/corvid", &error));
    EXPECT_FALSE(error.isEmpty());
    // The message has to name the folder that was asked for, not just say that something failed.
    EXPECT_TRUE(error.contains(root.path() + "/file/corvid")) << error.toStdString();
    EXPECT_EQ(QDir::currentPath(), root.path());
}

} // namespace
