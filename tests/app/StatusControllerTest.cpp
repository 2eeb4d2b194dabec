// The status window offscreen: layouts by backup type, the live figures and the message line, pause
// and stop, and the Time Machine details read from the snapshot tool (our tmutil stand-in).

#include "EventLoopWait.h"
#include "PropertyList.h"
#include "StatusTestSupport.h"
#include "TestRoots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

using namespace std::chrono_literals;

namespace {

class StatusControllerTest : public ::testing::Test {
  protected:
    TempRoot root;
    StatusTestApp app;
    QString toolState;

    void SetUp() override {
        toolState = root.path() + QStringLiteral("/tmutil-state.plist");
        qputenv("ZH_TMUTIL_STATE", toolState.toUtf8());
    }
    void TearDown() override { qunsetenv("ZH_TMUTIL_STATE"); }

    std::unique_ptr<StatusController> makeWindow(AppTimings timings = {},
                                                 const QString& toolPath = QStringLiteral(ZH_TMUTIL)) {
        PlatformProfile profile = root.profile();
        profile.snapshotToolPath = toolPath;
        FilePathsController paths(FilePathsController::Table::Application, profile);
        return std::make_unique<StatusController>(paths, app.statusOwner(), nullptr, nullptr, timings);
    }
    // Sets the stand-in's state the way the daemon does.
    void tool(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(ZH_TMUTIL), args);
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    static bool readDetails(StatusController& w) {
        bool finished = false, succeeded = false;
        QObject::connect(&w, &StatusController::timeMachineDetailsFinished, &w, [&](bool ok) {
            finished = true;
            succeeded = ok;
        });
        w.getTimeMachineDetails();
        EXPECT_TRUE(waitUntil([&] { return finished; }, 30000));
        return succeeded;
    }
};

} // namespace

