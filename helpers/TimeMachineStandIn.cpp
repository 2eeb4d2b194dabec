#include "TimeMachineStandIn.h"

#include "FileTools.h"
#include "PropertyList.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace {

const QString kEnabled = QStringLiteral("Enabled");
const QString kDestination = QStringLiteral("Destination");
const QString kId = QStringLiteral("ID");
const QString kUrl = QStringLiteral("URL");

// The state holds the destination URL with its password: readable by its owner only.
constexpr mode_t kStateMode = PropertyList::OwnerOnlyMode;

const char* const kUsage = "Usage: tmutil help\n"
                           "       tmutil enable\n"
                           "       tmutil disable\n"
                           "       tmutil setdestination [-p] afp://user[:password]@host/share\n"
                           "       tmutil destinationinfo\n";

QByteArray line(const char* label, const QString& value) {
    // Labels padded to the column the macOS tool uses.
    return QByteArray(label).leftJustified(14, ' ') + ": " + value.toUtf8() + '\n';
}

} // namespace

QString TimeMachineStandIn::Destination::displayUrl() const {
    const QString userPart = user.isEmpty() ? QString() : user + u'@';
    return scheme + QStringLiteral("://") + userPart + host + u'/' + share;
}

QString TimeMachineStandIn::Destination::name() const {
    QString s = share;
    while (s.endsWith(u'/'))
        s.chop(1);
    return s.mid(s.lastIndexOf(u'/') + 1);
}

TimeMachineStandIn::TimeMachineStandIn(QString statePath) : mStatePath(std::move(statePath)) {}

QString TimeMachineStandIn::defaultStatePath() {
    const QString forTests = qEnvironmentVariable("ZH_TMUTIL_STATE");
    return forTests.isEmpty() ? QStringLiteral("/var/lib/ZorvikHollin/tmutil-state.plist") : forTests;
}

bool TimeMachineStandIn::parseUrl(const QString& url, Destination& out) {
    static const QRegularExpression scheme(QStringLiteral("^(afp|smb)://"),
                                           QRegularExpression::CaseInsensitiveOption);
    // A host name, an IPv4 address or a bracketed IPv6 address, an optional port, then the share.
    static const QRegularExpression hostAndShare(QStringLiteral(
        R"(^((?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(?::\d{1,5})?)/(.*\S.*)$)"));
    const auto s = scheme.match(url);
    if (!s.hasMatch())
        return false;
    const QString rest = url.mid(s.capturedLength());
    // The password is not escaped by the daemon and may hold "@" or "/": the host is the last "@"
    // that is followed by a valid host and share.
    for (qsizetype at = rest.size(); at >= -1; --at) {
        if (at >= 0 && (at == rest.size() || rest.at(at) != u'@'))
            continue;
        const QString tail = rest.mid(at + 1);
        const auto m = hostAndShare.match(tail);
        if (!m.hasMatch())
            continue;
        const QString userInfo = at >= 0 ? rest.left(at) : QString();
        if (at >= 0 && (userInfo.isEmpty() || userInfo.startsWith(u':')))
            return false; // "@" with no user before it
        out.scheme = s.captured(1).toLower();
        out.user = userInfo.left(userInfo.indexOf(u':') < 0 ? userInfo.size() : userInfo.indexOf(u':'));
        out.host = m.captured(1);
        out.share = m.captured(2);
        return true;
    }
    return false;
}

bool TimeMachineStandIn::save(const QVariantMap& state, QByteArray& err) {
    QString why;
    if (!FileTools::makePath(QFileInfo(mStatePath).absolutePath()) ||
        !PropertyList::writeDictionary(mStatePath, state, kStateMode, &why)) {
        err += "tmutil: cannot save the Time Machine settings: " +
               (why.isEmpty() ? QByteArray("cannot create its folder") : why.toUtf8()) + '\n';
        return false;
    }
    return true;
}

int TimeMachineStandIn::enable(bool on, QByteArray& err) {
    QVariantMap state = PropertyList::readDictionary(mStatePath);
    state.insert(kEnabled, on ? QStringLiteral("1") : QStringLiteral("0"));
    return save(state, err) ? 0 : 1;
}

