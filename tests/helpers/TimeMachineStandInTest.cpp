// The tmutil stand-in, run as the daemon and the application run it. What the status window reads
// of it is covered with the window (StatusControllerTest).

#include "Requirements.h"

#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

struct Result {
    int status = -1;
    QByteArray out, err;
};

class Tmutil : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString state = dir.filePath("state/tmutil-state.plist");

    Result run(const QStringList& args, const QByteArray& input = {}) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZH_TMUTIL_STATE", state);
        p.setProcessEnvironment(env);
        p.start(ZH_TMUTIL, args);
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            return {};
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    QString shown(const char* label) const {
        const QString info = QString::fromUtf8(run({"destinationinfo"}).out);
        const qsizetype at = info.indexOf(QString("\n%1: ").arg(QString(label).leftJustified(14)));
        return at < 0 ? QString() : info.mid(at + 17).section(u'\n', 0, 0);
    }
};

} // namespace

TEST_F(Tmutil, KeepsTheDestinationOwnerOnlyShowsItWithoutThePasswordAndRefusesBadInput) {
    Result r = run({"destinationinfo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tmutil: No destinations configured.\n");
    EXPECT_EQ(run({"startbackupnow"}).status, 64);
    EXPECT_EQ(run({"setdestination", "-p", "afp://h/s"}, "pw\n").status, 1) << "no user to go with it";
    EXPECT_FALSE(QFile::exists(state)) << "nothing was stored";
    // The host follows the last "@" that leads to a host and a share: a password may hold "@", "/", ":".
    const QString url = "afp://alice:p@ss/w:rd \"x\"@127.0.0.5/TM/sh@re";
    r = run({"setdestination", url});
    EXPECT_TRUE(r.status == 0 && r.out.isEmpty() && r.err.isEmpty())
        << r.err.constData(); // else the daemon fails
    r = run({"destinationinfo"});
    EXPECT_TRUE(r.out.startsWith("====") &&
                r.out.contains("\nURL           : afp://alice@127.0.0.5/TM/sh@re\n"))
        << r.out.constData();
    EXPECT_FALSE(r.out.contains("ss/w:rd"));
    EXPECT_EQ(shown("Name"), "sh@re");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QString id = shown("ID");
    ASSERT_EQ(run({"enable"}).status, 0);
    EXPECT_EQ(shown("Mount Point"), "/mnt/ZorvikHollin/sh@re"); // Linux's place, not the Mac's /Volumes
    ASSERT_EQ(run({"disable"}).status, 0);
    EXPECT_EQ(shown("Mount Point"), ""); // switched off: not mounted, the destination stays
    ASSERT_EQ(run({"setdestination", url}).status, 0);
    EXPECT_EQ(shown("ID"), id); // the same share keeps its identity

    const QByteArray before = run({"destinationinfo"}).out;
    for (const char* bad :
         {"", "http://alice:secretpw@host/share", "afp://alice:secretpw@host", "afp://@host/share",
          "afp://alice:secretpw@/share", "afp://alice:secretpw@bad host/share", "afp://host/ "}) {
        r = run({"setdestination", bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_TRUE(r.err.contains("not a valid URL") && !r.err.contains("secretpw")) << r.err.constData();
    }
    EXPECT_EQ(run({"destinationinfo"}).out, before);
    QDir(dir.filePath("state")).removeRecursively(); // the state's folder becomes a file
    QFile(dir.filePath("state")).open(QIODevice::WriteOnly);
    r = run({"enable"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("tmutil: cannot save the Time Machine settings")) << r.err.constData();
    r = run({"setdestination", "afp://alice:secretpw@127.0.0.5/alice"});
    EXPECT_TRUE(r.status == 1 && !r.err.contains("secretpw")) << r.err.constData();
}

TEST_F(Tmutil, WithDashPThePasswordComesOnStandardInputNotTheCommandLine) {
    // What the daemon runs: nothing secret in the arguments, which every local user can read.
    Result r = run({"setdestination", "-p", "afp://alice@127.0.0.5/TM/share"}, "p@ss w:rd \"x\"\n");
    ASSERT_TRUE(r.status == 0 && r.err.isEmpty()) << r.err.constData();
    EXPECT_EQ(shown("URL"), "afp://alice@127.0.0.5/TM/share");
    EXPECT_TRUE(readTrace(state).contains("afp://alice:p@ss w:rd &quot;x&quot;@127.0.0.5/TM/share") ||
                readTrace(state).contains("afp://alice:p@ss w:rd \"x\"@127.0.0.5/TM/share"))
        << "the owner-only state keeps what the share is mounted with";
    // No password on standard input, one in the URL as well, or more than one line: refused, and
    // nothing of it repeated.
    const QByteArray before = run({"destinationinfo"}).out;
    for (const auto& [url, input] : std::initializer_list<std::pair<const char*, QByteArray>>{
             {"afp://alice@127.0.0.5/TM/other", ""},
             {"afp://alice:secretpw@127.0.0.5/TM/other", "secretpw\n"},
             {"afp://alice@127.0.0.5/TM/other", "secretpw\nsecond\n"}}) {
        r = run({"setdestination", "-p", url}, input);
        EXPECT_EQ(r.status, 1) << url;
        EXPECT_FALSE(r.err.contains("secretpw")) << r.err.constData();
    }
    EXPECT_EQ(run({"destinationinfo"}).out, before);
}
