// The status window offscreen: layouts by backup type, the live figures and the message line, pause
// and stop, and the Time Machine details read from the snapshot tool (our tmutil stand-in). Inside the
// application and with the daemon it is driven in AppEndToEndTest.

#include "AppTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class StatusControllerTest : public ::testing::Test {
  protected:
    TempRoot root;
    ToolState toolState{root.path()};
    StatusTestApp app;

    std::unique_ptr<StatusController> makeWindow(AppTimings timings = {},
                                                 const QString& program = ZH_TMUTIL) {
        PlatformProfile profile = root.profile();
        profile.snapshotToolPath = program;
        FilePathsController paths(FilePathsController::Table::Application, profile);
        auto w = std::make_unique<StatusController>(paths, app.statusOwner(), nullptr, nullptr, timings);
        w->setPosition(QStringLiteral("ann"));
        return w;
    }
    void tool(const QStringList& args) { ASSERT_EQ(ChildProcess::run(QStringList{ZH_TMUTIL} + args), 0); }
};

// Reads the details in the background and waits for the answer.
bool readDetails(StatusController* w) {
    std::optional<bool> result;
    QObject::connect(w, &StatusController::timeMachineDetailsFinished, w, [&](bool ok) { result = ok; });
    w->getTimeMachineDetails();
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
    return result.value_or(false);
}

} // namespace

