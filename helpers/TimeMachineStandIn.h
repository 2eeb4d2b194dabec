#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The snapshot-backup tool of the macOS profile ("tmutil"), for a system that has none. It keeps the
// switch and the destination in a property list of its own and answers with the macOS tool's texts
// and output shape, so that every step of a Time Machine set-up can run and be checked.
class TimeMachineStandIn {
  public:
    // The parts of a destination URL: scheme://user[:password]@host[:port]/share.
    struct Destination {
        QString scheme;
        QString user;
        QString host; // with the port, if any
        QString share;
        // The URL without the password, as destinationinfo shows it.
        QString displayUrl() const;
        // The share's last path component: the volume's name.
        QString name() const;
    };

    explicit TimeMachineStandIn(QString statePath);

    // The state file: ZH_TMUTIL_STATE when the tests set it, else the system support folder's.
    static QString defaultStatePath();

    // False when the text is not an afp:// or smb:// URL with a host and a share.
    static bool parseUrl(const QString& url, Destination& out);

    // Runs one command line (without the program name). Returns the exit status: 0 on success, 1
    // when the command failed, 64 for a command line that is not understood. readPassword gives
    // what "setdestination -p" reads from standard input: one line, the password.
    int run(const QStringList& args, QByteArray& out, QByteArray& err,
            const std::function<QByteArray()>& readPassword = {});

  private:
    int enable(bool on, QByteArray& err);
    int setDestination(const QStringList& args, QByteArray& err,
                       const std::function<QByteArray()>& readPassword);
    int destinationInfo(QByteArray& out, QByteArray& err);
    bool save(const QVariantMap& state, QByteArray& err);

    QString mStatePath;
};
