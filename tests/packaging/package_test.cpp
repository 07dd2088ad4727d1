// The Debian package: built with cpack from this build tree, unpacked with
// dpkg-deb into a temporary root (never installed on the machine), and its
// program started from there with its own home and XDG folders.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

#include "program_home.h"
#include "wait.h"

namespace {

using corvid::testkit::StubHttpServer;
using corvid::testkit::ProgramHome;

struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs a tool to its end (bounded), its error output merged into the output.
ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs = 300000,
            const QString& folder = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty()) process.setWorkingDirectory(folder);
    process.start(program, arguments);
    ToolRun result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        result.output = "did not finish: " + process.readAll();
        return result;
    }
    result.output = process.readAll();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// One package and one unpacked root for the whole suite (cpack is the slow part).
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_dir->isValid());
        const QString out = s_dir->path() + "/out";
        QDir().mkpath(out);
        const ToolRun built = runTool(QStringLiteral(CORVID_CPACK),
                                  {"-G", "DEB", "--config", QStringLiteral(CORVID_CPACK_CONFIG), "-B", out});
        ASSERT_EQ(built.exitCode, 0) << built.output.toStdString();
        const QStringList debs = QDir(out).entryList({"*.deb"}, QDir::Files);
        ASSERT_EQ(debs.size(), 1) << built.output.toStdString();
        s_deb = out + "/" + debs.first();
        s_root = s_dir->path() + "/root";
        const ToolRun unpacked = runTool(QStringLiteral(CORVID_DPKG_DEB), {"-x", s_deb, s_root});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output.toStdString();
    }

    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        if (s_root.isEmpty()) GTEST_SKIP() << "the package was not built (see the first failure)";
    }

    static QString field(const QString& name)
    {
        const ToolRun run = runTool(QStringLiteral(CORVID_DPKG_DEB), {"-f", s_deb, name});
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        return QString::fromUtf8(run.output).trimmed();
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline QString s_deb;
    static inline QString s_root;
};

TEST_F(Package, ControlFieldsNameTheProgramAndWhatItNeeds)
{
    EXPECT_EQ(field("Package"), "corvid");
    EXPECT_EQ(field("Version"), QStringLiteral(CORVID_VERSION));
    const QString depends = field("Depends");
    // From dpkg-shlibdeps (the linked libraries) and the ones loaded at run time.
    for (const char* needed : {"libqt6widgets6", "liblinphone", "libcurl", "libsodium", "fonts-wqy-microhei"}) {
        EXPECT_TRUE(depends.contains(QLatin1String(needed))) << needed << " missing from: " << depends.toStdString();
    }
}

TEST_F(Package, HoldsTheProgramItsAssetsMenuEntryAndIcons)
{
    const char* files[] = {
        "usr/bin/corvid",
        "usr/share/corvid/Skins/LoginWin.xml",
        "usr/share/corvid/Skins/orvo.xml",
        "usr/share/corvid/Skins/tray.png",
        "usr/share/corvid/sound/sound.wav",
        "usr/share/corvid/sound/ring.wav",
        "usr/share/corvid/corvidrc.factory",
        "usr/share/corvid/deployment.conf",
        "usr/share/applications/corvid.desktop",
        "usr/share/icons/hicolor/scalable/apps/corvid.svg",
        "usr/share/icons/hicolor/48x48/apps/corvid.png",
        "usr/share/icons/hicolor/256x256/apps/corvid.png",
    };
    for (const char* file : files) {
        const QFileInfo info(s_root + "/" + file);
        EXPECT_TRUE(info.isFile() && info.size() > 0) << file;
    }
    EXPECT_TRUE(QFileInfo(s_root + "/usr/bin/corvid").isExecutable());
    // The web page module sits in a corvid folder of the library folder.
    bool module = false;
    QDirIterator it(s_root + "/usr/lib", {"libcorvid_webengine.so"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) module = module || it.next().endsWith("/corvid/libcorvid_webengine.so");
    EXPECT_TRUE(module);
    // Test programs and the operator's service stay out of a subscriber's package.
    const QStringList bin = QDir(s_root + "/usr/bin").entryList(QDir::Files);
    EXPECT_EQ(bin, QStringList{"corvid"});
    const QStringList skins = QDir(s_root + "/usr/share/corvid/Skins").entryList({"*.xml"}, QDir::Files);
    EXPECT_GE(skins.size(), 19);
}

TEST_F(Package, DesktopEntryIsValidAndStartsInTheDataFolder)
{
    const QString entry = s_root + "/usr/share/applications/corvid.desktop";
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    for (const char* line : {"Name=corvid", "Icon=corvid", "Categories=Network;Telephony;", "Exec=corvid --data-folder"}) {
        EXPECT_TRUE(lines.contains(QLatin1String(line))) << line;
    }
    bool chineseName = false;
    for (const QString& line : lines) chineseName = chineseName || line.startsWith("Name[zh_CN]=");
    EXPECT_TRUE(chineseName);

    const QString validator = QStringLiteral(CORVID_DESKTOP_FILE_VALIDATE);
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    const ToolRun run = runTool(validator, {entry});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.trimmed().isEmpty()) << run.output.toStdString();
}

TEST_F(Package, UnpackedProgramStartsFromItsOwnFoldersAndEndsOnSigterm)
{
    // Folders of its own; its stub server answers the sign-in window's
    // request for news.
    ProgramHome home("corvid-package-test-" + QString::number(::getpid()));
    ASSERT_TRUE(home.valid());
    const QString root = home.path();
    StubHttpServer& server = home.server();

    // Started as the desktop entry starts it, from a working folder of no concern.
    QProcess program;
    program.setProcessEnvironment(home.environment());
    program.setWorkingDirectory(home.folder("elsewhere"));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(s_root + "/usr/bin/corvid", {"--data-folder"});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Its skins come from the unpacked share/corvid: the sign-in window opens
    // (it would end the program otherwise) and asks for the message list.
    EXPECT_TRUE(server.waitForRequests("/msglist", 1, std::chrono::seconds(60)));
    const QString ovphone = root + "/data/corvid/OVPhone";
    EXPECT_TRUE(corvid::testkit::waitFor([&] { return QFileInfo(ovphone).isDir(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(QFileInfo::exists(root + "/home/OVPhone"));
    EXPECT_FALSE(QFileInfo::exists(root + "/elsewhere/OVPhone"));
    EXPECT_EQ(QFile::permissions(root + "/data/corvid") & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(program.state(), QProcess::Running);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
