/*
 * Turns a start of the program into decisions: command-line text becomes a pending query and
 * folder, environment variables become per-user paths, and stored numbers settle autostart and
 * elevation. The quoting functions and readNamedArgument are two ends of one format, so a change
 * to either has to keep the other in step. Autostart and elevation share SettingsFile, where a
 * missing or unreadable number counts as no choice made yet. No changing state is held in memory
 * between calls; what lasts is in the settings file and the autostart entry.
 */
#include "app/startup.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/os_calls.h"

#include <string.h>

#include <algorithm>

extern char** environ;

namespace sorvanta::app {

namespace {

constexpr QChar blank = u' ';
constexpr QChar quote = u'"';
constexpr QChar backslash = u'\\';

// An unset variable and an empty one read alike and give the fallback. The fallback is appended
// directly to the home path, so it has to begin with a slash.
QString environmentFolder(const char* name, const QString& fallbackUnderHome) {
    const QString value = qEnvironmentVariable(name);
    // A relative XDG folder is invalid and ignored, as desktop programs do.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
    return QDir::homePath() + fallbackUnderHome;
}

}  // namespace

// Works in two steps: the first loop finds where the value begins, the rest reads it. In
// --query="a --scope-folder=b" the second key follows a blank, but that blank is inside quotes, so
// the scope folder is reported as absent.
std::optional<QString> readNamedArgument(const QString& commandLine, const QString& name) {
    const QString key = name + u'=';
    const qsizetype length = commandLine.size();
    // The key counts only where an argument starts: at the beginning or after
    // a blank outside quotes. Text inside a value (a query that mentions
    // "--scope-folder=") or inside the program's path is not an argument.
    qsizetype pos = -1;
    bool quoted = false;
    bool argumentStart = true;
    for (qsizetype i = 0; i < length; ++i) {
        // The key is tested before the character is looked at for quotes, and the loop stops on a
        // match. The value's own opening quote is therefore still unread at pos.
        if (argumentStart && QStringView(commandLine).sliced(i).startsWith(key)) {
            pos = i + key.size();
            break;
        }
        const QChar c = commandLine[i];
        if (quoted) {
            // Looking one character back is within range: quoted is true only after an opening
            // quote at an earlier index.
            if (c == quote && commandLine[i - 1] != backslash) quoted = false;
        } else if (c == quote) {
            quoted = true;
        }
        // Computed after the quote state is updated, so a closing quote does not itself start an
        // argument; the blank after it does.
        argumentStart = !quoted && c == blank;
    }
    if (pos < 0) return std::nullopt;
    // The key ends the line, as in "--query=". This is an empty value, not an absent one, and
    // returning here keeps commandLine[pos] below within range.
    if (pos == length) return QString();

    QString value;
    if (commandLine[pos] == quote) {
        for (qsizetype i = pos + 1; i < length; ++i) {
            const QChar c = commandLine[i];
            if (c == backslash && i + 1 < length && commandLine[i + 1] == quote) {
                value += quote;
                // Steps over the quote that belongs to the backslash; otherwise the next round
                // would take it as the closing one. The text "a\"b" yields a"b.
                ++i;
            } else if (c == quote) {
                break;
            } else {
                value += c;
            }
        }
        return value;
    }
    const qsizetype end = commandLine.indexOf(blank, pos);
    return commandLine.mid(pos, end < 0 ? -1 : end - pos);
}

QString quoteArgument(const QString& value) {
    if (!value.contains(blank) && !value.contains(u'\t') && !value.contains(quote)) return value;
    QString result = QString(quote);
    for (const QChar c : value) {
        // Backslashes themselves stay single, because readNamedArgument unescapes nothing but
        // backslash + quote. The text say "hi" becomes "say \"hi\"".
        if (c == quote) result += backslash;
        result += c;
    }
    return result + quote;
}

QString commandLineOf(const QStringList& arguments) {
    QStringList words;
    for (const QString& argument : arguments) {
        const qsizetype equals = argument.indexOf(u'=');
        // The quotes must open after the equals sign: --query=a b becomes --query="a b". Quoted as
        // a whole, the key would follow a quote and readNamedArgument would not find it. With
        // equals > 2 at least one character of name is required, so "--=x" is treated as a plain
        // word.
        if (argument.startsWith(u"--") && equals > 2) {
            words << argument.left(equals + 1) + quoteArgument(argument.mid(equals + 1));
        } else {
            words << quoteArgument(argument);
        }
    }
    return words.join(blank);
}

QStringList relaunchArguments(const QString& query, const QString& scopeFolder) {
    QStringList arguments;
    // Left unquoted, since each entry is a word of its own; commandLineOf adds quotes when words
    // are joined into one text.
    if (!query.isEmpty()) arguments << QStringLiteral("--query=") + query;
    if (!scopeFolder.isEmpty()) arguments << QStringLiteral("--scope-folder=") + scopeFolder;
    return arguments;
}

PendingArguments PendingArguments::fromCommandLine(const QString& commandLine, const QString& currentFolder) {
    PendingArguments pending;
    if (auto query = readNamedArgument(commandLine, QStringLiteral("--query"))) {
        pending.query = *query;
        pending.present = true;
    }
    if (auto folder = readNamedArgument(commandLine, QStringLiteral("--scope-folder"))) {
        // An empty folder stays empty instead of turning into the current one. From /home/u/src,
        // "../docs" becomes /home/u/docs.
        pending.scopeFolder = folder->isEmpty() || currentFolder.isEmpty()
                                  ? *folder
                                  : QDir::cleanPath(QDir(currentFolder).absoluteFilePath(*folder));
        pending.present = true;
    }
    return pending;
}

QString configHome() { return environmentFolder("XDG_CONFIG_HOME", QStringLiteral("/.config")); }
QString cacheHome() { return environmentFolder("XDG_CACHE_HOME", QStringLiteral("/.cache")); }

QString settingsFilePath() { return configHome() + QStringLiteral("/Sorvanta/Sorvanta.conf"); }
QString autostartEntryPath() { return configHome() + QStringLiteral("/autostart/sorvanta.desktop"); }

// Two processes agree on the lock only if they see the same runtime folder or, without one, the
// same cache folder. sessionVariables passes both XDG variables on for that reason to hold after a
// relaunch.
QString instanceLockPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !runtime.isEmpty() && QDir::isAbsolutePath(runtime)
                               ? runtime
                               : cacheHome() + QStringLiteral("/Sorvanta");
    return folder + QStringLiteral("/Sorvanta.SingleInstance");
}

