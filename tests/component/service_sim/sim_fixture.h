// Starts corvane-service-sim in a temporary state folder and calls it over
// HTTP the way the client does (JSON bodies, bearer token, "device" header).
#pragma once

#include "free_port.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

using Json = nlohmann::ordered_json;

namespace simtest {

using ::freePort;

// Joins the compile-time CORVANE_BIN_DIR with `name` without checking that the file exists; a
// wrong name shows up as start() returning false.
inline QString binPath(const char* name)
{
    return QStringLiteral(CORVANE_BIN_DIR "/") + QLatin1String(name);
}

// One HTTP answer. Status 0 means none arrived in time. code() gives -1 and msg() gives an empty
// string when the body is not an object or lacks a well-typed field, so a missing envelope never
// compares equal to code 0.
struct Reply
{
    int status = 0;
    Json body; // null when the answer is not JSON
    // The bytes as received, kept even when they aren't JSON.
    QByteArray raw;
    Json data() const { return body.is_object() && body.contains("data") ? body["data"] : Json(); }
    int code() const { return body.is_object() && body["code"].is_number() ? body["code"].get<int>() : -1; }
    QString msg() const
    {
        return body.is_object() && body["msg"].is_string() ? QString::fromStdString(body["msg"].get<std::string>())
                                                           : QString();
    }
};

// Base64 of the compact JSON device description. Only the uuid varies; the other fields are fixed
// test values.
inline QByteArray deviceHeader(const QString& uuid)
{
    const Json device = {{"model", "MacBookPro18,1"}, {"osType", "Macos"},        {"appVersionName", "1.0.0"},
                         {"appVersionCode", 1},       {"deviceName", "Test Mac"}, {"uuid", uuid.toStdString()}};
    return QByteArray::fromStdString(device.dump()).toBase64();
}

// Runs the simulator process and talks to it synchronously. start() must succeed before any call,
// since every request is built on `url`.
class Sim
{
public:
    // The state folder outlives stop(): a later start() with the same folder keeps accounts and
    // sessions (see stateSurvivesARestart).
    explicit Sim(QString stateDir)
        : m_stateDir(std::move(stateDir))
    {
    }
    ~Sim() { stop(); }

    bool start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(binPath("corvane-service-sim"));
        QStringList args{"--port", "0", "--state-dir", m_stateDir, "--core", binPath("clash-rs")};
        if (clientControllerPort)
            args << "--client-controller-port" << QString::number(clientControllerPort);
        m_process->setArguments(args);
        // Append, so stderr from earlier runs in the same folder is kept after a restart.
        m_process->setStandardErrorFile(m_stateDir + "/sim.stderr", QIODevice::Append);
        m_process->start();
        if (!m_process->waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process->canReadLine() && clock.elapsed() < 30000)
            if (!m_process->waitForReadyRead(500) && m_process->state() == QProcess::NotRunning)
                return false;
        // A restart may give a new port; callers read `url` and port() afresh after start().
        url = QString::fromUtf8(m_process->readLine()).trimmed();
        return url.startsWith("http://127.0.0.1:");
    }

