// The readers of networksetup's output, on the shapes the tool prints and
// on shapes it should not; and the one line that describes a failed run of
// any proxy tool.
#include "platform/process_runner.h"
#include "services/networksetup_parsing.h"

#include "test_main.h"

using OptText = std::optional<QString>;
// Registering the optional types lets them serve as QTest data columns and pass through QFETCH
// below.
Q_DECLARE_METATYPE(OptText)
using OptInt = std::optional<qint64>;
Q_DECLARE_METATYPE(OptInt)

class TestSystemProxyParsing : public QObject
{
    Q_OBJECT
private slots:
    // The command, how it ended, and the first line the tool said.
    void toolFailureDescription_data()
    {
        // Each row pairs a finished process (exit code, crash flag, both streams) with the one
        // line expected back for the command in cmd.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("text");
        const QString cmd = "networksetup -getwebproxy Wi-Fi";
        // clang-format off
        QTest::newRow("one line on stdout") << 4 << false << QByteArray("** Error: The parameters were not valid.\n")
            << QByteArray() << cmd + " exited with status 4: ** Error: The parameters were not valid.";
        // When stderr has text it is used instead of stdout, with leading blanks trimmed and only
        // its first line kept, so "  error: first\nsecond\n" gives "error: first".
        QTest::newRow("stderr wins, first line only") << 1 << false << QByteArray("ignored\n")
            << QByteArray("  error: first\nsecond\n") << cmd + " exited with status 1: error: first";
        // Output with no line feed at all is taken whole.
        QTest::newRow("no line feed at all") << 1 << false << QByteArray("bare") << QByteArray()
            << cmd + " exited with status 1: bare";
        // A lone carriage return ends the first line just as a line feed does.
        QTest::newRow("carriage return ends the line") << 1 << false << QByteArray("first\rsecond") << QByteArray()
            << cmd + " exited with status 1: first";
        // A stderr holding only blanks and a line feed counts as saying nothing, so a non-zero
        // exit reports just the status.
        QTest::newRow("said nothing") << 2 << false << QByteArray() << QByteArray(" \n") << cmd + " exited with status 2";
        // The crash flag wins even though the exit code is 0 and both streams are empty.
        QTest::newRow("crashed") << 0 << true << QByteArray() << QByteArray() << cmd + " crashed";
        // Exit 0 with both streams empty is still described, as "printed nothing".
        QTest::newRow("empty read") << 0 << false << QByteArray() << QByteArray() << cmd + " printed nothing";
        // clang-format on
    }
    // Builds a ProcessResult field by field from the row; the command passed here must match cmd
    // in the data rows, since every expected text starts with it.
    void toolFailureDescription()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, crashed);
        QFETCH(QByteArray, standardOutput);
        QFETCH(QByteArray, standardError);
        QFETCH(QString, text);
        ProcessResult result;
        result.exitCode = exitCode;
        result.crashed = crashed;
        result.standardOutput = standardOutput;
        result.standardError = standardError;
        QCOMPARE(describeToolFailure("networksetup -getwebproxy Wi-Fi", result), text);
    }

    // Expected lists keep the order the tool printed the services in.
    void serviceListing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("services");
        // clang-format off
        QTest::newRow("tool order, disabled and explanation dropped")
            << "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n*Bluetooth PAN\nThunderbolt Bridge\n"
            << QStringList{"Wi-Fi", "Thunderbolt Bridge"};
        // Each line is trimmed of spaces, tabs and the CR left by CRLF, and lines that are empty
        // after trimming are dropped.
        QTest::newRow("blanks trimmed, empty lines and CR dropped")
            << "  USB 10/100 LAN \r\n\n\t\nWi-Fi" << QStringList{"USB 10/100 LAN", "Wi-Fi"};
        // An asterisk anywhere in a line, not only at its start, marks the service disabled and
        // drops it.
        QTest::newRow("asterisk anywhere") << "Wi*Fi\nEthernet" << QStringList{"Ethernet"};
        // Empty input gives an empty list, not a list holding one empty name.
        QTest::newRow("empty") << "" << QStringList{};
        // clang-format on
    }
    void serviceListing()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, services);
        QCOMPARE(networksetup::parseServiceList(output), services);
    }

    // CRLF and a lone CR both end a line here; the line whose key trims to empty (" :nokey") and
    // the line without a colon are both skipped.
    void keyValueOutput()
    {
        const auto map = networksetup::parseOutput(
            "Enabled: No\r\nServer: \rPort: 0\n  :nokey\nno colon here\nURL: http://pac.example/x.pac\n"
            "Enabled: Yes\n\n");
        QCOMPARE(map.value("Enabled"), QString("Yes")); // a later line replaces an earlier one
        // A key with nothing after its colon is kept with an empty value; contains() tells this
        // apart from a missing key, for which value() would also return an empty string.
        QCOMPARE(map.value("Server"), QString(""));
        QVERIFY(map.contains("Server"));
        QCOMPARE(map.value("Port"), QString("0"));
        QCOMPARE(map.value("URL"), QString("http://pac.example/x.pac")); // only the first colon splits
        // Enabled, Server, Port and URL; the repeated Enabled counts once.
        QCOMPARE(map.size(), 4);
    }

    // One input runs through all three readers, and each row gives what each of them must return.
    void valueReaders_data()
    {
        QTest::addColumn<OptText>("value");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<OptInt>("port");
        QTest::addColumn<OptText>("host");
        QTest::newRow("missing") << OptText{} << false << OptInt{} << OptText{};
        QTest::newRow("Yes") << OptText{"Yes"} << true << OptInt{} << OptText{"Yes"};
        // Any value starting with "yes" counts as enabled, as does "1"; "No", "0" and everything
        // else count as disabled.
        QTest::newRow("yes, with more") << OptText{"yesplease"} << true << OptInt{} << OptText{"yesplease"};
        QTest::newRow("1") << OptText{"1"} << true << OptInt{1} << OptText{"1"};
        QTest::newRow("No") << OptText{"No"} << false << OptInt{} << OptText{"No"};
        // Port 0 and negative ports give no port, so only positive whole numbers are accepted.
        QTest::newRow("0") << OptText{"0"} << false << OptInt{} << OptText{"0"};
        QTest::newRow("port 3128") << OptText{"3128"} << false << OptInt{3128} << OptText{"3128"};
        QTest::newRow("negative port") << OptText{"-5"} << false << OptInt{} << OptText{"-5"};
        QTest::newRow("port with text") << OptText{"80x"} << false << OptInt{} << OptText{"80x"};
        // A trailing line feed or blank makes the port unreadable, while the host reader trims it
        // away and keeps "9".
        QTest::newRow("port with a line feed") << OptText{"9\n"} << false << OptInt{} << OptText{"9"};
        QTest::newRow("port with a blank") << OptText{"9 "} << false << OptInt{} << OptText{"9"};
        QTest::newRow("empty") << OptText{""} << false << OptInt{} << OptText{};
        QTest::newRow("blank host") << OptText{"   "} << false << OptInt{} << OptText{};
        QTest::newRow("(null)") << OptText{"(null)"} << false << OptInt{} << OptText{};
        QTest::newRow("0.0.0.0") << OptText{"0.0.0.0"} << false << OptInt{} << OptText{};
        QTest::newRow("host trimmed") << OptText{" 10.0.0.2 "} << false << OptInt{} << OptText{"10.0.0.2"};
    }
    void valueReaders()
    {
        QFETCH(OptText, value);
        QFETCH(bool, enabled);
        QFETCH(OptInt, port);
        QFETCH(OptText, host);
        QCOMPARE(networksetup::parseEnabled(value), enabled);
        QCOMPARE(networksetup::parsePort(value), port);
        QCOMPARE(networksetup::normalizeProxyHost(value), host);
    }

    // One service keeps every default and the other has every field set, so both shapes must
    // survive the round trip; an empty object and an array of numbers must both throw DecodeError.
    void backupRoundTrip()
    {
        MacProxyServiceState s;
        s.webEnabled = true;
        s.webServer = "10.0.0.2";
        s.webPort = 3128;
        s.autoProxyUrl = "http://pac/x.pac";
        const MacProxyBackup backup{{"Wi-Fi", MacProxyServiceState{}}, {"Thunderbolt Bridge", s}};
        QCOMPARE(networksetup::backupFromJson(networksetup::backupToJson(backup)), backup);
        QVERIFY_THROWS_EXCEPTION(DecodeError, networksetup::backupFromJson(Json::object()));
        QVERIFY_THROWS_EXCEPTION(DecodeError, networksetup::backupFromJson(Json::array({1})));
    }
};

CORVANE_TEST_MAIN(TestSystemProxyParsing)
#include "tst_system_proxy_parsing.moc"
