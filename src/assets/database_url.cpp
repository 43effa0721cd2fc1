// Where a register lives: the texts users give for it, and the user's own file.
#include "assets/asset_register.h"
#include "common/app_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace kx {

namespace {

const QString kUrlForms =
    QStringLiteral("use sqlite:PATH, postgresql://USER@/DBNAME?host=/socket/folder or "
                   "postgresql://USER:PASSWORD@HOST:PORT/DBNAME");

Result<DatabaseLocation> sqliteLocation(const QString& given, const QString& path) {
    if (path.trimmed().isEmpty())
        return fail(QStringLiteral("The database \"%1\" names no file: %2").arg(given, kUrlForms));
    DatabaseLocation l;
    l.driver = DatabaseLocation::Driver::Sqlite;
    l.path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return l;
}

// The text with any password in it blanked, for messages.
QString withoutPassword(const QString& text) {
    static const QRegularExpression password(QStringLiteral("^([^/]*//[^/@:]*):[^@/]*@"));
    QString shown = text;
    return shown.replace(password, QStringLiteral("\\1:***@"));
}

Result<DatabaseLocation> postgresqlLocation(const QString& text) {
    const QString given = withoutPassword(text);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        // QUrl's own message quotes the whole text, password and all.
        return fail(QStringLiteral("The database \"%1\" is not a valid address (look at its "
                                   "user, host and port): %2")
                        .arg(given, kUrlForms));
    DatabaseLocation l;
    l.driver = DatabaseLocation::Driver::Postgresql;
    l.user = url.userName(QUrl::FullyDecoded);
    l.password = url.password(QUrl::FullyDecoded);
    l.host = url.host(QUrl::FullyDecoded);
    l.port = url.port(-1);
    l.database = url.path(QUrl::FullyDecoded);
    if (l.database.startsWith(QLatin1Char('/')))
        l.database.remove(0, 1);
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            l.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            l.port = value.toInt(&ok);
            if (!ok || l.port <= 0 || l.port > 65535)
                return fail(QStringLiteral("The database \"%1\" gives the port \"%2\", which is "
                                           "no port number")
                                .arg(given, value));
        } else if (key == QLatin1String("user")) {
            l.user = value;
        } else if (key == QLatin1String("password")) {
            l.password = value;
        } else if (key == QLatin1String("dbname")) {
            l.database = value;
        } else {
            // An option we would not pass on (sslmode=require, say) must not be dropped in
            // silence.
            return fail(QStringLiteral("The database \"%1\" has the option \"%2\", which is not "
                                       "known here (host, port, user, password, dbname are)")
                            .arg(l.shown(), key));
        }
    }
    if (l.database.isEmpty())
        return fail(
            QStringLiteral("The database \"%1\" names no database: %2").arg(l.shown(), kUrlForms));
    if (l.database.contains(QLatin1Char('/')))
        return fail(
            QStringLiteral("The database \"%1\" has a \"/\" in its database name").arg(l.shown()));
    return l;
}

} // namespace

QString DatabaseLocation::shown() const {
    if (driver == Driver::Sqlite)
        return path;
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    if (!user.isEmpty())
        url.setUserName(user);
    const bool socket = host.startsWith(QLatin1Char('/'));
    if (!socket)
        url.setHost(host);
    if (port > 0)
        url.setPort(port);
    url.setPath(QLatin1Char('/') + database);
    if (socket) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("host"), host);
        url.setQuery(query);
    }
    // An empty host keeps the "//" of a Unix-socket address.
    QString text = url.toString(QUrl::PrettyDecoded);
    if (url.host().isEmpty() && !text.startsWith(QLatin1String("postgresql://")))
        text.replace(0, int(sizeof("postgresql:") - 1), QStringLiteral("postgresql://"));
    return text;
}

Result<DatabaseLocation> parseDatabaseUrl(const QString& url) {
    const QString text = url.trimmed();
    if (text.isEmpty())
        return fail(QStringLiteral("No database given: %1").arg(kUrlForms));
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):"));
    const QRegularExpressionMatch m = scheme.match(text);
    if (!m.hasMatch())
        return sqliteLocation(url, text); // a plain path
    const QString name = m.captured(1).toLower();
    if (name == QLatin1String("sqlite")) {
        QString path = text.mid(m.capturedLength());
        if (path.startsWith(QLatin1String("//")))
            path.remove(0, 2); // sqlite:///abs/path
        return sqliteLocation(url, path);
    }
    if (name == QLatin1String("postgresql") || name == QLatin1String("postgres")) {
        if (!text.mid(m.capturedLength()).startsWith(QLatin1String("//")))
            return fail(QStringLiteral("The database \"%1\" lacks the \"//\" after \"%2:\": %3")
                            .arg(withoutPassword(url), name, kUrlForms));
        return postgresqlLocation(text);
    }
    return fail(QStringLiteral("The database \"%1\" is of a kind not known here (\"%2:\"): %3")
                    .arg(url, m.captured(1), kUrlForms));
}

DatabaseLocation defaultDatabaseLocation() {
    DatabaseLocation l;
    l.driver = DatabaseLocation::Driver::Sqlite;
    l.path = AppDir() + QStringLiteral("assets.sqlite");
    return l;
}

} // namespace kx