TEST_F(StatusControllerTest, EachBackupTypeHasItsLayoutAndButtons) {
    auto w = makeWindow();
    w->setPosition(QStringLiteral("ann"));
    EXPECT_EQ(text(w.get(), "pUsername"), QStringLiteral("ann"));
    struct Row {
        int type, height, localTop, localHeight, tmTop, tmHeight;
        bool startLocal, pause, configure;
    };
    // Boxes are laid out from the bottom of the window: top = height - origin - box height.
    const Row rows[] = {{0, 385, 385 - 147 - 130, 130, 385 - 15 - 130, 130, true, false, true},
                        {1, 499, 499 - 147 - 244, 244, 499 - 15 - 130, 130, false, true, true},
                        {2, 499, 499 - 259 - 130, 130, 499 - 15 - 244, 244, true, false, false},
                        {3, 615, 615 - 261 - 244, 244, 615 - 15 - 244, 244, false, true, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        app.type = r.type;
        if (r.type == 2 || r.type == 3)
            outlet<QLabel>(w.get(), "processing")->clear();
        w->showStausWindow();
        EXPECT_EQ(w->height(), r.height);
        EXPECT_EQ(outlet(w.get(), "localBox")->geometry().top(), r.localTop);
        EXPECT_EQ(outlet(w.get(), "localBox")->height(), r.localHeight);
        EXPECT_EQ(outlet(w.get(), "TMBox")->geometry().top(), r.tmTop);
        EXPECT_EQ(outlet(w.get(), "TMBox")->height(), r.tmHeight);
        EXPECT_EQ(shown(w.get(), "startLocalBackup"), r.startLocal);
        EXPECT_EQ(shown(w.get(), "pause"), r.pause);
        if (r.type != 2) { // Time Machine alone leaves the configure button as it was
            EXPECT_EQ(shown(w.get(), "configureTimeMachine"), r.configure);
        }
        EXPECT_TRUE(shown(w.get(), "restore"));
        // Every button stays inside its box.
        for (const char* box : {"localBox", "TMBox"})
            for (auto* b : outlet(w.get(), box)->findChildren<QPushButton*>())
                EXPECT_LE(b->geometry().bottom(), outlet(w.get(), box)->height());
    }
    // Nothing chosen: both sections ask to be set up.
    app.type = 0;
    w->showStausWindow();
    EXPECT_EQ(text(w.get(), "titleMsg"), QStringLiteral("Initialize your backup"));
    EXPECT_EQ(text(w.get(), "TimeMachineTitle"), QStringLiteral("Time Machine backup is not configured"));
    EXPECT_EQ(text(w.get(), "TimeMachineLabel"),
              QStringLiteral("Backup your data to the Hollin appliance using Time Machine"));

    // The choice buttons: local first, then Time Machine on top of it.
    outlet<QPushButton>(w.get(), "startLocalBackup")->click();
    outlet<QPushButton>(w.get(), "configureTimeMachine")->click();
    EXPECT_EQ(app.calls,
              (QStringList{QStringLiteral("loginForBackupType 1"), QStringLiteral("loginForBackupType 3")}));
    EXPECT_EQ(text(w.get(), "processing"), QStringLiteral("processing..."));
    EXPECT_FALSE(shown(w.get(), "configureTimeMachine"));
    // While the set-up runs, Time Machine is not reported as configured.
    w->showStausWindow();
    EXPECT_EQ(text(w.get(), "TimeMachineTitle"), QStringLiteral("Time Machine backup is not configured"));
}

TEST_F(StatusControllerTest, LiveFiguresAndTheMessageLine) {
    app.type = 1;
    auto w = makeWindow();
    w->setPosition(QStringLiteral("ann"));
    EXPECT_EQ(text(w.get(), "displayMsg"), QStringLiteral("No files / folders for backup!"));
    EXPECT_TRUE(shown(w.get(), "viewLogs"));
    outlet<QPushButton>(w.get(), "viewLogs")->click();
    EXPECT_EQ(app.calls.last(), QStringLiteral("ViewLogs"));

    w->setDisplayMessage(QStringLiteral("Backing up files / folders to Zorvik Hollin device"));
    EXPECT_FALSE(shown(w.get(), "viewLogs"));

    // Three keys: no time left.
    w->setProgress({{QStringLiteral("TotalFiles"), QStringLiteral("12")},
                    {QStringLiteral("TotalSize"), QStringLiteral("1.2 MB")},
                    {QStringLiteral("UploadingFile"), QStringLiteral("/home/ann/a b.txt")}});
    EXPECT_EQ(text(w.get(), "totalFiles"), QStringLiteral("12"));
    EXPECT_EQ(text(w.get(), "sizeuploaded"), QStringLiteral("1.2 MB"));
    EXPECT_EQ(text(w.get(), "uploadingFile"), QStringLiteral("/home/ann/a b.txt"));
    EXPECT_TRUE(shown(w.get(), "totalFilesLabel"));
    EXPECT_FALSE(shown(w.get(), "timeRemainingLabel"));
    EXPECT_EQ(text(w.get(), "displayMsg"), QString());
    // Four keys: time left too.
    w->setProgress({{QStringLiteral("TotalFiles"), QStringLiteral("13")},
                    {QStringLiteral("TotalSize"), QStringLiteral("1.5 MB")},
                    {QStringLiteral("UploadingFile"), QStringLiteral("/home/ann/c")},
                    {QStringLiteral("TimeRemaining"), QStringLiteral("2 min")}});
    EXPECT_TRUE(shown(w.get(), "timeRemainingLabel"));
    EXPECT_EQ(text(w.get(), "timeRemaining"), QStringLiteral("2 min"));
    // One key with a figure shown: only the size changes.
    w->setProgress({{QStringLiteral("TotalSize"), QStringLiteral("2 MB")}});
    EXPECT_EQ(text(w.get(), "sizeuploaded"), QStringLiteral("2 MB"));
    EXPECT_EQ(text(w.get(), "totalFiles"), QStringLiteral("13"));
    // The initial backup with a figure shown: the window keeps the figures on showing.
    app.initialRunning = true;
    w->showStausWindow();
    EXPECT_EQ(text(w.get(), "totalFiles"), QStringLiteral("13"));

    // A report of the daemon clears the figures; the end shows the logs button again.
    w->setTitleMessage(QStringLiteral("Success!"));
    w->setDisplayMessage(QStringLiteral("No files / folders for backup!"));
    EXPECT_EQ(text(w.get(), "totalFiles"), QString());
    EXPECT_FALSE(shown(w.get(), "totalFilesLabel"));
    EXPECT_TRUE(shown(w.get(), "viewLogs"));
    // Two keys and no figure: captions hidden, nothing else.
    w->setProgress(
        {{QStringLiteral("TotalFiles"), QStringLiteral("1")}, {QStringLiteral("x"), QStringLiteral("y")}});
    EXPECT_FALSE(shown(w.get(), "totalFilesLabel"));
    EXPECT_EQ(text(w.get(), "totalFiles"), QString());
    // One key "TotalFiles" and no figure: the count alone.
    w->setProgress({{QStringLiteral("TotalFiles"), QStringLiteral("40")}});
    EXPECT_EQ(text(w.get(), "totalFiles"), QStringLiteral("40"));
    EXPECT_FALSE(shown(w.get(), "sizeuploadedLabel"));

    w->closeWin();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(text(w.get(), "titleMsg"), QString());
    EXPECT_EQ(text(w.get(), "displayMsg"), QStringLiteral("No files / folders for backup!"));
}

TEST_F(StatusControllerTest, ShowingFillsAnEmptyMessageLineAndPauseToggles) {
    app.type = 1;
    app.firstTime = true;
    AppTimings t;
    t.startupWindow = 200ms;
    auto w = makeWindow(t);
    w->setPosition(QStringLiteral("ann"));
    // The start-up window: "Processing..." now, the idle text once it is re-examined.
    EXPECT_EQ(text(w.get(), "displayMsg"), QStringLiteral("Processing..."));
    EXPECT_TRUE(waitUntil(
        [&] { return text(w.get(), "displayMsg") == QStringLiteral("No files / folders for backup!"); },
        10000));
    EXPECT_TRUE(shown(w.get(), "viewLogs"));

    // Pause pressed twice: back to "Pause" and not paused.
    auto* pause = outlet<QPushButton>(w.get(), "pause");
    pause->click();
    EXPECT_EQ(pause->text(), QStringLiteral("Resume"));
    EXPECT_TRUE(app.paused);
    w->setDisplayMessage(QString());
    w->showStausWindow();
    EXPECT_EQ(text(w.get(), "titleMsg"), QStringLiteral("Your backup is currently paused."));
    EXPECT_EQ(text(w.get(), "displayMsg"), QStringLiteral("Click 'Resume' to backup your data."));
    pause->click();
    EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
    EXPECT_FALSE(app.paused);
    EXPECT_EQ(app.calls, (QStringList{QStringLiteral("startStop 0 1"), QStringLiteral("startStop 0 0")}));

    // A pending backup with an empty message line.
    app.pending = true;
    w->setDisplayMessage(QString());
    w->showStausWindow();
    EXPECT_EQ(text(w.get(), "titleMsg"), QStringLiteral("Backup is in progress!"));
    EXPECT_EQ(text(w.get(), "displayMsg"),
              QStringLiteral("Backing up files / folders to Zorvik Hollin device"));
    // A later report stays on showing.
    w->setDisplayMessage(
        QStringLiteral("Storage is full!\nYou have used all of your storage space.\nContact your admin."));
    w->showStausWindow();
    EXPECT_TRUE(text(w.get(), "displayMsg").startsWith(QStringLiteral("Storage is full!")));

    // Time Machine stop and start.
    app.type = 3;
    outlet<QLabel>(w.get(), "processing")->setText(QStringLiteral("processing..."));
    w->showStausWindow();
    auto* stop = outlet<QPushButton>(w.get(), "stopTM");
    stop->setText(QStringLiteral("Stop"));
    stop->click();
    EXPECT_EQ(stop->text(), QStringLiteral("Start"));
    EXPECT_FALSE(shown(w.get(), "processing"));
    EXPECT_EQ(text(w.get(), "TimeMachineTitle"),
              QStringLiteral("Your Time Machine backup is currently stopped."));
    stop->click();
    EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
    EXPECT_EQ(text(w.get(), "TimeMachineTitle"), QStringLiteral("Time Machine Backup is configured!"));
    EXPECT_EQ(app.calls.mid(2),
              (QStringList{QStringLiteral("startStop 100 1"), QStringLiteral("startStop 100 0")}));
}

TEST_F(StatusControllerTest, DestinationDetailsFromTheSnapshotTool) {
    // No destination: the tool's error is shown and the choice withdrawn.
    app.type = 3;
    {
        auto w = makeWindow();
        w->setPosition(QStringLiteral("ann"));
        EXPECT_FALSE(readDetails(*w));
        EXPECT_TRUE(text(w.get(), "processing").contains(QStringLiteral("No destinations configured")));
        EXPECT_TRUE(shown(w.get(), "processing"));
        EXPECT_FALSE(shown(w.get(), "TimeMachineDetailsView"));
        EXPECT_EQ(app.calls, QStringList{QStringLiteral("TimeMachineConfigurationFailed")});
        EXPECT_EQ(app.type, 1);
    }

    // A tool that cannot be started counts as an error.
    app.type = 3;
    app.calls.clear();
    {
        auto w = makeWindow({}, root.path() + QStringLiteral("/no such tool"));
        w->setPosition(QStringLiteral("ann"));
        EXPECT_FALSE(readDetails(*w));
        EXPECT_FALSE(text(w.get(), "processing").isEmpty());
        EXPECT_EQ(app.calls, QStringList{QStringLiteral("TimeMachineConfigurationFailed")});
    }

    // Set but not mounted: four values, no mount point, the choice recorded again.
    tool({QStringLiteral("setdestination"), QStringLiteral("afp://ann:s3cret@127.0.0.9/Time Machine")});
    app.calls.clear();
    {
        auto w = makeWindow();
        w->setPosition(QStringLiteral("ann"));
        EXPECT_TRUE(readDetails(*w));
        EXPECT_TRUE(w->TMDetailsVisible());
        EXPECT_EQ(text(w.get(), "TMName"), QStringLiteral("Time Machine"));
        EXPECT_EQ(text(w.get(), "TMKind"), QStringLiteral("Network"));
        EXPECT_EQ(text(w.get(), "TMUrl"), QStringLiteral("afp://ann@127.0.0.9/Time Machine"));
        EXPECT_FALSE(shown(w.get(), "TMMountPointLabel"));
        EXPECT_TRUE(shown(w.get(), "stopTM"));
        EXPECT_TRUE(shown(w.get(), "restoreTM"));
        EXPECT_EQ(app.calls, QStringList{QStringLiteral("TimeMachineStoppedManually")});
        EXPECT_EQ(app.type, 3);
        EXPECT_EQ(text(w.get(), "TimeMachineTitle"), QStringLiteral("Time Machine Backup is Configured!"));
        // Not mounted: nothing to browse.
        outlet<QPushButton>(w.get(), "restoreTM")->click();
        EXPECT_EQ(app.calls.size(), 1);
    }

    // Switched on: five values with the mount point; the panel's closing keeps the choice.
    tool({QStringLiteral("enable")});
    app.calls.clear();
    auto w = makeWindow();
    w->setPosition(QStringLiteral("ann"));
    EXPECT_TRUE(readDetails(*w));
    EXPECT_EQ(text(w.get(), "TMMountPoint"), QStringLiteral("/Volumes/Time Machine"));
    EXPECT_TRUE(shown(w.get(), "TMMountPointLabel"));
    EXPECT_TRUE(shown(w.get(), "TimeMachineDetailsView"));
    EXPECT_FALSE(shown(w.get(), "configureTimeMachine"));
    EXPECT_TRUE(app.calls.isEmpty());
    w->setConfigureTimeMachine();
    w->setConfigureTimeMachine();
    EXPECT_TRUE(app.calls.isEmpty());
    EXPECT_EQ(app.type, 3);
    // Once read, the details are not asked for again.
    w->getTimeMachineDetails();
    EXPECT_FALSE(w->isQueryingTimeMachine());

    // Other listings: "Name" is enough, anything else is an error.
    EXPECT_FALSE(w->parseOutput(QStringLiteral("Name : x\nKind : y")).startsWith(QStringLiteral("Error")));
    EXPECT_EQ(w->parseOutput(QStringLiteral("garbage")), QStringLiteral("Error: Enable to fetch details"));
}

TEST_F(StatusControllerTest, ClosingThePanelAfterAFailureWithdrawsTheChoiceOnce) {
    app.type = 0;
    auto w = makeWindow();
    w->setPosition(QStringLiteral("ann"));
    outlet<QPushButton>(w.get(), "configureTimeMachine")->click();
    // Cancel tells the window twice (the button, then the closing).
    w->setConfigureTimeMachine();
    w->setConfigureTimeMachine();
    EXPECT_EQ(app.calls.count(QStringLiteral("loginForBackupType 2")), 1);
    EXPECT_EQ(app.calls.count(QStringLiteral("TimeMachineConfigurationFailed")), 1);
    EXPECT_EQ(app.type, 0);
    EXPECT_TRUE(shown(w.get(), "configureTimeMachine"));
    EXPECT_FALSE(shown(w.get(), "stopTM"));
    EXPECT_EQ(text(w.get(), "processing"), QString());
}
