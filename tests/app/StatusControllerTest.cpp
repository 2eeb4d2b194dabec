// The status window offscreen: layouts by backup type, the live figures and the message line, pause
// and stop, and the Time Machine details read from the snapshot tool (our tmutil stand-in). Inside the
// application and with the daemon it is driven in AppEndToEndTest.

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>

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
    w->setProgress({{"TotalFiles", "12"}, {"TotalSize", "1.20 MB"}, {"UploadingFile", "/home/ann/a b.txt"}});
    EXPECT_EQ(text(w.get(), "uploadingFile"), QStringLiteral("a b.txt in /home/ann"));
    EXPECT_FALSE(shown(w.get(), "timeRemainingLabel"));
    EXPECT_EQ(text(w.get(), "displayMsg"), QString());
    w->setProgress(
        {{"TotalFiles", "13"}, {"TotalSize", "1.50 MB"}, {"UploadingFile", "c"}, {"TimeRemaining", "2 min"}});
    EXPECT_EQ(text(w.get(), "timeRemaining"), QStringLiteral("2 min"));
    w->setProgress({{"TotalSize", "2.00 MB"}});
    // Each file's size is added to the run's total.
    EXPECT_EQ(text(w.get(), "sizeuploaded") + u'|' + text(w.get(), "totalFiles"),
              QStringLiteral("4.70 MB in this backup|13"));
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
    EXPECT_EQ(text(w.get(), "TMMountPoint"), QStringLiteral("/mnt/ZorvikHollin/Time Machine"));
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

TEST_F(StatusControllerTest, FiguresAddUpTheRunAndNameTheFileBeforeItsFolder) {
    app.type = 1;
    auto w = makeWindow();
    const auto show = [](StatusController* on, const char* count, const char* size, const QString& file) {
        on->setProgress({{"TotalFiles", count}, {"TotalSize", size}, {"UploadingFile", file}});
        return text(on, "totalFiles") + u'|' + text(on, "sizeuploaded") + u'|' + text(on, "uploadingFile");
    };
    // A run seen from its start adds up its files' sizes, across an error; a size it cannot read is shown
    // as it came and adds nothing.
    w->setDisplayMessage(QStringLiteral("Backing up files / folders to Zorvik Hollin device"));
    EXPECT_EQ(
        show(w.get(), "1 out of 3", "1.50 KB", "home/ann/Documents/Quarterly report.odt"),
        QStringLiteral("1 out of 3|1.50 KB in this backup|Quarterly report.odt in /home/ann/Documents"));
    EXPECT_EQ(outlet(w.get(), "uploadingFile")->toolTip(),
              QStringLiteral("/home/ann/Documents/Quarterly report.odt (1.50 KB)"));
    w->setDisplayMessage(QStringLiteral("The backup operation could not start due to an unexpected error."));
    EXPECT_EQ(show(w.get(), "2 out of 3", "3.00 MB", "/c"),
              QStringLiteral("2 out of 3|3.00 MB in this backup|c in /"));
    EXPECT_EQ(show(w.get(), "3 out of 3", "lots", "/c"), QStringLiteral("3 out of 3|lots|c in /"));
    // The next run's first file starts a new total; a window opened in the middle of a run says "at least".
    EXPECT_EQ(show(w.get(), "1", "2.00 KB", "/d"), QStringLiteral("1|2.00 KB in this backup|d in /"));
    EXPECT_EQ(show(makeWindow().get(), "7 out of 9", "5.00 KB", "/g"),
              QStringLiteral("7 out of 9|at least 5.00 KB in this backup|g in /"));

    // A long path: the whole name first, the folder cut in its middle, all inside the line; only a name
    // wider than the line is cut itself.
    const QString folder = QStringLiteral("/home/ann/Documents/Projects 2026/Customer correspondence/"
                                          "Northern region/Quarterly reviews/Drafts and final versions");
    const QString name = QStringLiteral("Quarterly report (signed).odt");
    const QString line = show(w.get(), "2", "10.00 KB", folder + u'/' + name).section(u'|', 2);
    auto* label = outlet<QLabel>(w.get(), "uploadingFile");
    EXPECT_TRUE(line.startsWith(name + QStringLiteral(" in /home/")) && line.contains(QStringLiteral("…")) &&
                line.endsWith(QStringLiteral("versions")))
        << line.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width());
    EXPECT_LE(label->geometry().right(), outlet(w.get(), "localBox")->width());
    const QString cut = StatusController::fileFirst(folder + u'/' + name, label->fontMetrics(), 60);
    EXPECT_TRUE(cut.startsWith(u'Q') && cut.contains(u'…') && !cut.contains(QStringLiteral(" in ")))
        << cut.toStdString();

    // The system rsync's "TotalSize" is the run's total already: shown, not added up.
    StatusController::Owner owner = app.statusOwner();
    owner.isDefaultRsync = [] { return true; };
    StatusController system(FilePathsController(FilePathsController::Table::Application, root.profile()),
                            owner, nullptr, nullptr);
    show(&system, "4", "1024.00 bytes", QStringLiteral("home/ann/e"));
    EXPECT_EQ(show(&system, "5", "3.00 KB", QStringLiteral("home/ann/e")),
              QStringLiteral("5|3.00 KB in this backup|e in /home/ann"));
    // Byte figures are read and written in the daemon's form.
    EXPECT_EQ(StatusController::formatBytes(1024) + u'|' + StatusController::formatBytes(1536),
              QStringLiteral("1024.00 bytes|1.50 KB"));
    for (const char* unreadable : {"", "12", "1.5 XB", "-1.00 KB", "1.00 KB more"})
        EXPECT_EQ(StatusController::parseBytes(QString::fromLatin1(unreadable)), -1.0) << unreadable;
}