TEST_F(StatusControllerTest, EachBackupTypeHasItsLayoutAndButtons) {
    auto w = makeWindow();
    EXPECT_EQ(text(w.get(), "pUsername"), QStringLiteral("ann"));
    const auto layout = [&] {
        QWidget *local = outlet(w.get(), "localBox"), *tm = outlet(w.get(), "TMBox");
        return QList<int>{w->height(),
                          local->y(),
                          local->height(),
                          tm->y(),
                          tm->height(),
                          shown(w.get(), "startLocalBackup"),
                          shown(w.get(), "pause")};
    };
    // Boxes are laid out from the bottom of the window: top = height - origin - box height.
    const QList<int> layouts[] = {{385, 385 - 147 - 130, 130, 385 - 15 - 130, 130, true, false},
                                  {499, 499 - 147 - 244, 244, 499 - 15 - 130, 130, false, true},
                                  {499, 499 - 259 - 130, 130, 499 - 15 - 244, 244, true, false},
                                  {615, 615 - 261 - 244, 244, 615 - 15 - 244, 244, false, true}};
    for (app.type = 0; app.type < 4; ++app.type) {
        outlet<QLabel>(w.get(), "processing")->clear();
        w->showStausWindow();
        EXPECT_EQ(layout(), layouts[app.type]) << "type " << app.type;
        // Time Machine alone leaves the configure button as it was.
        EXPECT_TRUE(app.type == 2 || shown(w.get(), "configureTimeMachine") == (app.type < 2));
        for (const char* box : {"localBox", "TMBox"}) // every button stays inside its box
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

    // The choice buttons: local first, then Time Machine on top of it; while the set-up runs, Time
    // Machine is not reported as configured.
    outlet<QPushButton>(w.get(), "startLocalBackup")->click();
    outlet<QPushButton>(w.get(), "configureTimeMachine")->click();
    EXPECT_EQ(app.calls, (QStringList{"loginForBackupType 1", "loginForBackupType 3"}));
    EXPECT_EQ(text(w.get(), "processing"), QStringLiteral("processing..."));
    w->showStausWindow();
    EXPECT_EQ(text(w.get(), "TimeMachineTitle"), QStringLiteral("Time Machine backup is not configured"));
}

TEST_F(StatusControllerTest, MessagesFiguresPauseAndStop) {
    app.type = 1;
    app.firstTime = true;
    AppTimings timings;
    timings.startupWindow = 200ms;
    auto w = makeWindow(timings);
    // The start-up window: "Processing..." now, the idle text once it is re-examined.
    EXPECT_EQ(text(w.get(), "displayMsg"), QStringLiteral("Processing..."));
    EXPECT_TRUE(waitUntil(
        [&] { return text(w.get(), "displayMsg") == QStringLiteral("No files / folders for backup!"); }));
    outlet<QPushButton>(w.get(), "viewLogs")->click();
    EXPECT_EQ(app.calls.value(0), QStringLiteral("ViewLogs"));

    // Three keys: no time left; four: time left too; one with a figure shown: only that figure.
    w->setDisplayMessage(QStringLiteral("Backing up files / folders to Zorvik Hollin device"));
    EXPECT_FALSE(shown(w.get(), "viewLogs"));
    w->setProgress({{"TotalFiles", "12"}, {"TotalSize", "1.2 MB"}, {"UploadingFile", "/home/ann/a b.txt"}});
    EXPECT_EQ(text(w.get(), "uploadingFile"), QStringLiteral("/home/ann/a b.txt"));
    EXPECT_FALSE(shown(w.get(), "timeRemainingLabel"));
    EXPECT_EQ(text(w.get(), "displayMsg"), QString());
    w->setProgress(
        {{"TotalFiles", "13"}, {"TotalSize", "1.5 MB"}, {"UploadingFile", "c"}, {"TimeRemaining", "2 min"}});
    EXPECT_EQ(text(w.get(), "timeRemaining"), QStringLiteral("2 min"));
    w->setProgress({{"TotalSize", "2 MB"}});
    EXPECT_EQ(text(w.get(), "sizeuploaded") + text(w.get(), "totalFiles"), QStringLiteral("2 MB13"));
    // A report of the daemon clears the figures; the end shows the logs button again.
    w->setTitleMessage(QStringLiteral("Success!"));
    w->setDisplayMessage(QStringLiteral("No files / folders for backup!"));
    EXPECT_EQ(text(w.get(), "totalFiles"), QString());
    EXPECT_TRUE(shown(w.get(), "viewLogs"));
    // Two keys and no figure: nothing; one key "TotalFiles" and no figure: the count alone.
    w->setProgress({{"TotalFiles", "1"}, {"x", "y"}});
    EXPECT_FALSE(shown(w.get(), "totalFilesLabel"));
    w->setProgress({{"TotalFiles", "40"}});
    EXPECT_EQ(text(w.get(), "totalFiles"), QStringLiteral("40"));
    EXPECT_FALSE(shown(w.get(), "sizeuploadedLabel"));

    // Pause pressed twice: back to "Pause" and not paused.
    auto* pause = outlet<QPushButton>(w.get(), "pause");
    pause->click();
    EXPECT_EQ(pause->text(), QStringLiteral("Resume"));
    w->setDisplayMessage(QString());
    w->showStausWindow();
    EXPECT_EQ(text(w.get(), "titleMsg"), QStringLiteral("Your backup is currently paused."));
    EXPECT_EQ(text(w.get(), "displayMsg"), QStringLiteral("Click 'Resume' to backup your data."));
    pause->click();
    EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
    EXPECT_EQ(app.calls.mid(1), (QStringList{"startStop 0 1", "startStop 0 0"}));
    // A pending backup with an empty message line.
    app.pending = true;
    w->setDisplayMessage(QString());
    w->showStausWindow();
    EXPECT_EQ(text(w.get(), "titleMsg"), QStringLiteral("Backup is in progress!"));
    EXPECT_EQ(text(w.get(), "displayMsg"),
              QStringLiteral("Backing up files / folders to Zorvik Hollin device"));

    // Time Machine stop and start.
    app.type = 3;
    w->showStausWindow();
    auto* stop = outlet<QPushButton>(w.get(), "stopTM");
    stop->setText(QStringLiteral("Stop"));
    stop->click();
    EXPECT_EQ(stop->text(), QStringLiteral("Start"));
    EXPECT_EQ(text(w.get(), "TimeMachineTitle"),
              QStringLiteral("Your Time Machine backup is currently stopped."));
    stop->click();
    EXPECT_EQ(text(w.get(), "TimeMachineTitle"), QStringLiteral("Time Machine Backup is configured!"));
    EXPECT_EQ(app.calls.mid(3), (QStringList{"startStop 100 1", "startStop 100 0"}));
    w->closeWin();
    EXPECT_FALSE(w->isVisible());
}

TEST_F(StatusControllerTest, DestinationDetailsFromTheSnapshotTool) {
    // No destination, or a tool that cannot be started: the error is shown and the choice withdrawn.
    for (const QString& program :
         {QStringLiteral(ZH_TMUTIL), root.path() + QStringLiteral("/no such tool")}) {
        app.type = 3;
        app.calls.clear();
        auto w = makeWindow({}, program);
        EXPECT_FALSE(readDetails(w.get()));
        EXPECT_FALSE(text(w.get(), "processing").isEmpty());
        EXPECT_FALSE(shown(w.get(), "TimeMachineDetailsView"));
        EXPECT_EQ(app.calls, QStringList{"TMFailed"});
        EXPECT_EQ(app.type, 1);
    }

    // Set but not mounted: four values, no mount point, the choice recorded again; nothing to browse.
    tool({QStringLiteral("setdestination"), QStringLiteral("afp://ann:s3cret@127.0.0.9/Time Machine")});
    app.calls.clear();
    auto w = makeWindow();
    EXPECT_TRUE(readDetails(w.get()));
    EXPECT_EQ(text(w.get(), "TMName") + u'|' + text(w.get(), "TMKind") + u'|' + text(w.get(), "TMUrl"),
              QStringLiteral("Time Machine|Network|afp://ann@127.0.0.9/Time Machine"));
    EXPECT_FALSE(shown(w.get(), "TMMountPointLabel"));
    EXPECT_EQ(app.calls, QStringList{"TMStopped"});
    EXPECT_EQ(text(w.get(), "TimeMachineTitle"), QStringLiteral("Time Machine Backup is Configured!"));
    outlet<QPushButton>(w.get(), "restoreTM")->click();
    EXPECT_EQ(app.calls.size(), 1);

    // Switched on: five values with the mount point; the panel's closing keeps the choice.
    tool({QStringLiteral("enable")});
    app.calls.clear();
    w = makeWindow();
    EXPECT_TRUE(readDetails(w.get()));
    EXPECT_EQ(text(w.get(), "TMMountPoint"), QStringLiteral("/Volumes/Time Machine"));
    EXPECT_TRUE(shown(w.get(), "TimeMachineDetailsView"));
    w->setConfigureTimeMachine();
    EXPECT_TRUE(app.calls.isEmpty());
    // Once read, the details are not asked for again; "Name" is enough, anything else is an error.
    w->getTimeMachineDetails();
    EXPECT_FALSE(w->isQueryingTimeMachine());
    EXPECT_FALSE(w->parseOutput(QStringLiteral("Name : x\nKind : y")).startsWith(QStringLiteral("Error")));
    EXPECT_EQ(w->parseOutput(QStringLiteral("garbage")), QStringLiteral("Error: Enable to fetch details"));
}

TEST_F(StatusControllerTest, ClosingThePanelAfterAFailureWithdrawsTheChoiceOnce) {
    auto w = makeWindow();
    outlet<QPushButton>(w.get(), "configureTimeMachine")->click();
    // Cancel tells the window twice (the button, then the closing).
    w->setConfigureTimeMachine();
    w->setConfigureTimeMachine();
    EXPECT_EQ(app.calls, (QStringList{"loginForBackupType 2", "TMFailed"}));
    EXPECT_TRUE(shown(w.get(), "configureTimeMachine"));
    EXPECT_FALSE(shown(w.get(), "stopTM"));
    EXPECT_EQ(text(w.get(), "processing"), QString());
}
