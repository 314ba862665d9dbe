// The process's start: the two command-line arguments, the per-user settings
// file and autostart entry, where the per-user files live, and the elevation
// consent procedure. Plain functions and small records, so that each rule can
// be tested without a window; main.cpp runs them in order.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::app {

// --- Command line --------------------------------------------------------

// The value of the argument `name` ("--query" or "--scope-folder") in a
// command line as one text: absent when no argument starts with name + "=";
// the first one counts. A value starting with a double quote runs to the next
// double quote not preceded by a backslash (backslash + quote gives a quote,
// every other character is kept; no closing quote takes the rest of the
// line); any other value runs to the next blank (U+0020) or the end.
std::optional<QString> readNamedArgument(const QString& commandLine, const QString& name);

// The value as written on a command line: unchanged when it holds no blank,
// tab or double quote; otherwise in double quotes with each double quote
// written as backslash + quote. readNamedArgument reads it back, except for a
// quoted text ending in a backslash.
QString quoteArgument(const QString& value);

// The command line as one text, rebuilt from the process's argument list:
// the words joined by blanks, each "--name=value" written as "--name=" and the
// quoted value, every other word quoted as a whole.
QString commandLineOf(const QStringList& arguments);

// The arguments that carry the query and the folder scope over to a relaunched
// instance, as separate words ("--query=text"); empty values are left out.
QStringList relaunchArguments(const QString& query, const QString& scopeFolder);

// What the two arguments asked for, until the window takes it over.
struct PendingArguments {
    QString query;
    QString scopeFolder;
    bool present = false;  // either argument was given, even with an empty value

    // A relative scope folder is taken from `currentFolder` (this process's
    // own, which the running window's may not be), with "." and ".."
    // resolved.
    static PendingArguments fromCommandLine(const QString& commandLine, const QString& currentFolder = QString());
};

// --- Per-user files ------------------------------------------------------

// $XDG_CONFIG_HOME (default ~/.config), $XDG_CACHE_HOME (default ~/.cache).
QString configHome();
QString cacheHome();
// $XDG_CONFIG_HOME/Sorvanta/Sorvanta.conf
QString settingsFilePath();
// $XDG_CONFIG_HOME/autostart/sorvanta.desktop
QString autostartEntryPath();
// "Sorvanta.SingleInstance" in $XDG_RUNTIME_DIR, else in the cache folder.
QString instanceLockPath();
// "Sorvanta.SingleInstance.socket" beside the lock: where the instance that
// holds the lock listens for later starts.
QString instanceSocketPath();

// The settings file: whole numbers under fixed names ("StartWithWindows",
// "ElevationConsent"), in the desktop's usual key file form.
class SettingsFile {
public:
    explicit SettingsFile(QString path) : path_(std::move(path)) {}
    // Absent when the file, the name or a number under it is missing.
    std::optional<int> readNumber(const QString& name) const;
    // True when the file holds the value afterwards.
    bool writeNumber(const QString& name, int value) const;

private:
    QString path_;
};

inline const QString startAtLoginName = QStringLiteral("StartWithWindows");
inline const QString elevationConsentName = QStringLiteral("ElevationConsent");

// The autostart entry's text for an executable: a desktop entry whose Exec
// line starts the executable with no arguments.
QString autostartEntryText(const QString& executable);
// Writes (enabled) or removes the entry. Writing needs a known executable path;
// removing an entry that is not there succeeds.
bool setAutostart(bool enabled, const QString& entryPath, const QString& executable);
// Start-up step: the stored setting, 1 (and written) on the first run; the
// entry is rewritten or removed to match it. Returns the setting.
bool applyAutostartSetting(const SettingsFile& settings, const QString& entryPath, const QString& executable);
// The tray menu's toggle: the new setting is stored and applied; false (the
// caller shows the failure) when the entry or the setting cannot be written.
bool changeAutostartSetting(bool enable, const SettingsFile& settings, const QString& entryPath,
                            const QString& executable);

// --- Elevation -----------------------------------------------------------

// The steps of the consent procedure that reach outside: the rights test,
// the question, the relaunch and the failure message.
struct ElevationSteps {
    std::function<bool()> isElevated;
    std::function<bool()> askConsent;  // true for Yes
    std::function<bool()> relaunch;    // true when the elevated instance starts
    std::function<void(const QString& message)> showFailure;
};

inline const QString elevationQuestion = QStringLiteral(
    "In order for Sorvanta to work perfectly, it needs administrator rights to launch. Do you agree?");
inline const QString elevationFailure = QStringLiteral("Unable to relaunch Sorvanta as administrator.");

// The session variables the elevated instance needs ("NAME=value"), which
// pkexec would clear: display, desktop, folders, message bus and locale.
std::vector<std::string> sessionVariables();
// Starts this application again through pkexec and sorvanta-elevate (beside
// the executable, or in the installed layout's libexec/sorvanta/), with the
// given arguments; true when it is starting.
bool relaunchElevated(const QStringList& arguments);

// True only when the process already is elevated; false means the caller
// must not go on (relaunched, declined, or the relaunch failed). The answer
// is asked once and remembered in "ElevationConsent" (1 yes, 2 no).
bool ensureElevated(const SettingsFile& settings, const ElevationSteps& steps);

}  // namespace sorvanta::app
