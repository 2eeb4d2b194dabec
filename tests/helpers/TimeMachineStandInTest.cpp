// The tmutil stand-in, run as the daemon and the application run it.

#include "TimeMachineStandIn.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kTool = QStringLiteral(ZH_TMUTIL);
const QString kUrl = QStringLiteral("afp://alice:p@ss/w:rd \"x\"@127.0.0.5/alice");

struct Result {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

class Tmutil : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        mState = mDir.filePath(QStringLiteral("state/tmutil-state.plist"));
    }

    Result run(const QStringList& args) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZH_TMUTIL_STATE"), mState);
        p.setProcessEnvironment(env);
        p.start(kTool, args);
        Result r;
        if (!p.waitForFinished(30000))
            return r;
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    QTemporaryDir mDir;
    QString mState;
};

// The status window's reading of destinationinfo: separators dropped, the value after ": " of
// every line that has one.
QStringList statusWindowValues(const QByteArray& output) {
    QString text = QString::fromUtf8(output).remove(QStringLiteral("=="));
    text = text.trimmed();
    QStringList values;
    for (const QString& line : text.split(u'\n')) {
        const QStringList pieces = line.split(QStringLiteral(": "));
        if (pieces.size() >= 2)
            values << pieces[1];
    }
    return values;
}

} // namespace