QString instanceSocketPath() { return instanceLockPath() + QStringLiteral(".socket"); }

std::optional<int> SettingsFile::readNumber(const QString& name) const {
    QSettings file(path_, QSettings::IniFormat);
    // QSettings reads a missing file as an empty one without an error, so it is contains() that
    // makes the result absent.
    if (file.status() != QSettings::NoError || !file.contains(name)) return std::nullopt;
    bool ok = false;
    const int value = file.value(name).toString().trimmed().toInt(&ok);
    // Text such as "yes" or a number too large for int is reported as absent, not as 0, which
    // would mean a real choice such as autostart off.
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool SettingsFile::writeNumber(const QString& name, int value) const {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(name, value);
    // setValue alone leaves the change pending. sync() writes it now, so that the status below
    // tells whether the write worked.
    file.sync();
    return file.status() == QSettings::NoError;
}

QString autostartEntryText(const QString& executable) {
    // The Exec key's own quoting: reserved characters put the word in double
    // quotes, inside which " ` $ and \ take a backslash; then the key file
    // writes every backslash twice and "%" stands for field codes ("%%").
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    QString exec = executable;
    if (std::any_of(exec.begin(), exec.end(), [](QChar c) { return reserved.contains(c); })) {
        QString quoted = QString(quote);
        for (const QChar c : exec) {
            if (c == quote || c == u'`' || c == u'$' || c == backslash) quoted += backslash;
            quoted += c;
        }
        exec = quoted + quote;
    }
    // Doubling comes after the quoting so that it also covers the backslashes added there:
    // /opt/a$b is first "/opt/a\$b" and ends as "/opt/a\\$b".
    exec.replace(backslash, QStringLiteral("\\\\")).replace(u'%', QStringLiteral("%%"));
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Sorvanta\n"
               "Comment=Search the names of your files as you type\n"
               "Exec=%1\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

bool setAutostart(bool enabled, const QString& entryPath, const QString& executable) {
    // Handled before the path check, so an entry can be removed even when the executable is
    // unknown.
    if (!enabled) return removeFileIfPresent(entryPath.toStdString());
    // A line break cannot stand in an Exec line.
    if (executable.isEmpty() || executable.contains(u'\n') || executable.contains(u'\r')) return false;
    return replaceFile(entryPath.toStdString(), autostartEntryText(executable).toStdString());
}

bool applyAutostartSetting(const SettingsFile& settings, const QString& entryPath, const QString& executable) {
    bool enabled = true;
    if (const auto stored = settings.readNumber(startAtLoginName)) {
        enabled = *stored != 0;
    } else {
        settings.writeNumber(startAtLoginName, 1);
    }
    // Done on each call, which brings an entry naming an older executable path up to date. The
    // result is not passed on: callers get the setting, not whether the entry was written.
    setAutostart(enabled, entryPath, executable);
    return enabled;
}

bool changeAutostartSetting(bool enable, const SettingsFile& settings, const QString& entryPath,
                            const QString& executable) {
    // The entry goes first: if it cannot be changed, the stored setting keeps its old value.
    return setAutostart(enable, entryPath, executable) && settings.writeNumber(startAtLoginName, enable ? 1 : 0);
}

std::vector<std::string> sessionVariables() {
    static const char* const names[] = {
        "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
        "XDG_CACHE_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS", "LANG",
    };
    std::vector<std::string> variables;
    for (const char* name : names) {
        // Unset variables are left out, while one set to an empty text is passed on as "NAME=".
        if (const char* value = getenv(name)) variables.push_back(std::string(name) + "=" + value);
    }
    // Locale categories are picked by prefix instead of by name; the list ends at a null pointer.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (strncmp(*entry, "LC_", 3) == 0) variables.emplace_back(*entry);
    }
    return variables;
}

bool relaunchElevated(const QStringList& arguments) {
    // SORVANTA_HELPER_FROM_APP: where the installed layout puts the helper,
    // relative to the executable's folder.
    const std::string helper = companionProgram(executablePath(), "sorvanta-elevate", SORVANTA_HELPER_FROM_APP);
    if (helper.empty()) return false;
    std::vector<std::string> words;
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    return runElevationHelper(helper, sessionVariables(), words);
}

bool ensureElevated(const SettingsFile& settings, const ElevationSteps& steps) {
    // Comes before the consent is read, so an elevated instance neither asks nor relaunches itself
    // again.
    if (steps.isElevated()) return true;
    const auto consent = settings.readNumber(elevationConsentName);
    if (consent == 2) return false;
    // Asks for an absent number and for one outside 1 and 2, so a stored 0 leads to the question
    // again.
    if (consent != 1) {
        if (!steps.askConsent()) {
            settings.writeNumber(elevationConsentName, 2);
            return false;
        }
        // Stored before the relaunch: if that fails, the next start tries again without asking.
        settings.writeNumber(elevationConsentName, 1);
    }
    if (!steps.relaunch()) steps.showFailure(elevationFailure);
    return false;
}

}  // namespace sorvanta::app