int TimeMachineStandIn::setDestination(const QStringList& args, QByteArray& err,
                                       const std::function<QByteArray()>& readPassword) {
    // "-p": the password comes on standard input (its first line), never on the command line, where
    // every local user could read it.
    const bool passwordOnInput = args.size() == 2 && args.first() == QStringLiteral("-p");
    if (passwordOnInput) {
        Destination d;
        const QString& url = args.last();
        if (!parseUrl(url, d) || d.user.isEmpty() ||
            !url.contains(QStringLiteral("://") + d.user + u'@' + d.host)) {
            err += "tmutil: setdestination -p: the destination is not a valid URL with a user and without "
                   "a password (afp://user@host/share or smb://…).\n";
            return 1;
        }
        QByteArray password = readPassword ? readPassword() : QByteArray();
        if (password.endsWith('\n'))
            password.chop(1);
        if (password.isEmpty() || password.contains('\n')) {
            err += "tmutil: setdestination -p: one line of password is needed on standard input.\n";
            return 1;
        }
        return setDestination({d.scheme + QStringLiteral("://") + d.user + u':' +
                               QString::fromUtf8(password) + u'@' + d.host + u'/' + d.share},
                              err, {});
    }
    if (args.size() != 1 || args.first().startsWith(u'-')) {
        err += "tmutil: setdestination takes exactly one destination URL.\n";
        err += kUsage;
        return 64;
    }
    Destination d;
    if (!parseUrl(args.first(), d)) {
        // The text may hold the password: it is not repeated.
        err += "tmutil: setdestination: the destination is not a valid URL "
               "(afp://user[:password]@host/share or smb://…).\n";
        return 1;
    }
    QVariantMap state = PropertyList::readDictionary(mStatePath);
    QVariantMap old = state.value(kDestination).toMap();
    QVariantMap dest;
    dest.insert(kUrl, args.first());
    // The same destination set again keeps its identity.
    const QString id = old.value(kUrl).toString() == args.first() && !old.value(kId).toString().isEmpty()
                           ? old.value(kId).toString()
                           : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    dest.insert(kId, id);
    state.insert(kDestination, dest);
    return save(state, err) ? 0 : 1;
}

int TimeMachineStandIn::destinationInfo(QByteArray& out, QByteArray& err) {
    const QVariantMap state = PropertyList::readDictionary(mStatePath);
    const QVariantMap dest = state.value(kDestination).toMap();
    Destination d;
    if (!parseUrl(dest.value(kUrl).toString(), d)) {
        err += "tmutil: No destinations configured.\n";
        return 1;
    }
    out += "====================================================\n";
    out += line("Name", d.name());
    out += line("Kind", QStringLiteral("Network"));
    out += line("URL", d.displayUrl());
    // Switched on, the share counts as mounted where the daemon expects it.
    if (state.value(kEnabled).toString() == QStringLiteral("1"))
        out += line("Mount Point", QStringLiteral(ZH_SHARE_MOUNT_DIR "/") + d.name());
    out += line("ID", dest.value(kId).toString());
    return 0;
}

int TimeMachineStandIn::run(const QStringList& args, QByteArray& out, QByteArray& err,
                            const std::function<QByteArray()>& readPassword) {
    if (args.isEmpty()) {
        err += kUsage;
        return 64;
    }
    const QString verb = args.first();
    const QStringList rest = args.mid(1);
    if (verb == QStringLiteral("help") || verb == QStringLiteral("usage")) {
        out += kUsage;
        return 0;
    }
    if (verb == QStringLiteral("setdestination"))
        return setDestination(rest, err, readPassword);
    if (!rest.isEmpty()) {
        err += "tmutil: " + verb.toUtf8() + " takes no arguments.\n";
        return 64;
    }
    if (verb == QStringLiteral("enable"))
        return enable(true, err);
    if (verb == QStringLiteral("disable"))
        return enable(false, err);
    if (verb == QStringLiteral("destinationinfo"))
        return destinationInfo(out, err);
    err += "tmutil: Unknown verb \"" + verb.toUtf8() + "\".\n";
    err += kUsage;
    return 64;
}