    // Asks the process to end, waits 15 s, then kills it and waits 5 s more. Without a process,
    // for example on a second call, it returns at once.
    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(15000))
            m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }

    quint16 port() const { return static_cast<quint16>(url.section(':', 2).toUInt()); }

    // GET sends no body; every other method sends the dumped JSON body, "{}" by default.
    Reply call(const QByteArray& method, const QString& path, const Json& body = Json::object(),
               const QString& token = QString(), const QByteArray& device = QByteArray(), int timeoutMs = 20000)
    {
        return send(method, path, method == "GET" ? QByteArray() : QByteArray::fromStdString(body.dump()), token,
                    device, timeoutMs);
    }

    Reply send(const QByteArray& method, const QString& path, const QByteArray& rawBody, const QString& token = {},
               const QByteArray& device = {}, int timeoutMs = 20000)
    {
        QNetworkRequest req(QUrl(url + path));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // Only a null token omits the header. An empty QString still sends "Bearer " with nothing
        // after it, which tokenIsCheckedWhereTheServiceNeedsOne relies on.
        if (!token.isNull())
            req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        if (!device.isEmpty())
            req.setRawHeader("device", device);
        // The reply is deleted when this returns, whichever way send() ends.
        std::unique_ptr<QNetworkReply> reply(method == "GET" ? m_nam.get(req)
                                                             : m_nam.sendCustomRequest(req, method, rawBody));
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Runs a local event loop until the reply finishes or `timeoutMs` passes; the check skips
        // the loop when the reply has already finished.
        if (!reply->isFinished())
            loop.exec();
        Reply out;
        if (!reply->isFinished()) {
            reply->abort();
            return out; // status 0: no answer in time
        }
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.raw = reply->readAll();
        // Parsing with exceptions off yields a discarded value for non-JSON text. It is turned
        // into null, so body.is_object() is false.
        out.body = Json::parse(out.raw.toStdString(), nullptr, false);
        if (out.body.is_discarded())
            out.body = nullptr;
        return out;
    }

    // Control interface.
    Reply ctl(const QByteArray& method, const QString& what, const Json& body = Json::object())
    {
        // Control paths live under "/__sim/" and go without a token or device header.
        return call(method, "/__sim/" + what, body);
    }

    // Signs in and returns the data of the answer.
    Json login(const Json& body)
    {
        const Reply r = call("POST", "/v1/user/login", body);
        // Yields the data only for code 0, otherwise null. The token helpers below then return an
        // empty string.
        return r.code() == 0 ? r.data() : Json();
    }
    QString guestToken(const QString& uuid, Json* user = nullptr)
    {
        // A guest signs in with its device uuid as the account, so the same uuid reaches the same
        // guest account.
        const Json d = login({{"loginType", "guest"},
                              {"account", uuid.toStdString()},
                              {"device", {{"uuid", uuid.toStdString()}, {"osType", "Macos"}}},
                              {"referrer", "Macos"}});
        if (user)
            *user = d;
        return d.is_object() ? QString::fromStdString(d.value("token", "")) : QString();
    }
    QString emailToken(const QString& email, const QString& password, const QString& uuid, Json* user = nullptr)
    {
        const Json d = login({{"loginType", "email"},
                              {"account", email.toStdString()},
                              {"password", password.toStdString()},
                              {"device", {{"uuid", uuid.toStdString()}}},
                              {"referrer", "Macos"}});
        if (user)
            *user = d;
        return d.is_object() ? QString::fromStdString(d.value("token", "")) : QString();
    }

    // Empty until start() reads the simulator's first output line.
    QString url;
    // The controller port node configurations give the client's core (0:
    // the simulator's default); tests that connect side by side set their own.
    quint16 clientControllerPort = 0;

private:
    QString m_stateDir;
    std::unique_ptr<QProcess> m_process;
    // One manager shared by all requests of this Sim.
    QNetworkAccessManager m_nam;
};

// The password of the simulator's seeded accounts.
inline constexpr const char* kSeedPassword = "corvane-demo";

// Blocking SOCKS5 CONNECT through 127.0.0.1:proxyPort (username/password
// when `user` is given) to 127.0.0.1:targetPort, then one HTTP GET of
// `path`. Returns the HTTP status line, or the failure.
inline QString socksGet(quint16 proxyPort, const QByteArray& user, const QByteArray& password, quint16 targetPort,
                        const QByteArray& path)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!s.waitForConnected(3000))
        return "no connection";
    // Reads until `n` bytes arrive or 5 s pass without data. The result can be shorter, so every
    // caller checks its size.
    auto readN = [&](int n) {
        QByteArray out;
        while (out.size() < n && (s.bytesAvailable() > 0 || s.waitForReadyRead(5000)))
            out += s.read(n - out.size());
        return out;
    };
    s.write(user.isEmpty() ? QByteArray("\x05\x01\x00", 3) : QByteArray("\x05\x01\x02", 3));
    const QByteArray method = readN(2);
    // The method reply must be two bytes starting with version 5. Its second byte is the method
    // the server chose.
    if (method.size() != 2 || method[0] != 5)
        return "no method reply";
    if (user.isEmpty() && method[1] != 0)
        return "no-auth refused";
    if (!user.isEmpty()) {
        if (method[1] != 2)
            return "user method refused";
        // The credential message gives the user and the password, each preceded by its length in
        // one byte.
        s.write(QByteArray(1, 1) + QByteArray(1, char(user.size())) + user + QByteArray(1, char(password.size())) +
                password);
        // A server that goes away mid-handshake (a node being restarted) is
        // not a refusal: only an answer with a non-zero status is.
        const QByteArray auth = readN(2);
        if (auth.size() != 2)
            return "no auth reply";
        if (auth[1] != 0)
            return "credential refused";
    }
    QByteArray connect("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    // The target port goes in high byte first: 8080 becomes 0x1F then 0x90.
    connect += char(targetPort >> 8);
    connect += char(targetPort & 0xff);
    s.write(connect);
    const QByteArray rep = readN(10);
    // A fixed 10-byte reply is expected, with status 0 in its second byte. The message reports
    // that status, or -1 when fewer than two bytes came back.
    if (rep.size() != 10 || rep[1] != 0)
        return QStringLiteral("connect failed (%1)").arg(rep.size() > 1 ? int(rep[1]) : -1);
    // "Connection: close" asks the target to end the connection after answering.
    s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // Reads until the first CRLF. Without one, indexOf() gives -1 and left(-1) returns everything
    // read, possibly nothing.
    while (!answer.contains("\r\n") && (s.bytesAvailable() > 0 || s.waitForReadyRead(5000)))
        answer += s.readAll();
    return QString::fromLatin1(answer.left(answer.indexOf("\r\n")));
}

} // namespace simtest