// The daemon posts only the newest figures of a run; with them come the run's totals so far, and the
// window shows those as they are: nothing added up, nothing lost with the figures it never received, no
// "at least" for a window opened in the middle of a run.
TEST_F(StatusControllerTest, TheRunsTotalsAreShownAsTheDaemonSendsThem) {
    app.type = 1;
    auto w = makeWindow();
    const auto show = [&](const char* count, const char* size, const char* file, const char* sentBytes,
                          const char* sentFiles) {
        w->setProgress({{"TotalFiles", count},
                        {"TotalSize", size},
                        {"UploadingFile", file},
                        {"SentBytes", sentBytes},
                        {"SentFiles", sentFiles}});
        return text(w.get(), "totalFiles") + u'|' + text(w.get(), "sizeuploaded");
    };
    // Opened in the middle of a run: the total is known all the same.
    EXPECT_EQ(show("7 out of 9", "5.00 KB", "/g", "1572864", "7"),
              QStringLiteral("7 out of 9|1.50 MB in this backup"));
    EXPECT_FALSE(shown(w.get(), "timeRemainingLabel")) << "the totals are no time left";
    // Two files' figures never came: the next ones hold them.
    EXPECT_EQ(show("9 out of 9", "1.00 KB", "/i", "3145728", "9"),
              QStringLiteral("9 out of 9|3.00 MB in this backup"));
    // A run of several sets counts past the set's total: the run's own count is shown.
    EXPECT_EQ(show("504 out of 504", "16.00 bytes", "/z", "40000", "2500"),
              QStringLiteral("2500|39.06 KB in this backup"));
    // A new run starts from its own totals, whatever the window saw before.
    w->setDisplayMessage(QStringLiteral("Backing up files / folders to Zorvik Hollin device"));
    EXPECT_EQ(show("1 out of 2", "2.00 KB", "/a", "2048", "1"),
              QStringLiteral("1 out of 2|2.00 KB in this backup"));
    // Without totals (a daemon that sends none) the window adds up the sizes as before.
    w->setProgress({{"TotalFiles", "2 out of 2"}, {"TotalSize", "1.00 KB"}, {"UploadingFile", "/b"}});
    EXPECT_EQ(text(w.get(), "sizeuploaded"), QStringLiteral("3.00 KB in this backup"));
}

TEST_F(StatusControllerTest, IdleAfterACompletedBackupSaysUpToDateAndWhen) {
    app.type = 1;
    auto w = makeWindow();
    const auto state = [&] { return text(w.get(), "titleMsg") + u'|' + text(w.get(), "displayMsg"); };
    // Nothing ever completed: the idle text as it stands, with the logs button.
    EXPECT_EQ(state(), QStringLiteral("|No files / folders for backup!"));
    EXPECT_TRUE(shown(w.get(), "viewLogs"));
    // Once a backup completed, idle says that nothing waits and when the last backup completed: when the
    // window is shown, at the start-up window's second look, and when it was closed.
    const QDateTime when(QDate(2026, 12, 7), QTime(9, 41));
    w->recordBackupCompleted(when);
    const QString upToDate =
        QStringLiteral("Up to date|Nothing is waiting to be backed up.\nLast backup completed: ") +
        QLocale().toString(when, QLocale::ShortFormat);
    for (auto idle : {&StatusController::showStausWindow, &StatusController::ResetStatusView}) {
        w->setDisplayMessage(QString());
        (w.get()->*idle)();
        EXPECT_EQ(state(), upToDate);
        EXPECT_TRUE(shown(w.get(), "viewLogs"));
    }
    // A run whose lists are all taken is neither pending nor idle: its figures stay.
    w->setTitleMessage(QStringLiteral("Backup is in progress!"));
    w->setProgress(
        {{"TotalFiles", "4 out of 9"}, {"TotalSize", "1.00 KB"}, {"UploadingFile", "/home/ann/f"}});
    w->ResetStatusView();
    EXPECT_EQ(text(w.get(), "totalFiles"), QStringLiteral("4 out of 9"));
    w->closeWin();
    EXPECT_EQ(state(), upToDate);
}
