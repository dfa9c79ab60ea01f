// The client's files are its user's alone: a runtime folder left open by an
// earlier version is closed at start, and the files the client writes are
// owner-only whatever the umask.
#include "common/owner_only.h"

#include "file_mode.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using corvane_test::modeOf;

namespace {

// Writes the bytes, then sets the mode with chmod so the file starts from a known mode that does
// not depend on the umask. Returns false if the open fails, the write is short, or chmod fails.
bool writeWithMode(const QString& path, const QByteArray& bytes, mode_t mode)
{
    {
        // The inner scope closes the file before chmod runs, so the chmod is the last thing to
        // touch it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Runs `body` with the umask of a typical desktop session.
template <class Body>
void withUmask(mode_t mask, Body body)
{
    // umask returns the mask it replaces, which is put back after `body`. A failing QVERIFY inside
    // the lambda only returns from the lambda, so the restore still runs.
    const mode_t previous = ::umask(mask);
    body();
    ::umask(previous);
}

} // namespace

// Covers restrictTree on an open folder, an already closed folder and a missing folder, plus
// writeFile and restrictNewFiles under a 022 umask.
class TstOwnerOnly : public QObject
{
    Q_OBJECT
private slots:
    // Builds a runtime folder the way a looser setup would leave it: 0755 folders, 0644 files, one
    // 0755 executable, and a link to a file outside the folder.
    void anOpenRuntimeFolderIsClosed()
    {
        QTemporaryDir root;
        const QString runtime = root.filePath("com.corvane");
        const QString outside = root.filePath("elsewhere.txt");
        QVERIFY(QDir().mkpath(runtime + "/log"));
        QVERIFY(QDir().mkpath(runtime + "/srs/nested"));
        const QStringList files{"config.json",
                                "settings.json",
                                "app_data.unreadable-20240101-000000-000.json",
                                "traffic_report_queue.unreadable",
                                "system_proxy_backup.json.unreadable",
                                "log/clash.log",
                                "log/app.log",
                                "srs/nested/google.srs"};
        for (const QString& f : files)
            QVERIFY(writeWithMode(runtime + "/" + f, "text of " + f.toUtf8(), 0644));
        QVERIFY(writeWithMode(runtime + "/helper-tool", "#!/bin/sh\n", 0755));
        for (const QString& d : {runtime, runtime + "/log", runtime + "/srs", runtime + "/srs/nested"})
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 0755) == 0);
        // A link in the folder is not the folder's: what it points to stays.
        QVERIFY(writeWithMode(outside, "not ours", 0644));
        // On Unix this is a symlink. If restrictTree followed it, `outside` would end at 0600
        // instead of keeping 0644.
        QVERIFY(QFile::link(outside, runtime + "/link-out"));

        // An empty list means restrictTree reported no problems.
        QCOMPARE(owner_only::restrictTree(runtime), QStringList());

        QCOMPARE(modeOf(runtime), mode_t(0700));
        for (const char* d : {"log", "srs", "srs/nested"})
            QCOMPARE(modeOf(runtime + "/" + QLatin1String(d)), mode_t(0700));
        // Only the mode changes: each file still holds the text it was written with.
        for (const QString& f : files) {
            QCOMPARE(modeOf(runtime + "/" + f), mode_t(0600));
            QFile file(runtime + "/" + f);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), "text of " + f.toUtf8());
        }
        // 0755 becomes 0700: the group and other bits go, and the owner's execute bit stays.
        QCOMPARE(modeOf(runtime + "/helper-tool"), mode_t(0700));
        QCOMPARE(modeOf(outside), mode_t(0644));
    }

    void aClosedFolderIsNotWalkedAgain()
    {
        // Every start runs the sweep; once closed, the folder is this
        // version's and nothing below it is looked at.
        QTemporaryDir root;
        const QString runtime = root.filePath("com.corvane");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        // 0640 is left open on purpose. If it survived the sweep, nothing below a 0700 folder was
        // visited.
        QVERIFY(writeWithMode(runtime + "/shared-on-purpose", "x", 0640));

        QCOMPARE(owner_only::restrictTree(runtime), QStringList());
        QCOMPARE(modeOf(runtime + "/shared-on-purpose"), mode_t(0640));
    }

    void aMissingFolderIsReported()
    {
        QTemporaryDir root;
        // A path that does not exist gives exactly one problem, and its text names the path.
        const QStringList problems = owner_only::restrictTree(root.filePath("missing"));
        QCOMPARE(problems.size(), 1);
        QVERIFY(problems.front().contains("missing"));
    }

    void writtenFilesAreOwnerOnlyWhateverTheUmask()
    {
        QTemporaryDir root;
        const QString fresh = root.filePath("config.json");
        const QString replaced = root.filePath("settings.json");
        QVERIFY(writeWithMode(replaced, "old", 0644));
        // Under umask 022 a plain create would give 0644. Both the new file and the replacement of
        // an existing 0644 file must come out 0600.
        withUmask(022, [&] {
            QString problem;
            QVERIFY(owner_only::writeFile(fresh, "{}", &problem));
            QVERIFY(owner_only::writeFile(replaced, "new", &problem));
        });
        QCOMPARE(modeOf(fresh), mode_t(0600));
        QCOMPARE(modeOf(replaced), mode_t(0600));
        QFile file(replaced);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new"));

        QString problem;
        // writeFile does not create missing parent folders. It returns false and explains why
        // through the `problem` out-parameter.
        QVERIFY(!owner_only::writeFile(root.filePath("no/such/folder/x"), "x", &problem));
        QVERIFY(!problem.isEmpty());
    }

    void theProcessRuleCoversEveryWriter()
    {
        QTemporaryDir root;
        withUmask(022, [&] {
            // Called inside withUmask, so the mask saved before the call is put back afterwards.
            // Plain QFile and QDir::mkpath writers must then create 0600 files and 0700 folders.
            owner_only::restrictNewFiles();
            QFile plain(root.filePath("queue.unreadable"));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.close();
            QVERIFY(QDir().mkpath(root.filePath("made/by/mkpath")));
        });
        QCOMPARE(modeOf(root.filePath("queue.unreadable")), mode_t(0600));
        QCOMPARE(modeOf(root.filePath("made/by/mkpath")), mode_t(0700));
    }
};

CORVANE_TEST_MAIN(TstOwnerOnly)
#include "tst_owner_only.moc"
