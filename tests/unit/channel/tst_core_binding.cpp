/*
 * Tests how the client binds to the core's shared library and decodes what passes across the
 * binding. Loading tries a list of candidate paths in order and skips files that are missing or
 * lack the expected entry points. When every candidate fails, the error lists each path with its
 * reason. Separate data-driven tests pin the mapping from the core's start return text to a result
 * kind, the parsing of helper response lines, and the key order of helper request envelopes.
 */
#include "channel/clashrust_ffi.h"
#include "channel/helper_rpc.h"
#include "common/app_logger.h"

#include "test_main.h"

#include <QFile>
#include <QTemporaryDir>

class TstCoreBinding : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(AppLogger::init()); }

    // Builds a bundle-like tree and copies the built library into Frameworks only. Of the four
    // candidates derived from the MacOS directory, the first two must fail and the third (index 2)
    // must load.
    void loadsFromThirdCandidate()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + "/app/MacOS"));
        QVERIFY(QDir().mkpath(root.path() + "/app/Frameworks"));
        QVERIFY(QFile::copy(QStringLiteral(CORVANE_BIN_DIR "/") + ClashrustFfi::kLibraryName,
                            root.path() + "/app/Frameworks/" + ClashrustFfi::kLibraryName));
        const QStringList candidates = ClashrustFfi::candidateLibraryPaths(root.path() + "/app/MacOS");
        QCOMPARE(candidates.size(), 4);
        const ClashrustFfi ffi = ClashrustFfi::load(candidates);
        QCOMPARE(ffi.libraryPath(), candidates[2]);
    }

    void missingEverywhereListsEachCandidate()
    {
        // None of these paths exist; the last is a bare name left to the system's library search.
        const QStringList candidates = {"/nonexistent/a.so", "/nonexistent/lib/a.so", "/nonexistent/../F/a.so",
                                        "libclash_ffi_that_does_not_exist.so"};
        try {
            ClashrustFfi::load(candidates);
            // This line is reached only if load() returns instead of throwing.
            QFAIL("load() should have thrown");
        } catch (const ClashFfiLoadException& e) {
            const QStringList lines = e.text().split('\n');
            // The message has five lines: a header, then one "path: reason" line per candidate, in
            // the order tried.
            QCOMPARE(lines.size(), 5);
            QCOMPARE(lines[0], QString("failed to load %1 from any candidate path:").arg(ClashrustFfi::kLibraryName));
            for (int i = 0; i < 4; ++i)
                QVERIFY2(lines[i + 1].startsWith(candidates[i] + ": "), qPrintable(lines[i + 1]));
            QVERIFY(e.toString().startsWith("ClashFfiLoadException: failed to load"));
        }
    }

    void libraryWithoutSymbolsIsSkipped()
    {
        // Any shared object without the three entry points: the C library.
        const QStringList candidates = {"libm.so.6", QStringLiteral(CORVANE_BIN_DIR "/") + ClashrustFfi::kLibraryName};
        // libm.so.6 loads but lacks the entry points, so load moves on to the second candidate.
        const ClashrustFfi ffi = ClashrustFfi::load(candidates);
        QCOMPARE(ffi.libraryPath(), candidates[1]);
    }

    void startResultDecoding_data()
    {
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // A null return from the core maps to panic with a fixed message.
        QTest::newRow("null") << true << QString() << int(ClashStartResultKind::panic)
                              << "clash core panic (caught by catch_unwind, FFI returned null)";
        // Whitespace-only text counts as success with an empty message.
        QTest::newRow("blank") << false << " \n" << int(ClashStartResultKind::success) << "";
        // This "null pointer given" text is classed as a configuration error; the message is
        // trimmed.
        QTest::newRow("null pointer") << false << "  bad: null pointer given \n"
                                      << int(ClashStartResultKind::configError) << "bad: null pointer given";
        // Any other text is a start failure, trimmed of surrounding whitespace and tabs.
        QTest::newRow("failure") << false << " port in use\t" << int(ClashStartResultKind::startFailure)
                                 << "port in use";
    }

    void startResultDecoding()
    {
        QFETCH(bool, isNull);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const ClashStartResult r =
            ClashStartResult::fromFfiReturn(isNull ? std::nullopt : std::optional<QString>(text));
        QCOMPARE(int(r.kind), kind);
        QCOMPARE(r.message, message);
    }

    void helperResponseDecoding_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("ok") << R"({"id":"1","ok":true})" << true << "-";
        // ok must be a JSON boolean; the string "true" is not accepted.
        QTest::newRow("ok as text") << R"({"id":"1","ok":"true"})" << false << "-";
        QTest::newRow("error") << R"({"ok":false,"error":"denied"})" << false << "denied";
        // A non-string error value is kept as its text, here "42".
        QTest::newRow("error not text") << R"({"ok":false,"error":42})" << false << "42";
        QTest::newRow("array") << "[1]" << false << "invalid helper response";
        QTest::newRow("garbage") << "{oops" << false << "invalid helper response";
        // A JSON array, malformed text and an empty line all yield the same generic error.
        QTest::newRow("empty") << "" << false << "invalid helper response";
        // clang-format on
    }

    void helperResponseDecoding()
    {
        QFETCH(QString, line);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        const HelperRpcResponse r = HelperRpcResponse::fromJsonLine(line);
        QCOMPARE(r.ok, ok);
        // "-" is what an absent error reads as through value_or.
        QCOMPARE(r.error.value_or("-"), error);
    }

    void requestEnvelopeOrder()
    {
        const Json j = buildHelperRequestEnvelope("start", Json{{"config", "{}"}, {"work_dir", "/w"}});
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it)
            keys.push_back(it.key());
        // id and action come first, then the payload's fields in the order given, so the envelope
        // keeps insertion order.
        QCOMPARE(keys, (std::vector<std::string>{"id", "action", "config", "work_dir"}));
        QVERIFY(j["id"].is_string());
        QVERIFY(j["id"].get<std::string>().size() >= 16); // microseconds
    }
};

CORVANE_TEST_MAIN(TstCoreBinding)
#include "tst_core_binding.moc"
