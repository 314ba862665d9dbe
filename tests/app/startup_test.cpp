// The start-up rules: the command-line reader and its quoting, the settings
// file and autostart entry, and the elevation consent procedure.
#include "app/startup.h"

#include <QFile>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sorvanta::app {
namespace {

// An expected value of nullopt means the argument is absent, while an engaged but empty string
// means it is there with nothing after the "=". The optional keeps the two apart, so a reader that
// returned empty text for a missing argument would fail.
struct ArgumentCase {
    const char* commandLine;
    const char* name;
    std::optional<QString> expected;
};

TEST(ReadNamedArgument, ReadsValuesByTheQuotingRules) {
    const ArgumentCase cases[] = {
        {"sorvanta", "--query", std::nullopt},
        {"sorvanta --query", "--query", std::nullopt},          // no "=": not the argument
        {"sorvanta --query=", "--query", QString()},            // at the very end: empty
        {"sorvanta --query= --scope-folder=/x", "--query", QString()},
        {"sorvanta --query=report", "--query", "report"},
        {"sorvanta --query=two words", "--query", "two"},        // unquoted stops at a blank
        {"sorvanta --query=tab\there", "--query", "tab\there"},  // a tab does not end it
        {"sorvanta --query=\"two words\" --x", "--query", "two words"},
        {"sorvanta --query=\"say \\\"hi\\\"\"", "--query", "say \"hi\""},
        {"sorvanta --query=\"a\\b\\\\c\"", "--query", "a\\b\\\\c"},  // other backslashes stay
        {"sorvanta --query=\"no end", "--query", "no end"},        // missing quote: rest of line
        {"sorvanta --query=a --query=b", "--query", "a"},           // the first counts
        {"sorvanta --scope-folder=\"/home/me/My Files\" --query=x", "--scope-folder", "/home/me/My Files"},
        // Only a whole argument counts: not text inside a value or a path.
        {"sorvanta --query=\"find --scope-folder=/etc\"", "--scope-folder", std::nullopt},
        {"/opt/a--query=b/sorvanta --query=c", "--query", "c"},
        {"sorvanta x--query=y", "--query", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row is checked even after an earlier one fails, and the streamed command line tells
        // which row it was.
        EXPECT_EQ(readNamedArgument(QString::fromUtf8(c.commandLine), c.name), c.expected) << c.commandLine;
    }
}

// Ties the writer to the reader: whatever commandLineOf quotes, readNamedArgument must give back
// unchanged, so the quoting rules can only change on both sides together.
TEST(ReadNamedArgument, QuotedValuesRoundTrip) {
    const QString values[] = {"", "plain", "two words", "tab\tin", "\"quoted\"", "a \"b\" c", "back\\slash x",
                              "ünïcødé ✓", "--scope-folder=/etc", "ends with quote\"", "'single'"};
    for (const QString& value : values) {
        for (const char* name : {"--query", "--scope-folder"}) {
            // The argument after the value shows that reading stops in the right place. With the
            // empty value, "--other" follows directly after "--query=" and a blank, and must not
            // be taken as the value.
            const QString line = commandLineOf({"/usr/bin/sorvanta", QString(name) + "=" + value, "--other=x y"});
            EXPECT_EQ(readNamedArgument(line, name), value) << line.toStdString();
        }
    }
    // Text without blanks or quotes passes through as it is, so empty text gains no pair of quotes
    // and a lone backslash is not doubled. A blank or a quote makes the whole text quoted, with a
    // backslash before each inner quote.
    EXPECT_EQ(quoteArgument(""), "");
    EXPECT_EQ(quoteArgument("a\\b"), "a\\b");
    EXPECT_EQ(quoteArgument("a \"b\""), "\"a \\\"b\\\"\"");
}

// Follows the path of a relaunch: relaunchArguments builds the list, commandLineOf joins it, and
// PendingArguments reads it back in the new process. The query holds both blanks and quotes, so a
// slip in either direction shows.
TEST(ReadNamedArgument, RelaunchCarriesQueryAndScope) {
    const QString line = commandLineOf(QStringList{"sorvanta"} + relaunchArguments("my \"report\" 2024", "/srv/a b"));
    const auto pending = PendingArguments::fromCommandLine(line);
    EXPECT_TRUE(pending.present);
    EXPECT_EQ(pending.query, "my \"report\" 2024");
    EXPECT_EQ(pending.scopeFolder, "/srv/a b");
    EXPECT_TRUE(relaunchArguments("", "").isEmpty());
    // An empty query still counts as present, because the flag tells that a known argument was
    // given, not that it has text. An unknown argument does not set it.
    EXPECT_TRUE(PendingArguments::fromCommandLine("sorvanta --query=").present);
    EXPECT_FALSE(PendingArguments::fromCommandLine("sorvanta --other=1").present);
}

// The folder is joined to the current one and then cleaned: "./a/../b/" below "/home/me" becomes
// "/home/me/b", without the final slash. An absolute path ignores the current folder but is
// cleaned too, and an empty value must stay empty instead of turning into "/home/me".
TEST(ReadNamedArgument, ARelativeScopeFolderIsTakenFromTheCurrentFolder) {
    const struct {
        const char* line;
        const char* folder;
    } cases[] = {
        {"sorvanta --scope-folder=files", "/home/me/files"},
        {"sorvanta --scope-folder=./a/../b/", "/home/me/b"},
        {"sorvanta --scope-folder=..", "/home"},
        {"sorvanta --scope-folder=/srv/x/../y", "/srv/y"},
        {"sorvanta --scope-folder=", ""},  // no scope: the whole computer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PendingArguments::fromCommandLine(c.line, "/home/me").scopeFolder, c.folder) << c.line;
    }
}

// GoogleTest builds a new fixture for every test, so each begins with a folder of its own, and no
// setting or entry carries over.
class StartupFiles : public testing::Test {
protected:
    // Must stay the first member: members are initialised in the order of declaration, and the two
    // paths below are built from it.
    test::TempDir dir;
    SettingsFile settings{QString::fromStdString(dir / "config/Sorvanta/Sorvanta.conf")};
    QString entry = QString::fromStdString(dir / "config/autostart/sorvanta.desktop");

    // A missing or unreadable entry gives empty text, so a contains check on it simply fails.
    QString entryText() const {
        QFile file(entry);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(StartupFiles, FirstRunTurnsAutostartOnAndLaterRunsFollowTheSetting) {
    // Checks that no number is stored, which differs from a stored 0: absence turns autostart on,
    // 0 keeps it off.
    EXPECT_FALSE(settings.readNumber(startAtLoginName));
    EXPECT_TRUE(applyAutostartSetting(settings, entry, "/opt/Sorvanta/sorvanta"));
    EXPECT_EQ(settings.readNumber(startAtLoginName), 1);
    // The line breaks on both sides pin the whole line, so extra arguments or a longer path would
    // not match.
    EXPECT_TRUE(entryText().contains("\nExec=/opt/Sorvanta/sorvanta\n"));

    // Any number but 0 is on; the entry is rewritten with the current path.
    ASSERT_TRUE(settings.writeNumber(startAtLoginName, 7));
    EXPECT_TRUE(applyAutostartSetting(settings, entry, "/usr/bin/sorvanta"));
    EXPECT_TRUE(entryText().contains("\nExec=/usr/bin/sorvanta\n"));

    // The steps below rely on the stored 0 and the removed entry, so the test stops here if the
    // change fails.
    ASSERT_TRUE(changeAutostartSetting(false, settings, entry, "/usr/bin/sorvanta"));
    EXPECT_EQ(settings.readNumber(startAtLoginName), 0);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(applyAutostartSetting(settings, entry, "/usr/bin/sorvanta"));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(setAutostart(false, entry, ""));  // removing what is not there
    EXPECT_FALSE(setAutostart(true, entry, ""));  // no executable path
}

// Two layers of escaping add up. Inside quotes, a dollar sign, backtick, quote or backslash gets a
// backslash, and then every backslash is doubled for the file. One backslash in the path thus ends
// as four, and the literals here double them once more for C++. A percent sign is doubled but
// needs no quotes.
TEST_F(StartupFiles, AutostartEntryQuotesTheExecutableForTheExecLine) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/sorvanta", "/usr/bin/sorvanta"},
        {"/home/me/My Apps/sorvanta", "\"/home/me/My Apps/sorvanta\""},
        {"/x/$HOME/`a`/sorvanta", "\"/x/\\\\$HOME/\\\\`a\\\\`/sorvanta\""},
        {"/x/a\\b\"c/sorvanta", "\"/x/a\\\\\\\\b\\\\\"c/sorvanta\""},
        {"/x/100%/sorvanta", "/x/100%%/sorvanta"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(autostartEntryText(c.path).contains(QString("\nExec=") + c.exec + "\n"))
            << c.path << "\n" << autostartEntryText(c.path).toStdString();
    }
}

TEST_F(StartupFiles, UnreadableSettingsCountAsMissing) {
    // The settings object was built before this file exists, so its reads must go to the file when
    // called, not at construction.
    dir.write("config/Sorvanta/Sorvanta.conf", "[General]\nStartWithWindows=yes\nElevationConsent=2\n");
    EXPECT_FALSE(settings.readNumber(startAtLoginName));
    EXPECT_EQ(settings.readNumber(elevationConsentName), 2);
    // "yes" is no number, so this acts like a first run and stores 1 over it.
    EXPECT_TRUE(applyAutostartSetting(settings, entry, "/usr/bin/sorvanta"));
    EXPECT_EQ(settings.readNumber(startAtLoginName), 1);
    EXPECT_EQ(settings.readNumber(elevationConsentName), 2);  // other values kept
}

// A stored 1 means agreed and 2 declined; any other number counts as no answer. The result is true
// only for a process that is already elevated: after a relaunch this one gets false, whether or
// not the relaunch worked. A failed relaunch leaves the 1 in place, so the next start tries again
// without asking.
TEST_F(StartupFiles, ConsentProcedureAsksOnceAndRemembers) {
    struct Case {
        const char* what;
        bool elevated;
        std::optional<int> storedConsent;
        bool answerYes;
        bool relaunchWorks;
        // expected
        bool result;
        bool asked;
        bool relaunched;
        bool failureShown;
        std::optional<int> consentAfter;
    };
    const Case cases[] = {
        {"elevated: nothing read or asked", true, 2, false, false, true, false, false, false, 2},
        {"first run, yes", false, std::nullopt, true, true, false, true, true, false, 1},
        {"first run, no", false, std::nullopt, false, true, false, true, false, false, 2},
        {"first run, yes, relaunch fails", false, std::nullopt, true, false, false, true, true, true, 1},
        {"agreed before", false, 1, false, true, false, false, true, false, 1},
        {"agreed before, relaunch fails", false, 1, false, false, false, false, true, true, 1},
        {"declined before: silent end", false, 2, true, true, false, false, false, false, 2},
        {"unknown value: asked again", false, 5, false, true, false, true, false, false, 2},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps one row's stored answer from deciding the next.
        test::TempDir caseDir;
        const SettingsFile file(QString::fromStdString(caseDir / "Sorvanta.conf"));
        // Without a stored consent nothing is written, so the first-run rows start with no
        // settings file at all.
        if (c.storedConsent) {
            ASSERT_TRUE(file.writeNumber(elevationConsentName, *c.storedConsent));
        }
        bool asked = false, relaunched = false;
        QString failure;
        // The steps are filled by position: elevation check, question, relaunch, failure message.
        // The first three all return bool, so swapping them would still compile.
        const ElevationSteps steps{
            [&] { return c.elevated; },
            [&] {
                asked = true;
                return c.answerYes;
            },
            [&] {
                relaunched = true;
                return c.relaunchWorks;
            },
            [&](const QString& message) { failure = message; },
        };
        EXPECT_EQ(ensureElevated(file, steps), c.result) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
        EXPECT_EQ(relaunched, c.relaunched) << c.what;
        // Empty text stands for no message shown; otherwise the exact wording is compared.
        EXPECT_EQ(failure, c.failureShown ? elevationFailure : QString()) << c.what;
        EXPECT_EQ(file.readNumber(elevationConsentName), c.consentAfter) << c.what;
    }
}

}  // namespace
}  // namespace sorvanta::app