TEST_F(Tmutil, NoDestinationIsAnErrorOnStandardError) {
    const Result r = run({QStringLiteral("destinationinfo")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(r.err, "tmutil: No destinations configured.\n");
}

TEST_F(Tmutil, SetDestinationIsSilentAndShownWithoutThePassword) {
    const Result set = run({QStringLiteral("setdestination"), kUrl});
    EXPECT_EQ(set.status, 0);
    EXPECT_TRUE(set.out.isEmpty());
    EXPECT_TRUE(set.err.isEmpty()) << set.err.constData(); // anything here fails the daemon's set-up

    const Result info = run({QStringLiteral("destinationinfo")});
    ASSERT_EQ(info.status, 0) << info.err.constData();
    EXPECT_TRUE(info.err.isEmpty());
    EXPECT_TRUE(info.out.startsWith("====")) << info.out.constData();
    EXPECT_TRUE(info.out.contains("\nName          : alice\n"));
    EXPECT_TRUE(info.out.contains("\nKind          : Network\n"));
    EXPECT_TRUE(info.out.contains("\nURL           : afp://alice@127.0.0.5/alice\n")) << info.out.constData();
    EXPECT_FALSE(info.out.contains("Mount Point")) << "not switched on: not mounted";
    EXPECT_FALSE(info.out.contains("ss/w:rd"));
    const QStringList values = statusWindowValues(info.out);
    ASSERT_EQ(values.size(), 4) << info.out.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(values[3])
                    .hasMatch())
        << values[3].toStdString();

    // The state holds the password: its owner only may read it.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(mState).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Tmutil, EnableMountsTheShareAndDisableUnmountsIt) {
    ASSERT_EQ(run({QStringLiteral("setdestination"), QStringLiteral("afp://bob:pw@nas.local/TM/bob")}).status,
              0);
    const Result on = run({QStringLiteral("enable")});
    EXPECT_EQ(on.status, 0);
    EXPECT_TRUE(on.out.isEmpty() && on.err.isEmpty());
    Result info = run({QStringLiteral("destinationinfo")});
    QStringList values = statusWindowValues(info.out);
    ASSERT_EQ(values.size(), 5) << info.out.constData();
    EXPECT_EQ(values[0], QStringLiteral("bob"));
    EXPECT_EQ(values[2], QStringLiteral("afp://bob@nas.local/TM/bob"));
    EXPECT_EQ(values[3], QStringLiteral("/Volumes/bob"));
    const QString id = values[4];

    const Result off = run({QStringLiteral("disable")});
    EXPECT_EQ(off.status, 0);
    EXPECT_TRUE(off.out.isEmpty() && off.err.isEmpty());
    info = run({QStringLiteral("destinationinfo")});
    values = statusWindowValues(info.out);
    ASSERT_EQ(values.size(), 4) << info.out.constData();
    EXPECT_EQ(values[3], id) << "the destination stays when switched off";

    // Pointing at the same share again keeps its identity; another share is another destination.
    ASSERT_EQ(run({QStringLiteral("setdestination"), QStringLiteral("afp://bob:pw@nas.local/TM/bob")}).status,
              0);
    EXPECT_EQ(statusWindowValues(run({QStringLiteral("destinationinfo")}).out).value(3), id);
    ASSERT_EQ(
        run({QStringLiteral("setdestination"), QStringLiteral("smb://bob:pw@10.0.0.9:445/other")}).status, 0);
    values = statusWindowValues(run({QStringLiteral("destinationinfo")}).out);
    EXPECT_EQ(values.value(0), QStringLiteral("other"));
    EXPECT_EQ(values.value(2), QStringLiteral("smb://bob@10.0.0.9:445/other"));
    EXPECT_NE(values.value(3), id);
}

TEST_F(Tmutil, MalformedUrlIsRefusedWithoutRepeatingItAndKeepsTheOldDestination) {
    ASSERT_EQ(run({QStringLiteral("setdestination"), kUrl}).status, 0);
    const QByteArray before = run({QStringLiteral("destinationinfo")}).out;
    for (const QString& bad :
         {QString(), QStringLiteral("http://alice:secretpw@host/share"), QStringLiteral("afp://"),
          QStringLiteral("afp://alice:secretpw@host"), QStringLiteral("afp://@host/share"),
          QStringLiteral("afp://alice:secretpw@/share"),
          QStringLiteral("afp://alice:secretpw@bad host/share"), QStringLiteral("/Volumes/Backup")}) {
        const Result r = run({QStringLiteral("setdestination"), bad});
        EXPECT_EQ(r.status, 1) << bad.toStdString();
        EXPECT_TRUE(r.err.contains("not a valid URL")) << r.err.constData();
        EXPECT_FALSE(r.err.contains("secretpw"));
    }
    EXPECT_EQ(run({QStringLiteral("destinationinfo")}).out, before);
}

TEST_F(Tmutil, UnknownVerbsAndWrongArgumentsAreUsageErrors) {
    Result r = run({QStringLiteral("startbackupnow")});
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.err.startsWith("tmutil: Unknown verb \"startbackupnow\".\nUsage: tmutil"))
        << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(run({}).status, 64);
    EXPECT_EQ(run({QStringLiteral("enable"), QStringLiteral("now")}).status, 64);
    EXPECT_EQ(run({QStringLiteral("setdestination")}).status, 64);
    EXPECT_EQ(run({QStringLiteral("setdestination"), QStringLiteral("-p"), kUrl}).status, 64);
    r = run({QStringLiteral("help")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains("setdestination"));
    EXPECT_FALSE(QFile::exists(mState)) << "nothing was stored";
}

TEST_F(Tmutil, StateThatCannotBeSavedIsAFailure) {
    // The state's folder is a file.
    QFile blocker(mDir.filePath(QStringLiteral("state")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Result r = run({QStringLiteral("enable")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("tmutil: cannot save the Time Machine settings")) << r.err.constData();
    const Result set = run({QStringLiteral("setdestination"), kUrl});
    EXPECT_EQ(set.status, 1);
    EXPECT_FALSE(set.err.contains("ss/w:rd"));
}

TEST(TimeMachineUrl, HostIsFoundAfterTheLastAtThatLeadsToAHostAndShare) {
    TimeMachineStandIn::Destination d;
    ASSERT_TRUE(TimeMachineStandIn::parseUrl(QStringLiteral("afp://u:a@b/c@10.1.2.3/x/sh@re"), d));
    EXPECT_EQ(d.user, QStringLiteral("u"));
    EXPECT_EQ(d.host, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(d.share, QStringLiteral("x/sh@re"));
    EXPECT_EQ(d.name(), QStringLiteral("sh@re"));
    EXPECT_EQ(d.displayUrl(), QStringLiteral("afp://u@10.1.2.3/x/sh@re"));
    ASSERT_TRUE(TimeMachineStandIn::parseUrl(QStringLiteral("AFP://[fe80::1]:548/share/"), d));
    EXPECT_EQ(d.scheme, QStringLiteral("afp"));
    EXPECT_EQ(d.name(), QStringLiteral("share"));
    EXPECT_FALSE(TimeMachineStandIn::parseUrl(QStringLiteral("afp://host/ "), d));
}

TEST(TimeMachineState, DefaultPathIsTheSystemSupportFoldersUnlessATestSetsOne) {
    qunsetenv("ZH_TMUTIL_STATE");
    EXPECT_EQ(TimeMachineStandIn::defaultStatePath(),
              QStringLiteral("/var/lib/ZorvikHollin/tmutil-state.plist"));
    qputenv("ZH_TMUTIL_STATE", "/tmp/x.plist");
    EXPECT_EQ(TimeMachineStandIn::defaultStatePath(), QStringLiteral("/tmp/x.plist"));
    qunsetenv("ZH_TMUTIL_STATE");
}
